#include "processors.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <utility>
#include <sstream>
#include <string>

namespace vorn_cli {
namespace {

// The processors' worth of time a quota gives per period, rounded up; 0 for
// none ("max", or no such file).
unsigned quota_processors(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    return static_cast<unsigned>(std::max(1.0, quota / period + 0.999));
}

// cgroup v2: "cpu.max" holds "QUOTA PERIOD" or "max PERIOD", in this
// process's cgroup and in every one above it; the smallest counts.
unsigned cgroup2_limit(std::string path) {
    unsigned limit = 0;
    for (;;) {
        std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        double period = 0;
        if (file >> quota >> period && quota != "max") {
            const unsigned here = quota_processors(std::stod(quota), period);
            if (here != 0) limit = limit == 0 ? here : std::min(limit, here);
        }
        if (path.empty() || path == "/") return limit;
        path.erase(path.rfind('/'));
    }
}

// cgroup v1: the "cpu" controller's cfs_quota_us (-1: none) and period.
unsigned cgroup1_limit(const std::string &path) {
    for (const char *mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        std::ifstream quota_file(mount + path + "/cpu.cfs_quota_us");
        std::ifstream period_file(mount + path + "/cpu.cfs_period_us");
        double quota = 0;
        double period = 0;
        if (quota_file >> quota && period_file >> period) return quota_processors(quota, period);
    }
    return 0;
}

unsigned cgroup_limit() {
    std::ifstream file("/proc/self/cgroup");
    std::string line;
    unsigned limit = 0;
    while (std::getline(file, line)) {
        // "ID:CONTROLLERS:PATH"; v2 has ID 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        unsigned here = 0;
        if (controllers.empty()) {
            here = cgroup2_limit(path == "/" ? "" : path);
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            here = cgroup1_limit(path == "/" ? "" : path);
        }
        if (here != 0) limit = limit == 0 ? here : std::min(limit, here);
    }
    return limit;
}

// Within a cgroup's quota, at least 1.
unsigned within_quota(unsigned count) noexcept {
    try {
        if (const unsigned quota = cgroup_limit(); quota != 0) count = std::min(count, quota);
    } catch (...) {
        // An unreadable cgroup file (a malformed number) limits nothing.
    }
    return std::max(1u, count);
}

}  // namespace

unsigned usable_processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return within_quota(1);
    return within_quota(static_cast<unsigned>(CPU_COUNT(&set)));
}

unsigned usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return within_quota(1);
    try {
        // A core is its package and its number within it; where the
        // topology cannot be read, each processor counts.
        std::set<std::pair<long, long>> cores;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &set)) continue;
            const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
            std::ifstream package_file(topology + "physical_package_id");
            std::ifstream core_file(topology + "core_id");
            long package = 0;
            long core = 0;
            if (!(package_file >> package && core_file >> core)) {
                package = -1;
                core = cpu;
            }
            cores.emplace(package, core);
        }
        return within_quota(static_cast<unsigned>(cores.size()));
    } catch (...) {
        return usable_processors();
    }
}

}  // namespace vorn_cli
