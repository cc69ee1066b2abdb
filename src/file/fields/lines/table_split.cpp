#include <algorithm>

#include "file/fields/lines/table_fields.hpp"

namespace vorn::file::fields {
namespace {

const std::uint8_t *find_byte(const std::uint8_t *p, const std::uint8_t *end, std::uint8_t c) noexcept {
    const void *hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return hit != nullptr ? static_cast<const std::uint8_t *>(hit) : end;
}

// Finds the ends of the fields of the row [p, end) (its line ending left
// out); false unless every quoted field closes right before a separator or
// the row's end, and the row has 'expected' fields, or two at least (a
// ragged row: its fields still belong to their columns) up to
// MAX_TABLE_COLUMNS.
bool split_row(const std::uint8_t *p, const std::uint8_t *end, std::uint8_t separator, std::size_t expected,
               std::vector<const std::uint8_t *, Allocator<const std::uint8_t *>> &ends) noexcept {
    ends.clear();
#if defined(__SSE2__)
    // A row without quotes, sixteen bytes at a time: its fields end at its
    // separators. A quote leaves the rest of the row to the loop below.
    const __m128i separators = _mm_set1_epi8(static_cast<char>(separator));
    const __m128i quotes = _mm_set1_epi8('"');
    const std::uint8_t *field = p;  // where the loop below starts: a field's start
    for (const std::uint8_t *q = p; end - q >= 16; q += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, quotes)) != 0) break;
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, separators)));
        for (; mask != 0; mask &= mask - 1) {
            if (ends.size() == MAX_TABLE_COLUMNS) return false;
            ends.push_back(q + __builtin_ctz(mask));
            field = ends.back() + 1;
        }
    }
    p = field;
#endif
    for (;;) {
        if (p < end && *p == '"') {
            ++p;
            for (;;) {
                p = find_byte(p, end, '"');
                if (p == end) return false;  // open to the line's end
                ++p;
                if (p < end && *p == '"') {
                    ++p;  // a doubled quote inside
                    continue;
                }
                break;
            }
            if (p < end && *p != separator) return false;
        } else {
            p = find_byte(p, end, separator);
        }
        if (ends.size() == MAX_TABLE_COLUMNS) return false;
        ends.push_back(p);
        if (p == end) return ends.size() == expected || ends.size() >= 2;
        ++p;
    }
}

class TableSplitter {
public:
    TableSplitter(TableWork &work, FieldStreams &out) noexcept : work_(work), out_(out) {}

    void row(const std::uint8_t *start) noexcept {
        const std::uint8_t *field = start;
        for (std::size_t column = 0; column < work_.field_ends.size(); ++column) {
            const std::uint8_t *field_end = work_.field_ends[column];
            this->field(column, field, field_end);
            field = field_end + 1;
        }
    }

private:
    // The stream in 'slot' of 'column', made when it has none (NO_STREAM
    // when integers may not have more).
    std::uint32_t stream_in(std::size_t column, std::size_t slot, StreamKind kind) noexcept {
        std::uint32_t &stream = work_.slots[column * TABLE_SLOTS + slot];
        if (stream != NO_STREAM) return stream;
        // A text stream for every column stays possible.
        if (kind == StreamKind::INTEGER && out_.used + MAX_TABLE_COLUMNS >= MAX_STREAMS) return NO_STREAM;
        stream = static_cast<std::uint32_t>(out_.add(kind));
        work_.spellings.push_back(0);
        return stream;
    }

    void field(std::size_t column, const std::uint8_t *p, const std::uint8_t *end) noexcept {
        if (p == end) {
            append_bytes(out_.skeleton, &line_mark::EMPTY, 1);
            return;
        }
        // Most text starts as no number, date or code can.
        if (!could_be_number(*p)) {
            text(column, p, end);
            return;
        }
        std::uint64_t code = 0;
        std::uint8_t code_spelling = 0;
        bool letters = false;
        const bool hex = static_cast<std::size_t>(end - p) >= MIN_HEX_DIGITS &&
                         read_hex(p, end, code, code_spelling, letters) &&
                         (letters || work_.hex_columns[column] != 0);
        if (hex) {
            const std::uint32_t stream = stream_in(column, TABLE_HEX_SLOT, StreamKind::INTEGER);
            if (stream != NO_STREAM) {
                work_.hex_columns[column] = 1;
                const std::uint8_t mark[2] = {line_mark::HEX, code_spelling};
                append_bytes(out_.skeleton, mark, 2);
                out_.append_integer(stream, static_cast<std::int64_t>(code));
                return;
            }
        }
        Decimal number;
        if (read_decimal(p, end, number)) {
            const std::uint32_t stream = stream_in(column, number.fraction, StreamKind::INTEGER);
            if (stream != NO_STREAM) {
                std::uint8_t &spelling = work_.spellings[stream];
                spelling = spelling_for(number, spelling);
                append_integer_mark(out_.skeleton, spelling);
                out_.append_integer(stream, number.value);
                return;
            }
        }
        DigitGroups &groups = groups_;
        if (read_groups(p, end, TABLE_JOINERS, groups)) {
            const std::uint32_t stream = stream_in(column, TABLE_GROUPS_SLOT, StreamKind::INTEGER);
            if (stream != NO_STREAM) {
                groups.append_mark(out_.skeleton);
                out_.append_integer(stream, groups.value);
                return;
            }
        }
        text(column, p, end);
    }

    static bool could_be_number(std::uint8_t c) noexcept {
        return is_decimal_digit(c) || c == '-' || static_cast<std::uint8_t>((c | 0x20) - 'a') < 6;
    }

