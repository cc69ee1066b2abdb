// What the tool says on standard error: verbosity, notes, and the progress
// line shown for large inputs when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn_cli {

// 0 with -q (errors only), 1 by default (one summary line), 2 with -v
// (details), 3 with -vv.
int verbosity() noexcept;
void set_verbosity(int level) noexcept;

// Prints "vorn: <text>" on standard error when the verbosity is at least
// 'level'. Clears a progress line first.
void note(int level, const std::string &text);

// Progress appears once this much input has been read.
constexpr std::uint64_t PROGRESS_THRESHOLD = 4u << 20;

// A progress line "vorn: FILE: 37% 120 MiB -> 31 MiB" rewritten in place at
// most four times a second. It is shown only when standard error is a
// terminal, the verbosity is not -q, and at least PROGRESS_THRESHOLD bytes
// of input have been read.
class Progress {
public:
    // 'total' is the input's size when known, else 0.
    Progress(std::string file, std::uint64_t total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Reports the bytes read and written so far.
    void update(std::uint64_t in, std::uint64_t out);
    // Removes the line, if one was shown.
    void clear();

private:
    std::string file_;
    std::uint64_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
};

// Prints a help text on standard output, with "{BLOCK}" replaced by the
// library's default block size ("4M"), which the texts must not repeat.
void print_help(const char *text);

// "1.5 MiB", "312 B": sizes for people.
std::string human_size(std::uint64_t bytes);

}  // namespace vorn_cli
