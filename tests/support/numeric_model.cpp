/*
 * Computes reference layouts for arrays of 1, 2, 4 or 8 byte elements. Values are read as
 * little-endian integers, optionally exchanged for decimal codes, optionally replaced by
 * differences and zigzag values, and finally spread into byte or bit planes. The decimal
 * conversion rests on one pairing between small integers and float bit patterns, used in both
 * directions.
 */
#include "support/numeric_model.hpp"

#include <bit>
#include <cmath>
#include <optional>

namespace vorn_model {
namespace {

// Width 8 is separate because shifting a 64-bit value by 64 is undefined.
std::uint64_t mask_of(unsigned w) { return w == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * w)) - 1; }

// Moves the element's top bit to bit 63 and shifts back arithmetically. For w = 1, FF becomes -1.
std::int64_t as_signed(unsigned w, std::uint64_t x) {
    const unsigned shift = 64 - 8 * w;
    return static_cast<std::int64_t>(x << shift) >> shift;
}

// Integers up to 2^50 and 2^21 are exact in double and float respectively.
std::int64_t bound(unsigned w) { return w == 8 ? std::int64_t{1} << 50 : std::int64_t{1} << 21; }

// Exact up to 10^22, since those powers fit a double's 53-bit significand.
double power_of_ten(unsigned e) {
    double p = 1;
    for (unsigned i = 0; i < e; ++i) p *= 10;
    return p;
}

// The element nearest to k / 10^e, as bits.
std::uint64_t nearest(unsigned w, unsigned e, std::int64_t k) {
    const double q = static_cast<double>(k) / power_of_ten(e);
    if (w == 8) return std::bit_cast<std::uint64_t>(q);
    return std::bit_cast<std::uint32_t>(static_cast<float>(q));
}

// The k with |k| <= bound whose nearest element is 'bits', if any.
std::optional<std::int64_t> preimage(unsigned w, unsigned e, std::uint64_t bits) {
    const double v = w == 8 ? std::bit_cast<double>(bits)
                            : static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    const double x = v * power_of_ten(e);
    // NaN and infinity must leave before the conversion to an integer, which is undefined for
    // them.
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::nearbyint(x);
    if (std::fabs(r) > static_cast<double>(bound(w))) return std::nullopt;
    const auto k = static_cast<std::int64_t>(r);
    // Comparing bits rejects inexact values and also -0.0, because k = 0 yields the bits of +0.0.
    if (nearest(w, e, k) != bits) return std::nullopt;
    return k;
}

bool in_range(unsigned w, std::uint64_t x) {
    const std::int64_t s = as_signed(w, x);
    return s >= -bound(w) && s <= bound(w);
}

}  // namespace

std::uint64_t decimal_code(unsigned w, unsigned e, std::uint64_t bits) {
    if (const auto k = preimage(w, e, bits)) return static_cast<std::uint64_t>(*k) & mask_of(w);
    if (!in_range(w, bits)) return bits;
    return nearest(w, e, as_signed(w, bits));
}

// Tests the range first, since a small code stands for a decimal; the other half of the swap comes
// second.
std::uint64_t decimal_bits(unsigned w, unsigned e, std::uint64_t code) {
    if (in_range(w, code)) return nearest(w, e, as_signed(w, code));
    if (const auto k = preimage(w, e, code)) return static_cast<std::uint64_t>(*k) & mask_of(w);
    return code;
}

Bytes numeric_encode(unsigned w, unsigned code, const Bytes &input, const std::uint8_t *previous) {
    // The low four bits choose the arrangement; the bits above hold the decimal exponent plus one,
    // or 0 for none.
    const unsigned arrangement = code & 0x0F;
    const std::size_t n = input.size() / w;
    const std::uint64_t mask = mask_of(w);
    std::vector<std::uint64_t> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (unsigned k = 0; k < w; ++k) values[i] |= std::uint64_t{input[i * w + k]} << (8 * k);
        if ((code >> 4) != 0) values[i] = decimal_code(w, (code >> 4) - 1, values[i]);
    }
    std::uint64_t before = 0;
    if (previous != nullptr) {
        for (unsigned k = 0; k < w; ++k) before |= std::uint64_t{previous[k]} << (8 * k);
        // The preceding element needs the same conversion, as differences are taken between codes.
        if ((code >> 4) != 0) before = decimal_code(w, (code >> 4) - 1, before);
    }
    const bool delta = arrangement == 1 || arrangement == 3 || arrangement == 4;
    const bool zigzag = arrangement == 3 || arrangement == 4;
    const bool bits = arrangement == 4 || arrangement == 5;
    std::vector<std::uint64_t> t(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t d = values[i];
        // Wraps within the element width: for w = 1, 1 - 5 gives FC.
        if (delta) d = (values[i] - (i == 0 ? before : values[i - 1])) & mask;
        if (zigzag) {
            const std::int64_t s = as_signed(w, d);
            // Maps 0, -1, 1, -2 to 0, 1, 2, 3. Using -(s + 1) avoids overflow at the most negative
            // value.
            d = (s >= 0 ? 2 * static_cast<std::uint64_t>(s) : 2 * static_cast<std::uint64_t>(-(s + 1)) + 1) &
                mask;
        }
        t[i] = d;
    }
    Bytes out(input.size(), 0);
    if (!bits) {
        for (std::size_t i = 0; i < n; ++i) {
            // Plane k collects byte k of the elements. With n = 3, byte 1 of element 2 goes to
            // out[5].
            for (unsigned k = 0; k < w; ++k) out[k * n + i] = static_cast<std::uint8_t>(t[i] >> (8 * k));
        }
    } else {
        // Bit planes need groups of eight elements: n = 19 gives m = 16, and the last three are
        // stored whole.
        const std::size_t m = n - n % 8;
        for (std::size_t i = 0; i < m; ++i) {
            for (unsigned b = 0; b < 8 * w; ++b) {
                // With w = 1 and m = 16, bit 3 of element 10 lands in out[7], bit 2. The OR relies
                // on out starting as zeros.
                out[b * (m / 8) + i / 8] |= static_cast<std::uint8_t>(((t[i] >> b) & 1) << (i % 8));
            }
        }
        for (std::size_t i = m; i < n; ++i) {
            for (unsigned k = 0; k < w; ++k) out[w * i + k] = static_cast<std::uint8_t>(t[i] >> (8 * k));
        }
    }
    // Bytes too few for a whole element are copied unchanged: 11 bytes at w = 4 leave the last 3.
    for (std::size_t i = n * w; i < input.size(); ++i) out[i] = input[i];
    return out;
}

}  // namespace vorn_model
