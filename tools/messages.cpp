#include "messages.hpp"

#include <unistd.h>

#include <cstdio>

namespace vorn_cli {
namespace {

std::atomic<int> g_verbosity{1};
// Set while a progress line stands on the terminal, so that a note can clear
// it first instead of being appended to it.
std::atomic<bool> g_line_open{false};

void erase_line() {
    if (g_line_open.exchange(false)) std::fputs("\r\x1b[K", stderr);
}

}  // namespace

int verbosity() noexcept { return g_verbosity.load(); }
void set_verbosity(int level) noexcept { g_verbosity.store(level); }

void note(int level, const std::string &text) {
    if (verbosity() < level) return;
    erase_line();
    std::fprintf(stderr, "vorn: %s\n", text.c_str());
}

Progress::Progress(std::string file, std::uint64_t input_size)
    : file_(std::move(file)),
      enabled_(verbosity() >= 1 && input_size >= PROGRESS_THRESHOLD && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::update(const char *phase) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // About four refreshes a second; the first report is shown at once.
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r\x1b[Kvorn: %s: %s (%.1f s)", file_.c_str(), phase, seconds);
    std::fflush(stderr);
    g_line_open.store(true);
}

void Progress::clear() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    erase_line();
}

}  // namespace vorn_cli
