/*
 * Opens a named file or standard input and gives its bytes in three ways: in sequence with read,
 * ahead of time with peek, or all at once with whole. They share the descriptor's position and the
 * bytes peeked from a pipe, which read hands out before it asks the system for more. Failures end
 * in a data error under the input's display name.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.hpp"
#include "pipe_size.hpp"

namespace vorn_cli {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

bool is_stdio(const std::string &path) { return path == "-"; }

std::string display_name(const std::string &path, bool output) {
    if (is_stdio(path)) return output ? "stdout" : "stdin";
    return path;
}

InputFile::InputFile(const std::string &path, bool allow_special)
    : path_(path), name_(display_name(path, false)) {
    if (is_stdio(path)) {
        fd_ = STDIN_FILENO;
        if (::fstat(fd_, &info_) != 0) data_error(name_, "cannot read: " + errno_text(errno));
        widen_if_pipe(fd_);
        return;
    }
    // The type is checked before opening, because opening a FIFO waits for a writer and opening a
    // device can have effects of its own.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) data_error(name_, errno_text(errno));
    if (S_ISDIR(before.st_mode)) data_error(name_, "is a directory -- ignored");
    if (!S_ISREG(before.st_mode) && !allow_special) data_error(name_, "not a regular file -- ignored");
    // O_NOCTTY keeps a terminal given by name from becoming the controlling one; O_CLOEXEC keeps
    // the descriptor out of programs started later.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) data_error(name_, "cannot open: " + errno_text(errno));
    if (::fstat(fd_, &info_) != 0) {
        // Saved first, since close may change errno. The close is done by hand because the
        // destructor does not run for an object whose constructor fails.
        const int error = errno;
        ::close(fd_);
        data_error(name_, "cannot read: " + errno_text(error));
    }
    // The path may have been replaced between the two looks.
    if (S_ISDIR(info_.st_mode) || (!S_ISREG(info_.st_mode) && !allow_special)) {
        ::close(fd_);
        data_error(name_,
                   S_ISDIR(info_.st_mode) ? "is a directory -- ignored" : "not a regular file -- ignored");
    }
    widen_if_pipe(fd_);
}

InputFile::~InputFile() {
    if (map_ != nullptr) ::munmap(const_cast<std::uint8_t *>(map_), map_size_);
    // Standard input belongs to the process, not to this object, and stays open.
    if (fd_ >= 0 && fd_ != STDIN_FILENO) ::close(fd_);
}

// May return less than asked for, as when peeked bytes run out; for a nonzero capacity, 0 means
// the end of the input.
std::size_t InputFile::read(std::uint8_t *buffer, std::size_t capacity) {
    if (peeked_used_ < peeked_.size()) {
        const std::size_t n = std::min(capacity, peeked_.size() - peeked_used_);
        std::memcpy(buffer, peeked_.data() + peeked_used_, n);
        peeked_used_ += n;
        return n;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) data_error(name_, "cannot read: " + errno_text(errno));
    }
}

std::span<const std::uint8_t> InputFile::peek(std::size_t count) {
    // The current offset need not be 0: redirected standard input can be a regular file that is
    // already partly read.
    const off_t at = is_regular() ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    if (at >= 0) {
        // A file is looked at where it stands, without moving: a reader
        // that seeks (--offset) finds it unread.
        peek_file_.resize(count);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n =
                ::pread(fd_, peek_file_.data() + got, count - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) data_error(name_, "cannot read: " + errno_text(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        peek_file_.resize(got);
        return {peek_file_.data(), peek_file_.size()};
    }
    // A pipe: what is read now is kept for the reads that follow.
    while (peeked_.size() - peeked_used_ < count) {
        std::uint8_t piece[4096];
        // Asks for no more than is missing: peek(8) with 3 bytes still kept reads at most 5.
        const std::size_t want = std::min(sizeof piece, count - (peeked_.size() - peeked_used_));
        ssize_t n = 0;
        do {
            n = ::read(fd_, piece, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) data_error(name_, "cannot read: " + errno_text(errno));
        if (n == 0) break;
        peeked_.insert(peeked_.end(), piece, piece + n);
    }
    // The span points into the buffer, so a later peek that adds bytes can invalidate it.
    return {peeked_.data() + peeked_used_, peeked_.size() - peeked_used_};
}

std::span<const std::uint8_t> InputFile::whole() {
    if (map_ != nullptr) return {map_, map_size_};
    if (read_whole_) return {read_all_.data(), read_all_.size()};
    // A mapping starts at the file's beginning, so it is used only while nothing has been read;
    // otherwise the rest is read from the current position. Size 0 cannot be mapped, and some
    // special files report it although they have content.
    if (is_regular() && size() != 0 && ::lseek(fd_, 0, SEEK_CUR) == 0) {
        const std::size_t length = static_cast<std::size_t>(size());
        void *map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (map != MAP_FAILED) {
            map_ = static_cast<const std::uint8_t *>(map);
            map_size_ = length;
            return {map_, map_size_};
        }
    }
    // Pipes, devices, and files that cannot be mapped are read to their end.
    read_all_.resize(size() != 0 ? static_cast<std::size_t>(size()) + 1 : 65536);
    std::size_t used = 0;
    for (;;) {
        // Grown before reading, since a read with no room returns 0 and would pass for the end. A
        // known size gets one spare byte: 100 bytes in a buffer of 101 leave room for the read
        // that finds the end, without doubling.
        if (used == read_all_.size()) read_all_.resize(read_all_.size() * 2);
        const std::size_t n = read(read_all_.data() + used, read_all_.size() - used);
        if (n == 0) break;
        used += n;
    }
    read_all_.resize(used);
    // A flag of its own, because an empty input leaves an empty buffer that must also count as
    // read.
    read_whole_ = true;
    return {read_all_.data(), read_all_.size()};
}

}  // namespace vorn_cli
