// Ground of the file library: the allocation rule shared with libvorn, a
// reusable byte buffer, and little-endian field access.
#pragma once

#include <cstdlib>
#include <cstring>

#include "common/prelude.hpp"
#include "vornfile.h"

namespace vorn::file {

// A byte buffer whose memory is kept and reused: resize() only reallocates
// when the new size exceeds the capacity, and never initialises bytes, so a
// worker that handles block after block touches the same pages each time.
class Bytes {
public:
    Bytes() noexcept = default;
    ~Bytes() { release_bytes(data_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    Bytes(Bytes &&other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    Bytes &operator=(Bytes &&other) noexcept {
        if (this != &other) {
            release_bytes(data_);
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }

    // Sets the size; the first min(old size, new size) bytes survive only
    // when no reallocation was needed, so callers treat the content as lost.
    void resize(std::size_t size) noexcept {
        if (size > capacity_ || data_ == nullptr) {
            release_bytes(data_);
            data_ = static_cast<std::uint8_t *>(allocate_bytes(size));
            capacity_ = size;
        }
        size_ = size;
    }
    // Grows the capacity to at least 'size' keeping the current content.
    void reserve_keep(std::size_t size) noexcept {
        if (size <= capacity_ && data_ != nullptr) return;
        auto *fresh = static_cast<std::uint8_t *>(allocate_bytes(size));
        if (size_ != 0) std::memcpy(fresh, data_, size_);
        release_bytes(data_);
        data_ = fresh;
        capacity_ = size;
    }
    // For sizes that the data being read asks for: like resize() and
    // reserve_keep(), but a refusal of the heap is reported (false, the
    // buffer unchanged) instead of ending the process.
    [[nodiscard]] bool try_resize(std::size_t size) noexcept {
        if (size > capacity_ || data_ == nullptr) {
            void *fresh = std::malloc(size != 0 ? size : 1);
            if (fresh == nullptr) return false;
            release_bytes(data_);
            data_ = static_cast<std::uint8_t *>(fresh);
            capacity_ = size;
        }
        size_ = size;
        return true;
    }
    [[nodiscard]] bool try_reserve_keep(std::size_t size) noexcept {
        if (size <= capacity_ && data_ != nullptr) return true;
        void *fresh = std::realloc(data_, size != 0 ? size : 1);
        if (fresh == nullptr) return false;
        data_ = static_cast<std::uint8_t *>(fresh);
        capacity_ = size;
        return true;
    }
    void set_size(std::size_t size) noexcept { size_ = size; }  // size <= capacity
    // Frees the memory (a context going idle).
    void release() noexcept {
        release_bytes(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    std::uint8_t *data() noexcept { return data_; }
    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// memcpy that accepts empty ranges with null pointers (empty buffers given
// by callers may have no memory behind them).
inline void copy_bytes(void *to, const void *from, std::size_t size) noexcept {
    if (size != 0) std::memcpy(to, from, size);
}

inline void put_le32(std::uint8_t *out, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_le64(std::uint8_t *out, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint32_t get_le32(const std::uint8_t *in) noexcept {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}
inline std::uint64_t get_le64(const std::uint8_t *in) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// Every check on bytes read from a stream reads the same way: a failed
// condition returns the corrupt-data status from the enclosing function.
#define VORNFILE_CHECK(condition)                       \
    do {                                                \
        if (VORN_UNLIKELY(!(condition))) {              \
            return VORNFILE_ERROR_CORRUPT;              \
        }                                               \
    } while (0)

// Memory that the data asks for: a refusal is the caller's error status.
#define VORNFILE_RESERVE(buffer, size)                  \
    do {                                                \
        if (VORN_UNLIKELY(!(buffer).try_resize(size))) { \
            return VORNFILE_ERROR_OUT_OF_MEMORY;        \
        }                                               \
    } while (0)

}  // namespace vorn::file
