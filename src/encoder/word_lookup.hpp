// Finds the code of a dictionary word during emission. Keyed by the same
// TokenKey as the counting map; refers to the ranked list's words instead of
// copying them.
//
// A (first byte, length) filter answers most misses before any hashing: a
// token whose first byte and length match no dictionary word cannot be one.
#pragma once

#include "encoder/dictionary.hpp"
#include "encoder/token_key.hpp"
#include "lib/prelude.hpp"

namespace vorn {

class WordLookup {
public:
    static constexpr int kNotFound = -1;

    // Files every word of 'list' under its key, in rank order. 'list' must
    // outlive the lookup.
    explicit WordLookup(const RankedWordList &list) noexcept;

    bool empty() const noexcept { return empty_; }

    // The code of the word equal to token[0..length), or kNotFound.
    int find(const std::uint8_t *token, std::size_t length) const noexcept {
        if (!((first_byte_lengths_[token[0]] >> (length - 1)) & 1U)) {
            return kNotFound;
        }
        const TokenKey key = token_key_of(token, length);
        std::size_t index = token_key_slot(key, kBits);
        for (;;) {
            const Slot &slot = slots_[index];
            if (slot.word == nullptr) {
                return kNotFound;
            }
            if (slot.key == key && slot.length == length && same_bytes(slot.word, token, length)) {
                return slot.code;
            }
            index = (index + 1) & kMask;
        }
    }

private:
    // 512 slots for at most 254 words: the table stays under half full.
    static constexpr unsigned kBits = 9;
    static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;

    struct Slot {
        TokenKey key;
        const std::uint8_t *word;  // null marks an empty slot
        std::uint32_t length;
        std::uint32_t code;
    };

    static bool same_bytes(const std::uint8_t *a, const std::uint8_t *b,
                           std::size_t length) noexcept;

    // Bit (length - 1) of entry b is set when some word of that length begins
    // with byte b.
    std::uint64_t first_byte_lengths_[256];
    ByteBuffer storage_;
    Slot *slots_;
    bool empty_;
};

}  // namespace vorn
