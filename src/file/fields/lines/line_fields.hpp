// What the table and log parsers of the fields form share: the marks of
// their skeletons, plain decimal numbers read as integers, and reading a
// value back from a stream.
//
// Skeleton bytes 0x10 .. 0x16 are marks:
//   0x10 b   the byte b of the text (the text's own bytes 0x10 .. 0x14)
//   0x11     a value of the context's text stream (bytes up to a line feed)
//   0x12 s   a value of the context's integer stream of s's fraction
//            digits, written with spelling s (number_text)
//   0x13     0x12 with spelling 0 (a plain integer), in one byte
//   0x14     an empty field (tables only)
//   0x15 p   groups of digits joined by single bytes ("2025-06-24 14:36"):
//            the next value of the context's stream of groups, its digits
//            all written (zero-padded) and parted as the pattern p says:
//            a width (1 .. 18), then a joining byte and the next width, and
//            so on, ended by a 0 (at most 18 digits in all)
//   0x16 w   a hexadecimal code (tables only): the next value of the
//            context's stream of codes as w & 0x7F digits (1 .. 16, zeros
//            in front), in small letters where w & 0x80
// Each parser says which context a mark stands in; a text stream's values
// each end with a line feed, which no value taken out holds.
#pragma once

#include "file/fields/streams/field_streams.hpp"
#include "file/fields/json/json_scan.hpp"
#include "file/fields/streams/number_text.hpp"

namespace vorn::file::fields {

namespace line_mark {
constexpr std::uint8_t ESCAPE = 0x10;
constexpr std::uint8_t TEXT = 0x11;
constexpr std::uint8_t NUMBER = 0x12;
constexpr std::uint8_t INTEGER = 0x13;
constexpr std::uint8_t EMPTY = 0x14;
constexpr std::uint8_t GROUPS = 0x15;
constexpr std::uint8_t HEX = 0x16;
constexpr std::uint8_t COUNT = HEX - ESCAPE + 1;
constexpr bool is_mark(std::uint8_t c) noexcept { return static_cast<std::uint8_t>(c - ESCAPE) < COUNT; }
}  // namespace line_mark

// A stream's parameter in its StreamMap key: text, or integers of 'fraction'
// digits after the point (values of one scale, so that differences are small).
constexpr std::uint32_t LINE_TEXT_STREAM = 0x100;
constexpr std::uint32_t LINE_GROUPS_STREAM = 0x200;
constexpr std::uint32_t line_integer_stream(unsigned fraction) noexcept { return fraction; }

constexpr bool is_decimal_digit(std::uint8_t c) noexcept { return static_cast<std::uint8_t>(c - '0') < 10; }

// A plain decimal number as an integer: [-]digits[.digits], which comes
// back byte for byte with any spelling whose fewest digits before the
// point m is allowed by fits().
struct Decimal {
    std::int64_t value = 0;
    unsigned fraction = 0;        // digits after the point
    unsigned integer_digits = 0;  // digits before it
    bool padded = false;          // its integer part starts with a zero and has more digits

