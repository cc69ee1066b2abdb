// A growable byte buffer owned by one call, in which a result is assembled
// before it is copied to the caller. Grows geometrically when a write does not
// fit.
#pragma once

#include <cstring>

#include "lib/prelude.hpp"

namespace vorn {

class WorkingBuffer {
public:
    explicit WorkingBuffer(std::size_t initial_capacity) noexcept;
    ~WorkingBuffer() { release_bytes(data_); }
    WorkingBuffer(const WorkingBuffer &) = delete;
    WorkingBuffer &operator=(const WorkingBuffer &) = delete;

    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t room() const noexcept { return capacity_ - size_; }

    // Makes room for at least 'extra' more bytes.
    void reserve_extra(std::size_t extra) noexcept {
        if (VORN_UNLIKELY(extra > capacity_ - size_)) {
            grow(extra);
        }
    }

    // Direct access for writers that reserved room first: write at cursor(),
    // then advance by what was written.
    std::uint8_t *cursor() noexcept { return data_ + size_; }
    void advance(std::size_t written) noexcept { size_ += written; }

    void append(const std::uint8_t *bytes, std::size_t length) noexcept {
        reserve_extra(length);
        if (length != 0) {
            std::memcpy(data_ + size_, bytes, length);
        }
        size_ += length;
    }
    void push_back(std::uint8_t byte) noexcept {
        reserve_extra(1);
        data_[size_++] = byte;
    }

private:
    void grow(std::size_t extra) noexcept;

    std::uint8_t *data_;
    std::size_t size_ = 0;
    std::size_t capacity_;
};

}  // namespace vorn
