#include "encoder/working_buffer.hpp"

namespace vorn {

WorkingBuffer::WorkingBuffer(std::size_t initial_capacity) noexcept
    : data_(static_cast<std::uint8_t *>(allocate_bytes(initial_capacity))),
      capacity_(initial_capacity) {}

void WorkingBuffer::grow(std::size_t extra) noexcept {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    if (extra > kMax - size_) {
        allocation_failed(kMax);
    }
    const std::size_t needed = size_ + extra;
    std::size_t next = capacity_ > kMax / 2 ? kMax : capacity_ * 2;
    if (next < needed) next = needed;
    auto *bigger = static_cast<std::uint8_t *>(allocate_bytes(next));
    if (size_ != 0) {
        std::memcpy(bigger, data_, size_);
    }
    if (owned_) release_bytes(data_);
    data_ = bigger;
    owned_ = true;
    capacity_ = next;
}

}  // namespace vorn
