#include "file/fields/lines/log_fields.hpp"

namespace vorn::file::fields {
namespace {

enum WordClass : std::uint8_t { NOT_WORD = 0, LETTER = 1, DIGIT = 2 };

struct WordClasses {
    std::uint8_t of[256] = {};
    constexpr WordClasses() {
        for (int c = 'a'; c <= 'z'; ++c) of[c] = LETTER;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = LETTER;
        of[static_cast<unsigned char>('_')] = LETTER;
        for (int c = '0'; c <= '9'; ++c) of[c] = DIGIT;
    }
};
constexpr WordClasses CLASSES;

constexpr bool is_word_byte(std::uint8_t c) noexcept { return CLASSES.of[c] != NOT_WORD; }

// Extends the number [word, word_end) into a date or a time: groups of two
// digits joined by - : / T (a space before hours), the last perhaps a
// fraction of 3 to 9 digits after '.' or ','; three groups at least.
// Returns the end, or nullptr.
const std::uint8_t *time_groups(const std::uint8_t *word, const std::uint8_t *word_end,
                                const std::uint8_t *end, DigitGroups &groups) noexcept {
    groups.clear();
    if (!groups.add(0, word, word_end)) return nullptr;
    const std::uint8_t *q = word_end;
    unsigned count = 1;
    while (end - q >= 2 && is_decimal_digit(q[1])) {
        const std::uint8_t joiner = *q;
        const std::uint8_t *r = q + 1;
        while (r < end && is_decimal_digit(*r)) ++r;
        const auto width = static_cast<std::size_t>(r - q - 1);
        const bool fraction = (joiner == '.' || joiner == ',') && width >= 3 && width <= 9;
        bool fits = false;
        switch (joiner) {
            case '-':
            case ':':
            case '/':
            case 'T':
                fits = width == 2;
                break;
            case ' ':
                fits = width == 2 && r < end && *r == ':';
                break;
            case '.':
            case ',':
                fits = width == 2 || fraction;
                break;
            default:
                break;
        }
        // The group must end its word, or go on to a time after a 'T'.
        if (r < end && is_word_byte(*r) && !(*r == 'T' && end - r >= 2 && is_decimal_digit(r[1])))
            fits = false;
        if (!fits || !groups.add(joiner, q + 1, r)) break;
        q = r;
        ++count;
        if (fraction) break;
    }
    return count >= 3 ? q : nullptr;
}

class LogSplitter {
public:
    LogSplitter(LogWork &work, FieldStreams &out) noexcept : work_(work), out_(out) {}

    // Template text, up to a variable or the end.
    void keep(const std::uint8_t *from, const std::uint8_t *to) noexcept {
        if (from == to) return;
        const void *line_feed = memrchr(from, '\n', static_cast<std::size_t>(to - from));
        if (line_feed != nullptr) {
            const std::uint8_t *next_line = static_cast<const std::uint8_t *>(line_feed) + 1;
            append_escaped(out_.skeleton, from, next_line);
            line_start_ = out_.skeleton.size();
            from = next_line;
        }
        append_escaped(out_.skeleton, from, to);
    }

    // A variable word [from, to); false when it finds no stream (it is then
    // the caller's to keep).
    bool variable(const std::uint8_t *from, const std::uint8_t *to, bool digits_only) noexcept {
        Decimal number;
        const bool integer = digits_only && read_decimal(from, to, number);
        const std::uint32_t kind = integer ? line_integer_stream(0) : LINE_TEXT_STREAM;
        const std::uint32_t context =
            log_context(out_.skeleton.data() + line_start_, out_.skeleton.data() + out_.skeleton.size());
        std::uint32_t stream = work_.streams.find(context, kind);
        if (stream == StreamMap::NEW) {
            if (work_.streams.size() == MAX_STREAMS) return false;
            stream = work_.streams.add(context, kind);
            out_.add(integer ? StreamKind::INTEGER : StreamKind::TEXT);
            work_.spellings.push_back(0);
        }
        if (integer) {
            std::uint8_t &spelling = work_.spellings[stream];
            spelling = spelling_for(number, spelling);
            append_integer_mark(out_.skeleton, spelling);
            out_.append_integer(stream, number.value);
        } else {
            append_bytes(out_.skeleton, &line_mark::TEXT, 1);
            append_text_value(out_, stream, from, static_cast<std::size_t>(to - from));
        }
        return true;
    }

    // Digit groups in one variable; false when they find no stream.
    bool groups_variable(DigitGroups &groups) noexcept {
        const std::uint32_t context =
            log_context(out_.skeleton.data() + line_start_, out_.skeleton.data() + out_.skeleton.size());
        std::uint32_t stream = work_.streams.find(context, LINE_GROUPS_STREAM);
        if (stream == StreamMap::NEW) {
            if (work_.streams.size() == MAX_STREAMS) return false;
            stream = work_.streams.add(context, LINE_GROUPS_STREAM);
            out_.add(StreamKind::INTEGER);
            work_.spellings.push_back(0);
        }
        groups.append_mark(out_.skeleton);
        out_.append_integer(stream, groups.value);
        return true;
    }

private:
    LogWork &work_;
    FieldStreams &out_;
    std::size_t line_start_ = 0;  // in the skeleton
};

}  // namespace

bool split_log(const std::uint8_t *text, std::size_t size, LogWork &work, FieldStreams &out) noexcept {
    if (!work.reset()) return false;
    out.clear();
    LogSplitter split(work, out);
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + size;
    const std::uint8_t *kept = p;  // start of the text not yet in the skeleton
    DigitGroups groups;
    while (p < end) {
        // Only words with a digit matter: from the next digit back to its
        // word's start (not before where the search began: the block's start
        // or the end of what was looked at last) and on to its end.
        const std::uint8_t *digit = find_in_range(p, end, '0', 10);
        if (digit == end) break;
        const std::uint8_t *word = digit;
        while (word > p && is_word_byte(word[-1])) --word;
        unsigned seen = 0;
        for (p = word; p < end && is_word_byte(*p); ++p) seen |= CLASSES.of[*p];
        split.keep(kept, word);
        if (seen == DIGIT) {
            const std::uint8_t *groups_end = time_groups(word, p, end, groups);
            if (groups_end != nullptr && split.groups_variable(groups)) {
                kept = p = groups_end;
                continue;
            }
        }
        kept = split.variable(word, p, seen == DIGIT) ? p : word;
    }
    split.keep(kept, end);
    return true;
}

bool looks_like_log(const std::uint8_t *text, std::size_t size) noexcept {
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + std::min<std::size_t>(size, 16 * 1024);
    std::size_t lines = 0;
    std::size_t with_digits = 0;
    while (p < end) {
        const auto *line_end =
            static_cast<const std::uint8_t *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (line_end == nullptr) break;
        bool digit = false;
        for (const std::uint8_t *q = p; q < line_end; ++q) {
            if (*q < 0x09 || (*q > 0x0D && *q < 0x20)) return false;  // not text
            digit |= is_decimal_digit(*q);
        }
        ++lines;
        with_digits += digit;
        p = line_end + 1;
    }
    return lines >= 8 && 2 * with_digits >= lines;
}

}  // namespace vorn::file::fields
