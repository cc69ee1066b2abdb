#include "file/fields/streams/number_text.hpp"

#include <algorithm>

namespace vorn::file::fields {
namespace {

constexpr bool is_digit(std::uint8_t c) noexcept { return c >= '0' && c <= '9'; }
constexpr unsigned MAX_DIGITS = 18;  // below 2^63 whatever they are
constexpr unsigned MAX_LEADING = 8;  // m is three bits

// "00" .. "99": two digits per division.
struct DigitPairs {
    char at[200] = {};
    constexpr DigitPairs() {
        for (int i = 0; i < 100; ++i) {
            at[2 * i] = static_cast<char>('0' + i / 10);
            at[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs PAIRS;

}  // namespace

std::size_t scan_number(const std::uint8_t *p, const std::uint8_t *end, bool &integer, std::int64_t &value,
                        std::uint8_t &spelling) noexcept {
    const std::uint8_t *q = p;
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    const std::uint8_t *int_start = q;
    std::uint64_t digits = 0;
    while (q < end && is_digit(*q)) digits = digits * 10 + (*q++ - '0');
    const std::size_t int_len = static_cast<std::size_t>(q - int_start);
    if (int_len == 0) return 0;
    std::size_t frac_len = 0;
    if (q + 1 < end && *q == '.' && is_digit(q[1])) {
        ++q;
        const std::uint8_t *frac_start = q;
        while (q < end && is_digit(*q)) digits = digits * 10 + (*q++ - '0');
        frac_len = static_cast<std::size_t>(q - frac_start);
    }
    bool exponent = false;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const std::uint8_t *r = q + 1;
        if (r < end && (*r == '+' || *r == '-')) ++r;
        if (r < end && is_digit(*r)) {
            while (r < end && is_digit(*r)) ++r;
            q = r;
            exponent = true;
        }
    }
    // Leading zeros are kept by m: the integer part's own length when it
    // starts with a zero and has more digits, else one.
    const std::size_t leading = int_len > 1 && *int_start == '0' ? int_len : 1;
    integer =
        !exponent && int_len + frac_len <= MAX_DIGITS && leading <= MAX_LEADING && !(negative && digits == 0);
    if (integer) {
        value = negative ? -static_cast<std::int64_t>(digits) : static_cast<std::int64_t>(digits);
        spelling = static_cast<std::uint8_t>(frac_len | (leading - 1) << 5);
    }
    return static_cast<std::size_t>(q - p);
}

std::size_t write_number(std::int64_t value, unsigned spelling, std::uint8_t *out) noexcept {
    const unsigned fraction = spelling & 0x1F;
    const unsigned leading = (spelling >> 5) + 1;
    std::uint8_t *o = out;
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *o++ = '-';
        magnitude = 0 - magnitude;
    }
    // The digits, least significant last, at the end of 'digits'.
    char digits[20];
    char *d = digits + sizeof digits;
    while (magnitude >= 100) {
        const auto pair = static_cast<unsigned>(magnitude % 100);
        magnitude /= 100;
        d -= 2;
        std::memcpy(d, PAIRS.at + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        d -= 2;
        std::memcpy(d, PAIRS.at + 2 * magnitude, 2);
    } else {
        *--d = static_cast<char>('0' + magnitude);
    }
    const auto n = static_cast<unsigned>(digits + sizeof digits - d);
    // At least m digits before the point and f after it.
    const unsigned width = std::max(fraction + leading, n);
    // The digits with their leading zeros, then cut at the point.
    char padded[MAX_NUMBER_TEXT];
    const unsigned zeros = width - n;
    std::memset(padded, '0', zeros);
    std::memcpy(padded + zeros, d, n);
    const unsigned before = width - fraction;
    std::memcpy(o, padded, before);
    o += before;
    if (fraction != 0) {
        *o++ = '.';
        std::memcpy(o, padded + before, fraction);
        o += fraction;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t write_number_in_room(std::int64_t value, unsigned spelling, std::uint8_t *out) noexcept {
    const unsigned fraction = spelling & 0x1F;
    const unsigned leading = (spelling >> 5) + 1;
    std::uint8_t *o = out;
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *o++ = '-';
        magnitude = 0 - magnitude;
    }
    // The digits end at digits + 32 with zeros in front, so that the
    // widest spelling (26 digits) and a copy of 32 from its start fit.
    char digits[64];
    std::memset(digits, '0', sizeof digits);
    char *d = digits + 32;
    while (magnitude >= 100) {
        const auto pair = static_cast<unsigned>(magnitude % 100);
        magnitude /= 100;
        d -= 2;
        std::memcpy(d, PAIRS.at + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        d -= 2;
        std::memcpy(d, PAIRS.at + 2 * magnitude, 2);
    } else {
        *--d = static_cast<char>('0' + magnitude);
    }
    const auto n = static_cast<unsigned>(digits + 32 - d);
    const unsigned width = std::max(fraction + leading, n);
    const char *first = digits + 32 - width;
    // At most 26 digits, 19 before a point and 18 after it: a copy of 32
    // holds either part, and the sign, the point and both copies end
    // within the room.
    std::memcpy(o, first, 32);
    if (fraction == 0) return static_cast<std::size_t>(o - out) + width;
    const unsigned before = width - fraction;
    o[before] = '.';
    std::memcpy(o + before + 1, first + before, 32);
    return static_cast<std::size_t>(o - out) + width + 1;
}

}  // namespace vorn::file::fields
