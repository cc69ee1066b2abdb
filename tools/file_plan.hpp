// Which files a run of compress, decompress or test works on, and where
// each one's output goes: operands checked and folders walked (-r) by the
// rules of the zstd tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace vorn_cli {

// The inputs the operands name ("-": standard input, also when there are
// none); -r adds the files in folders that the mode works on. A folder without
// -r, a symbolic link without -f, and a device, FIFO or socket unless -f or
// -c asks for it (test always may) are skipped with a message, and
// 'failed' is set; in folders walked by -r they are skipped with a note, and
// 'failed' is set too.
std::vector<std::string> plan_inputs(const Settings &settings, bool &failed);

// The output path of 'input' ("-": standard output), or nothing when it is
// skipped as asked (--exclude-compressed, said with a note). A name that
// gives no output name, or one that has the suffix already when
// compressing, is an error.
std::optional<std::string> output_path(const Settings &settings, const std::string &input);

}  // namespace vorn_cli
