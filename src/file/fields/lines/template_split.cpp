#include "file/fields/lines/template_fields.hpp"
#include "file/fields/streams/varint.hpp"

namespace vorn::file::fields {
namespace {

constexpr std::uint32_t NONE = ~std::uint32_t{0};
// The groups' hash table: twice the most groups, a power of two.
constexpr std::size_t GROUP_SLOTS = 2 * TEMPLATE_MAX_GROUPS;
static_assert((GROUP_SLOTS & (GROUP_SLOTS - 1)) == 0);

struct Tokens {
    const std::uint8_t *begin[TEMPLATE_MAX_TOKENS];
    const std::uint8_t *end[TEMPLATE_MAX_TOKENS];
    std::size_t count = 0;

    std::uint32_t len(std::size_t i) const noexcept { return static_cast<std::uint32_t>(end[i] - begin[i]); }
};

// Cuts [line, line_end) at every space; false past TEMPLATE_MAX_TOKENS.
bool cut_tokens(const std::uint8_t *line, const std::uint8_t *line_end, Tokens &t) noexcept {
    t.count = 0;
    const std::uint8_t *p = line;
    for (;;) {
        if (t.count == TEMPLATE_MAX_TOKENS) return false;
        const auto *space =
            static_cast<const std::uint8_t *>(std::memchr(p, ' ', static_cast<std::size_t>(line_end - p)));
        const std::uint8_t *token_end = space != nullptr ? space : line_end;
        t.begin[t.count] = p;
        t.end[t.count++] = token_end;
        if (space == nullptr) return true;
        p = space + 1;
    }
}

bool has_digit(const std::uint8_t *p, const std::uint8_t *end) noexcept {
    for (; p < end; ++p) {
        if (is_decimal_digit(*p)) return true;
    }
    return false;
}

// The token count and the first tokens, those with a digit all alike (a
// number, a date or an address there does not make a template of its own).
std::uint64_t group_key(const Tokens &t) noexcept {
    constexpr std::uint64_t PRIME = 0x100000001B3ull;
    std::uint64_t hash = (0xCBF29CE484222325ull ^ t.count) * PRIME;
    for (std::size_t i = 0; i < std::min(t.count, TEMPLATE_KEY_TOKENS); ++i) {
        if (has_digit(t.begin[i], t.end[i])) {
            hash = (hash ^ 0x100) * PRIME;
        } else {
            for (const std::uint8_t *p = t.begin[i]; p < t.end[i]; ++p) hash = (hash ^ *p) * PRIME;
        }
        hash = (hash ^ 0x101) * PRIME;
    }
    return hash;
}

// Whether [a, a_end) and [b, b_end) are the same but for their runs of
// digits (each of any length).
bool same_shape(const std::uint8_t *a, const std::uint8_t *a_end, const std::uint8_t *b,
                const std::uint8_t *b_end) noexcept {
    while (a < a_end && b < b_end) {
        const bool digit = is_decimal_digit(*a);
        if (digit != is_decimal_digit(*b)) return false;
        if (digit) {
            while (a < a_end && is_decimal_digit(*a)) ++a;
            while (b < b_end && is_decimal_digit(*b)) ++b;
        } else {
            if (*a++ != *b++) return false;
        }
    }
    return a == a_end && b == b_end;
}

// Calls 'each(run, run_end, k)' for the k-th run of digits of [p, end).
template <class Each>
void for_each_run(const std::uint8_t *p, const std::uint8_t *end, Each each) noexcept {
    std::size_t k = 0;
    while (p < end) {
        if (!is_decimal_digit(*p)) {
            ++p;
            continue;
        }
        const std::uint8_t *run = p;
        while (p < end && is_decimal_digit(*p)) ++p;
        each(run, p, k++);
    }
}

// Notes what a hole must keep: its runs' widths and leading zeros.
void note_run(TemplateHole &hole, const std::uint8_t *run, const std::uint8_t *run_end) noexcept {
    const auto width = static_cast<std::size_t>(run_end - run);
    if (width != hole.width) hole.same_width = false;
    if (width > 1 && *run == '0') hole.leading_zero = true;
    if (width > TEMPLATE_MAX_DIGITS) hole.too_long = true;
}

// Where a token matches an affix of the first token 'first' shape for
// shape: literal bytes equal, a run of digits against a run of digits
// (each maximal in its token).
struct AffixMatch {
    std::size_t first_len = 0;  // of the affix, as far as it matched
    std::size_t token_len = 0;  // of the token, matched
};

// Matches the place's prefix against the start of t[0, t_len), calling
// each(run, run_end, k) for the token's k-th run matched.
template <class Each>
AffixMatch match_prefix(const TemplatePlace &place, const std::uint8_t *t, std::size_t t_len,
                        Each each) noexcept {
    const std::uint8_t *const first = place.token;
    const std::size_t limit = place.prefix;
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t k = 0;
    while (i < limit && j < t_len) {
        if (is_decimal_digit(first[i])) {
            if (!is_decimal_digit(t[j])) break;
            while (i < limit && is_decimal_digit(first[i])) ++i;
            const std::size_t run = j;
            while (j < t_len && is_decimal_digit(t[j])) ++j;
            each(t + run, t + j, k++);
        } else {
            if (first[i] != t[j]) break;
            ++i;
            ++j;
        }
    }
    return {i, j};
}

// Matches the place's suffix against the end of t[floor, t_len), from the
// end; the m-th run from the end goes to each(run, run_end, m). A run of
// the token that reaches back past 'floor' ends the match, so that each run
// matched is one of the token's own.
template <class Each>
AffixMatch match_suffix(const TemplatePlace &place, const std::uint8_t *t, std::size_t t_len,
                        std::size_t floor, Each each) noexcept {
    const std::uint8_t *const first = place.token;
    const std::size_t first_len = place.len;
    const std::size_t limit = place.suffix;
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t m = 0;
    while (i < limit && j < t_len - floor) {
        const std::uint8_t f = first[first_len - 1 - i];
        const std::uint8_t c = t[t_len - 1 - j];
        if (is_decimal_digit(f)) {
            if (!is_decimal_digit(c)) break;
            std::size_t run = t_len - j;  // the run's end
            std::size_t start = run;
            while (start > 0 && is_decimal_digit(t[start - 1])) --start;
            if (start < floor) break;
            while (i < limit && is_decimal_digit(first[first_len - 1 - i])) ++i;
            j = t_len - start;
            each(t + start, t + run, m++);
        } else {
            if (f != c) break;
            ++i;
            ++j;
        }
    }
    return {i, j};
}

class TemplateMiner {
public:
    TemplateMiner(TemplateWork &work) noexcept : w_(work) {}

