// Integer streams stored as numbers, in byte planes of the fewest bytes per
// value (1, 2, 4 or 8) that hold the stream, by one of two numeric layouts
// (file/numeric): zigzag-bytes (3) of the values, each difference from the
// one before zigzagged, or bytes (2) of the zigzagged values themselves
// (0, -1, 1, -2 ... as 0, 1, 2, 3 ...), so that the planes of small numbers
// of either sign are zero.
#pragma once

#include "file/fields/streams/field_streams.hpp"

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
