#include "file/fields/json/json_fields.hpp"
#include "file/fields/streams/number_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::file::fields {
namespace {

// Records of one shape keep the same bytes between their values, and the
// walk through them stands at the same levels at each record's start (once
// the places in the array that holds them have stopped counting, at 3). A
// record here ends after a value of the anchor stream. Where a record ends
// at the levels it began at, the walk goes through the next record exactly
// as through this one as long as the kept bytes are the same (values and
// their spellings aside): the same keys, the same places, the same levels
// at its end. Such records are put back from the steps of the one before,
// without feeding the walk their bytes; only a value of another spelling
// or kind looks its stream up.
constexpr std::size_t MAX_RECORD_STEPS = 256;
// Records unlike the one before them, in a row, after which another
// stream is tried as the anchor (a record's first value may come in
// several shapes, a later one in one).
constexpr unsigned MAX_MISSES = 8;
constexpr std::uint32_t NO_ANCHOR = ~std::uint32_t{0};

constexpr bool is_text_value(std::uint8_t mark) noexcept {
    return mark == json_mark::STRING || mark == json_mark::NUMBER_TEXT;
}
constexpr bool is_quoted(std::uint8_t mark) noexcept {
    return mark == json_mark::STRING || mark == json_mark::QUOTED_NUMBER;
}
constexpr bool is_value_mark(std::uint8_t mark) noexcept {
    return mark >= json_mark::STRING && mark <= json_mark::INTEGER;
}
// Skeleton bytes of a mark: the marks of integers of a spelling carry it.
constexpr std::size_t mark_len(std::uint8_t mark) noexcept {
    return mark == json_mark::NUMBER || mark == json_mark::QUOTED_NUMBER ? 2 : 1;
}

// The line feed that ends a text value of at most 'left' bytes, or null.
const std::uint8_t *value_end(const std::uint8_t *value, std::size_t left) noexcept {
#if defined(__SSE2__)
    if (left >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(value));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
        if (mask != 0) return value + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    return static_cast<const std::uint8_t *>(std::memchr(value, '\n', left));
}

// Whether a[0 .. size) and b[0 .. size) agree, 'readable' bytes readable
// at both.
bool same_run(const std::uint8_t *a, const std::uint8_t *b, std::size_t size, std::size_t readable) noexcept {
#if defined(__SSE2__)
    if (size <= 16 && readable >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        return ((equal | 0xFFFFu << size) & 0xFFFFu) == 0xFFFFu;
    }
#endif
    return std::memcmp(a, b, size) == 0;
}

// The text being put back, and each stream's next value. Every call checks
// its bounds and returns false where the contents cannot make the text.
class Writer {
public:
    Writer(std::span<const StreamView> streams, std::size_t *cursors, std::uint8_t *text,
           std::size_t text_len) noexcept
        : streams_(streams.data()), cursors_(cursors), o_(text), end_(text + text_len) {}

    std::uint8_t *at() const noexcept { return o_; }
    bool full() const noexcept { return o_ == end_; }

    // The skeleton's bytes [from, from + size), 'readable' of them readable.
    bool keep(const std::uint8_t *from, std::size_t size, std::size_t readable) noexcept {
        if (size > room()) return false;
        // Runs between values are short: sixteen bytes at once where both
        // buffers have them (what lies past the run is written again).
        if (size <= 16 && room() >= 16 && readable >= 16) {
            std::memcpy(o_, from, 16);
        } else {
            copy_bytes(o_, from, size);
        }
        o_ += size;
        return true;
    }
    bool byte(std::uint8_t c) noexcept {
        if (o_ == end_) return false;
        *o_++ = c;
        return true;
    }
    bool value(std::uint32_t stream, std::uint8_t mark, std::uint8_t spelling) noexcept {
        return is_text_value(mark) ? text_value(streams_[stream], cursors_[stream], is_quoted(mark))
                                   : number(streams_[stream], cursors_[stream], is_quoted(mark), spelling);
    }

private:
    std::size_t room() const noexcept { return static_cast<std::size_t>(end_ - o_); }

    bool text_value(const StreamView &stream, std::size_t &cursor, bool quoted) noexcept {
        if (cursor >= stream.len) return false;
        const std::uint8_t *value = stream.data + cursor;
        const std::size_t left = stream.len - cursor;
        const std::uint8_t *stop = value_end(value, left);
        if (stop == nullptr) return false;
        const auto size = static_cast<std::size_t>(stop - value);
        if (size + (quoted ? 2 : 0) > room()) return false;
        if (quoted) *o_++ = '"';
        // Short values sixteen bytes at once, as the runs.
        if (size <= 16 && room() >= 16 && left >= 16) {
            std::memcpy(o_, value, 16);
        } else {
            copy_bytes(o_, value, size);
        }
        o_ += size;
        if (quoted) *o_++ = '"';
        cursor += size + 1;
        return true;
    }