    // The group of a line's tokens, NONE when the groups are all taken.
    std::uint32_t group_of(const Tokens &t) noexcept {
        const std::uint64_t key = group_key(t);
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (GROUP_SLOTS - 1);
        for (;; i = (i + 1) & (GROUP_SLOTS - 1)) {
            const std::uint32_t g = w_.slots[i];
            if (g == NONE) break;
            // Keys that collide only merge groups, which the places allow.
            if (w_.groups[g].key == key && w_.groups[g].tokens == t.count) {
                note_line(w_.groups[g], t);
                return g;
            }
        }
        if (w_.groups.size() == TEMPLATE_MAX_GROUPS) return NONE;
        const auto g = static_cast<std::uint32_t>(w_.groups.size());
        w_.slots[i] = g;
        w_.groups.push_back(
            {key, static_cast<std::uint32_t>(t.count), static_cast<std::uint32_t>(w_.places.size()), 1, 0});
        for (std::size_t k = 0; k < t.count; ++k) add_place(t.begin[k], t.end[k]);
        return g;
    }

private:
    void add_place(const std::uint8_t *token, const std::uint8_t *token_end) noexcept {
        TemplatePlace place;
        place.token = token;
        place.len = static_cast<std::uint32_t>(token_end - token);
        place.first_hole = static_cast<std::uint32_t>(w_.holes.size());
        for_each_run(token, token_end,
                     [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t) {
                         TemplateHole hole;
                         hole.width = static_cast<std::uint8_t>(
                             std::min<std::size_t>(static_cast<std::size_t>(run_end - run), 0xFF));
                         note_run(hole, run, run_end);
                         w_.holes.push_back(hole);
                     });
        place.holes = static_cast<std::uint32_t>(w_.holes.size() - place.first_hole);
        if (place.holes > TEMPLATE_MAX_HOLES) {
            w_.holes.resize(place.first_hole);
            place.holes = 0;
            place.affixable = false;
        }
        w_.places.push_back(place);
    }

    void note_line(TemplateGroup &group, const Tokens &t) noexcept {
        ++group.lines;
        TemplatePlace *places = w_.places.data() + group.first_place;
        for (std::size_t k = 0; k < t.count; ++k) {
            TemplatePlace &place = places[k];
            if (place.state == template_token::FREE) {
                note_affixes(place, t.begin[k], t.len(k));
                continue;
            }
            if (t.len(k) == place.len && std::memcmp(t.begin[k], place.token, place.len) == 0) continue;
            if (place.holes == 0 || !same_shape(place.token, place.token + place.len, t.begin[k], t.end[k])) {
                place.state = template_token::FREE;
                note_affixes(place, t.begin[k], t.len(k));
                continue;
            }
            place.state = template_token::SHAPED;
            TemplateHole *holes = w_.holes.data() + place.first_hole;
            for_each_run(t.begin[k], t.end[k],
                         [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t i) {
                             note_run(holes[i], run, run_end);
                         });
        }
    }

