// The sub-commands. Each takes the whole argv and the index of its first
// own argument, and returns the exit status or throws a ToolError.
#pragma once

namespace vorn_cli {

int run_compress(int argc, char **argv, int first);
int run_decompress(int argc, char **argv, int first);
int run_test(int argc, char **argv, int first);
int run_list(int argc, char **argv, int first);
int run_bench(int argc, char **argv, int first);
int run_delta(int argc, char **argv, int first, bool inverse);

}  // namespace vorn_cli
