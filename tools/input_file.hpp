// An input: a file or standard input, read in pieces (compress, decompress)
// or seen whole (list, bench, delta), mapped when it is a regular file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn_cli {

// "-" stands for standard input or output.
bool is_stdio(const std::string &path);
// How messages name a path: "stdin"/"stdout" for "-".
std::string display_name(const std::string &path, bool output);

class InputFile {
public:
    // Opens 'path' ("-": standard input). A missing or unreadable file or a
    // folder is a data error naming the path. Unless 'allow_special', a
    // path that is not a regular file (a device, FIFO or socket) is refused
    // before it is opened, since opening a FIFO waits for a writer.
    explicit InputFile(const std::string &path, bool allow_special = true);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Reads up to 'capacity' bytes; returns 0 only at the end of the input.
    std::size_t read(std::uint8_t *buffer, std::size_t capacity);
    // The next 'count' bytes (fewer at the end of the input), which the
    // following reads still return: what the data is can be told first.
    std::span<const std::uint8_t> peek(std::size_t count);
    // The rest of the input as one piece of memory, valid while this object
    // lives: a regular file is mapped, anything else read to its end.
    std::span<const std::uint8_t> whole();

    const std::string &path() const noexcept { return path_; }
    const std::string &name() const noexcept { return name_; }
    int fd() const noexcept { return fd_; }
    bool is_regular() const noexcept { return S_ISREG(info_.st_mode); }
    // The size of a regular file; 0 otherwise.
    std::uint64_t size() const noexcept {
        return is_regular() ? static_cast<std::uint64_t>(info_.st_size) : 0;
    }
    // What fstat() said when the input was opened: type, times, mode, owner.
    const struct stat &info() const noexcept { return info_; }

private:
    std::string path_;
    std::string name_;
    int fd_ = -1;
    struct stat info_ {};
    const std::uint8_t *map_ = nullptr;
    std::size_t map_size_ = 0;
    std::vector<std::uint8_t> read_all_;
    std::vector<std::uint8_t> peeked_;  // read from a pipe by peek(), not yet by read()
    std::size_t peeked_used_ = 0;
    std::vector<std::uint8_t> peek_file_;  // what peek() saw of a file, which stays unread
    bool read_whole_ = false;
};

}  // namespace vorn_cli
