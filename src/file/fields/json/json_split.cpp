#include "file/fields/json/json_fields.hpp"
#include "file/fields/streams/number_text.hpp"

namespace vorn::file::fields {
namespace {

enum ByteClass : std::uint8_t { KEEP, QUOTE, NUMBER_START, MARK };

struct ByteClasses {
    std::uint8_t of[256] = {};
    constexpr ByteClasses() {
        of[static_cast<unsigned char>('"')] = QUOTE;
        of[static_cast<unsigned char>('-')] = NUMBER_START;
        for (int c = '0'; c <= '9'; ++c) of[c] = NUMBER_START;
        for (int c = json_mark::ESCAPE; c <= json_mark::RESUME; ++c) of[c] = MARK;
    }
};
constexpr ByteClasses CLASSES;

// Bytes that continue a word: a number touching one is part of the word.
constexpr bool is_word_byte(std::uint8_t c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '.' || c >= 0x80;
}

class Splitter {
public:
    Splitter(JsonWork &work, FieldStreams &out) noexcept : work_(work), out_(out) {}

    // Text kept as it is, which holds no byte that looks like a mark.
    void keep(const std::uint8_t *from, const std::uint8_t *to) noexcept {
        if (from == to) return;
        append_bytes(out_.skeleton, from, static_cast<std::size_t>(to - from));
        work_.context.feed(from, static_cast<std::size_t>(to - from));
    }
    // The same for text that may hold such bytes: they are escaped.
    void keep_escaped(const std::uint8_t *from, const std::uint8_t *to) noexcept {
        const std::uint8_t *run = from;
        for (const std::uint8_t *p = from;
             (p = find_in_range(p, to, json_mark::ESCAPE, json_mark::MARK_COUNT)) < to; ++p) {
            keep(run, p);
            const std::uint8_t escaped[2] = {json_mark::ESCAPE, *p};
            append_bytes(out_.skeleton, escaped, 2);
            work_.context.feed(p, 1);
            run = p + 1;
        }
        keep(run, to);
    }
    void resume() noexcept {
        append_bytes(out_.skeleton, &json_mark::RESUME, 1);
        work_.context.resume();
    }
    // The stream of a value here, or false when no new stream can be made
    // (the value then stays in the skeleton).
    bool stream_for(std::uint32_t kind_and_spelling, StreamKind kind, std::uint32_t &stream) noexcept {
        const std::uint32_t key = stream_context(work_.context, kind == StreamKind::INTEGER);
        stream = work_.streams.find(key, kind_and_spelling);
        if (stream != StreamMap::NEW) return true;
        if (work_.streams.size() == MAX_STREAMS) return false;
        stream = work_.streams.add(key, kind_and_spelling);
        out_.add(kind);
        return true;
    }
    bool text_value(std::uint8_t mark, const std::uint8_t *value, std::size_t size) noexcept {
        std::uint32_t stream;
        if (!stream_for(TEXT_STREAM, StreamKind::TEXT, stream)) return false;
        append_bytes(out_.skeleton, &mark, 1);
        work_.context.value();
        Bytes &data = out_.streams[stream].data;
        append_bytes(data, value, size);
        static constexpr std::uint8_t line_feed = '\n';
        append_bytes(data, &line_feed, 1);
        return true;
    }
    bool integer_value(bool quoted, std::int64_t value, std::uint8_t spelling) noexcept {
        std::uint32_t stream;
        if (!stream_for(integer_stream(quoted, spelling), StreamKind::INTEGER, stream)) return false;
        const std::uint8_t marks[2] = {quoted ? json_mark::QUOTED_NUMBER : json_mark::NUMBER, spelling};
        if (!quoted && spelling == 0) {
            append_bytes(out_.skeleton, &json_mark::INTEGER, 1);
        } else {
            append_bytes(out_.skeleton, marks, 2);
        }
        work_.context.value();
        out_.append_integer(stream, value);
        return true;
    }

private:
    JsonWork &work_;
    FieldStreams &out_;
};

// Whether [p, end) is a number written back exactly by write_number().
bool exact_number(const std::uint8_t *p, const std::uint8_t *end, std::int64_t &value,
                  std::uint8_t &spelling) noexcept {
    bool integer = false;
    const std::size_t len = scan_number(p, end, integer, value, spelling);
    if (len != static_cast<std::size_t>(end - p) || !integer) return false;
    // The spelling rules are meant to be exact; writing the number back
    // makes sure of it for every input.
    std::uint8_t written[MAX_NUMBER_TEXT];
    return write_number(value, spelling, written) == len && std::memcmp(written, p, len) == 0;
}

// Where the text is known to be outside a string: a block may start inside
// one, and in minified JSON nothing else would tell. The first line feed
// (which no string holds) or the first '{"' (an object's first member
// name, rarely inside a string), within the first RESUME_LOOK bytes; none
// where the text starts as a document does.
constexpr std::size_t RESUME_LOOK = 64 << 10;
std::size_t resume_point(const std::uint8_t *text, std::size_t size) noexcept {
    if (size == 0 || text[0] == '{' || text[0] == '[') return 0;
    const std::size_t look = std::min(size, RESUME_LOOK);
    for (std::size_t i = 0; i + 1 < look; ++i) {
        if (text[i] == '\n') return i + 1;
        if (text[i] == '{' && text[i + 1] == '"') return i;
    }
    return 0;
}

}  // namespace

bool split_json(const std::uint8_t *text, std::size_t size, JsonWork &work, FieldStreams &out) noexcept {
    if (!work.reset()) return false;
    out.clear();
    // The skeleton is at most about as long as the text: one allocation,
    // whose pages are touched only as it fills.
    out.skeleton.reserve_keep(size);
    Splitter split(work, out);
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + size;
    const std::uint8_t *kept = p;  // start of the text not yet in the skeleton
    // Text before the first place known to lie outside strings stays as it
    // is (unless the block starts there).
    if (const std::size_t resume = resume_point(text, size); resume != 0) {
        split.keep_escaped(text, text + resume);
        split.resume();
        kept = p = text + resume;
    }
    while (p < end) {
        const std::uint8_t cls = CLASSES.of[*p];
        if (cls == KEEP) {
            p = *p == ' ' ? skip_spaces(p, end) : p + 1;
            continue;
        }
        if (cls == MARK) {
            split.keep_escaped(kept, ++p);
            kept = p;
            continue;
        }
        if (cls == NUMBER_START) {
            if (p > text && is_word_byte(p[-1])) {
                ++p;
                continue;
            }
            bool integer = false;
            std::int64_t value = 0;
            std::uint8_t spelling = 0;
            const std::size_t len = scan_number(p, end, integer, value, spelling);
            const std::uint8_t *after = p + len;
            if (len == 0 || (after < end && is_word_byte(*after))) {
                p = len == 0 ? p + 1 : after;
                continue;
            }
            split.keep(kept, p);
            std::uint8_t written[MAX_NUMBER_TEXT];
            const bool exact =
                integer && write_number(value, spelling, written) == len && std::memcmp(written, p, len) == 0;
            const bool taken = exact ? split.integer_value(false, value, spelling)
                                     : split.text_value(json_mark::NUMBER_TEXT, p, len);
            if (taken) kept = after;
            p = after;
            continue;
        }
        // A string: to its closing quote on the same line (its value must
        // hold no line feed, escaped or not).
        const std::uint8_t *q = find_string_stop(p + 1, end);
        while (q < end && *q == '\\' && q + 1 < end && q[1] != '\n') q = find_string_stop(q + 2, end);
        if (q >= end || *q != '"') {
            ++p;  // not a string this parser can take out: the quote stays
            continue;
        }
        const std::uint8_t *after = q + 1;
        const std::uint8_t *look = after;
        while (look < end && (*look == ' ' || *look == '\t' || *look == '\r' || *look == '\n')) ++look;
        if (look < end && *look == ':') {
            // A member name: the skeleton keeps it.
            split.keep_escaped(kept, after);
            kept = p = after;
            continue;
        }
        split.keep(kept, p);
        std::int64_t value = 0;
        std::uint8_t spelling = 0;
        const bool taken =
            exact_number(p + 1, q, value, spelling)
                ? split.integer_value(true, value, spelling)
                : split.text_value(json_mark::STRING, p + 1, static_cast<std::size_t>(q - p - 1));
        if (!taken) split.keep_escaped(p, after);
        kept = p = after;
    }
    split.keep(kept, end);
    return true;
}

}  // namespace vorn::file::fields
