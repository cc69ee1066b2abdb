/*
 * Splits log text in one pass into a skeleton and value streams. Runs of letters, digits and
 * underscores are words: one holding a digit leaves the text for an integer or text stream, with a
 * mark in its place, and everything else stays in the skeleton. The stream is picked from what the
 * skeleton already holds of the current line, so text must reach the skeleton before the word
 * after it is handled. A separate test judges from line samples whether text suits this treatment.
 */
#include "file/fields/log_fields.hpp"

namespace vorn::file::fields {
namespace {

// The values are separate bits, so OR-ing the classes of a word's bytes tells what it is made of:
// "a1" gives 3, "42" gives 2.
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
            // Measured in the skeleton, not the text, since marks and escapes change lengths. It
            // must be taken between the two appends, when the skeleton ends just after the line
            // feed.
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
        // The context is read before this word's mark is appended, so it depends only on what
        // precedes the word in its line.
        const std::uint32_t context =
            log_context(out_.skeleton.data() + line_start_, out_.skeleton.data() + out_.skeleton.size());
        std::uint32_t stream = work_.streams.find(context, kind);
        if (stream == StreamMap::NEW) {
            // Nothing has been appended yet, so the caller can still keep the word as text.
            // Contexts that already have a stream go on taking values after the limit is reached.
            if (work_.streams.size() == MAX_STREAMS) return false;
            // The map, the streams and the spellings grow together, because one number indexes all
            // three.
            stream = work_.streams.add(context, kind);
            out_.add(integer ? StreamKind::INTEGER : StreamKind::TEXT);
            work_.spellings.push_back(0);
        }
        if (integer) {
            // The spelling is a reference: what this number settles on is carried to the next one
            // in the stream.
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

private:
    LogWork &work_;
    FieldStreams &out_;
    std::size_t line_start_ = 0;  // in the skeleton
};

}  // namespace

void split_log(const std::uint8_t *text, std::size_t size, LogWork &work, FieldStreams &out) noexcept {
    work.reset();
    out.clear();
    LogSplitter split(work, out);
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + size;
    const std::uint8_t *kept = p;  // start of the text not yet in the skeleton
    while (p < end) {
        if (CLASSES.of[*p] == NOT_WORD) {
            ++p;
            continue;
        }
        const std::uint8_t *word = p;
        unsigned seen = 0;
        for (unsigned c; p < end && (c = CLASSES.of[*p]) != NOT_WORD; ++p) seen |= c;
        // The word stays in the pending range, as kept does not move, and goes out with the text
        // around it.
        if ((seen & DIGIT) == 0) continue;
        split.keep(kept, word);
        // A refused word becomes the start of the pending text, so it is written by the next keep.
        // In "took 15 ms", "took " is kept, 15 is taken and " ms" waits for the final keep.
        kept = split.variable(word, p, seen == DIGIT) ? p : word;
    }
    split.keep(kept, end);
}

bool looks_like_log(const std::uint8_t *text, std::size_t size) noexcept {
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + std::min<std::size_t>(size, 16 * 1024);
    std::size_t lines = 0;
    std::size_t with_digits = 0;
    while (p < end) {
        const auto *line_end = static_cast<const std::uint8_t *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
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
    // At least 70% of the lines need a digit, in whole numbers: of 8 lines, 6 suffice (60 >= 56)
    // and 5 do not (50 < 56).
    return lines >= 8 && 10 * with_digits >= 7 * lines;
}

}  // namespace vorn::file::fields