    // Whether spelling 'm' (fewest digits before the point) writes it back.
    bool fits(unsigned m) const noexcept { return padded ? m == integer_digits : m <= integer_digits; }
};

// Reads [p, end) as a whole; false unless it is such a number that fits in
// a spelling (at most 18 digits, a padded integer part of at most 8, not
// minus zero).
inline bool read_decimal(const std::uint8_t *p, const std::uint8_t *end, Decimal &out) noexcept {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const std::uint8_t *start = p;
    std::uint64_t digits = 0;
    while (p < end && is_decimal_digit(*p)) digits = digits * 10 + (*p++ - '0');
    const auto integer_digits = static_cast<unsigned>(p - start);
    if (integer_digits == 0) return false;
    unsigned fraction = 0;
    if (p < end) {
        if (*p != '.' || end - p < 2) return false;
        const std::uint8_t *frac = ++p;
        while (p < end && is_decimal_digit(*p)) digits = digits * 10 + (*p++ - '0');
        fraction = static_cast<unsigned>(p - frac);
        if (p != end || fraction == 0) return false;
    }
    out.padded = integer_digits > 1 && *start == '0';
    if (integer_digits + fraction > 18 || (out.padded && integer_digits > 8) || (negative && digits == 0)) {
        return false;
    }
    out.value = negative ? -static_cast<std::int64_t>(digits) : static_cast<std::int64_t>(digits);
    out.fraction = fraction;
    out.integer_digits = integer_digits;
    return true;
}

// The spelling for 'number', keeping 'previous' (the last one of its
// stream) where it fits: a column of "06", "24" then stays one spelling,
// and so does a counter that goes from "9" to "10".
inline std::uint8_t spelling_for(const Decimal &number, std::uint8_t previous) noexcept {
    const unsigned m = (previous >> 5) + 1u;
    if ((previous & 0x1F) == number.fraction && number.fits(m)) return previous;
    const unsigned chosen = number.padded ? number.integer_digits : 1u;
    return static_cast<std::uint8_t>(number.fraction | (chosen - 1) << 5);
}

// Digit groups as one number: "14:36:25" is 143625 with the pattern
// 2 ':' 2 ':' 2, so that times and dates one after the other differ little.
constexpr unsigned MAX_GROUP_DIGITS = 18;
struct DigitGroups {
    std::int64_t value = 0;
    unsigned digits = 0;
    std::size_t pattern_len = 0;  // with its ending 0
    std::uint8_t pattern[2 * MAX_GROUP_DIGITS + 1];

