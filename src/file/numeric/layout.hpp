// Layouts of arrays of fixed-size numbers: the bytes of an array of
// little-endian elements of 1, 2, 4 or 8 bytes rearranged so that a
// general-purpose compressor finds more to work with, and back.
//
// A layout code is one byte. Its low four bits name the arrangement:
//
//   1  delta + byte planes: each value minus the one before (modulo 2^(8w),
//      the first minus 0), stored as w byte planes, least significant first
//   2  byte planes: the values themselves in w byte planes
//   3  zigzag delta + byte planes: the differences as signed numbers mapped
//      to unsigned ones by size, 0, -1, 1, -2, ... -> 0, 1, 2, 3, ...
//   4  zigzag delta + bit planes: those values in 8w bit planes
//   5  bit planes: the values themselves in 8w bit planes
//
// Its high four bits are 0 for integers. For floating-point elements (4 or
// 8 bytes) they may be 1 + e, e in 0..14: each value is first replaced by
// the integer k for which it is the float nearest to k / 10^e (numbers
// written with e decimals), and values that are no such float keep their
// own bits, in a way that is reversible for every bit pattern (see
// decimal.hpp).
//
// Byte planes: with n = len / w whole elements, bytes [k n, (k + 1) n)
// hold byte k of every value. Bit planes: the first m = n - n % 8 values go
// to 8w planes of m / 8 bytes, plane b holding bit b of every value, eight
// values per byte, the earliest in bit 0; the last n % 8 values follow as
// little-endian words. In every layout the last len % w bytes, a partial
// element, stay unchanged at the end, so the output always has the input's
// length. Arrangement 1 with w = 4 is libvorn's delta transpose.
#pragma once

#include "file/numeric/decimal.hpp"

namespace vorn::numeric {

enum Arrangement : unsigned {
    DELTA_BYTES = 1,
    BYTES = 2,
    ZIGZAG_DELTA_BYTES = 3,
    ZIGZAG_DELTA_BITS = 4,
    BITS = 5,
};
inline constexpr unsigned ARRANGEMENT_COUNT = 5;

inline constexpr unsigned arrangement_of(unsigned code) noexcept { return code & 0x0F; }
// Whether the code asks for the decimal mapping, and its exponent e.
inline constexpr bool is_decimal(unsigned code) noexcept { return (code >> 4) != 0; }
inline constexpr unsigned decimal_exponent(unsigned code) noexcept { return (code >> 4) - 1; }
inline constexpr unsigned decimal_code(unsigned arrangement, unsigned exponent) noexcept {
    return arrangement | (exponent + 1) << 4;
}

// Whether 'element_size' is 1, 2, 4 or 8 and 'code' a layout for it.
bool layout_valid(unsigned element_size, unsigned code) noexcept;

// "delta-bytes", "bytes", "zigzag-bytes", "zigzag-bits", "bits" by the
// arrangement; null for a code that names none.
const char *arrangement_name(unsigned code) noexcept;

// The transforms, with the fastest build that this processor runs. The
// layout must be valid; 'input' and 'output' hold 'len' bytes each and must
// not overlap. Neither allocates memory, and neither depends on the caller's
// floating-point rounding mode.
void encode_layout(unsigned element_size, unsigned code, const std::uint8_t *input, std::size_t len,
                   std::uint8_t *output) noexcept;
// The layout of a stretch of a longer array as the whole array's layout
// would lay out its elements: differences start from the element at
// 'previous' (the element_size bytes before 'input') instead of from 0.
void encode_layout_after(unsigned element_size, unsigned code, const std::uint8_t *previous,
                         const std::uint8_t *input, std::size_t len, std::uint8_t *output) noexcept;
void decode_layout(unsigned element_size, unsigned code, const std::uint8_t *input, std::size_t len,
                   std::uint8_t *output) noexcept;

// One build of both directions, for tests that hold every build against
// the portable one.
struct LayoutPath {
    const char *name;
    void (*encode)(unsigned, unsigned, const std::uint8_t *, std::size_t, std::uint8_t *,
                   const std::uint8_t *previous) noexcept;
    void (*decode)(unsigned, unsigned, const std::uint8_t *, std::size_t, std::uint8_t *) noexcept;
};

// Every build this library has and this processor runs: the portable one
// first, the one the transforms above use last.
std::size_t layout_paths(const LayoutPath **paths) noexcept;

}  // namespace vorn::numeric
