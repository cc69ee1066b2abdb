// A growable byte buffer in which a result is assembled before it is copied
// to the caller. It writes into memory that it does not own: a 'home' buffer
// (the encoder's staging memory, which may be kept from call to call), or
// the caller's own buffer when the result is known to fit. Should a write not
// fit, the bytes move to a larger home buffer, geometrically, and data()
// tells where they are.
#pragma once

#include <cstring>

#include "common/prelude.hpp"

namespace vorn {

class WorkingBuffer {
public:
    // Writes into 'home', made at least 'initial_capacity' bytes long first.
    WorkingBuffer(ByteBuffer &home, std::size_t initial_capacity) noexcept : home_(home) {
        home.ensure(initial_capacity);
        data_ = home.data();
        capacity_ = home.size();
    }
    // Writes into external[0..capacity), which the caller keeps owning; only
    // if that is outgrown do the bytes move to 'home'.
    WorkingBuffer(std::uint8_t *external, std::size_t capacity, ByteBuffer &home) noexcept
        : data_(external), capacity_(capacity), home_(home) {}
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
    ByteBuffer &home_;
};

}  // namespace vorn
