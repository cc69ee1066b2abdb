// Integer streams stored as numbers: each value narrowed to the fewest bytes
// (1, 2, 4 or 8) that hold every value of its stream, then laid out as
// byte planes by a numeric layout (file/numeric): the values themselves, or
// their zigzagged differences where those are smaller.
#pragma once

#include "file/fields/field_streams.hpp"

namespace vorn::file::fields {

struct IntegerLayout {
    unsigned width = 8;   // bytes per value
    unsigned layout = 0;  // a numeric layout code, integer arrangements only
};

IntegerLayout choose_integer_layout(const FieldStream &stream) noexcept;

// Whether a reader accepts the pair.
bool integer_layout_valid(unsigned width, unsigned layout) noexcept;

// Writes stream.count * layout.width bytes at 'out'; 'narrow' is scratch of
// the same size.
void lay_out_integers(const FieldStream &stream, const IntegerLayout &layout, std::uint8_t *narrow,
                      std::uint8_t *out) noexcept;

}  // namespace vorn::file::fields
