#include "file/bytes.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace vorn::file {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Memory of at least 'size' bytes and its usable capacity, or null.
std::uint8_t *obtain(std::size_t size, std::size_t &capacity) noexcept {
    if (size < HUGE_PAGE) {
        capacity = size;
        return static_cast<std::uint8_t *>(std::malloc(size != 0 ? size : 1));
    }
    if (size > SIZE_MAX - HUGE_PAGE) return nullptr;
    capacity = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void *memory = std::aligned_alloc(HUGE_PAGE, capacity);
    // Only advice: where the kernel has no huge pages to give, small pages
    // serve as before.
    if (memory != nullptr) madvise(memory, capacity, MADV_HUGEPAGE);
    return static_cast<std::uint8_t *>(memory);
}

}  // namespace

bool Bytes::try_replace(std::size_t size, bool keep) noexcept {
    std::size_t capacity = 0;
    std::uint8_t *fresh = obtain(size, capacity);
    if (fresh == nullptr) return false;
    if (keep && size_ != 0) std::memcpy(fresh, data_, size_);
    release_bytes(data_);
    data_ = fresh;
    capacity_ = capacity;
    return true;
}

void Bytes::replace(std::size_t size, bool keep) noexcept {
    if (!try_replace(size, keep)) allocation_failed(size);
}

}  // namespace vorn::file
