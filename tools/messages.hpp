// What the tool says on standard error: verbosity, notes, and the progress
// line shown for large inputs when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn_cli {

// -1 with -qq (silent), 0 with -q (errors only), 1 by default (one summary
// line), 2 with -v (details), 3 with -vv.
int verbosity() noexcept;
void set_verbosity(int level) noexcept;
// --no-progress turns the progress line off; --progress shows it also where
// standard error is no terminal.
void set_progress_allowed(bool allowed) noexcept;
void force_progress() noexcept;

// Prints "vorn: <text>" on standard error when the verbosity is at least
// 'level'. Clears a progress line first.
void note(int level, const std::string &text);

// Progress appears once this much input has been read.
constexpr std::uint64_t PROGRESS_THRESHOLD = 4u << 20;

// A progress line "vorn: FILE: 37% 120 MiB -> 31 MiB" rewritten in place at
// most four times a second: how much of the input is done (compressed or
// restored, not merely read) and what that became. It is shown only when
// standard error is a terminal, the verbosity is not -q, --no-progress was
// not given, and at least PROGRESS_THRESHOLD bytes have been read.
class Progress {
public:
    // 'total' is the size of what 'done' counts towards when known, else 0.
    Progress(std::string file, std::uint64_t total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // 'done' bytes of the input finished into 'out' bytes; 'read' bytes read.
    void update(std::uint64_t done, std::uint64_t out, std::uint64_t read);
    // Removes the line, if one was shown.
    void clear();

private:
    std::string file_;
    std::uint64_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
};

// "1.5 MiB", "312 B": sizes for people.
std::string human_size(std::uint64_t bytes);
// "64K", "8M", "256M": a size as options take it, exact; bytes otherwise.
std::string short_size(std::uint64_t bytes);

}  // namespace vorn_cli
