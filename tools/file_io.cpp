#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorn_cli {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Writes all of 'bytes' to 'fd'; returns 0 or the errno of the failure.
int write_all(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size) {
        const std::size_t piece = std::min<std::size_t>(bytes.size - done, 1u << 30);
        const ssize_t n = ::write(fd, bytes.data + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

Buffer read_fd(int fd, const std::string &name, std::size_t size_hint) {
    Buffer data(size_hint == 0 ? 65536 : size_hint + 1, "input");
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (data.size() > SIZE_MAX / 2) data_error(name, "input too large for memory");
            Buffer bigger(data.size() * 2, "input");
            std::memcpy(bigger.data(), data.data(), used);
            data = std::move(bigger);
        }
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            data_error(name, "cannot read: " + errno_text(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    data.truncate(used);
    return data;
}

}  // namespace

bool is_stdio(const std::string &path) { return path == "-"; }

std::string display_name(const std::string &path, bool output) {
    if (is_stdio(path)) return output ? "stdout" : "stdin";
    return path;
}

Buffer read_input(const std::string &path) {
    if (is_stdio(path)) return read_fd(STDIN_FILENO, "stdin", 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) data_error(path, "cannot open: " + errno_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        data_error(path, "cannot read: " + errno_text(error));
    }
    try {
        // A regular file's size is known; read one byte more to notice growth.
        Buffer data = read_fd(fd, path, S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0);
        ::close(fd);
        return data;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

void check_output_free(const std::string &path, bool force) {
    if (is_stdio(path) || force) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        data_error(path, "already exists; not overwritten (use -f to overwrite)");
    }
}

void write_output(const std::string &path, ByteView bytes, bool force,
                  const std::string &mode_from) {
    if (is_stdio(path)) {
        if (const int error = write_all(STDOUT_FILENO, bytes); error != 0) {
            data_error("stdout", "cannot write: " + errno_text(error));
        }
        return;
    }
    check_output_free(path, force);

    // The temporary file lives beside the target so that the rename stays
    // within one file system and is atomic.
    std::string temp_name = path + ".vorn-XXXXXX";
    std::vector<char> name_buffer(temp_name.begin(), temp_name.end());
    name_buffer.push_back('\0');
    const int fd = ::mkstemp(name_buffer.data());
    if (fd < 0) data_error(path, "cannot create output: " + errno_text(errno));
    temp_name.assign(name_buffer.data());

    auto fail = [&](const std::string &what, int error) {
        ::close(fd);
        ::unlink(temp_name.c_str());
        data_error(path, what + ": " + errno_text(error));
    };

    // mkstemp makes the file private; give it the mode an ordinary new file
    // (or the input) would have.
    mode_t mode = 0;
    struct stat source {};
    if (!mode_from.empty() && !is_stdio(mode_from) && ::stat(mode_from.c_str(), &source) == 0 &&
        S_ISREG(source.st_mode)) {
        mode = source.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) fail("cannot set permissions", errno);
    if (const int error = write_all(fd, bytes); error != 0) fail("cannot write", error);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp_name.c_str());
        data_error(path, "cannot write: " + errno_text(error));
    }

    if (force) {
        if (::rename(temp_name.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp_name.c_str());
            data_error(path, "cannot rename output into place: " + errno_text(error));
        }
        return;
    }
    // Without -f a hard link is the rename that refuses an existing target.
    if (::link(temp_name.c_str(), path.c_str()) == 0) {
        ::unlink(temp_name.c_str());
        return;
    }
    const int error = errno;
    if (error == EEXIST) {
        ::unlink(temp_name.c_str());
        data_error(path, "already exists; not overwritten (use -f to overwrite)");
    }
    // File systems without hard links: the existence check above has to do.
    if (::rename(temp_name.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temp_name.c_str());
        data_error(path, "cannot rename output into place: " + errno_text(rename_error));
    }
}

}  // namespace vorn_cli