    void clear() noexcept {
        value = 0;
        digits = 0;
        pattern_len = 0;
    }
    // Adds the group [p, end) of digits, joined by 'joiner' to the one
    // before (none for the first); false past MAX_GROUP_DIGITS.
    bool add(std::uint8_t joiner, const std::uint8_t *p, const std::uint8_t *end) noexcept {
        const auto width = static_cast<unsigned>(end - p);
        if (width == 0 || digits + width > MAX_GROUP_DIGITS) return false;
        if (pattern_len != 0) pattern[pattern_len++] = joiner;
        pattern[pattern_len++] = static_cast<std::uint8_t>(width);
        for (; p < end; ++p) value = value * 10 + (*p - '0');
        digits += width;
        return true;
    }
    // The mark and the pattern.
    void append_mark(Bytes &skeleton) noexcept {
        append_bytes(skeleton, &line_mark::GROUPS, 1);
        pattern[pattern_len] = 0;
        append_bytes(skeleton, pattern, pattern_len + 1);
    }
};

// Writes 'value' as the pattern at *s says (and moves past it); corrupt
// unless the pattern is well made and the value has no more digits than it.
inline VornfileStatus write_groups(const std::uint8_t *&s, const std::uint8_t *s_end, std::int64_t value,
                                   std::uint8_t *&o, std::uint8_t *o_end) noexcept {
    // The pattern first, to know the digits in all.
    const std::uint8_t *pattern = s;
    unsigned digits = 0;
    for (;;) {
        VORNFILE_CHECK(s < s_end && *s >= 1 && *s <= MAX_GROUP_DIGITS);
        digits += *s++;
        VORNFILE_CHECK(digits <= MAX_GROUP_DIGITS && s < s_end);
        if (*s++ == 0) break;
    }
    std::uint8_t text[MAX_GROUP_DIGITS];
    auto rest = static_cast<std::uint64_t>(value);
    VORNFILE_CHECK(value >= 0);
    for (unsigned i = digits; i-- > 0;) {
        text[i] = static_cast<std::uint8_t>('0' + rest % 10);
        rest /= 10;
    }
    VORNFILE_CHECK(rest == 0);
    const auto joiners = static_cast<std::size_t>(s - pattern) / 2 - 1;
    VORNFILE_CHECK(digits + joiners <= static_cast<std::size_t>(o_end - o));
    const std::uint8_t *digit = text;
    for (const std::uint8_t *p = pattern;; p += 2) {
        copy_bytes(o, digit, *p);
        o += *p;
        digit += *p;
        if (p[1] == 0) break;
        *o++ = p[1];
    }
    return VORNFILE_OK;
}

// Reads [p, end) as a whole as groups of digits joined by single bytes of
// 'joiners' (two groups at least).
inline bool read_groups(const std::uint8_t *p, const std::uint8_t *end, const char *joiners,
                        DigitGroups &groups) noexcept {
    groups.clear();
    std::uint8_t joiner = 0;
    for (;;) {
        const std::uint8_t *start = p;
        while (p < end && is_decimal_digit(*p)) ++p;
        if (!groups.add(joiner, start, p)) return false;
        if (p == end) return groups.pattern_len > 1;
        joiner = *p++;
        if (std::strchr(joiners, joiner) == nullptr || joiner == 0) return false;
    }
}

// A hexadecimal code of 1 to 16 digits, its letters all small or all
// capital: the value and the byte after the 0x16 mark.
constexpr std::uint8_t HEX_SMALL = 0x80;
inline bool read_hex(const std::uint8_t *p, const std::uint8_t *end, std::uint64_t &value,
                     std::uint8_t &spelling, bool &letters) noexcept {
    const auto width = static_cast<std::size_t>(end - p);
    if (width == 0 || width > 16) return false;
    value = 0;
    unsigned small = 0;
    unsigned capital = 0;
    for (; p < end; ++p) {
        const std::uint8_t c = *p;
        unsigned digit;
        if (is_decimal_digit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10u;
            small = 1;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10u;
            capital = 1;
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    if (small + capital == 2) return false;
    letters = small + capital != 0;
    spelling = static_cast<std::uint8_t>(width | (small != 0 ? HEX_SMALL : 0));
    return true;
}

// Writes 'value' as the code 'spelling' says; corrupt where the spelling
// is not one or the value has more digits.
inline VornfileStatus write_hex(std::uint64_t value, std::uint8_t spelling, std::uint8_t *&o,
                                std::uint8_t *o_end) noexcept {
    const unsigned width = spelling & 0x7F;
    VORNFILE_CHECK(width >= 1 && width <= 16 && width <= static_cast<std::size_t>(o_end - o));
    VORNFILE_CHECK(width == 16 || value >> (4 * width) == 0);
    const char *digits = (spelling & HEX_SMALL) != 0 ? "0123456789abcdef" : "0123456789ABCDEF";
    for (unsigned i = width; i-- > 0;) {
        o[i] = static_cast<std::uint8_t>(digits[value & 0xF]);
        value >>= 4;
    }
    o += width;
    return VORNFILE_OK;
}

// Appends a mark for an integer of 'spelling'.
inline void append_integer_mark(Bytes &skeleton, std::uint8_t spelling) noexcept {
    if (spelling == 0) {
        append_bytes(skeleton, &line_mark::INTEGER, 1);
    } else {
        const std::uint8_t marks[2] = {line_mark::NUMBER, spelling};
        append_bytes(skeleton, marks, 2);
    }
}

// Appends text[from, to) to the skeleton, escaping the bytes that are marks.
inline void append_escaped(Bytes &skeleton, const std::uint8_t *from, const std::uint8_t *to) noexcept {
    const std::uint8_t *run = from;
    for (const std::uint8_t *p = from; (p = find_in_range(p, to, line_mark::ESCAPE, line_mark::COUNT)) < to;
         ++p) {
        append_bytes(skeleton, run, static_cast<std::size_t>(p - run));
        const std::uint8_t escaped[2] = {line_mark::ESCAPE, *p};
        append_bytes(skeleton, escaped, 2);
        run = p + 1;
    }
    append_bytes(skeleton, run, static_cast<std::size_t>(to - run));
}

// Appends a text value, ended by its line feed.
inline void append_text_value(FieldStreams &out, std::size_t stream, const std::uint8_t *value,
                              std::size_t size) noexcept {
    static constexpr std::uint8_t line_feed = '\n';
    Bytes &data = out.streams[stream].data;
    append_bytes(data, value, size);
    append_bytes(data, &line_feed, 1);
}

// What write_number() writes, faster (two digits a step, no text of its
// own): the joiners spend their time here.
inline std::size_t write_spelled(std::int64_t value, unsigned spelling, std::uint8_t *out) noexcept {
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const unsigned fraction = spelling & 0x1F;
    const unsigned width = fraction + (spelling >> 5) + 1;  // the fewest digits
    std::uint8_t *o = out;
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *o++ = '-';
        magnitude = 0 - magnitude;
    }
    std::uint8_t digits[40];
    std::uint8_t *const digits_end = digits + sizeof digits;
    std::uint8_t *p = digits_end;
    while (magnitude >= 100) {
        const auto pair = static_cast<std::size_t>(magnitude % 100);
        magnitude /= 100;
        p -= 2;
        std::memcpy(p, PAIRS + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        p -= 2;
        std::memcpy(p, PAIRS + 2 * magnitude, 2);
    } else {
        *--p = static_cast<std::uint8_t>('0' + magnitude);
    }
    while (static_cast<unsigned>(digits_end - p) < width) *--p = '0';
    const auto n = static_cast<std::size_t>(digits_end - p);
    if (fraction == 0) {
        std::memcpy(o, p, n);
        return static_cast<std::size_t>(o - out) + n;
    }
    std::memcpy(o, p, n - fraction);
    o += n - fraction;
    *o++ = '.';
    std::memcpy(o, p + n - fraction, fraction);
    return static_cast<std::size_t>(o - out) + fraction;
}

// A joiner's reading of the streams: where it stands in each, and the
// checks that the streams hold what the skeleton asks of them.
struct StreamReader {
    std::vector<std::size_t, Allocator<std::size_t>> cursors;

    // Writes the next text value of 'stream' at *o (before o_end).
    VornfileStatus text(const StreamView &stream, std::size_t index, std::uint8_t *&o,
                        std::uint8_t *o_end) noexcept {
        std::size_t &cursor = cursors[index];
        VORNFILE_CHECK(stream.kind == StreamKind::TEXT && cursor < stream.len);
        const std::uint8_t *value = stream.data + cursor;
#if defined(__SSE2__)
        // Most values are short: found and copied sixteen bytes at once
        // where both sides have room for them.
        if (stream.len - cursor >= 16 && o_end - o >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(value));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
            if (mask != 0) {
                const auto size = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), x);
                o += size;
                cursor += size + 1;
                return VORNFILE_OK;
            }
        }
#endif
        const auto *line_end =
            static_cast<const std::uint8_t *>(std::memchr(value, '\n', stream.len - cursor));
        VORNFILE_CHECK(line_end != nullptr);
        const auto size = static_cast<std::size_t>(line_end - value);
        VORNFILE_CHECK(size <= static_cast<std::size_t>(o_end - o));
        copy_bytes(o, value, size);
        o += size;
        cursor += size + 1;
        return VORNFILE_OK;
    }
    // The next integer of 'stream'.
    VornfileStatus next_integer(const StreamView &stream, std::size_t index, std::int64_t &value) noexcept {
        std::size_t &cursor = cursors[index];
        VORNFILE_CHECK(stream.kind == StreamKind::INTEGER && cursor < stream.count);
        value = integer_at(stream, cursor++);
        return VORNFILE_OK;
    }
    // Writes the next integer of 'stream' with 'spelling' (valid).
    VornfileStatus integer(const StreamView &stream, std::size_t index, unsigned spelling, std::uint8_t *&o,
                           std::uint8_t *o_end) noexcept {
        std::size_t &cursor = cursors[index];
        VORNFILE_CHECK(stream.kind == StreamKind::INTEGER && cursor < stream.count);
        if (o_end - o >= static_cast<std::ptrdiff_t>(NUMBER_ROOM)) {
            o += write_number_in_room(integer_at(stream, cursor++), spelling, o);
            return VORNFILE_OK;
        }
        std::uint8_t number[MAX_NUMBER_TEXT];
        const std::size_t size = write_spelled(integer_at(stream, cursor++), spelling, number);
        VORNFILE_CHECK(size <= static_cast<std::size_t>(o_end - o));
        copy_bytes(o, number, size);
        o += size;
        return VORNFILE_OK;
    }
    // Whether every stream was read to its end.
    bool used_up(const StreamView *streams, std::size_t count) const noexcept {
        for (std::size_t i = 0; i < count; ++i) {
            if (cursors[i] != (streams[i].kind == StreamKind::TEXT ? streams[i].len : streams[i].count))
                return false;
        }
        return true;
    }
};

}  // namespace vorn::file::fields
