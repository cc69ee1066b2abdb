// The identifier token rule, shared by the counting pass and the emission pass
// so that both cut the text at exactly the same places, and the sample windows
// of the counting pass.
//
// A token is a start byte ('A'..'Z', 'a'..'z', '_') followed by word bytes
// (start bytes and '0'..'9'), at most 64 bytes long. Only tokens of 3 or more
// bytes are reported; shorter pieces are passed over whole. Bytes that are not
// start bytes (digits included) are stepped over one at a time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/byte_classes.hpp"
#include "format/container.hpp"
#include "common/prelude.hpp"

namespace vorn {

namespace detail {

// The plain byte-by-byte form of the rule, from 'i' (a position where no
// token is open) to 'end'. Used on its own where no vector unit is known, and
// for the last bytes of a range.
template <class Visitor>
inline void scan_tokens_bytewise(const std::uint8_t *input, std::size_t i, std::size_t end,
                                 Visitor &visit) noexcept {
    const std::uint8_t *classes = kByteClasses.bits;
    while (i < end) {
        if (!(classes[input[i]] & kStartByte)) {
            ++i;
            continue;
        }
        const std::size_t room = end - i;
        const std::size_t limit = room < MAX_ENTRY_LEN ? room : MAX_ENTRY_LEN;
        std::size_t length = 1;
        while (length < limit && (classes[input[i + length]] & kWordByte)) {
            ++length;
        }
        if (length >= MIN_ENTRY_LEN) {
            visit(i, length);
        }
        i += length;
    }
}

#if defined(__SSE2__)
// Start bytes of 16 bytes as 0xFF lanes: letters are found by folding case
// with 0x20 and one signed range compare; bytes 0x80..0xFF never qualify.
inline __m128i start_lanes(__m128i v) noexcept {
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i biased = _mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(128 - 'a')));
    const __m128i letter = _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + 26)));
    return _mm_or_si128(letter, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}

inline __m128i word_lanes(__m128i v) noexcept {
    const __m128i biased = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0')));
    const __m128i digit = _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + 10)));
    return _mm_or_si128(start_lanes(v), digit);
}

inline __m128i load16(const std::uint8_t *p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline std::uint64_t lane_bits(__m128i lanes) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes));
}

// Start bytes (of tokens of 3 or more bytes, see below) and word bytes of
// p[0..64), bit k standing for p[k].
struct ByteMasks64 {
    std::uint64_t starts;
    std::uint64_t words;
};

inline ByteMasks64 byte_masks64(const std::uint8_t *p) noexcept {
    ByteMasks64 masks{0, 0};
    for (unsigned k = 0; k < 64; k += 16) {
        const __m128i v = load16(p + k);
        const __m128i starts = start_lanes(v);
        const __m128i biased = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0')));
        const __m128i digits = _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + 10)));
        masks.starts |= lane_bits(starts) << k;
        masks.words |= lane_bits(_mm_or_si128(starts, digits)) << k;
    }
    // A start byte whose next two bytes are not both word bytes begins a
    // piece of 1 or 2 bytes, which is passed over unreported. Such a piece
    // holds no other byte that could begin a token (its second byte is
    // followed by a non-word byte), so these starts can be dropped at once
    // instead of being visited one by one. The last two starts of the block
    // cannot be judged from this block's bytes and are kept; the scan still
    // checks every length.
    const std::uint64_t long_enough = (masks.words >> 1) & (masks.words >> 2);
    masks.starts &= long_enough | (std::uint64_t{3} << 62);
    return masks;
}

// Length of the token that begins with the start byte at p: the word bytes
// from p on, at most 64. Reads p[0..64).
inline std::size_t token_length_at(const std::uint8_t *p) noexcept {
    for (std::size_t k = 0; k < MAX_ENTRY_LEN; k += 16) {
        const auto other = static_cast<std::uint32_t>(~lane_bits(word_lanes(load16(p + k))) & 0xFFFF);
        if (other != 0) {
            return k + static_cast<std::size_t>(__builtin_ctz(other));
        }
    }
    return MAX_ENTRY_LEN;
}
#endif

}  // namespace detail

// Hands every token of input[begin..end) to 'visit' as (offset, length), in
// increasing offset order. Reads no byte outside the range.
//
// With SSE2, start bytes are found 64 at a time from a bit mask and each
// token's end from a mask of the 16 bytes that follow, so the work per byte
// has no branch; the last 128 bytes of the range go through the byte-by-byte
// form. Both forms apply the same rule: the next token begins at the first
// start byte at or after the end of the previous one (every other byte,
// digits included, is stepped over) and runs over word bytes for at most 64.
template <class Visitor>
inline void scan_identifier_tokens(const std::uint8_t *input, std::size_t begin, std::size_t end,
                                   Visitor &&visit) noexcept {
    std::size_t i = begin;
#if defined(__SSE2__)
    // Vector loads stay below 'end': the start mask reads [base, base + 64)
    // and a token's end is searched in [s, s + 64) with s < base + 64.
    constexpr std::size_t kReach = 2 * MAX_ENTRY_LEN;
    if (end > begin && end - begin >= kReach) {
        const std::size_t last_base = end - kReach;
        std::size_t base = begin;
        detail::ByteMasks64 masks = detail::byte_masks64(input + base);
        std::uint64_t starts = masks.starts;
        for (;;) {
            if (starts == 0) {
                base += 64;
                if (base > last_base) break;
                masks = detail::byte_masks64(input + base);
                starts = masks.starts;
                continue;
            }
            const auto first = static_cast<unsigned>(__builtin_ctzll(starts));
            // The token ends at the first byte after 'first' that is not a
            // word byte; when its run goes on past this block, it is measured
            // from its own start.
            const std::uint64_t stops = ~masks.words & (~std::uint64_t{0} << first);
            std::size_t length;
            if (VORN_LIKELY(stops != 0)) {
                length = static_cast<std::size_t>(__builtin_ctzll(stops)) - first;
            } else {
                length = detail::token_length_at(input + base + first);
            }
            if (length >= MIN_ENTRY_LEN) {
                visit(base + first, length);
            }
            const std::size_t next = first + length;
            if (next < 64) {
                starts &= ~std::uint64_t{0} << next;
            } else {
                base += next;
                if (base > last_base) break;
                masks = detail::byte_masks64(input + base);
                starts = masks.starts;
            }
        }
        i = base;
    }
#endif
    detail::scan_tokens_bytewise(input, i, end, visit);
}

// A half-open byte range [start, end) of the input; empty when start >= end.
struct SampleWindow {
    std::size_t start;
    std::size_t end;

    bool empty() const noexcept { return start >= end; }
};

// One window (the whole input) or three (head, middle, tail, in that order).
struct SampleWindows {
    SampleWindow windows[3];
    std::size_t count;
};

// The windows that the counting pass scans. With 'sample_budget' 0 or at least
// 'input_len' this is the whole input; otherwise three windows of about
// sample_budget / 3 bytes each from the start, middle and end, each edge moved
// inwards so that no run of word bytes is split.
SampleWindows compute_sample_windows(const std::uint8_t *input, std::size_t input_len,
                                     std::size_t sample_budget) noexcept;

}  // namespace vorn
