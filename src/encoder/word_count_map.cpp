#include "encoder/word_count_map.hpp"

namespace vorn {

namespace {
constexpr unsigned kMinBits = 10;
constexpr unsigned kMaxInitialBits = 15;
constexpr std::size_t kInitialStore = std::size_t{1} << 12;
}  // namespace

WordCountMap::WordCountMap(std::size_t counted_bytes) noexcept {
    // Distinct words grow far slower than the text (a few thousand to some
    // tens of thousands in megabytes of text). A table larger than needed
    // costs clearing it, walking it for the ranking, and cache misses on
    // scattered slots, while growing rehashes only the words seen so far: so
    // start at one slot per 256 counted bytes, within bounds.
    unsigned bits = kMinBits;
    while (bits < kMaxInitialBits && (std::size_t{1} << bits) < counted_bytes / 256) {
        ++bits;
    }
    mask_ = (std::size_t{1} << bits) - 1;
    shift_ = 64 - bits;
    slots_ = static_cast<Slot *>(allocate_bytes((mask_ + 1) * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    store_ = static_cast<std::uint8_t *>(allocate_bytes(kInitialStore));
    store_capacity_ = kInitialStore;
}

WordCountMap::~WordCountMap() {
    release_bytes(slots_);
    release_bytes(store_);
}

std::uint16_t WordCountMap::insert_at(Slot &slot, const WordPrefix &prefix,
                                      const std::uint8_t *word, std::size_t length) noexcept {
    const std::uint16_t id = size_ < kNoId ? static_cast<std::uint16_t>(size_) : kNoId;
    slot.prefix[0] = prefix.head;
    slot.prefix[1] = prefix.tail;
    slot.count = 1;
    slot.ref = std::uint64_t{id} << kIdShift | length;
    if (length > 16) {
        if (length > store_capacity_ - store_size_) {
            // Grow geometrically; words are addressed by offset, so moving is safe.
            const std::size_t next = store_capacity_ * 2;
            auto *bigger = static_cast<std::uint8_t *>(allocate_bytes(next));
            std::memcpy(bigger, store_, store_size_);
            release_bytes(store_);
            store_ = bigger;
            store_capacity_ = next;
        }
        // The store holds distinct words of the counted bytes, so its offsets
        // stay far below the 2^41 that the slot can hold.
        std::memcpy(store_ + store_size_, word, length);
        slot.ref |= static_cast<std::uint64_t>(store_size_) << kStoreShift;
        store_size_ += length;
    }
    // Keep the table at most half full so that probe sequences stay short.
    if (++size_ > (mask_ + 1) / 2) {
        grow_slots();
    }
    return id;
}

void WordCountMap::grow_slots() noexcept {
    const std::size_t old_capacity = mask_ + 1;
    Slot *old_slots = slots_;
    mask_ = old_capacity * 2 - 1;
    shift_ -= 1;
    slots_ = static_cast<Slot *>(allocate_bytes((mask_ + 1) * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    for (std::size_t i = 0; i < old_capacity; ++i) {
        const Slot &old = old_slots[i];
        if (old.ref != 0) {
            const WordPrefix prefix{old.prefix[0], old.prefix[1]};
            const auto length = static_cast<std::size_t>(old.ref & kLengthMask);
            std::size_t index = slot_of(word_hash(prefix, store_ + (old.ref >> kStoreShift), length));
            while (slots_[index].ref != 0) {
                index = (index + 1) & mask_;
            }
            slots_[index] = old;
        }
    }
    release_bytes(old_slots);
}

}  // namespace vorn
