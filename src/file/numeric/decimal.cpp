/*
 * Estimates which power of ten best turns an array of 4-byte or 8-byte elements into integers, and
 * what share of them it fits. Elements are sampled at even steps and tested with decimal_integer()
 * while rounding to nearest is in force. A small sample picks the exponent, and a larger one
 * measures it if it looks promising.
 */
#include "file/numeric/decimal.hpp"

#include <algorithm>
#include <cfenv>

#include "file/numeric/words.hpp"

namespace vorn::numeric {

NearestRounding::NearestRounding() noexcept : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
}

// The rounding mode belongs to the thread, so the object must end on the thread that made it.
NearestRounding::~NearestRounding() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
}

namespace {

template <class T>
std::size_t hits(unsigned e, const std::uint8_t *data, std::size_t len, std::size_t limit,
                 std::size_t &looked) noexcept {
    const std::size_t n = len / sizeof(T);
    // 'limit' must not be 0, as it divides here. With 1000 elements and a limit of 64 the step is
    // 15 and the last look is at element 945; with 100 elements the step is 1 and only the first
    // 64 are seen.
    const std::size_t step = n > limit ? n / limit : 1;
    const double scale = POWERS_OF_TEN[e];
    std::size_t count = 0;
    looked = 0;
    for (std::size_t i = 0; i < n && looked < limit; i += step, ++looked) {
        T bits;
        load_words(data + i * sizeof(T), 1, &bits);
        typename DecimalTraits<T>::Signed k;
        count += decimal_integer(bits, scale, k) ? 1 : 0;
    }
    return count;
}

}  // namespace

std::size_t decimal_hits(unsigned element_size, unsigned e, const std::uint8_t *data, std::size_t len,
                         std::size_t limit, std::size_t &looked) noexcept {
    const NearestRounding nearest;
    return element_size == 8 ? hits<std::uint64_t>(e, data, len, limit, looked)
                             : hits<std::uint32_t>(e, data, len, limit, looked);
}

unsigned best_decimal_exponent(unsigned element_size, const std::uint8_t *data, std::size_t len,
                               std::size_t limit, double &share) noexcept {
    // Every exponent on a few elements first; only the best one, and only
    // where a fair share of them are such numbers, on all 'limit' (data of
    // other kinds are turned down after a few hundred divisions).
    constexpr std::size_t FIRST_LOOKS = 64;
    constexpr double PROMISING = 0.25;
    unsigned best = 0;
    std::size_t best_hits = 0;
    std::size_t looked = 0;
    for (unsigned e = 0; e <= MAX_DECIMAL_EXPONENT; ++e) {
        const std::size_t count =
            decimal_hits(element_size, e, data, len, std::min(limit, FIRST_LOOKS), looked);
        // On equal counts the smaller exponent stays.
        if (count > best_hits) {
            best = e;
            best_hits = count;
        }
        if (looked != 0 && count == looked) break;  // a larger e cannot do better
    }
    // Of 64 looks, 16 hits are enough to go on and 15 are not; the share returned then is that of
    // the small sample. Data shorter than one element give exponent 0 and share 0.
    if (looked == 0 || static_cast<double>(best_hits) < PROMISING * static_cast<double>(looked)) {
        share = looked == 0 ? 0.0 : static_cast<double>(best_hits) / static_cast<double>(looked);
        return best;
    }
    // This also replaces 'looked', so the share divides by the larger sample's count.
    best_hits = decimal_hits(element_size, best, data, len, limit, looked);
    share = static_cast<double>(best_hits) / static_cast<double>(looked);
    return best;
}

}  // namespace vorn::numeric
