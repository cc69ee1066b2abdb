#include "file/token_positions.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::file {

void map_token_positions(const std::uint8_t *container, std::size_t container_len,
                         std::size_t stream_offset, const std::size_t *points, std::size_t count,
                         std::size_t *text_offsets) noexcept {
    // Text bytes each code byte stands for: an entry's length, or one for
    // the literal 0xFF. The escape byte itself stands for nothing and every
    // other byte for itself.
    std::uint32_t expansion[256] = {};
    const unsigned entries = static_cast<unsigned>(container[4]) << 8 | container[5];
    std::size_t at = 6;
    for (unsigned e = 0; e < entries; ++e) {
        expansion[e] = container[at];
        at += 1 + container[at];
    }
    expansion[0xFE] = 1;

    const std::uint8_t *s = container;
    std::size_t i = stream_offset;
    std::size_t text = 0;
    unsigned carry = 0;  // the byte before i was an escape byte
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t end = points[k] < container_len ? points[k] : container_len;
#if defined(__SSE2__)
        // Sixteen bytes a step: ordinary bytes are counted from the escape
        // mask, and only the code bytes (a few per step) are looked up.
        const __m128i escape = _mm_set1_epi8(static_cast<char>(0xFF));
        while (i + 16 <= end) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape)));
            unsigned codes = ((escapes << 1) | carry) & 0xFFFFu;
            carry = escapes >> 15;
            text += static_cast<std::size_t>(16 - __builtin_popcount(escapes | codes));
            while (codes != 0) {
                text += expansion[s[i + static_cast<unsigned>(__builtin_ctz(codes))]];
                codes &= codes - 1;
            }
            i += 16;
        }
#endif
        for (; i < end; ++i) {
            if (carry != 0) {
                text += expansion[s[i]];
                carry = 0;
            } else if (s[i] == 0xFF) {
                carry = 1;
            } else {
                ++text;
            }
        }
        text_offsets[k] = text;
    }
}

}  // namespace vorn::file
