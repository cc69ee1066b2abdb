// A byte buffer whose memory is kept and reused: resize() only reallocates
// when the new size exceeds the capacity, and never initialises bytes, so a
// worker that handles block after block touches the same pages each time.
//
// Buffers of a block's size (megabytes) are placed on 2 MiB boundaries but
// not offered for huge pages (bytes.cpp says why).
#pragma once

#include "common/prelude.hpp"

namespace vorn::file {

class Bytes {
public:
    Bytes() noexcept = default;
    ~Bytes() { release_bytes(data_); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    Bytes(Bytes &&other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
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
        if (size > capacity_ || data_ == nullptr) replace(size, false);
        size_ = size;
    }
    // Grows the capacity to at least 'size' keeping the current content.
    void reserve_keep(std::size_t size) noexcept {
        if (size > capacity_ || data_ == nullptr) replace(size, true);
    }
    // For sizes that the data being read asks for: like resize() and
    // reserve_keep(), but a refusal of the heap is reported (false, the
    // buffer unchanged) instead of ending the process.
    [[nodiscard]] bool try_resize(std::size_t size) noexcept {
        if ((size > capacity_ || data_ == nullptr) && !try_replace(size, false)) return false;
        size_ = size;
        return true;
    }
    [[nodiscard]] bool try_reserve_keep(std::size_t size) noexcept {
        return (size <= capacity_ && data_ != nullptr) || try_replace(size, true);
    }
    void set_size(std::size_t size) noexcept { size_ = size; }  // size <= capacity
    // Maps the pages of the first 'size' bytes (size <= capacity) in one
    // call, where the system offers that: cheaper than faulting them in one
    // by one as they are first written. Only the whole pages inside count.
    void populate(std::size_t size) noexcept;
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
    // New memory of at least 'size' bytes (the first 'size_' bytes copied
    // when 'keep' is set); false when the heap refuses.
    bool try_replace(std::size_t size, bool keep) noexcept;
    void replace(std::size_t size, bool keep) noexcept;

    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vorn::file
