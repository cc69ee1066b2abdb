#include "file/blocks/token_positions.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::file {
namespace {

// Bits set in a 16-bit mask, without a library call on processors where the
// build cannot assume a population-count instruction.
inline unsigned bits16(unsigned x) noexcept {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

}  // namespace

TokenWalker::TokenWalker(const std::uint8_t *container, std::size_t container_len,
                         std::size_t stream_offset) noexcept
    : container_(container), len_(container_len), stream_offset_(stream_offset) {
    walk_valid_entries(container, [&](std::size_t code, const std::uint8_t *, std::size_t length) {
        expansion_[code] = static_cast<std::uint32_t>(length);
    });
    expansion_[LITERAL_FF_CODE] = 1;
}

std::size_t TokenWalker::text_between(std::size_t from, std::size_t to) const noexcept {
    const std::uint8_t *s = container_;
    if (to > len_) to = len_;
    std::size_t i = from;
    std::size_t text = 0;
    unsigned carry = 0;  // the byte before i was an escape byte
#if defined(__SSE2__)
    // Sixteen bytes a step: ordinary bytes are counted from the escape mask
    // (an escape byte stands for nothing, the code after it for its word),
    // and only the code bytes, a few per step, are looked up.
    const __m128i escape = _mm_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    while (i + 16 <= to) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape)));
        unsigned codes = ((escapes << 1) | carry) & 0xFFFFu;
        carry = escapes >> 15;
        text += 16 - bits16(escapes | codes);
        while (codes != 0) {
            text += expansion_[s[i + static_cast<unsigned>(__builtin_ctz(codes))]];
            codes &= codes - 1;
        }
        i += 16;
    }
#endif
    for (; i < to; ++i) {
        if (carry != 0) {
            text += expansion_[s[i]];
            carry = 0;
        } else if (s[i] == ESCAPE_BYTE) {
            carry = 1;
        } else {
            ++text;
        }
    }
    return text;
}

}  // namespace vorn::file
