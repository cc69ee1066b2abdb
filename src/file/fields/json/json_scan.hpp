// The byte searches the JSON parser spends its time in, sixteen bytes at a
// time where the processor has SSE2 (every x86-64 does).
#pragma once

#include "file/common/file_prelude.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::file::fields {

// The end of the run of spaces at 'p': indentation is most of the bytes of
// pretty-printed JSON.
inline const std::uint8_t *skip_spaces(const std::uint8_t *p, const std::uint8_t *end) noexcept {
    constexpr std::uint64_t SPACES = 0x2020202020202020ull;
    while (end - p >= 8) {
        const std::uint64_t other = get_le64(p) ^ SPACES;
        if (other != 0) return p + (__builtin_ctzll(other) >> 3);
        p += 8;
    }
    while (p < end && *p == ' ') ++p;
    return p;
}

// The first byte at or after 'p' that ends or escapes a string's body ('"',
// '\\' or a line feed), or 'end'.
inline const std::uint8_t *find_string_stop(const std::uint8_t *p, const std::uint8_t *end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i line_feed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                         _mm_cmpeq_epi8(x, line_feed));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' && *p != '\n') ++p;
    return p;
}

// The first byte in [p, end) in 'low' .. 'low' + 'span' - 1, or 'end'.
inline const std::uint8_t *find_in_range(const std::uint8_t *p, const std::uint8_t *end, std::uint8_t low,
                                         std::uint8_t span) noexcept {
#if defined(__SSE2__)
    const __m128i base = _mm_set1_epi8(static_cast<char>(low));
    const __m128i last = _mm_set1_epi8(static_cast<char>(span - 1));
    while (end - p >= 16) {
        const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), base);
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, last), x));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && static_cast<std::uint8_t>(*p - low) >= span) ++p;
    return p;
}

}  // namespace vorn::file::fields