    // Narrows a free place's affixes to what the token shares (the tokens
    // before were of the first one's shape: any affix of it fits them).
    void note_affixes(TemplatePlace &place, const std::uint8_t *t, std::size_t t_len) noexcept {
        if (!place.affixable) return;
        TemplateHole *holes = w_.holes.data() + place.first_hole;
        const std::size_t runs = place.holes;
        if (!place.affixed) place.prefix = place.len;
        const AffixMatch front = match_prefix(
            place, t, t_len, [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t k) {
                note_run(holes[k], run, run_end);
            });
        place.prefix = static_cast<std::uint32_t>(front.first_len);
        if (!place.affixed) place.suffix = place.len - place.prefix;
        place.affixed = true;
        const AffixMatch back =
            match_suffix(place, t, t_len, front.token_len,
                         [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t m) {
                             note_run(holes[runs - 1 - m], run, run_end);
                         });
        place.suffix = static_cast<std::uint32_t>(back.first_len);
    }

    TemplateWork &w_;
};

void append_varint(Bytes &out, std::uint64_t value) noexcept {
    std::uint8_t bytes[MAX_VARINT_LEN];
    append_bytes(out, bytes, put_varint(bytes, value));
}

// Ends the BYTES step being gathered, if any.
void flush_literal(Bytes &literal, Bytes &table) noexcept {
    if (literal.size() == 0) return;
    append_bytes(table, &template_step::BYTES, 1);
    append_varint(table, literal.size());
    append_bytes(table, literal.data(), literal.size());
    literal.set_size(0);
}

// Gives values their streams: by the template's last bytes before them
// (its text, a hole or a free token seen as a byte of its own), as the
// value parser 3 takes a context from, so that values that follow the same
// words share a stream across templates.
class StreamChooser {
public:
    StreamChooser(TemplateWork &work, FieldStreams &out) noexcept : w_(work), out_(out) {}

    void start() noexcept { recent_len_ = 0; }
    void saw(const std::uint8_t *bytes, std::size_t len) noexcept {
        for (std::size_t i = 0; i < len; ++i) saw_byte(bytes[i]);
    }
    // The stream of a value of 'kind' here, the 'hole'-th of its token,
    // NONE when none is left.
    std::uint32_t stream(StreamKind kind, std::size_t hole) noexcept {
        std::uint32_t hash = (0x811C9DC5u ^ static_cast<std::uint32_t>(hole)) * 0x01000193u;
        for (std::size_t i = 0; i < recent_len_; ++i) hash = (hash ^ recent_[i]) * 0x01000193u;
        const std::uint32_t parameter = kind == StreamKind::TEXT ? LINE_TEXT_STREAM : line_integer_stream(0);
        std::uint32_t found = w_.streams.find(hash, parameter);
        if (found == StreamMap::NEW) {
            if (w_.streams.size() == MAX_STREAMS) return NONE;
            found = w_.streams.add(hash, parameter) + 2;
            out_.add(kind);
            return found;
        }
        return found + 2;
    }
    void saw_value(StreamKind kind) noexcept { saw_byte(kind == StreamKind::TEXT ? 0x01 : 0x02); }

private:
    void saw_byte(std::uint8_t c) noexcept {
        if (recent_len_ == TEMPLATE_CONTEXT_BYTES) {
            std::memmove(recent_, recent_ + 1, TEMPLATE_CONTEXT_BYTES - 1);
            --recent_len_;
        }
        recent_[recent_len_++] = c;
    }

