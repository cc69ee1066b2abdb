// What the tool says on standard error: verbosity, notes, and the progress
// line shown for large inputs when standard error is a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorn_cli {

// 0 with -q (errors only), 1 by default (one summary line), 2 with -v
// (details), 3 with -vv.
int verbosity() noexcept;
void set_verbosity(int level) noexcept;

// Prints "vorn: <text>" on standard error when the verbosity is at least
// 'level'. Clears a progress line first.
void note(int level, const std::string &text);

// Inputs at least this large get a progress line.
constexpr std::uint64_t PROGRESS_THRESHOLD = 4u << 20;

// A progress line "vorn: FILE: phase (3.2 s)" rewritten at most a few times
// a second. It is shown only when standard error is a terminal, the verbosity
// is not -q, and the input is at least PROGRESS_THRESHOLD bytes. Any thread
// may report; printing is serialised.
class Progress {
public:
    Progress(std::string file, std::uint64_t input_size);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Reports that the work has reached 'phase'.
    void update(const char *phase);
    // Removes the line, if one was shown.
    void clear();

private:
    std::string file_;
    bool enabled_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
};

}  // namespace vorn_cli
