// The modes of the tool. Each returns the exit status or throws a ToolError.
#pragma once

#include "settings.hpp"

namespace vorn_cli {

// compress, decompress and test.
int run_files(const Settings &settings);
int run_list(const Settings &settings);
int run_bench(const Settings &settings);
// delta and undelta.
int run_delta(const Settings &settings);

}  // namespace vorn_cli
