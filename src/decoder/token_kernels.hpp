// Building blocks shared by the decoders' token loops: a scan for the next
// escape byte, exact small copies, and the table of expansions by code byte.
//
// Containers from real text hold an escape every few bytes, so a decoder
// spends its time on short runs and short words. Library calls (memchr,
// memcpy) cost more in call and set-up overhead than the bytes they move
// there; these inline versions move 16 bytes per step instead. With SSE2
// (every x86-64) the scan compares 16 bytes at once; elsewhere a portable
// loop gives the same results.
#pragma once

#include <cstring>

#include "format/container.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

// First ESCAPE_BYTE in [p, end), or end.
inline const std::uint8_t *find_escape(const std::uint8_t *p, const std::uint8_t *end) noexcept {
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, escape));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p < end && *p != ESCAPE_BYTE) {
        ++p;
    }
    return p;
}

// Copies exactly n bytes (no byte outside [dst, dst + n) is written).
// Small copies use overlapping fixed-size moves; long ones go to memcpy.
inline void copy_exact(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) noexcept {
    if (n >= 16) {
        if (n > 64) {
            std::memcpy(dst, src, n);
            return;
        }
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) {
            std::memcpy(dst + i, src + i, 16);
        }
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            dst[i] = src[i];
        }
    }
}

// 64-byte moves, used where the caller guarantees room for all of them.
inline void copy64(std::uint8_t *dst, const std::uint8_t *src) noexcept {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 48), d);
#else
    std::memcpy(dst, src, 64);
#endif
}

#if defined(__SSE2__)
// Bit i set when p[i] is ESCAPE_BYTE, for i in 0..63.
inline std::uint64_t escape_mask64(const std::uint8_t *p) noexcept {
    const __m128i escape = _mm_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    const auto m = [&](int offset) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + offset));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escape))));
    };
    return m(0) | m(16) << 16 | m(32) << 32 | m(48) << 48;
}
#endif

// The expansion of every code byte, each in its own MAX_ENTRY_LEN-byte slot so
// that a word can be copied with fixed-size moves. length[c] is 0 for a code
// byte that is invalid with this dictionary.
struct ExpansionTable {
    std::uint8_t length[256];
    alignas(64) std::uint8_t slot[256][MAX_ENTRY_LEN];

    // Only the slots of valid codes are filled; the others are never read.
    void fill(const EntryTable &table, std::size_t entry_count) noexcept {
        std::memset(length, 0, sizeof length);
        for (std::size_t c = 0; c < entry_count; ++c) {
            length[c] = static_cast<std::uint8_t>(table.entries[c].length);
            std::memcpy(slot[c], table.entries[c].word, table.entries[c].length);
        }
        length[LITERAL_FF_CODE] = 1;
        slot[LITERAL_FF_CODE][0] = ESCAPE_BYTE;
    }

    const std::uint8_t *lengths() const noexcept { return length; }
    // MAX_ENTRY_LEN readable bytes starting with the expansion of a valid code.
    const std::uint8_t *word(std::uint8_t code) const noexcept { return slot[code]; }
};

// A token stream reads its code bytes from one of two places: inline after
// each escape byte (a container), or from a separate index channel, one byte
// per marker (the channel layout).
enum class CodeSource { inline_pair, index_channel };

