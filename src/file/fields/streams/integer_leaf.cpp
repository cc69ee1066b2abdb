/*
 * Narrows a stream of 64-bit integers for storage. One pass chooses a byte width that fits every
 * value and decides between plain values and differences; a second writes the values at that width
 * and hands them to the numeric layout encoder. The layout passed to the second step must fit the
 * same stream, since higher bytes are dropped unchecked.
 */
#include "file/fields/streams/integer_leaf.hpp"

#include <bit>

#include "file/numeric/layout.hpp"

namespace vorn::file::fields {
namespace {

std::int64_t value_at(const FieldStream &stream, std::size_t i) noexcept {
    return static_cast<std::int64_t>(get_le64(stream.data.data() + 8 * i));
}

// Folds the sign into the lowest bit, so small magnitudes stay small: 0, -1, 1, -2 become 0, 1, 2,
// 3.
std::uint64_t zigzag(std::uint64_t value) noexcept {
    return (value << 1) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(value) >> 63);
}

// The bits a value takes once zigzagged: a cost that ranks the two ways.
unsigned zigzag_bits(std::uint64_t value) noexcept {
    return static_cast<unsigned>(std::bit_width(zigzag(value)));
}

unsigned width_for(std::uint64_t largest) noexcept {
    return largest < 0x100 ? 1 : largest < 0x10000 ? 2 : largest < 0x100000000 ? 4 : 8;
}

}  // namespace

IntegerLayout choose_integer_layout(const FieldStream &stream) noexcept {
    // A width holds zigzag(v) exactly when it holds v as a signed number,
    // which is all the differences need: they are taken modulo the width.
    std::uint64_t largest_zigzag = 0;
    std::uint64_t plain_cost = 0;
    std::uint64_t delta_cost = 0;
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < stream.count; ++i) {
        const std::int64_t v = value_at(stream, i);
        largest_zigzag = std::max(largest_zigzag, zigzag(static_cast<std::uint64_t>(v)));
        plain_cost += zigzag_bits(static_cast<std::uint64_t>(v));
        // Unsigned subtraction wraps instead of overflowing, and the first value is measured
        // against 0. For 1000, 1001, 1002 the differences cost 11 + 2 + 2 = 15 bits against 33
        // plain, so they win.
        delta_cost += zigzag_bits(static_cast<std::uint64_t>(v) - previous);
        previous = static_cast<std::uint64_t>(v);
    }
    IntegerLayout chosen;
    // The width comes from the values even when differences are chosen: 100 zigzags to 200 and
    // takes one byte, 200 to 400 and takes two. An empty stream gets width 1.
    chosen.width = width_for(largest_zigzag);
    // A tie stays with plain bytes.
    chosen.layout = delta_cost < plain_cost ? numeric::ZIGZAG_DELTA_BYTES : numeric::BYTES;
    return chosen;
}

bool integer_layout_valid(unsigned width, unsigned layout) noexcept {
    return numeric::layout_valid(width, layout) &&
           (layout == numeric::BYTES || layout == numeric::ZIGZAG_DELTA_BYTES);
}

void lay_out_integers(const FieldStream &stream, const IntegerLayout &layout, std::uint8_t *narrow,
                      std::uint8_t *out) noexcept {
    const std::size_t n = stream.count;
    const unsigned w = layout.width;
    // Only plain values are zigzagged here; for differences the encoder gets the signed values cut
    // to the width.
    const bool zigzagged = layout.layout == numeric::BYTES;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t value = get_le64(stream.data.data() + 8 * i);
        if (zigzagged) value = zigzag(value);
        // Lowest byte first. At width 1, -1 is written as 0x01 when zigzagged and 0xFF when not.
        for (unsigned k = 0; k < w; ++k) narrow[i * w + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    numeric::encode_layout(w, layout.layout, narrow, n * w, out);
}

}  // namespace vorn::file::fields
