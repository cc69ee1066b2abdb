// Unsigned LEB128 integers, as the fields directory stores its counts and
// lengths: seven bits a byte, least significant first, the high bit set on
// every byte but the last.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file::fields {

constexpr std::size_t MAX_VARINT_LEN = 10;

// Writes 'value' at 'out' (room for MAX_VARINT_LEN bytes); returns the bytes written.
inline std::size_t put_varint(std::uint8_t *out, std::uint64_t value) noexcept {
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

// Reads one from [*in, end): false when it runs past the end or past 64 bits.
inline bool get_varint(const std::uint8_t *&in, const std::uint8_t *end, std::uint64_t &value) noexcept {
    value = 0;
    for (unsigned shift = 0; shift < 64 && in < end; shift += 7) {
        const std::uint8_t byte = *in++;
        // The tenth byte may only hold the top bit of a 64-bit value.
        if (shift == 63 && byte > 1) return false;
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) return true;
    }
    return false;
}

}  // namespace vorn::file::fields
