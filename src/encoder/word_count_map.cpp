#include "encoder/word_count_map.hpp"

#include <cstring>

namespace vorn {

namespace {
constexpr unsigned kInitialBits = 10;
}

WordCountMap::WordCountMap() noexcept {
    bits_ = kInitialBits;
    mask_ = (std::size_t{1} << bits_) - 1;
    slots_ = static_cast<Slot *>(allocate_bytes((mask_ + 1) * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    words_.reserve(std::size_t{1} << 14);
}

WordCountMap::~WordCountMap() { release_bytes(slots_); }

bool WordCountMap::words_equal(const std::uint8_t *a, const std::uint8_t *b,
                               std::size_t length) noexcept {
    return std::memcmp(a, b, length) == 0;
}

void WordCountMap::insert_at(Slot &slot, const TokenKey &key, const std::uint8_t *word,
                             std::size_t length) noexcept {
    slot.key = key;
    slot.count = 1;
    slot.word_offset = words_.size();
    slot.length = length;
    words_.insert(words_.end(), word, word + length);
    // Keep the table at most half full so that probe sequences stay short.
    if (++size_ > (mask_ + 1) / 2) {
        grow();
    }
}

void WordCountMap::grow() noexcept {
    const std::size_t old_capacity = mask_ + 1;
    Slot *old_slots = slots_;
    bits_ += 1;
    mask_ = (std::size_t{1} << bits_) - 1;
    slots_ = static_cast<Slot *>(allocate_bytes((mask_ + 1) * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
    for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old_slots[i].count != 0) {
            std::size_t index = token_key_slot(old_slots[i].key, bits_);
            while (slots_[index].count != 0) {
                index = (index + 1) & mask_;
            }
            slots_[index] = old_slots[i];
        }
    }
    release_bytes(old_slots);
}

}  // namespace vorn
