/*
 * Picks how a stream of 64-bit integers is stored, then writes it so. One pass finds the range,
 * which sets the width, and the bit costs, which set the arrangement. Writing cuts each value to
 * that width and passes the result to the numeric layouts.
 */
#include "file/fields/integer_leaf.hpp"

#include <bit>

#include "file/numeric/layout.hpp"

namespace vorn::file::fields {
namespace {

std::int64_t value_at(const FieldStream &stream, std::size_t i) noexcept {
    return static_cast<std::int64_t>(get_le64(stream.data.data() + 8 * i));
}

// The bits a value takes once zigzagged: a cost that ranks the two ways.
unsigned zigzag_bits(std::uint64_t difference) noexcept {
    const auto s = static_cast<std::int64_t>(difference);
    // Small values of either sign give small codes: 3 becomes 6 (three bits), -1 becomes 1 (one
    // bit).
    const std::uint64_t z = (difference << 1) ^ static_cast<std::uint64_t>(s >> 63);
    return static_cast<unsigned>(std::bit_width(z));
}

}  // namespace

IntegerLayout choose_integer_layout(const FieldStream &stream) noexcept {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::uint64_t plain_cost = 0;
    std::uint64_t delta_cost = 0;
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < stream.count; ++i) {
        const std::int64_t v = value_at(stream, i);
        low = std::min(low, v);
        high = std::max(high, v);
        plain_cost += zigzag_bits(static_cast<std::uint64_t>(v));
        // Unsigned, so a large difference wraps instead of overflowing. For 100, 101, 102 this
        // sums 8+2+2 bits against 24 plain.
        delta_cost += zigzag_bits(static_cast<std::uint64_t>(v) - previous);
        previous = static_cast<std::uint64_t>(v);
    }
    IntegerLayout chosen;
    for (unsigned width : {1u, 2u, 4u}) {
        const std::int64_t limit = std::int64_t{1} << (8 * width - 1);
        // A highest value of 127 fits one byte, 128 needs two; if no width here fits, 8 stays.
        if (low >= -limit && high < limit) {
            chosen.width = width;
            break;
        }
    }
    // Differences are taken modulo the width, so they restore whatever they are.
    chosen.layout = delta_cost < plain_cost ? numeric::ZIGZAG_DELTA_BYTES : numeric::BYTES;
    return chosen;
}

bool integer_layout_valid(unsigned width, unsigned layout) noexcept {
    return numeric::layout_valid(width, layout) && !numeric::is_decimal(layout);
}

void lay_out_integers(const FieldStream &stream, const IntegerLayout &layout, std::uint8_t *narrow,
                      std::uint8_t *out) noexcept {
    const std::size_t n = stream.count;
    const unsigned w = layout.width;
    // Values are little-endian, so these are the low bytes; they suffice only if the width covers
    // the stream's range.
    for (std::size_t i = 0; i < n; ++i) copy_bytes(narrow + i * w, stream.data.data() + 8 * i, w);
    numeric::encode_layout(w, layout.layout, narrow, n * w, out);
}

}  // namespace vorn::file::fields
