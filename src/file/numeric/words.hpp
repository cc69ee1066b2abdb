// Little-endian elements of 1, 2, 4 or 8 bytes read into and written from
// arrays of unsigned integers of that size.
#pragma once

#include <bit>
#include <cstring>

#include "common/prelude.hpp"

namespace vorn::numeric {

// Moves the lowest remaining byte of the value into the result on each round: 0x1234 gives 0x34
// first, then 0x3412.
template <class T>
inline T byte_swapped(T value) noexcept {
    T swapped = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        swapped = static_cast<T>(swapped << 8 | ((value >> (8 * k)) & 0xFF));
    }
    return swapped;
}

template <class T>
inline void load_words(const std::uint8_t *bytes, std::size_t count, T *values) noexcept {
    // Copying with memcpy lets the bytes start at any alignment. The count is in elements, not
    // bytes.
    std::memcpy(values, bytes, count * sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        for (std::size_t i = 0; i < count; ++i) values[i] = byte_swapped(values[i]);
    }
}

template <class T>
inline void store_words(const T *values, std::size_t count, std::uint8_t *bytes) noexcept {
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        for (std::size_t i = 0; i < count; ++i) {
            // The swap goes through a local copy because the caller's values are const and must
            // stay in native order.
            const T le = byte_swapped(values[i]);
            std::memcpy(bytes + i * sizeof(T), &le, sizeof(T));
        }
    } else {
        std::memcpy(bytes, values, count * sizeof(T));
    }
}

}  // namespace vorn::numeric
