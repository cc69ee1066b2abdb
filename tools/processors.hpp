// How many processors this process may use: the thread count of -T0 and of
// no -T, as zstd's default follows the machine.
#pragma once

namespace vorn_cli {

// The processors in this process's affinity mask (taskset, a container's
// cpuset), fewer where a cgroup's CPU quota allows less time (docker
// --cpus=2: two); at least 1.
unsigned usable_processors() noexcept;
// The same counting cores instead of their hardware threads, as zstd's
// --auto-threads=physical does: processors that share a core count once.
unsigned usable_cores() noexcept;

}  // namespace vorn_cli
