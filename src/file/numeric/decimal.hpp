// The decimal mapping of floating-point values: a value that is the float
// nearest to k / 10^e for a small integer k (a number written with e
// decimals, as prices, measurements and rounded results are) is replaced by
// k, whose differences from its neighbours are small integers.
//
// For an element type with bound B (2^50 for 8-byte doubles, 2^21 for
// 4-byte floats), let K be the integers k with |k| <= B and D(k) the element
// nearest to k / 10^e: for doubles the IEEE quotient of the double k by the
// double 10^e, for floats that quotient rounded to a float. D is one-to-one
// on K, and for v = D(k) the product v * 10^e rounds back to k. The mapping
// of a bit pattern p, read as a signed integer s:
//
//   p is D(k) for a k in K           -> k (a code in K)
//   otherwise, s not in K            -> p itself
//   otherwise (s in K, s != 0)       -> the bits of D(s)
//
// The last line takes the few patterns that look like small integers (tiny
// subnormals and some negative NaNs) to the codes that the first line left
// free: patterns of values D(s), which are not in K. So every pattern has
// one code and every code one pattern, and the inverse reads
//
//   c in K                           -> the bits of D(c)
//   otherwise, c is the bits of D(k) -> k
//   otherwise                        -> c
//
// Rounding is to nearest even whatever mode the caller has set: the
// transforms set it for their duration.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "common/prelude.hpp"

namespace vorn::numeric {

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the decimal mapping needs IEEE 754 arithmetic");
static_assert(FLT_EVAL_METHOD == 0, "the decimal mapping needs each operation rounded to its own type");

template <class T>
struct DecimalTraits;

template <>
struct DecimalTraits<std::uint64_t> {
    using Float = double;
    using Signed = std::int64_t;
    static constexpr Signed bound = Signed{1} << 50;
};

template <>
struct DecimalTraits<std::uint32_t> {
    using Float = float;
    using Signed = std::int32_t;
    static constexpr Signed bound = Signed{1} << 21;
};

inline constexpr unsigned MAX_DECIMAL_EXPONENT = 14;

// 10^e, exact in a double for every e used.
inline constexpr double POWERS_OF_TEN[MAX_DECIMAL_EXPONENT + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// D(k): the element nearest to k / scale, as bits.
template <class T>
inline T decimal_value(typename DecimalTraits<T>::Signed k, double scale) noexcept {
    using Float = typename DecimalTraits<T>::Float;
    return std::bit_cast<T>(static_cast<Float>(static_cast<double>(k) / scale));
}

// Whether 'bits' is D(k) for a k in K; if so, 'k' receives it.
template <class T>
inline bool decimal_integer(T bits, double scale, typename DecimalTraits<T>::Signed &k) noexcept {
    using Traits = DecimalTraits<T>;
    const double x = static_cast<double>(std::bit_cast<typename Traits::Float>(bits)) * scale;
    constexpr auto limit = static_cast<double>(2 * Traits::bound);
    // Also false for NaN. Within the limit, adding and taking away 1.5 * 2^52
    // rounds x to an integer, to nearest even.
    if (!(std::fabs(x) < limit)) return false;
    constexpr double magic = 6755399441055744.0;
    const double rounded = (x + magic) - magic;
    if (std::fabs(rounded) > static_cast<double>(Traits::bound)) return false;
    const auto candidate = static_cast<typename Traits::Signed>(rounded);
    if (decimal_value<T>(candidate, scale) != bits) return false;
    k = candidate;
    return true;
}

template <class T>
inline bool in_code_range(T code) noexcept {
    using Traits = DecimalTraits<T>;
    const auto s = static_cast<typename Traits::Signed>(code);
    return s >= -Traits::bound && s <= Traits::bound;
}

template <class T>
inline T to_decimal_code(T bits, double scale) noexcept {
    typename DecimalTraits<T>::Signed k;
    if (decimal_integer(bits, scale, k)) return static_cast<T>(k);
    if (!in_code_range(bits)) return bits;
    return decimal_value<T>(static_cast<typename DecimalTraits<T>::Signed>(bits), scale);
}

template <class T>
inline T from_decimal_code(T code, double scale) noexcept {
    if (in_code_range(code)) {
        return decimal_value<T>(static_cast<typename DecimalTraits<T>::Signed>(code), scale);
    }
    typename DecimalTraits<T>::Signed k;
    if (decimal_integer(code, scale, k)) return static_cast<T>(k);
    return code;
}

// Sets round-to-nearest for its lifetime and puts the caller's mode back.
class NearestRounding {
public:
    NearestRounding() noexcept;
    ~NearestRounding();
    NearestRounding(const NearestRounding &) = delete;
    NearestRounding &operator=(const NearestRounding &) = delete;

private:
    int saved_;
};

// How many of the whole elements of 'data' (element size 4 or 8) are D(k)
// for a k in K at exponent 'e', looking at no more than 'limit' of them
// spread evenly over the data; 'looked' receives how many were looked at.
std::size_t decimal_hits(unsigned element_size, unsigned e, const std::uint8_t *data, std::size_t len,
                         std::size_t limit, std::size_t &looked) noexcept;

// The smallest exponent at which the most of those elements are D(k), with
// their share in 'share' (0 when none is).
unsigned best_decimal_exponent(unsigned element_size, const std::uint8_t *data, std::size_t len,
                               std::size_t limit, double &share) noexcept;

}  // namespace vorn::numeric
