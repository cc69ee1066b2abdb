#include "encoder/working_buffer.hpp"

#include <utility>

namespace vorn {

void WorkingBuffer::grow(std::size_t extra) noexcept {
    constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();
    if (extra > SIZE_LIMIT - size_) {
        allocation_failed(SIZE_LIMIT);
    }
    const std::size_t needed = size_ + extra;
    std::size_t next = capacity_ > SIZE_LIMIT / 2 ? SIZE_LIMIT : capacity_ * 2;
    if (next < needed) next = needed;
    // The bytes are copied before the home's old memory, which may hold
    // them, is released.
    ByteBuffer bigger(next);
    if (size_ != 0) {
        std::memcpy(bigger.data(), data_, size_);
    }
    home_ = std::move(bigger);
    data_ = home_.data();
    capacity_ = next;
}

}  // namespace vorn
