/*
 * Prints the failed condition and its place to stderr, flushes, then aborts the process.
 */
#include "support/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace vorn_fuzz {

void check_failed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorn_fuzz
