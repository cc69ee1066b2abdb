// Internal prelude: included first by every source file of the library.
// Holds what every subsystem needs: the allocation rule, byte-buffer types
// and branch hints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "vorn.h"

#if defined(__GNUC__)
#define VORN_LIKELY(x) __builtin_expect(!!(x), 1)
#define VORN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define VORN_LIKELY(x) (x)
#define VORN_UNLIKELY(x) (x)
#endif

namespace vorn {

// Every heap request of the library goes through these two functions. When the
// heap refuses a request, the process is stopped with the line
// "memory allocation of N bytes failed" on standard error and abort(): memory
// exhaustion is never reported as a status and never thrown.
[[noreturn]] void allocation_failed(std::size_t bytes) noexcept;
void *allocate_bytes(std::size_t bytes) noexcept;
// Zero-filled bytes. Memory fresh from the system is zero already and is not
// written again, so a large table that is only partly used touches only the
// pages it uses.
void *allocate_zeroed_bytes(std::size_t bytes) noexcept;
// Resizes a block from allocate_bytes, keeping its first min(old, new)
// bytes. A large block can move without its bytes being copied (the system
// remaps its pages), so a table that grows by doubling is not copied and
// paged in again at each step.
void *reallocate_bytes(void *pointer, std::size_t bytes) noexcept;
void release_bytes(void *pointer) noexcept;

// Standard-container allocator that follows the same rule, so that no
// std::bad_alloc can be thrown from inside a container of the library.
template <class T>
struct Allocator {
    using value_type = T;

    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U> &) noexcept {}

    T *allocate(std::size_t count) noexcept {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            allocation_failed(std::numeric_limits<std::size_t>::max());
        }
        return static_cast<T *>(allocate_bytes(count * sizeof(T)));
    }
    void deallocate(T *pointer, std::size_t) noexcept { release_bytes(pointer); }

    template <class U>
    bool operator==(const Allocator<U> &) const noexcept {
        return true;
    }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

// A byte buffer of a fixed size, or of one that only grows (ensure()). Its
// bytes start uninitialised: its users fill it before reading it back. Even
// an empty buffer made with a size has a valid data pointer, so that
// zero-length copies never see null.
class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    explicit ByteBuffer(std::size_t size) noexcept
        : data_(static_cast<std::uint8_t *>(allocate_bytes(size))), size_(size) {}
    ~ByteBuffer() { release_bytes(data_); }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ByteBuffer(ByteBuffer &&other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    ByteBuffer &operator=(ByteBuffer &&other) noexcept {
        if (this != &other) {
            release_bytes(data_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    // Makes the buffer at least 'size' bytes long. Memory that is large
    // enough is kept, with its pages, for whatever is written next; a buffer
    // that must grow is replaced, and its bytes are not kept.
    void ensure(std::size_t size) noexcept {
        if (data_ == nullptr || size > size_) {
            release_bytes(data_);
            data_ = static_cast<std::uint8_t *>(allocate_bytes(size));
            size_ = size;
        }
    }

    std::uint8_t *data() noexcept { return data_; }
    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// True when the byte ranges [a, a + a_len) and [b, b + b_len) share a byte.
inline bool ranges_overlap(const void *a, std::size_t a_len, const void *b, std::size_t b_len) noexcept {
    auto x = reinterpret_cast<std::uintptr_t>(a);
    auto y = reinterpret_cast<std::uintptr_t>(b);
    return a_len != 0 && b_len != 0 && x < y + b_len && y < x + a_len;
}

}  // namespace vorn
