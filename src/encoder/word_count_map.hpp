// Counts the occurrences of each distinct word during the counting pass.
//
// Open addressing with linear probing over a power-of-two array of compact
// slots: the word's TokenKey and a reference to its record in the map's own
// word store. A record holds the count followed by a copy of the word's
// bytes, so a hit touches the slot and one record. Two different words whose
// keys coincide sit in different slots of the same probe sequence; a slot
// only matches when the key and the bytes are equal.
#pragma once

#include <cstring>

#include "encoder/token_key.hpp"
#include "encoder/word_bytes.hpp"
#include "lib/prelude.hpp"

namespace vorn {

class WordCountMap {
public:
    WordCountMap() noexcept;
    ~WordCountMap();
    WordCountMap(const WordCountMap &) = delete;
    WordCountMap &operator=(const WordCountMap &) = delete;

    // Adds one occurrence of 'word' (3..64 bytes, whose key is 'key'). The
    // bytes are copied at the word's first occurrence only.
    void add(const TokenKey &key, const std::uint8_t *word, std::size_t length) noexcept {
        std::size_t index = token_key_slot(key, bits_);
        for (;;) {
            Slot &slot = slots_[index];
            if (slot.ref == 0) {
                insert_at(slot, key, word, length);
                return;
            }
            if (slot.key == key && (slot.ref & 0xFF) == length) {
                std::uint8_t *record = store_ + (slot.ref >> 8);
                if (same_word_bytes(record + kCountBytes, word, length)) {
                    std::uint64_t count;
                    std::memcpy(&count, record, kCountBytes);
                    ++count;
                    std::memcpy(record, &count, kCountBytes);
                    return;
                }
            }
            index = (index + 1) & mask_;
        }
    }

    std::size_t size() const noexcept { return size_; }

    // Visits every word, in table order, as (word pointer,
    // length, count). The pointers stay valid while the map lives.
    template <class Visitor>
    void for_each(Visitor &&visit) const noexcept {
        for (std::size_t i = 0; i <= mask_; ++i) {
            const Slot &slot = slots_[i];
            if (slot.ref != 0) {
                const std::uint8_t *record = store_ + (slot.ref >> 8);
                std::uint64_t count;
                std::memcpy(&count, record, kCountBytes);
                visit(record + kCountBytes, static_cast<std::size_t>(slot.ref & 0xFF), count);
            }
        }
    }

private:
    static constexpr std::size_t kCountBytes = 8;

    struct Slot {
        TokenKey key;
        std::uint64_t ref;  // record offset << 8 | word length; 0 marks an empty slot
    };

    void insert_at(Slot &slot, const TokenKey &key, const std::uint8_t *word,
                   std::size_t length) noexcept;
    void grow_slots() noexcept;

    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
    std::uint8_t *store_ = nullptr;  // records: count (8 bytes) then the word
    std::size_t store_size_ = 0;
    std::size_t store_capacity_ = 0;
};

}  // namespace vorn