    bool number(const StreamView &stream, std::size_t &cursor, bool quoted, std::uint8_t spelling) noexcept {
        if (cursor >= stream.count) return false;
        const std::int64_t value = integer_at(stream, cursor++);
        if (room() >= NUMBER_ROOM + 2) {  // written in place
            if (quoted) *o_++ = '"';
            o_ += write_number_in_room(value, spelling, o_);
            if (quoted) *o_++ = '"';
            return true;
        }
        std::uint8_t text[MAX_NUMBER_TEXT];
        const std::size_t size = write_number(value, spelling, text);
        if (size + (quoted ? 2 : 0) > room()) return false;
        if (quoted) *o_++ = '"';
        copy_bytes(o_, text, size);
        o_ += size;
        if (quoted) *o_++ = '"';
        return true;
    }

    const StreamView *streams_;
    std::size_t *cursors_;
    std::uint8_t *o_;
    std::uint8_t *const end_;
};

// The walk through a skeleton, putting the text back as it goes.
class Join {
public:
    Join(const std::uint8_t *skeleton, std::size_t skeleton_len, std::span<const StreamView> views,
         Writer &out, JsonWork &work) noexcept
        : streams_(views.data()),
          stream_count_(views.size()),
          s_(skeleton),
          s_end_(skeleton + skeleton_len),
          out_(out),
          work_(work),
          context_(work.context) {}

    VornfileStatus run() noexcept;

private:
    // The stream of a value of 'mark' (and 'spelling') at 'key' and
    // 'place': false where the directory has none for it.
    bool stream_of(const JoinStep &step, std::uint32_t &index) noexcept;
    // Puts back records like work_.steps, the one at record_, for as long
    // as they come; false where the contents cannot make the text.
    // 'inside' tells whether it stopped inside a record (the walk then fed
    // its steps put back, and they begin the record walked on).
    bool repeat(std::size_t &records, bool &inside) noexcept;
    void begin_record() noexcept {
        work_.steps.clear();
        record_ = s_;
        repeatable_ = context_.settled();
        if (repeatable_) context_.save(work_.record_levels);
    }

