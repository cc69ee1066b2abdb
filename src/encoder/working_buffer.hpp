// A growable byte buffer owned by one call, in which a result is assembled
// before it is copied to the caller. Grows geometrically when a write does not
// fit. It can also write straight into a buffer that it does not own (the
// caller's, when the result is known to fit); should such a buffer ever be
// outgrown, the bytes move to an owned one and data() tells.
#pragma once

#include <cstring>

#include "common/prelude.hpp"

namespace vorn {

class WorkingBuffer {
public:
    explicit WorkingBuffer(std::size_t initial_capacity) noexcept;
    // Writes into external[0..capacity), which the caller keeps owning.
    WorkingBuffer(std::uint8_t *external, std::size_t capacity) noexcept
        : data_(external), capacity_(capacity), owned_(false) {}
    ~WorkingBuffer() {
        if (owned_) release_bytes(data_);
    }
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
    bool owned_ = true;
};

}  // namespace vorn
