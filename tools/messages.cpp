/*
 * Writes notes and a self-rewriting progress line to standard error, and formats sizes for both.
 * Verbosity and the progress switches are shared by the whole process, and a Progress reads them
 * once, when constructed, so they must be set before. A note and the progress line share one
 * terminal line through g_line_open: whoever prints next erases what stands there.
 */
#include "messages.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace vorn_cli {
namespace {

std::atomic<int> g_verbosity{1};
std::atomic<bool> g_progress_allowed{true};
std::atomic<bool> g_progress_forced{false};
// Set while a progress line stands on the terminal, so that a note can clear
// it first instead of being appended to it.
bool g_line_open = false;

void erase_line() {
    if (g_line_open) std::fputs("\r\x1b[K", stderr);
    g_line_open = false;
}

}  // namespace

int verbosity() noexcept { return g_verbosity.load(); }
void set_verbosity(int level) noexcept { g_verbosity.store(level < -1 ? -1 : level); }
void set_progress_allowed(bool allowed) noexcept {
    g_progress_allowed.store(allowed);
    // Also drops an earlier force_progress(), so the later of the two calls decides.
    g_progress_forced.store(false);
}
void force_progress() noexcept {
    g_progress_allowed.store(true);
    g_progress_forced.store(true);
}

void note(int level, const std::string &text) {
    // Level 0 still prints at verbosity 0 and is silent only at -1, the lowest value
    // set_verbosity() stores.
    if (verbosity() < level) return;
    erase_line();
    std::fprintf(stderr, "vorn: %s\n", text.c_str());
}

std::string human_size(std::uint64_t bytes) {
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at PiB, the last unit. 1536 is divided once and prints as "1.50 KiB".
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text,
                      value < 10    ? "%.2f %s"
                      : value < 100 ? "%.1f %s"
                                    : "%.0f %s",
                      value, units[unit]);
    }
    return text;
}

std::string short_size(std::uint64_t bytes) {
    static const char units[] = {'G', 'M', 'K'};
    for (int i = 0; i < 3; ++i) {
        const unsigned shift = static_cast<unsigned>(30 - 10 * i);
        // Larger units come first, so 1 MiB is "1M" and not "1024K"; 1536 fits none and stays
        // "1536". Zero divides evenly by every unit and would otherwise read "0G".
        if (bytes != 0 && bytes % (std::uint64_t{1} << shift) == 0) {
            return std::to_string(bytes >> shift) + units[i];
        }
    }
    return std::to_string(bytes);
}

Progress::Progress(std::string file, std::uint64_t total)
    : file_(std::move(file)),
      total_(total),
      enabled_(verbosity() >= 1 && g_progress_allowed.load() &&
               (g_progress_forced.load() || isatty(STDERR_FILENO))) {}

Progress::~Progress() { clear(); }

void Progress::update(std::uint64_t done, std::uint64_t out, std::uint64_t read) {
    if (!enabled_ || read < PROGRESS_THRESHOLD) return;
    const auto now = std::chrono::steady_clock::now();
    // 'shown_' lets the first line through at once, before 'last_' holds a time to compare with.
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    std::string line = "\r\x1b[Kvorn: " + file_ + ": ";
    // An unknown total is 0: no percentage is shown, and nothing is divided by it.
    if (total_ != 0) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.0f%% ",
                      100.0 * static_cast<double>(done) / static_cast<double>(total_));
        line += percent;
    }
    line += human_size(done) + " -> " + human_size(out);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    g_line_open = true;
}

void Progress::clear() {
    if (enabled_) erase_line();
}

}  // namespace vorn_cli
