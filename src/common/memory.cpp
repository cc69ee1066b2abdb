#include "common/prelude.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vorn {

void allocation_failed(std::size_t bytes) noexcept {
    // One message however many threads run out at once: the first to come
    // writes it and aborts while holding the lock, and the others wait on it
    // until the process ends.
    static std::mutex reporting;
    reporting.lock();
    std::fprintf(stderr, "memory allocation of %zu bytes failed\n", bytes);
    std::fflush(stderr);
    std::abort();
}

void *allocate_bytes(std::size_t bytes) noexcept {
    // malloc(0) may legally return null; ask for one byte so that null always
    // means refusal.
    void *pointer = std::malloc(bytes ? bytes : 1);
    if (VORN_UNLIKELY(pointer == nullptr)) {
        allocation_failed(bytes);
    }
    return pointer;
}

void *allocate_zeroed_bytes(std::size_t bytes) noexcept {
    void *pointer = std::calloc(bytes ? bytes : 1, 1);
    if (VORN_UNLIKELY(pointer == nullptr)) {
        allocation_failed(bytes);
    }
    return pointer;
}

void *reallocate_bytes(void *pointer, std::size_t bytes) noexcept {
    // realloc with size 0 may free the block and return null, which would be mistaken for refusal.
    void *moved = std::realloc(pointer, bytes ? bytes : 1);
    if (VORN_UNLIKELY(moved == nullptr)) {
        allocation_failed(bytes);
    }
    return moved;
}

void release_bytes(void *pointer) noexcept { std::free(pointer); }

}  // namespace vorn
