// The duplicate-entry test of a dictionary header in one probe per entry.
//
// Comparing each entry with every earlier one costs up to 32,000 comparisons
// for a full header of 254 entries, which every decoder pays on every call
// (tens of microseconds, as much as decoding 100 KB of text). A small hash
// set of the entries seen so far finds the same first duplicate: a word is
// compared byte for byte only with earlier entries of the same hash.
#pragma once

#include <cstring>

#include "common/prelude.hpp"

namespace vorn {

class EntryIndex {
public:
    // Room for the largest dictionary at a load of one half.
    static constexpr std::size_t SLOTS = 512;

    void clear() noexcept { std::memset(slots_, 0, sizeof slots_); }

    // Records entry 'index' (0..253) with the given word unless an earlier
    // entry has the same length and bytes; returns false for such a
    // duplicate. 'word_of(i)' gives the word of an earlier entry i as a
    // pointer, and 'length_of(i)' its length.
    template <class WordOf, class LengthOf>
    bool insert(const std::uint8_t *word, std::size_t length, std::size_t index, WordOf word_of,
                LengthOf length_of) noexcept {
        std::size_t slot = hash(word, length);
        for (;;) {
            const std::size_t held = slots_[slot];
            if (held == 0) {
                slots_[slot] = static_cast<std::uint8_t>(index + 1);
                return true;
            }
            if (length_of(held - 1) == length && std::memcmp(word_of(held - 1), word, length) == 0) {
                return false;
            }
            slot = (slot + 1) % SLOTS;
        }
    }

private:
    // FNV-1a over the length and the bytes, folded to a slot number.
    static std::size_t hash(const std::uint8_t *word, std::size_t length) noexcept {
        std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(length);
        for (std::size_t i = 0; i < length; ++i) {
            h = (h ^ word[i]) * 16777619u;
        }
        return (h * 2654435769u) >> (32 - 9);
    }
    static_assert(SLOTS == 512, "hash() folds to 9 bits");

    std::uint8_t slots_[SLOTS];  // entry index + 1; 0 = empty
};

}  // namespace vorn
