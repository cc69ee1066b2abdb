// Decimal numbers as integers: "-12.50" is the integer -1250 with two digits
// after the point. A spelling byte says how the digits are written back: f,
// the digits after the point (bits 0..4, at most 18), and m, the fewest
// digits before it (bits 5..7 hold m - 1), so that leading zeros ("007",
// "00.5") come back too. Numbers that the pair cannot write back exactly
// (exponents, more than 18 digits, minus zero) stay text.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file::fields {

constexpr unsigned MAX_FRACTION_DIGITS = 18;
// The longest text write_number() makes: sign, 8 + 18 digits and the point.
constexpr std::size_t MAX_NUMBER_TEXT = 28;

constexpr bool spelling_valid(unsigned spelling) noexcept { return (spelling & 0x1F) <= MAX_FRACTION_DIGITS; }

// The length of the number that starts at 'p' (an optional minus, digits,
// optionally a point and digits, optionally an exponent), 0 when there is
// none. 'integer' tells whether it reads back exactly as 'value' with
// 'spelling'.
std::size_t scan_number(const std::uint8_t *p, const std::uint8_t *end, bool &integer, std::int64_t &value,
                        std::uint8_t &spelling) noexcept;

// Writes the text of 'value' with 'spelling' (valid) at 'out', which has
// room for MAX_NUMBER_TEXT bytes; returns its length.
std::size_t write_number(std::int64_t value, unsigned spelling, std::uint8_t *out) noexcept;

// What write_number() writes, where 'out' has room for NUMBER_ROOM bytes:
// with no call and no branch on the length, the bytes after the number's
// are written too (with whatever).
constexpr std::size_t NUMBER_ROOM = 64;
std::size_t write_number_in_room(std::int64_t value, unsigned spelling, std::uint8_t *out) noexcept;

}  // namespace vorn::file::fields
