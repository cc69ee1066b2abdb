#include "output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#include <random>

#include "errors.hpp"
#include "input_file.hpp"
#include "messages.hpp"
#include "pipe_size.hpp"
#include "signals.hpp"

namespace vorn_cli {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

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

constexpr const char *EXISTS = "already exists; not overwritten (use -f to overwrite)";

// On a terminal an existing output is asked about, as zstd and gzip ask;
// never when standard input carries the data, nor under -q.
bool may_overwrite(const std::string &name, const InputFile &source) {
    if (is_stdio(source.path()) || verbosity() < 1 || !isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        return false;
    }
    std::fprintf(stderr, "vorn: %s already exists; overwrite (y/n) ? ", name.c_str());
    std::fflush(stderr);
    char answer = 0;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        if (answer == 0 && c != ' ') answer = c;
    }
    return answer == 'y' || answer == 'Y';
}
constexpr const char *PARTIAL_ENDING = ".vorn-partial-";

}  // namespace

bool same_file(const struct stat &a, const struct stat &b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

mode_t default_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void OutputFile::refuse_if_input(const InputFile &source, const struct stat &target) const {
    // Reading a regular file while writing it would destroy it, or grow it
    // for ever when appended to; a block device (also through another node
    // of the same device) or a FIFO would be overwritten or fed back into
    // itself. Terminals and other character devices are streams: stdin and
    // stdout are often the same one.
    const struct stat &from = source.info();
    const bool storage = S_ISREG(from.st_mode) || S_ISBLK(from.st_mode) || S_ISFIFO(from.st_mode);
    const bool same_device =
        S_ISBLK(from.st_mode) && S_ISBLK(target.st_mode) && from.st_rdev == target.st_rdev;
    if ((storage && same_file(target, from)) || same_device) {
        data_error(name_, "is the input file itself (" + source.name() + "); refused");
    }
}

void OutputFile::refuse_if_input(const InputFile &source) const {
    struct stat target {};
    const bool exists =
        kind_ == Kind::Temporary ? ::stat(path_.c_str(), &target) == 0 : ::fstat(fd_, &target) == 0;
    if (exists) refuse_if_input(source, target);
}

OutputFile::OutputFile(const std::string &path, bool force, const InputFile &source)
    : path_(path), name_(display_name(path, true)), force_(force), source_(source) {
    struct stat out {};
    const bool have_stdout = ::fstat(STDOUT_FILENO, &out) == 0;
    auto refuse_if_input = [&](const struct stat &target) { this->refuse_if_input(source, target); };
    if (is_stdio(path)) {
        if (have_stdout) refuse_if_input(out);
        fd_ = STDOUT_FILENO;
        widen_if_pipe(fd_);
        return;
    }
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
        refuse_if_input(target);
        if (have_stdout && same_file(target, out)) {
            // "/dev/stdout" and the like: the file that standard output
            // already writes to, written there and never replaced.
            fd_ = STDOUT_FILENO;
            widen_if_pipe(fd_);
            return;
        }
        if (S_ISDIR(target.st_mode)) data_error(name_, "is a directory");
        if (!S_ISREG(target.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) data_error(name_, "cannot open for writing: " + errno_text(errno));
            kind_ = Kind::Special;
            open_ = true;
            widen_if_pipe(fd_);
            return;
        }
        if (!force && !may_overwrite(name_, source)) data_error(name_, EXISTS);
        force_ = true;
    } else if (struct stat link{}; ::lstat(path.c_str(), &link) == 0 && !force) {
        // A symbolic link to nowhere is still a name in use.
        if (!may_overwrite(name_, source)) data_error(name_, EXISTS);
        force_ = true;
    }
    open_temporary();
}

// Names the files an earlier run that was killed left beside 'path' (its
// incomplete outputs, NAME.vorn-partial-XXXXXXXX), once per folder and run:
// they are recognised by their pattern, and never removed, since another
// run may still be writing one.
static void name_leftovers(const std::string &path) {
    static std::map<std::string, std::vector<std::string>> seen;  // folder: its leftovers
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    auto found = seen.find(folder);
    if (found == seen.end()) {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir(folder.c_str())) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                const std::size_t at = name.rfind(PARTIAL_ENDING);
                if (at != std::string::npos && at > 0 &&
                    name.size() == at + std::strlen(PARTIAL_ENDING) + 8) {
                    names.push_back(name);
                }
            }
            ::closedir(dir);
        }
        found = seen.emplace(folder, std::move(names)).first;
    }
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string &name : found->second) {
        if (name.compare(0, name.size() - std::strlen(PARTIAL_ENDING) - 8, base.substr(0, NAME_MAX - 22)) ==
            0) {
            note(1,
                 (slash == std::string::npos ? "" : folder) + name +
                     ": an incomplete output that an interrupted run left; remove it once no vorn writes it");
        }
    }
}

void OutputFile::open_temporary() {
    kind_ = Kind::Temporary;
    name_leftovers(path_);
#ifdef O_TMPFILE
    // An unnamed file in the target's folder, given its name only once it
    // is complete: nothing is left behind however the run ends, SIGKILL and
    // power cuts included. It is named through /proc (linkat), and file
    // systems without such files (NFS, some FUSE) take a named one instead.
    if (::access("/proc/self/fd", X_OK) == 0) {
        const std::size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            open_ = true;
            return;
        }
    }
