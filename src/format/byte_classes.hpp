// Byte classes of identifier words, shared by the container's entry rules and
// the encoder's token scanner: both must agree on exactly which bytes may
// appear in a dictionary word.
#pragma once

#include "common/prelude.hpp"

namespace vorn {

namespace detail {
enum : std::uint8_t { START_BYTE = 1, WORD_BYTE = 2 };

constexpr std::uint8_t classify(unsigned b) noexcept {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') {
        return START_BYTE | WORD_BYTE;
    }
    if (b >= '0' && b <= '9') {
        return WORD_BYTE;
    }
    return 0;
}

struct ByteClassTable {
    std::uint8_t bits[256];
    constexpr ByteClassTable() noexcept : bits() {
        for (unsigned b = 0; b < 256; ++b) {
            bits[b] = classify(b);
        }
    }
};

inline constexpr ByteClassTable BYTE_CLASSES{};
}  // namespace detail

// 'A'..'Z', 'a'..'z' and '_': the bytes that may begin an identifier.
inline bool is_start_byte(std::uint8_t b) noexcept {
    return (detail::BYTE_CLASSES.bits[b] & detail::START_BYTE) != 0;
}

// Start bytes and the digits '0'..'9': the bytes that may continue one.
inline bool is_word_byte(std::uint8_t b) noexcept {
    return (detail::BYTE_CLASSES.bits[b] & detail::WORD_BYTE) != 0;
}

}  // namespace vorn