// Decoded length of a token stream, or false when the stream breaks a rule:
// an escape without its code byte, or a code byte that is invalid with the
// dictionary whose expansion lengths are 'length' (0 = invalid code). With an
// index channel every marker takes the next index byte, and index bytes left
// over (or missing) are a fault too.
//
// Every valid code byte differs from ESCAPE_BYTE, so in a valid stream every
// 0xFF is an escape. The length is therefore the stream's length, less the
// escape pairs (or markers), plus the expansions of their code bytes; a
// 0xFF code byte is itself found invalid at the escape before it. The scan
// takes 64 bytes at a time and handles the escapes of a block from its bit
// mask, without a dependency from one escape's search to the next.
template <CodeSource source>
bool measure_tokens(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                    const std::uint8_t *index_end, const std::uint8_t *length,
                    std::size_t *decoded_len) noexcept {
    const auto stream_len = static_cast<std::size_t>(end - p);
    std::size_t escapes = 0;
    std::size_t expanded = 0;  // sum of the expansions; at most 64 per stream byte
    unsigned invalid = 0;      // nonzero once an invalid code byte was seen
    const auto add_code = [&](std::uint8_t code) {
        const unsigned n = length[code];
        expanded += n;
        invalid |= n == 0;
    };
#if defined(__SSE2__)
    // Blocks of 64 while the byte after a block exists (an escape at a
    // block's last byte reads its code byte from there).
    while (end - p > 64) {
        std::uint64_t mask = escape_mask64(p);
        while (mask != 0) {
            ++escapes;
            if constexpr (source == CodeSource::inline_pair) {
                add_code(p[__builtin_ctzll(mask) + 1]);
            }
            mask &= mask - 1;
        }
        p += 64;
    }
#endif
    for (; p < end; ++p) {
        if (*p != ESCAPE_BYTE) {
            continue;
        }
        ++escapes;
        if constexpr (source == CodeSource::inline_pair) {
            if (end - p < 2) {
                return false;  // an escape without its code byte
            }
            add_code(p[1]);
            ++p;  // the code byte is not text; a 0xFF code is invalid already
        }
    }
    if constexpr (source == CodeSource::index_channel) {
        if (escapes != static_cast<std::size_t>(index_end - index)) {
            return false;  // a marker without its index byte, or one left over
        }
        for (; index < index_end; ++index) {
            add_code(*index);
        }
        if (invalid != 0) {
            return false;
        }
        *decoded_len = stream_len - escapes + expanded;
    } else {
        (void)index;
        (void)index_end;
        if (invalid != 0) {
            return false;
        }
        *decoded_len = stream_len - 2 * escapes + expanded;
    }
    return true;
}

// Decodes a token stream that measure_tokens accepted into [out, out_end),
// which must be exactly its decoded length. 'dict' gives the expansion
// lengths (lengths()) and, for a valid code, MAX_ENTRY_LEN readable bytes
// that start with its expansion (word()).
//
// The stream is taken 64 bytes at a time: one bit mask of its escapes, then
// one step per escape, all without data-dependent branches: the literal run
// before the escape (at most 63 bytes) is stored as 64 bytes and the word as
// its whole 64-byte slot, and the next token overwrites the excess. With few
// tokens per block a loop per block would mispredict its exit about once per
// token; per 64 bytes it does so about once per five tokens of real text.
// Nothing is ever stored outside [out, out_end): the fast steps keep 128
// bytes of room, and the last bytes are decoded exactly.
template <CodeSource source, class Dictionary>
void fill_tokens(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                 const Dictionary &dict, std::uint8_t *out, std::uint8_t *out_end) noexcept {
    constexpr std::size_t kPair = source == CodeSource::inline_pair ? 2 : 1;
    const std::uint8_t *length = dict.lengths();
#if defined(__SSE2__)
    // A step stores at most 63 run bytes' worth of 64 and then a 64-byte slot.
    constexpr std::ptrdiff_t kRoom = 128;
    // A block's steps read up to 64 bytes from offset 65 (after a code byte
    // at offset 64), so blocks stop 129 bytes before the end.
    while (end - p >= 129) {
        std::uint64_t mask = escape_mask64(p);
        std::size_t from = 0;  // first block offset not yet decoded
        while (mask != 0) {
            if (out_end - out < kRoom) {
                p += from;
                goto exact;
            }
            const auto at = static_cast<std::size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            copy64(out, p + from);
            out += at - from;
            std::uint8_t code;
            if constexpr (source == CodeSource::inline_pair) {
                code = p[at + 1];
            } else {
                code = *index++;
            }
            copy64(out, dict.word(code));
            out += length[code];
            from = at + kPair;
        }
        if (from < 64) {
            if (out_end - out < kRoom) {
                p += from;
                goto exact;
            }
            copy64(out, p + from);
            out += 64 - from;
            from = 64;
        }
        p += from;
    }
exact:
#endif
    while (p < end) {
        const std::uint8_t *escape = find_escape(p, end);
        const auto run = static_cast<std::size_t>(escape - p);
        copy_exact(out, p, run);
        out += run;
        if (escape == end) {
            break;
        }
        std::uint8_t code;
        if constexpr (source == CodeSource::inline_pair) {
            code = escape[1];
        } else {
            code = *index++;
        }
        p = escape + kPair;
        copy_exact(out, dict.word(code), length[code]);
        out += length[code];
    }
}

}  // namespace vorn
