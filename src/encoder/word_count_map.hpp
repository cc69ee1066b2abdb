// Counts the occurrences of each distinct word during the counting pass.
//
// Open addressing with linear probing over a power-of-two slot array. A slot
// holds the word's TokenKey, its count, and where its copy lives in the map's
// own word store. Two different words whose keys coincide sit in different
// slots of the same probe sequence; a lookup only treats a slot as a match
// when the key and the bytes are equal.
#pragma once

#include "encoder/token_key.hpp"
#include "lib/prelude.hpp"

namespace vorn {

class WordCountMap {
public:
    struct Slot {
        TokenKey key;
        std::uint64_t count;         // 0 marks an empty slot
        std::size_t word_offset;     // into the word store
        std::size_t length;          // 3..64
    };

    WordCountMap() noexcept;
    ~WordCountMap();
    WordCountMap(const WordCountMap &) = delete;
    WordCountMap &operator=(const WordCountMap &) = delete;

    // Adds one occurrence of 'word' (whose key is 'key'). The bytes are copied
    // at the word's first occurrence only.
    void add(const TokenKey &key, const std::uint8_t *word, std::size_t length) noexcept {
        std::size_t index = token_key_slot(key, bits_);
        for (;;) {
            Slot &slot = slots_[index];
            if (slot.count == 0) {
                insert_at(slot, key, word, length);
                return;
            }
            if (slot.key == key && slot.length == length &&
                words_equal(words_.data() + slot.word_offset, word, length)) {
                ++slot.count;
                return;
            }
            index = (index + 1) & mask_;
        }
    }

    std::size_t size() const noexcept { return size_; }

    // Visits every occupied slot, in table order, as (word pointer, length, count).
    template <class Visitor>
    void for_each(Visitor &&visit) const noexcept {
        for (std::size_t i = 0; i <= mask_; ++i) {
            const Slot &slot = slots_[i];
            if (slot.count != 0) {
                visit(words_.data() + slot.word_offset, slot.length, slot.count);
            }
        }
    }

private:
    static bool words_equal(const std::uint8_t *a, const std::uint8_t *b,
                            std::size_t length) noexcept;
    void insert_at(Slot &slot, const TokenKey &key, const std::uint8_t *word,
                   std::size_t length) noexcept;
    void grow() noexcept;

    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;
    unsigned bits_ = 0;
    std::size_t size_ = 0;
    Vector<std::uint8_t> words_;  // every distinct word's bytes, back to back
};

}  // namespace vorn
