#include "file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "errors.hpp"

namespace vorn_cli {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// The temporary file a signal must remove. The path is written before the
// file is created and the flag cleared only after the file was renamed or
// removed, so the handler never misses our file; an unlink of a path that
// no longer exists does no harm. The handler may run on any thread (the
// library's workers included), so the flag is a lock-free atomic whose
// release store publishes the path (a plain volatile would not order them
// across threads).
char g_temp_path[4096];
std::atomic<bool> g_temp_set{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void on_fatal_signal(int signal_number) {
    if (g_temp_set.load(std::memory_order_acquire)) ::unlink(g_temp_path);
    // Die of the signal as if it had not been caught, so the parent sees it.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Writes all of 'size' bytes to 'fd'; returns 0 or the errno of the failure.
int write_all(int fd, const std::uint8_t *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const ssize_t n = ::write(fd, data + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string write_error_text(int error) {
    if (error == ENOSPC) return "cannot write: no space left on device (disk full)";
    if (error == EDQUOT) return "cannot write: disk quota exceeded";
    return "cannot write: " + errno_text(error);
}

std::string random_suffix() {
    static std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += alphabet[rng() % (sizeof alphabet - 1)];
    return suffix;
}

}  // namespace

bool is_stdio(const std::string &path) { return path == "-"; }

std::string display_name(const std::string &path, bool output) {
    if (is_stdio(path)) return output ? "stdout" : "stdin";
    return path;
}

mode_t default_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void install_signal_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by the parent (nohup) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

// ---------------------------------------------------------------------------
// InputFile

InputFile::InputFile(const std::string &path) : path_(path), name_(display_name(path, false)) {
    mode_ = default_file_mode();
    if (is_stdio(path)) {
        fd_ = STDIN_FILENO;
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) data_error(name_, "cannot open: " + errno_text(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        data_error(name_, "cannot read: " + errno_text(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd_);
        data_error(name_, "is a directory");
    }
    if (S_ISREG(info.st_mode)) {
        size_ = static_cast<std::uint64_t>(info.st_size);
        mode_ = info.st_mode & 07777;
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0 && fd_ != STDIN_FILENO) ::close(fd_);
}

std::size_t InputFile::read(std::uint8_t *buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) data_error(name_, "cannot read: " + errno_text(errno));
    }
}

// ---------------------------------------------------------------------------
// OutputFile

void check_output_free(const std::string &path, bool force) {
    if (is_stdio(path) || force) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        data_error(path, "already exists; not overwritten (use -f to overwrite)");
    }
}

OutputFile::OutputFile(const std::string &path, bool force, mode_t mode)
    : path_(path), name_(display_name(path, true)), force_(force) {
    if (is_stdio(path)) {
        fd_ = STDOUT_FILENO;
        return;
    }
    check_output_free(path, force);
    // Beside the target, so that the rename stays within one file system.
    for (int attempt = 0;; ++attempt) {
        temp_ = path + ".vorn-" + random_suffix();
        if (temp_.size() >= sizeof g_temp_path) data_error(name_, "path too long");
        std::memcpy(g_temp_path, temp_.c_str(), temp_.size() + 1);
        g_temp_set.store(true, std::memory_order_release);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) break;
        const int error = errno;
        g_temp_set.store(false, std::memory_order_release);
        if (error != EEXIST || attempt == 10) data_error(name_, "cannot create output: " + errno_text(error));
    }
    open_temp_ = true;
    // open() applied the umask to 0600; give the file the mode asked for.
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        discard();
        data_error(name_, "cannot set permissions: " + errno_text(error));
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::write(const std::uint8_t *data, std::size_t size) {
    if (const int error = write_all(fd_, data, size); error != 0) {
        discard();
        data_error(name_, write_error_text(error));
    }
    written_ += size;
}

void OutputFile::discard() noexcept {
    if (!open_temp_) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    g_temp_set.store(false, std::memory_order_release);
    open_temp_ = false;
}

void OutputFile::commit() {
    if (!open_temp_) return;
    // A full disk can show up only when the file is closed (NFS, quotas).
    if (::close(fd_) != 0) {
        const int error = errno;
        fd_ = -1;
        ::unlink(temp_.c_str());
        g_temp_set.store(false, std::memory_order_release);
        open_temp_ = false;
        data_error(name_, write_error_text(error));
    }
    fd_ = -1;
    auto fail = [&](const std::string &what) {
        ::unlink(temp_.c_str());
        g_temp_set.store(false, std::memory_order_release);
        open_temp_ = false;
        data_error(name_, what);
    };
    if (force_) {
        if (::rename(temp_.c_str(), path_.c_str()) != 0) {
            fail("cannot rename output into place: " + errno_text(errno));
        }
    } else if (::link(temp_.c_str(), path_.c_str()) == 0) {
        // Without -f a hard link is the rename that refuses an existing
        // target, even one that appeared while the work was done.
        ::unlink(temp_.c_str());
    } else if (errno == EEXIST) {
        fail("already exists; not overwritten (use -f to overwrite)");
    } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        // File systems without hard links: the check at the start has to do.
        fail("cannot rename output into place: " + errno_text(errno));
    }
    g_temp_set.store(false, std::memory_order_release);
    open_temp_ = false;
}

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> read_whole(const std::string &path) {
    InputFile input(path);
    return read_whole(input);
}

std::vector<std::uint8_t> read_whole(InputFile &input) {
    std::vector<std::uint8_t> data;
    data.resize(input.size() != 0 ? static_cast<std::size_t>(input.size()) + 1 : 65536);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const std::size_t n = input.read(data.data() + used, data.size() - used);
        if (n == 0) break;
        used += n;
    }
    data.resize(used);
    return data;
}

}  // namespace vorn_cli
