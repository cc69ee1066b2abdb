// Finds the code of a dictionary word during emission; refers to the ranked
// list's words instead of copying them.
//
// A match needs equal length and equal bytes, so the output does not depend
// on how words are hashed. The emission pass looks up every token of the
// text, so the hash here is a cheap one that reads the word in 8-byte loads
// instead of byte by byte, and a (first byte, length) filter answers most
// misses before any hashing: a token whose first byte and length match no
// dictionary word cannot be one.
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

    bool empty() const noexcept { return empty_; }

    // The code of the word equal to token[0..length), or kNotFound.
    int find(const std::uint8_t *token, std::size_t length) const noexcept {
        if (!((first_byte_lengths_[token[0]] >> (length - 1)) & 1U)) {
            return kNotFound;
        }
        const std::uint64_t hash = word_hash(token, length);
        std::size_t index = static_cast<std::size_t>(hash >> (64 - kBits));
        for (;;) {
            const Slot &slot = slots_[index];
            if (slot.word == nullptr) {
                return kNotFound;
            }
            if (slot.hash == hash && slot.length == length && same_word_bytes(slot.word, token, length)) {
                return static_cast<int>(slot.code);
            }
            index = (index + 1) & kMask;
        }
    }

private:
    // 512 slots for at most 254 words: the table stays under half full.
    static constexpr unsigned kBits = 9;
    static constexpr std::size_t kMask = (std::size_t{1} << kBits) - 1;

    struct Slot {
        std::uint64_t hash;
        const std::uint8_t *word;  // null marks an empty slot
        std::uint32_t length;
        std::uint32_t code;
    };

    static std::uint64_t load64(const std::uint8_t *p) noexcept {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static std::uint32_t load32(const std::uint8_t *p) noexcept {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // Hash of word[0..length), length 3..64, reading only those bytes. Words
    // of up to 16 bytes are covered by their first and last 8 (or 4) bytes;
    // longer ones fold in every 8-byte piece.
    static std::uint64_t word_hash(const std::uint8_t *word, std::size_t length) noexcept {
        constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ULL;
        constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4fULL;
        std::uint64_t a;
        std::uint64_t b;
        if (length >= 8) {
            a = load64(word);
            b = load64(word + length - 8);
            for (std::size_t i = 8; i + 8 < length; i += 8) {
                a = (a ^ load64(word + i)) * k2;
            }
        } else if (length >= 4) {
            a = load32(word);
            b = load32(word + length - 4);
        } else {
            a = word[0] | std::uint64_t{word[1]} << 8 | std::uint64_t{word[2]} << 16;
            b = 0;
        }
        const std::uint64_t h = (a * k1) ^ ((b ^ length) * k2);
        return h ^ (h >> 29) ^ (h << 17);
    }


    // Bit (length - 1) of entry b is set when some word of that length begins
    // with byte b.
    std::uint64_t first_byte_lengths_[256];
    ByteBuffer storage_;
    Slot *slots_;
    bool empty_;
};

}  // namespace vorn
