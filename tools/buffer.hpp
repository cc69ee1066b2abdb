// An uninitialised byte buffer on the C heap. A refused allocation becomes a
// ToolError, so a file too large for memory fails with a message, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "errors.hpp"

namespace vorn_cli {

class Buffer {
public:
    Buffer() = default;
    // 'what' names the purpose for the error message ("output", "input" ...).
    explicit Buffer(std::size_t size, const char *what = "buffer") { resize(size, what); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    Buffer(Buffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Buffer &operator=(Buffer &&other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~Buffer() { std::free(data_); }

    // Discards the contents. Always keeps at least one byte allocated so
    // that data() is never null, which the library's argument checks need.
    void resize(std::size_t size, const char *what = "buffer") {
        void *fresh = std::malloc(size == 0 ? 1 : size);
        if (fresh == nullptr) {
            throw ToolError(EXIT_DATA, std::string("out of memory: cannot allocate ") +
                                           std::to_string(size) + " bytes for the " + what);
        }
        std::free(data_);
        data_ = static_cast<std::uint8_t *>(fresh);
        size_ = size;
    }
    // Shortens the logical size; the memory is kept.
    void truncate(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }

    std::uint8_t *data() noexcept { return data_; }
    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// A read-only view of bytes.
struct ByteView {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
};

inline ByteView view_of(const Buffer &buffer) { return {buffer.data(), buffer.size()}; }

}  // namespace vorn_cli
