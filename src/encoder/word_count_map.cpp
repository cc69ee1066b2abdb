#include "encoder/word_count_map.hpp"

namespace vorn {

namespace {
constexpr unsigned kInitialBits = 10;
constexpr std::size_t kInitialStore = std::size_t{1} << 14;
}  // namespace

WordCountMap::WordCountMap() noexcept {
    bits_ = kInitialBits;
    mask_ = (std::size_t{1} << bits_) - 1;
    slots_ = static_cast<Slot *>(allocate_bytes((mask_ + 1) * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    store_ = static_cast<std::uint8_t *>(allocate_bytes(kInitialStore));
    store_capacity_ = kInitialStore;
}

WordCountMap::~WordCountMap() {
    release_bytes(slots_);
    release_bytes(store_);
}

void WordCountMap::insert_at(Slot &slot, const TokenKey &key, const std::uint8_t *word,
                             std::size_t length) noexcept {
    const std::size_t record_size = kCountBytes + length;
    if (record_size > store_capacity_ - store_size_) {
        // Grow geometrically; records are addressed by offset, so moving is safe.
        const std::size_t next = store_capacity_ * 2;
        auto *bigger = static_cast<std::uint8_t *>(allocate_bytes(next));
        std::memcpy(bigger, store_, store_size_);
        release_bytes(store_);
        store_ = bigger;
        store_capacity_ = next;
    }
    const std::uint64_t one = 1;
    std::memcpy(store_ + store_size_, &one, kCountBytes);
    std::memcpy(store_ + store_size_ + kCountBytes, word, length);
    slot.key = key;
    slot.ref = static_cast<std::uint64_t>(store_size_) << 8 | length;
    store_size_ += record_size;
    // Keep the table at most half full so that probe sequences stay short.
    if (++size_ > (mask_ + 1) / 2) {
        grow_slots();
    }
}

void WordCountMap::grow_slots() noexcept {
    const std::size_t old_capacity = mask_ + 1;
    Slot *old_slots = slots_;
    bits_ += 1;
    mask_ = (std::size_t{1} << bits_) - 1;
    slots_ = static_cast<Slot *>(allocate_bytes((mask_ + 1) * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old_slots[i].ref != 0) {
            std::size_t index = token_key_slot(old_slots[i].key, bits_);
            while (slots_[index].ref != 0) {
                index = (index + 1) & mask_;
            }
            slots_[index] = old_slots[i];
        }
    }
    release_bytes(old_slots);
}

}  // namespace vorn