    const StreamView *const streams_;
    const std::size_t stream_count_;
    const std::uint8_t *s_;
    const std::uint8_t *const s_end_;
    Writer &out_;
    JsonWork &work_;
    JsonContext &context_;
    // The record being walked began at record_ (null: none is); its steps
    // are in work_.steps, the levels it began at in work_.record_levels.
    const std::uint8_t *record_ = nullptr;
    bool repeatable_ = false;  // whether its steps say all the walk did
    std::uint32_t anchor_ = NO_ANCHOR;
    unsigned misses_ = 0;
};

bool Join::stream_of(const JoinStep &step, std::uint32_t &index) noexcept {
    const bool text_value = is_text_value(step.mark);
    const std::uint32_t kind = text_value ? TEXT_STREAM : integer_stream(is_quoted(step.mark), step.spelling);
    const std::uint32_t context = stream_context(step.key, step.place, !text_value);
    index = work_.streams.find(context, kind);
    if (index != StreamMap::NEW) return true;
    // Streams are stored in the order of their first value.
    const std::size_t next = work_.streams.size();
    if (next >= stream_count_ || streams_[next].kind != (text_value ? StreamKind::TEXT : StreamKind::INTEGER))
        return false;
    index = work_.streams.add(context, kind);
    return true;
}

bool Join::repeat(std::size_t &records, bool &inside) noexcept {
    const std::uint8_t *like = record_;  // the record the steps describe
    for (;;) {
        const std::uint8_t *start = s_;
        // Most records repeat the one before byte for byte, spellings too.
        const auto period = static_cast<std::size_t>(start - like);
        if (period <= static_cast<std::size_t>(s_end_ - s_) && std::memcmp(s_, like, period) == 0) {
            for (const JoinStep &step : work_.steps) {
                if (!out_.keep(s_, step.kept, static_cast<std::size_t>(s_end_ - s_))) return false;
                s_ += step.kept + mark_len(step.mark);
                if (!out_.value(step.stream, step.mark, step.spelling)) return false;
            }
            ++records;
            like = start;
            continue;
        }
        const std::uint8_t *t = like;
        std::size_t k = 0;
        for (; k < work_.steps.size(); ++k) {
            JoinStep &step = work_.steps[k];
            const auto left = static_cast<std::size_t>(s_end_ - s_);
            if (left <= step.kept || !same_run(s_, t, step.kept, left)) break;
            const std::uint8_t mark = s_[step.kept];
            if (!is_value_mark(mark)) break;
            const std::size_t len = mark_len(mark);
            if (len > left - step.kept) break;
            const std::uint8_t spelling = len == 2 ? s_[step.kept + 1] : 0;
            t += step.kept + mark_len(step.mark);
            if (mark != step.mark || spelling != step.spelling) {
                // The same place, another kind or spelling: another stream.
                if (!spelling_valid(spelling)) return false;
                step.mark = mark;
                step.spelling = spelling;
                if (!stream_of(step, step.stream)) return false;
            }
            if (!out_.keep(s_, step.kept, left)) return false;
            s_ += step.kept + len;
            if (!out_.value(step.stream, mark, spelling)) return false;
        }
        if (k == work_.steps.size()) {
            ++records;
            like = start;
            continue;
        }
        // A record of another shape: the walk goes through what was put
        // back of it, to stand where it would have, and walks the rest of
        // it. Its steps so far are those it took (spellings included), so
        // that it becomes the record the next is compared with.
        inside = k != 0;
        const std::uint8_t *p = start;
        for (std::size_t j = 0; j < k; ++j) {
            context_.feed(p, work_.steps[j].kept);
            context_.value();
            p += work_.steps[j].kept + mark_len(work_.steps[j].mark);
        }
        work_.steps.resize(k);
        record_ = start;
        return true;
    }
}

VornfileStatus Join::run() noexcept {
    while (s_ < s_end_) {
        // The text kept verbatim, up to the next mark.
        const std::uint8_t *run = s_;
        s_ = find_in_range(s_, s_end_, json_mark::ESCAPE, json_mark::MARK_COUNT);
        const auto kept = static_cast<std::size_t>(s_ - run);
        VORNFILE_CHECK(out_.keep(run, kept, static_cast<std::size_t>(s_end_ - run)));
        context_.feed(out_.at() - kept, kept);
        if (s_ == s_end_) break;

        const std::uint8_t mark = *s_++;
        if (mark == json_mark::RESUME) {
            context_.resume();
            repeatable_ = false;
            continue;
        }
        if (mark == json_mark::ESCAPE) {
            VORNFILE_CHECK(s_ < s_end_ && out_.byte(*s_++));
            context_.feed(out_.at() - 1, 1);
            repeatable_ = false;
            continue;
        }
        std::uint8_t spelling = 0;
        if (mark_len(mark) == 2) {
            VORNFILE_CHECK(s_ < s_end_ && spelling_valid(*s_));
            spelling = *s_++;
        }
        JoinStep step{static_cast<std::uint32_t>(kept),
                      0,
                      context_.key(),
                      static_cast<std::uint8_t>(context_.place()),
                      mark,
                      spelling};
        VORNFILE_CHECK(stream_of(step, step.stream));
        context_.value();
        VORNFILE_CHECK(out_.value(step.stream, mark, spelling));
        if (record_ != nullptr) work_.steps.push_back(step);

        if (step.stream != anchor_) {
            if (anchor_ != NO_ANCHOR && (record_ == nullptr || work_.steps.size() < MAX_RECORD_STEPS))
                continue;
            // The first value, or a record longer than a record may be: anchored anew.
            anchor_ = step.stream;
        } else if (work_.repeat_records && record_ != nullptr && repeatable_ && context_.settled() &&
                   context_.stands_at(work_.record_levels)) {
            // A record ended where it began: the ones after it like it.
            std::size_t records = 0;
            bool inside = false;
            VORNFILE_CHECK(repeat(records, inside));
            // (A record put back in part was worth the anchor too.)
            if (records != 0 || inside) misses_ = 0;
            if (records == 0 && !inside && ++misses_ == MAX_MISSES) {
                misses_ = 0;
                anchor_ = NO_ANCHOR;
            }
            if (inside && anchor_ != NO_ANCHOR) continue;  // walked on from inside a record
        } else if (record_ != nullptr && ++misses_ == MAX_MISSES) {
            misses_ = 0;
            anchor_ = NO_ANCHOR;
        }
        begin_record();
    }
    VORNFILE_CHECK(out_.full());
    return VORNFILE_OK;
}

}  // namespace

VornfileStatus join_json(const std::uint8_t *skeleton, std::size_t skeleton_len,
                         std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                         JsonWork &work) noexcept {
    if (!work.reset()) return VORNFILE_ERROR_OUT_OF_MEMORY;
    work.cursors.assign(views.size(), 0);
    work.steps.clear();
    Writer out(views, work.cursors.data(), text, text_len);
    const VornfileStatus status = Join(skeleton, skeleton_len, views, out, work).run();
    if (status != VORNFILE_OK) return status;
    VORNFILE_CHECK(work.streams.size() == views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        VORNFILE_CHECK(work.cursors[i] ==
                       (views[i].kind == StreamKind::TEXT ? views[i].len : views[i].count));
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file::fields