    TemplateWork &w_;
    FieldStreams &out_;
    std::uint8_t recent_[TEMPLATE_CONTEXT_BYTES] = {};
    std::size_t recent_len_ = 0;
};

// Letters, digits, '_' and the bytes of UTF-8 sequences.
bool is_word(std::uint8_t c) noexcept {
    return is_decimal_digit(c) || c == '_' || c >= 0x80 || static_cast<std::uint8_t>((c | 0x20) - 'a') < 26;
}

bool hole_fits(const TemplateHole &hole) noexcept {
    return !hole.too_long && (hole.same_width || !hole.leading_zero);
}

std::size_t runs_in(const std::uint8_t *p, const std::uint8_t *end) noexcept {
    std::size_t n = 0;
    for_each_run(p, end, [&](const std::uint8_t *, const std::uint8_t *, std::size_t) { ++n; });
    return n;
}

// Cuts a free place's affixes before their first hole that cannot write
// its runs back (from the token's ends inwards).
void settle_affixes(TemplatePlace &place, const TemplateHole *holes) noexcept {
    const std::uint8_t *const token = place.token;
    bool cut = false;
    for_each_run(token, token + place.prefix,
                 [&](const std::uint8_t *run, const std::uint8_t *, std::size_t k) {
                     if (!cut && !hole_fits(holes[k])) {
                         place.prefix = static_cast<std::uint32_t>(run - token);
                         cut = true;
                     }
                 });
    const std::uint8_t *const end = token + place.len;
    const std::uint8_t *const suffix = end - place.suffix;
    const std::size_t first = place.holes - runs_in(suffix, end);
    for_each_run(suffix, end, [&](const std::uint8_t *, const std::uint8_t *run_end, std::size_t m) {
        if (!hole_fits(holes[first + m])) place.suffix = static_cast<std::uint32_t>(end - run_end);
    });
    // Affixes end at punctuation: a word cut in two ("lib" tirpc "3:amd64")
    // costs more in pieces than whole.
    while (place.prefix != 0 && is_word(token[place.prefix - 1])) --place.prefix;
    while (place.suffix != 0 && is_word(end[-static_cast<std::ptrdiff_t>(place.suffix)])) --place.suffix;
}

// Settles each place of a kept group, gives its values streams, and
// appends its steps to work.table; false when the streams run out.
bool write_template(const TemplateGroup &group, TemplateWork &w, StreamChooser &chooser) noexcept {
    static constexpr std::uint8_t SPACE = ' ';
    chooser.start();
    auto value_step = [&](std::uint8_t kind, std::uint32_t &stream, std::uint8_t width, std::size_t hole) {
        flush_literal(w.literal, w.table);
        const StreamKind stream_kind = kind == template_step::TEXT ? StreamKind::TEXT : StreamKind::INTEGER;
        stream = chooser.stream(stream_kind, hole);
        chooser.saw_value(stream_kind);
        if (stream == NONE) return false;
        append_bytes(w.table, &kind, 1);
        if (kind == template_step::HOLE) append_bytes(w.table, &width, 1);
        append_varint(w.table, stream);
        return true;
    };
    // The bytes [from, to) of a token of the first line, its runs of digits
    // holes from the 'run'-th on.
    auto stretch = [&](const TemplatePlace &place, const std::uint8_t *from, const std::uint8_t *to,
                       std::size_t run) {
        TemplateHole *holes = w.holes.data() + place.first_hole;
        const std::uint8_t *p = from;
        bool fits = true;
        for_each_run(from, to, [&](const std::uint8_t *r, const std::uint8_t *r_end, std::size_t i) {
            append_bytes(w.literal, p, static_cast<std::size_t>(r - p));
            chooser.saw(p, static_cast<std::size_t>(r - p));
            TemplateHole &hole = holes[run + i];
            const std::uint8_t width = hole.same_width ? hole.width : std::uint8_t{0};
            fits = fits && value_step(template_step::HOLE, hole.stream, width, run + i);
            p = r_end;
        });
        append_bytes(w.literal, p, static_cast<std::size_t>(to - p));
        chooser.saw(p, static_cast<std::size_t>(to - p));
        return fits;
    };
    for (std::size_t k = 0; k < group.tokens; ++k) {
        TemplatePlace &place = w.places[group.first_place + k];
        if (k != 0) {
            append_bytes(w.literal, &SPACE, 1);
            chooser.saw(&SPACE, 1);
        }
        const TemplateHole *holes = w.holes.data() + place.first_hole;
        if (place.state == template_token::SHAPED) {
            for (std::size_t i = 0; i < place.holes; ++i) {
                if (!hole_fits(holes[i])) place.state = template_token::FREE;
            }
        }
        const std::uint8_t *const token = place.token;
        if (place.state == template_token::CONSTANT) {
            append_bytes(w.literal, token, place.len);
            chooser.saw(token, place.len);
        } else if (place.state == template_token::SHAPED) {
            if (!stretch(place, token, token + place.len, 0)) return false;
        } else {
            settle_affixes(place, holes);
            const std::uint8_t *const suffix = token + place.len - place.suffix;
            if (!stretch(place, token, token + place.prefix, 0) ||
                !value_step(template_step::TEXT, place.stream, 0, 0) ||
                !stretch(place, suffix, token + place.len,
                         place.holes - runs_in(suffix, token + place.len))) {
                return false;
            }
        }
    }
    flush_literal(w.literal, w.table);
    append_bytes(w.table, &template_step::END, 1);
    return true;
}

// Writes a line's values into the streams of its template.
void split_line(const Tokens &t, const TemplateGroup &group, const TemplateWork &w,
                FieldStreams &out) noexcept {
    for (std::size_t k = 0; k < t.count; ++k) {
        const TemplatePlace &place = w.places[group.first_place + k];
        const TemplateHole *holes = w.holes.data() + place.first_hole;
        if (place.state == template_token::FREE) {
            const auto value = [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t i) {
                std::int64_t v = 0;
                for (; run < run_end; ++run) v = v * 10 + (*run - '0');
                out.append_integer(holes[i].stream, v);
            };
            const AffixMatch front = match_prefix(place, t.begin[k], t.len(k), value);
            // The suffix's runs are found from the end and written in order.
            const std::uint8_t *runs[TEMPLATE_MAX_HOLES][2];
            std::size_t found = 0;
            const AffixMatch back =
                match_suffix(place, t.begin[k], t.len(k), front.token_len,
                             [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t) {
                                 runs[found][0] = run;
                                 runs[found++][1] = run_end;
                             });
            append_text_value(out, place.stream, t.begin[k] + front.token_len,
                              t.len(k) - front.token_len - back.token_len);
            for (std::size_t m = found; m-- > 0;) value(runs[m][0], runs[m][1], place.holes - 1 - m);
        } else if (place.state == template_token::SHAPED) {
            for_each_run(t.begin[k], t.end[k],
                         [&](const std::uint8_t *run, const std::uint8_t *run_end, std::size_t i) {
                             std::int64_t value = 0;
                             for (; run < run_end; ++run) value = value * 10 + (*run - '0');
                             out.append_integer(holes[i].stream, value);
                         });
        }
    }
}

}  // namespace

bool split_templates(const std::uint8_t *text, std::size_t size, TemplateWork &work,
                     FieldStreams &out) noexcept {
    out.clear();
    work.groups.clear();
    work.places.clear();
    work.holes.clear();
    work.line_groups.clear();
    work.slots.assign(GROUP_SLOTS, NONE);
    work.literal.set_size(0);
    work.table.set_size(0);
    const std::uint8_t *const end = text + size;

    // Mining: each line's group, and what its places hold.
    TemplateMiner miner(work);
    Tokens tokens;
    for (const std::uint8_t *p = text; p < end;) {
        const auto *line_feed =
            static_cast<const std::uint8_t *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const std::uint8_t *line_end = line_feed != nullptr ? line_feed : end;
        work.line_groups.push_back(cut_tokens(p, line_end, tokens) ? miner.group_of(tokens) : NONE);
        p = line_end + (line_feed != nullptr);
    }

    // The table: the groups that enough lines take, as long as streams last.
    if (!work.streams.clear()) return false;
    out.add(StreamKind::INTEGER);  // each line's template
    out.add(StreamKind::TEXT);     // the verbatim lines
    StreamChooser chooser(work, out);
    std::size_t kept = 0;
    for (TemplateGroup &group : work.groups) {
        if (group.lines < TEMPLATE_MIN_LINES) continue;
        const std::size_t table_len = work.table.size();
        if (write_template(group, work, chooser)) {
            group.id = static_cast<std::uint32_t>(++kept);
        } else {
            work.table.set_size(table_len);  // its lines go verbatim, its streams stay empty
            work.literal.set_size(0);
        }
    }
    const std::uint8_t final_line_feed = size != 0 && end[-1] == '\n' ? 1 : 0;
    append_bytes(out.skeleton, &final_line_feed, 1);
    append_varint(out.skeleton, kept);
    append_bytes(out.skeleton, work.table.data(), work.table.size());

    // Each line as its template's values.
    std::size_t line = 0;
    for (const std::uint8_t *p = text; p < end; ++line) {
        const auto *line_feed =
            static_cast<const std::uint8_t *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const std::uint8_t *line_end = line_feed != nullptr ? line_feed : end;
        const std::uint32_t g = work.line_groups[line];
        const std::uint32_t id = g == NONE ? 0 : work.groups[g].id;
        out.append_integer(0, id);
        if (id == 0) {
            append_text_value(out, 1, p, static_cast<std::size_t>(line_end - p));
        } else {
            cut_tokens(p, line_end, tokens);
            split_line(tokens, work.groups[g], work, out);
        }
        p = line_end + (line_feed != nullptr);
    }
    return true;
}

}  // namespace vorn::file::fields