#endif
    for (int attempt = 0;; ++attempt) {
        temp_ = temporary_name();
        // The signal handler learns the name only once the file is ours: a
        // file of the same name that was there already is never removed.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) break;
        const int error = errno;
        if (error != EEXIST || attempt == 10) {
            temp_.clear();
            data_error(name_, "cannot create output: " + errno_text(error));
        }
    }
    guard_named();
    open_ = true;
}

std::string OutputFile::temporary_name() const {
    // Beside the target, so that the rename stays within one file system,
    // and named NAME.vorn-partial-XXXXXXXX, so that a file an interrupted
    // run leaves is known for what it is. The name is cut short where the
    // target's own name leaves no room for the ending within a file
    // system's limit of NAME_MAX bytes.
    const std::size_t slash = path_.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t room = NAME_MAX - std::strlen(PARTIAL_ENDING) - 8;
    return path_.substr(0, base + std::min(path_.size() - base, room)) + PARTIAL_ENDING + random_suffix();
}

void OutputFile::guard_named() {
    try {
        guard_temporary_file(temp_);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        open_ = false;
        ::unlink(temp_.c_str());
        temp_.clear();
        throw;
    }
}

std::string OutputFile::remove_named() noexcept {
    if (temp_.empty()) return {};
    std::string left;
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) {
        // A folder made read-only meanwhile: say what is left, and where.
        left =
            "; the partial output " + temp_ + " is left behind (cannot remove it: " + errno_text(errno) + ")";
    }
    release_temporary_file();
    temp_.clear();
    return left;
}

void OutputFile::abandon(const ToolError &error) {
    const std::string left = discard();
    if (left.empty()) throw error;
    throw ToolError(error.exit_code(), error.what() + left);
}

OutputFile::~OutputFile() {
    if (const std::string left = discard(); !left.empty()) note(0, name_ + ": not written" + left);
}

void OutputFile::write(const std::uint8_t *data, std::size_t size) {
    if (const int error = write_all(fd_, data, size); error != 0) {
        const std::string left = discard();
        data_error(name_, write_error_text(error) + left);
    }
    written_ += size;
}

std::string OutputFile::discard() noexcept {
    if (!open_) return {};
    open_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Bytes written into a device or FIFO cannot be taken back, and the node
    // itself is never removed; an unnamed file goes when it is closed.
    return kind_ == Kind::Temporary ? remove_named() : std::string();
}

void OutputFile::copy_metadata() noexcept {
    if (joined_ || !source_.is_regular()) {
        ::fchmod(fd_, default_file_mode());
        return;
    }
    const struct stat &from = source_.info();
    // The owner where permitted (root), else at least the group where the
    // user belongs to it. The set-user-ID, set-group-ID and sticky bits are
    // dropped, as zstd and xz drop them: a compressed program is no program,
    // and a restored one should not regain its privileges unasked.
    const bool owner_kept = ::fchown(fd_, from.st_uid, from.st_gid) == 0;
    const bool group_kept = owner_kept || ::fchown(fd_, static_cast<uid_t>(-1), from.st_gid) == 0;
    mode_t mode = from.st_mode & 0777;
    if (!group_kept) {
        // The file keeps the user's own group, which must not gain what the
        // input's group could do: it gets no more than everyone else.
        mode &= ~(S_IRWXG & ~((mode & S_IRWXO) << 3));
    }
    ::fchmod(fd_, mode);
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    ::futimens(fd_, times);
}

void OutputFile::sync_folder() {
    // The new name is on disk only once its folder is: a file system that
    // delays allocation may otherwise lose the name after a power cut.
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // Some file systems cannot sync a folder (EINVAL): theirs is done.
        if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
        ::close(fd);
    }
    if (error != 0)
        data_error(name_, "written, but its folder cannot be synced to disk: " + errno_text(error));
}

void OutputFile::commit(bool durable) {
    if (!open_) return;
    if (kind_ == Kind::Special) {
        open_ = false;
        if (::close(fd_) != 0) {
            fd_ = -1;
            data_error(name_, write_error_text(errno));
        }
        fd_ = -1;
        return;
    }
    copy_metadata();
    auto fail = [&](const std::string &what) { data_error(name_, what + discard()); };
    if (durable && ::fsync(fd_) != 0) fail("cannot sync to disk: " + errno_text(errno));
    if (temp_.empty()) {
        // The unnamed file: linked to its name, or with -f to a name of its
        // own first, since only a rename replaces a file in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (!force_) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                fail(errno == EEXIST ? EXISTS : "cannot put the output in place: " + errno_text(errno));
            }
            finish(durable);
            return;
        }
        for (int attempt = 0;; ++attempt) {
            temp_ = temporary_name();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            const int error = errno;
            temp_.clear();
            if (error != EEXIST || attempt == 10)
                fail("cannot put the output in place: " + errno_text(error));
        }
        guard_named();
    }
    // A full disk can show up only when the file is closed (NFS, quotas).
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) fail(write_error_text(errno));
    if (force_) {
        if (::rename(temp_.c_str(), path_.c_str()) != 0) {
            fail("cannot put the output in place: " + errno_text(errno));
        }
    } else if (::link(temp_.c_str(), path_.c_str()) == 0) {
        // Without -f a hard link is the rename that refuses an existing
        // target, even one that appeared while the work was done.
        ::unlink(temp_.c_str());
    } else if (errno == EEXIST) {
        fail(EXISTS);
    } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        // File systems without hard links: the check at the start has to do.
        fail("cannot put the output in place: " + errno_text(errno));
    }
    release_temporary_file();
    temp_.clear();
    finish(durable);
}

void OutputFile::finish(bool durable) {
    open_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (durable) sync_folder();
}

}  // namespace vorn_cli
