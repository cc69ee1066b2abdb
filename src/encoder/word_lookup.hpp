// Finds the code of a dictionary word during emission; refers to the ranked
// list's words instead of copying them.
//
// A match needs equal length and equal bytes, so the output does not depend
// on how words are hashed. The emission pass looks up every token of the
// text, and most tokens are not dictionary words, so a miss must be cheap: a
// token is hashed from its zero-padded 16-byte prefix (two 8-byte loads, see
// word_bytes.hpp) into a table of one byte per slot (2 KiB, at most an
// eighth full), so that a miss nearly always ends at the first, empty, slot
// without touching the words; the words' prefixes sit in a separate array
// of 254 entries that only a non-empty slot reads. Both stay in the L1 cache.
#pragma once

#include <cstring>

#include "encoder/dictionary.hpp"
#include "encoder/word_bytes.hpp"
#include "lib/prelude.hpp"

namespace vorn {

class WordLookup {
public:
    static constexpr int kNotFound = -1;

    // Files every word of 'list' under its key, in rank order. 'list' must
    // outlive the lookup.
    explicit WordLookup(const RankedWordList &list) noexcept;

    // The code of the word equal to token[0..length), or kNotFound.
    // 'readable' is the number of bytes from 'token' on that may be read.
    int find(const std::uint8_t *token, std::size_t length, std::size_t readable) const noexcept {
        const WordPrefix prefix = load_word_prefix(token, length, readable);
        std::size_t index = static_cast<std::size_t>(word_hash(prefix, token, length) >> (64 - kBits));
        for (;;) {
            const unsigned slot = slots_[index];
            if (slot == 0) {
                return kNotFound;
            }
            const Entry &entry = entries_[slot - 1];
            const bool same_prefix = (entry.length == length) & (entry.prefix[0] == prefix.head) &
                                     (entry.prefix[1] == prefix.tail);
            if (same_prefix && (length <= 16 || same_word_bytes(entry.word + 16, token + 16, length - 16))) {
                return static_cast<int>(slot - 1);
            }
            index = (index + 1) & kMask;
        }
    }

private:
    // 2048 one-byte slots for at most 254 words: code + 1, or 0 when empty.
    static constexpr unsigned kBits = 11;
    static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;

    struct Entry {
        std::uint64_t prefix[2];   // the word's first 16 bytes, zero-padded
        const std::uint8_t *word;  // the whole word, in the ranked list
        std::size_t length;
    };

    std::uint8_t slots_[kMask + 1];
    Entry entries_[MAX_DICTIONARY_ENTRIES];
};

}  // namespace vorn
