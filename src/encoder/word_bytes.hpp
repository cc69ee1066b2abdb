// Word helpers of the encoder's maps: equality of two identifier words of the
// same length (3..64 bytes), inlined since words are short and a call to the
// C library's memcmp costs more than the comparison itself; and the
// zero-padded 16-byte prefix from which the maps hash and compare words.
#pragma once

#include <cstring>

#include "common/prelude.hpp"

namespace vorn {

inline bool same_word_bytes(const std::uint8_t *a, const std::uint8_t *b, std::size_t length) noexcept {
    if (length >= 8) {
        // 8-byte pieces, the last one overlapping its predecessor.
        std::uint64_t x;
        std::uint64_t y;
        std::size_t i = 0;
        for (; i + 8 < length; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + length - 8, 8);
        std::memcpy(&y, b + length - 8, 8);
        return x == y;
    }
    if (length >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + length - 4, 4);
        std::memcpy(&y1, b + length - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The first 16 bytes of a word, zero-padded, as two 64-bit values loaded
// from memory (so their memory order is the byte order of the word).
struct WordPrefix {
    std::uint64_t head;
    std::uint64_t tail;
};

namespace detail {
// PREFIX_MASKS.head[n] and .tail[n] keep the first min(n, 16) bytes of two
// 8-byte loads, for every word length n up to 64 (so that no length needs
// clamping first). Two arrays rather than pairs: with the pairs side by side,
// compilers join the two loads and masks into one vector operation and then
// take the halves apart again through memory.
struct PrefixMaskTable {
    std::uint64_t head[65];
    std::uint64_t tail[65];
    constexpr PrefixMaskTable() noexcept : head(), tail() {
        for (unsigned n = 0; n <= 64; ++n) {
            std::uint8_t bytes[16] = {};
            for (unsigned k = 0; k < n && k < 16; ++k) bytes[k] = 0xFF;
            std::uint64_t h = 0;
            std::uint64_t t = 0;
            // Built byte by byte in memory order, so that it matches a
            // memcpy-load on either byte order.
            for (unsigned k = 0; k < 8; ++k) {
                h |= std::uint64_t{bytes[k]} << (8 * k);
                t |= std::uint64_t{bytes[k + 8]} << (8 * k);
            }
            head[n] = h;
            tail[n] = t;
        }
    }
};
inline constexpr PrefixMaskTable PREFIX_MASKS{};
}  // namespace detail

// Loads the zero-padded prefix of word[0..length). 'readable' is the number
// of bytes from 'word' on that may be read (at least 'length'): with 16 or
// more, two unaligned loads and a mask; otherwise only the word's bytes are
// read.
inline WordPrefix load_word_prefix(const std::uint8_t *word, std::size_t length,
                                   std::size_t readable) noexcept {
    WordPrefix prefix;
    if (VORN_LIKELY(readable >= 16)) {
        std::memcpy(&prefix.head, word, 8);
        std::memcpy(&prefix.tail, word + 8, 8);
    } else {
        std::uint8_t bytes[16] = {};
        std::memcpy(bytes, word, length < 16 ? length : 16);
        std::memcpy(&prefix.head, bytes, 8);
        std::memcpy(&prefix.tail, bytes + 8, 8);
    }
    prefix.head &= detail::PREFIX_MASKS.head[length];
    prefix.tail &= detail::PREFIX_MASKS.tail[length];
    return prefix;
}

// Hash of a word from its prefix (and, for words over 16 bytes, the rest of
// its bytes, read 8 at a time). Well spread in the high bits, from which the
// maps take their slot index.
inline std::uint64_t word_hash(const WordPrefix &prefix, const std::uint8_t *word,
                               std::size_t length) noexcept {
    constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15ULL;
    constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4fULL;
    std::uint64_t h = (prefix.head * k1) ^ ((prefix.tail ^ length) * k2);
    if (VORN_UNLIKELY(length > 16)) {
        std::uint64_t piece;
        for (std::size_t i = 16; i + 8 < length; i += 8) {
            std::memcpy(&piece, word + i, 8);
            h = (h ^ piece) * k1;
        }
        std::memcpy(&piece, word + length - 8, 8);
        h = (h ^ piece) * k2;
    }
    return h;
}

}  // namespace vorn
