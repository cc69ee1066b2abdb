#include "file/fields/streams/number_text.hpp"

#include <algorithm>
#include <bit>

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

// 10^0 .. 10^19.
struct PowersOfTen {
    std::uint64_t at[20] = {};
    constexpr PowersOfTen() {
        std::uint64_t power = 1;
        for (std::uint64_t &p : at) {
            p = power;
            power *= 10;
        }
    }
};
constexpr PowersOfTen POWERS_OF_TEN;

// The digits of 'x' (none for 0): log10 from the bit length, then one look.
unsigned digit_count(std::uint64_t x) noexcept {
    const unsigned guess = (static_cast<unsigned>(std::bit_width(x)) * 1233) >> 12;
    return guess + (x >= POWERS_OF_TEN.at[guess] ? 1 : 0);
}

// Writes the digits of 'x' (one for 0) so that they end just before 'end'.
void write_digits_before(std::uint8_t *end, std::uint64_t x) noexcept {
    while (x >= 100) {
        end -= 2;
        std::memcpy(end, PAIRS.at + 2 * (x % 100), 2);
        x /= 100;
    }
    if (x >= 10) {
        std::memcpy(end - 2, PAIRS.at + 2 * x, 2);
    } else {
        end[-1] = static_cast<std::uint8_t>('0' + x);
    }
}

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
    // At most 26 digits and the point: zeros first, then the digits
    // written over them from the last, straight into place (a copy of
    // digits just written would wait on their stores).
    std::memset(o, '0', 32);
    const unsigned width = std::max(fraction + leading, digit_count(magnitude));
    std::uint8_t *p = o + width + (fraction != 0 ? 1 : 0);
    const std::size_t len = static_cast<std::size_t>(p - out);
    if (fraction != 0) {
        unsigned left = fraction;
        for (; left >= 2; left -= 2) {
            p -= 2;
            std::memcpy(p, PAIRS.at + 2 * (magnitude % 100), 2);
            magnitude /= 100;
        }
        if (left == 1) {
            *--p = static_cast<std::uint8_t>('0' + magnitude % 10);
            magnitude /= 10;
        }
        *--p = '.';
    }
    write_digits_before(p, magnitude);
    return len;
}

}  // namespace vorn::file::fields
