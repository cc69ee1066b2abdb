// Finds the code of a dictionary word during emission; refers to the ranked
// list's words instead of copying them.
//
// A match needs equal length and equal bytes, so the output does not depend
// on how words are hashed. The emission pass looks up every token of the
// text, and most tokens are not dictionary words, so a miss must be cheap: a
// token is hashed from its zero-padded 16-byte prefix (two 8-byte loads, see
// word_bytes.hpp), and the table is kept at most a quarter full, so that a
// miss nearly always ends at the first, empty, slot.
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
            const Slot &slot = slots_[index];
            const bool same_prefix = (slot.length == length) & (slot.prefix[0] == prefix.head) &
                                     (slot.prefix[1] == prefix.tail);
            if (same_prefix && (length <= 16 || same_word_bytes(slot.word + 16, token + 16, length - 16))) {
                return static_cast<int>(slot.code);
            }
            if (slot.length == 0) {
                return kNotFound;
            }
            index = (index + 1) & kMask;
        }
    }

private:
    // 1024 slots for at most 254 words.
    static constexpr unsigned kBits = 10;
    static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;

    struct Slot {
        std::uint64_t prefix[2];   // the word's first 16 bytes, zero-padded
        const std::uint8_t *word;  // the whole word, in the ranked list
        std::uint32_t length;      // 0 marks an empty slot
        std::uint32_t code;
    };

    ByteBuffer storage_;
    Slot *slots_;
};

}  // namespace vorn
