// Asking before reserving: under an address-space limit (ulimit -v,
// prlimit --as) a compression whose blocks cannot fit is refused in one line
// before any output exists, instead of ending in the library's abort() when
// a worker's buffer is refused.
#pragma once

#include <string>
#include <vector>

#include "settings.hpp"

namespace vorn_cli {

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_processors() noexcept;

// Throws a data error naming the first of 'inputs' when the address space
// left cannot hold what compressing the largest of them needs at these
// settings. Without a limit, nothing is checked.
void check_compression_memory(const Settings &settings, const std::vector<std::string> &inputs);

}  // namespace vorn_cli
