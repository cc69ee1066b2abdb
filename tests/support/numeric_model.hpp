// A plain reading of the numeric layouts, one value and one bit at a time,
// written apart from the library's kernels: the unit tests and the fuzz
// target hold every build of the kernels against it.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn_model {

using Bytes = std::vector<std::uint8_t>;

// The layout of 'input' for element size 'w' (1, 2, 4, 8) and a valid
// layout code; with 'previous' (w bytes), differences start from that
// element instead of from 0.
Bytes numeric_encode(unsigned w, unsigned code, const Bytes &input, const std::uint8_t *previous = nullptr);

// The decimal code of the float or double with bits 'bits' (w = 4 or 8)
// at exponent e, and back.
std::uint64_t decimal_code(unsigned w, unsigned e, std::uint64_t bits);
std::uint64_t decimal_bits(unsigned w, unsigned e, std::uint64_t code);

}  // namespace vorn_model
