// Equality of two identifier words of the same length (3..64 bytes), inlined:
// words are short, and a call to the C library's memcmp costs more than the
// comparison itself.
#pragma once

#include <cstring>

#include "lib/prelude.hpp"

namespace vorn {

inline bool same_word_bytes(const std::uint8_t *a, const std::uint8_t *b,
                            std::size_t length) noexcept {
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

}  // namespace vorn
