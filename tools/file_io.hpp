// Reading whole inputs and writing outputs safely: an output file is written
// under a temporary name in the same folder and renamed into place only when
// complete, so a failed run never leaves a partial or corrupt file behind.
#pragma once

#include <string>

#include "buffer.hpp"

namespace vorn_cli {

// "-" stands for standard input or output.
bool is_stdio(const std::string &path);
// How messages name a path: "stdin"/"stdout" for "-".
std::string display_name(const std::string &path, bool output);

// Reads the whole of 'path' (or standard input) into memory. Inputs larger
// than memory are refused with a clear message.
Buffer read_input(const std::string &path);

// Fails (exit 1) when 'path' exists and 'force' is not set, so that a run
// that would be refused at the end does not do all of its work first.
void check_output_free(const std::string &path, bool force);

// Writes 'bytes' to 'path' through a temporary file and a rename. Without
// 'force' an existing file is never replaced, even one that appeared while
// the work was done. 'mode_from' names a file whose permission bits the new
// file takes (empty: the default for new files). "-" writes to standard
// output.
void write_output(const std::string &path, ByteView bytes, bool force,
                  const std::string &mode_from);

}  // namespace vorn_cli
