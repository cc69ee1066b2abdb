#include "signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "errors.hpp"

namespace vorn_cli {
namespace {

// The path is set as soon as the file was created (never before: a file of
// that name that was there already is not ours to remove) and the flag
// cleared only after the file was renamed or removed; an unlink of a path
// that no longer exists does no harm. The handler
// may run on any thread (the library's workers included), so the flag is a
// lock-free atomic whose release store publishes the path.
char g_temp_path[4096];
std::atomic<bool> g_temp_set{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The line an abort() prints, made in full beforehand: the handler may only
// write it.
char g_abort_line[4200];
std::atomic<std::size_t> g_abort_line_size{0};

void write_line(const char *text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void on_fatal_signal(int signal_number) {
    if (g_temp_set.load(std::memory_order_acquire)) ::unlink(g_temp_path);
    if (signal_number == SIGABRT) {
        // The library has said what it could not reserve; the run fails as
        // any other failure does, with nothing left behind.
        const std::size_t size = g_abort_line_size.load(std::memory_order_acquire);
        if (size != 0) {
            write_line(g_abort_line, size);
        } else {
            write_line("vorn: aborted\n", 14);
        }
        ::_exit(EXIT_DATA);
    }
    // Die of the signal as if it had not been caught, so the parent sees it
    // (a closed pipe then ends the run quietly, as it ends cat or zstd).
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void install_signal_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGABRT}) {
        // A signal ignored by the parent (nohup; a closed pipe reported as an
        // error) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void guard_temporary_file(const std::string &path) {
    if (path.size() >= sizeof g_temp_path) data_error(path, "path too long");
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_set.store(true, std::memory_order_release);
}

void release_temporary_file() noexcept { g_temp_set.store(false, std::memory_order_release); }

void set_abort_message(const std::string &text) noexcept {
    g_abort_line_size.store(0, std::memory_order_release);
    if (text.empty()) return;
    const std::size_t kept = std::min(text.size(), sizeof g_abort_line - 7);
    std::memcpy(g_abort_line, "vorn: ", 6);
    std::memcpy(g_abort_line + 6, text.data(), kept);
    g_abort_line[6 + kept] = '\n';
    g_abort_line_size.store(7 + kept, std::memory_order_release);
}

}  // namespace vorn_cli
