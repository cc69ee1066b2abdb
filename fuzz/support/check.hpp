// The check every fuzz target makes: a failed condition is a finding, so it
// is printed and the run aborts; libFuzzer then saves the input, and the
// replay build fails its test.
#pragma once

#define FUZZ_CHECK(condition)                                          \
    do {                                                               \
        if (!(condition)) {                                            \
            ::vorn_fuzz::check_failed(#condition, __FILE__, __LINE__); \
        }                                                              \
    } while (0)

namespace vorn_fuzz {

[[noreturn]] void check_failed(const char *condition, const char *file, int line);

}  // namespace vorn_fuzz
