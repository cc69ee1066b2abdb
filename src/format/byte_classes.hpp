// Byte classes of identifier words, shared by the container's entry rules and
// the encoder's token scanner: both must agree on exactly which bytes may
// appear in a dictionary word.
#pragma once

#include "common/prelude.hpp"

namespace vorn {

namespace detail {
enum : std::uint8_t { kStartByte = 1, kWordByte = 2 };

constexpr std::uint8_t classify(unsigned b) noexcept {
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') {
        return kStartByte | kWordByte;
    }
    if (b >= '0' && b <= '9') {
        return kWordByte;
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

inline constexpr ByteClassTable kByteClasses{};
}  // namespace detail

// 'A'..'Z', 'a'..'z' and '_': the bytes that may begin an identifier.
inline bool is_start_byte(std::uint8_t b) noexcept {
    return (detail::kByteClasses.bits[b] & detail::kStartByte) != 0;
}

// Start bytes and the digits '0'..'9': the bytes that may continue one.
inline bool is_word_byte(std::uint8_t b) noexcept {
    return (detail::kByteClasses.bits[b] & detail::kWordByte) != 0;
}

}  // namespace vorn