    void text(std::size_t column, const std::uint8_t *p, const std::uint8_t *end) noexcept {
        const std::uint32_t stream = stream_in(column, TABLE_TEXT_SLOT, StreamKind::TEXT);
        append_bytes(out_.skeleton, &line_mark::TEXT, 1);
        append_text_value(out_, stream, p, static_cast<std::size_t>(end - p));
    }

    TableWork &work_;
    FieldStreams &out_;
    DigitGroups groups_;
};

}  // namespace

bool split_table(const std::uint8_t *text, std::size_t size, TableWork &work, FieldStreams &out) noexcept {
    work.reset();
    out.clear();
    const std::uint8_t *const end = text + size;
    TableShape shape;
    const bool table = detect_table(text, size, shape);
    const std::uint8_t separator = table ? shape.separator : 0;
    append_bytes(out.skeleton, &separator, 1);
    if (!table) {
        append_escaped(out.skeleton, text, end);
        return true;
    }
    TableSplitter split(work, out);
    const std::uint8_t *verbatim = text;  // start of the lines kept as they are
    for (const std::uint8_t *p = text; p < end;) {
        const std::uint8_t *line_end = find_byte(p, end, '\n');
        if (line_end == end) break;  // the cut line at the block's end
        const std::uint8_t *row_end = line_end > p && line_end[-1] == '\r' ? line_end - 1 : line_end;
        if (split_row(p, row_end, separator, shape.fields, work.field_ends)) {
            append_escaped(out.skeleton, verbatim, p);
            split.row(p);
            append_bytes(out.skeleton, row_end, static_cast<std::size_t>(line_end + 1 - row_end));
            verbatim = line_end + 1;
        }
        p = line_end + 1;
    }
    append_escaped(out.skeleton, verbatim, end);
    return true;
}

namespace {

constexpr std::uint8_t CANDIDATES[] = {',', '\t', ';', '|'};
constexpr std::size_t CANDIDATE_COUNT = sizeof CANDIDATES;
constexpr std::size_t SAMPLE_BYTES = 64 * 1024;
constexpr std::size_t SAMPLE_LINES = 256;

// The separators of each candidate on each sampled line, outside quotes
// (a quote's state does not carry to the next line: the block may start
// inside one).
struct LineCounts {
    std::uint16_t of[CANDIDATE_COUNT][SAMPLE_LINES];
    std::size_t lines = 0;
};

void count_lines(const std::uint8_t *p, const std::uint8_t *end, LineCounts &counts) noexcept {
    std::uint8_t index_of[256] = {};
    for (std::size_t c = 0; c < CANDIDATE_COUNT; ++c)
        index_of[CANDIDATES[c]] = static_cast<std::uint8_t>(c + 1);
    index_of[static_cast<unsigned char>('"')] = 0xFE;
    index_of[static_cast<unsigned char>('\n')] = 0xFF;
    std::uint16_t line[CANDIDATE_COUNT] = {};
    bool quoted = false;
    for (; p < end && counts.lines < SAMPLE_LINES; ++p) {
        const std::uint8_t index = index_of[*p];
        if (index == 0) continue;
        if (index == 0xFE) {
            quoted = !quoted;
        } else if (index == 0xFF) {
            for (std::size_t c = 0; c < CANDIDATE_COUNT; ++c) {
                counts.of[c][counts.lines] = line[c];
                line[c] = 0;
            }
            ++counts.lines;
            quoted = false;
        } else if (!quoted && line[index - 1] < 0xFFFF) {
            ++line[index - 1];
        }
    }
}

// The most frequent non-zero count in values[0 .. n), and how many lines have it.
std::size_t mode_of(std::uint16_t *values, std::size_t n, std::uint16_t &mode) noexcept {
    std::sort(values, values + n);
    std::size_t best = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && values[j] == values[i]) ++j;
        if (values[i] != 0 && j - i > best) {
            best = j - i;
            mode = values[i];
        }
        i = j;
    }
    return best;
}

// How many sampled lines agree on the best separator.
std::size_t best_shape(const std::uint8_t *text, std::size_t size, TableShape &shape,
                       std::size_t &lines) noexcept {
    LineCounts counts;
    count_lines(text, text + std::min(size, SAMPLE_BYTES), counts);
    lines = counts.lines;
    std::size_t best = 0;
    for (std::size_t c = 0; c < CANDIDATE_COUNT; ++c) {
        std::uint16_t mode = 0;
        const std::size_t agree = mode_of(counts.of[c], counts.lines, mode);
        if (agree > best) {
            best = agree;
            shape.separator = CANDIDATES[c];
            shape.fields = std::size_t{mode} + 1;
        }
    }
    return best;
}

}  // namespace

bool detect_table(const std::uint8_t *text, std::size_t size, TableShape &shape) noexcept {
    std::size_t lines = 0;
    const std::size_t agree = best_shape(text, size, shape, lines);
    // Half the lines at least: a block of comments, or of a few ragged
    // rows, then a table still splits.
    return agree >= 2 && 2 * agree >= lines && shape.fields <= MAX_TABLE_COLUMNS;
}

bool looks_like_table(const std::uint8_t *text, std::size_t size) noexcept {
    TableShape shape;
    std::size_t lines = 0;
    const std::size_t agree = best_shape(text, std::min<std::size_t>(size, 16 * 1024), shape, lines);
    return agree >= 8 && 5 * agree >= 4 * lines && shape.fields <= MAX_TABLE_COLUMNS;
}

}  // namespace vorn::file::fields
