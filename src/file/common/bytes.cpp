#include "file/common/bytes.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace vorn::file {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// From here on capacities are rounded up: to a power of two, and from
// ROUND_TO_HUGE_PAGES on to whole huge pages. The frames of a block differ
// in size from block to block, and a buffer a job keeps should take the next
// block without being replaced: fresh memory costs page faults (and where
// the allocator hands such sizes to mmap, as under MALLOC_TRIM_THRESHOLD_,
// every replacement is fresh).
constexpr std::size_t ROUND_FROM = std::size_t{128} << 10;
constexpr std::size_t ROUND_TO_HUGE_PAGES = std::size_t{1} << 20;

// Memory of at least 'size' bytes and its usable capacity, or null.
std::uint8_t *obtain(std::size_t size, std::size_t &capacity) noexcept {
    if (size < ROUND_TO_HUGE_PAGES) {
        capacity = size;
        if (size > ROUND_FROM) capacity = std::bit_ceil(size);
        return static_cast<std::uint8_t *>(std::malloc(capacity != 0 ? capacity : 1));
    }
    if (size > SIZE_MAX - HUGE_PAGE) return nullptr;
    capacity = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    // No advice for huge pages: a huge page is a whole free 2 MiB block,
    // and under a hypervisor that takes back free memory (a balloon's free
    // page reporting) such blocks are the ones taken back, so that touching
    // one costs hundreds of faults on the host. Small pages come from memory
    // the guest used a moment ago. (Where huge pages are on for every
    // mapping, the alignment still lets a buffer have them.)
    return static_cast<std::uint8_t *>(std::aligned_alloc(HUGE_PAGE, capacity));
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

void Bytes::populate(std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data_) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data_) + size) & ~(page - 1);
    // A system without it refuses the advice, and the pages fault in as before.
    if (begin < end) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)size;
#endif
}

void Bytes::replace(std::size_t size, bool keep) noexcept {
    if (!try_replace(size, keep)) allocation_failed(size);
}

}  // namespace vorn::file
