#include "file/fields/json/json_fields.hpp"
#include "file/fields/streams/number_text.hpp"

namespace vorn::file::fields {
VornfileStatus join_json(const std::uint8_t *skeleton, std::size_t skeleton_len,
                         std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                         JsonWork &work) noexcept {
    const StreamView *const streams = views.data();
    const std::size_t stream_count = views.size();
    if (!work.reset()) return VORNFILE_ERROR_OUT_OF_MEMORY;
    work.cursors.assign(stream_count, 0);
    const std::uint8_t *s = skeleton;
    const std::uint8_t *const s_end = skeleton + skeleton_len;
    std::uint8_t *o = text;
    std::uint8_t *const o_end = text + text_len;
    while (s < s_end) {
        // The text kept verbatim, up to the next mark.
        const std::uint8_t *run = s;
        while (s < s_end && !json_mark::is_mark(*s)) ++s;
        const auto kept = static_cast<std::size_t>(s - run);
        VORNFILE_CHECK(kept <= static_cast<std::size_t>(o_end - o));
        // Runs between values are short: sixteen bytes at once where both
        // buffers have them (what lies past the run is written again).
        if (kept <= 16 && o_end - o >= 16 && s_end - run >= 16) {
            std::memcpy(o, run, 16);
        } else {
            copy_bytes(o, run, kept);
        }
        work.context.feed(o, kept);
        o += kept;
        if (s == s_end) break;

        const std::uint8_t mark = *s++;
        if (mark == json_mark::RESUME) {
            work.context.resume();
            continue;
        }
        if (mark == json_mark::ESCAPE) {
            VORNFILE_CHECK(s < s_end && o < o_end);
            *o = *s++;
            work.context.feed(o++, 1);
            continue;
        }
        const bool text_value = mark == json_mark::STRING || mark == json_mark::NUMBER_TEXT;
        std::uint8_t spelling = 0;
        if (mark == json_mark::NUMBER || mark == json_mark::QUOTED_NUMBER) {
            VORNFILE_CHECK(s < s_end && spelling_valid(*s));
            spelling = *s++;
        }
        const std::uint32_t kind_and_spelling =
            text_value ? TEXT_STREAM : integer_stream(mark == json_mark::QUOTED_NUMBER, spelling);
        const std::uint32_t key = stream_context(work.context, !text_value);
        std::uint32_t index = work.streams.find(key, kind_and_spelling);
        if (index == StreamMap::NEW) {
            // Streams are stored in the order of their first value.
            VORNFILE_CHECK(work.streams.size() < stream_count);
            VORNFILE_CHECK(streams[work.streams.size()].kind ==
                           (text_value ? StreamKind::TEXT : StreamKind::INTEGER));
            index = work.streams.add(key, kind_and_spelling);
        }
        work.context.value();
        const StreamView &stream = streams[index];
        std::size_t &cursor = work.cursors[index];
        const bool quoted = mark == json_mark::STRING || mark == json_mark::QUOTED_NUMBER;
        const std::size_t quotes = quoted ? 2 : 0;
        if (text_value) {
            VORNFILE_CHECK(cursor < stream.len);
            const std::uint8_t *value = stream.data + cursor;
            const auto *line_end =
                static_cast<const std::uint8_t *>(std::memchr(value, '\n', stream.len - cursor));
            VORNFILE_CHECK(line_end != nullptr);
            const auto size = static_cast<std::size_t>(line_end - value);
            VORNFILE_CHECK(size + quotes <= static_cast<std::size_t>(o_end - o));
            if (quoted) *o++ = '"';
            // Short values sixteen bytes at once, as the runs above.
            if (size <= 16 && o_end - o >= 16 && stream.len - cursor >= 16) {
                std::memcpy(o, value, 16);
            } else {
                copy_bytes(o, value, size);
            }
            o += size;
            if (quoted) *o++ = '"';
            cursor += size + 1;
        } else {
            VORNFILE_CHECK(cursor < stream.count);
            std::uint8_t number[MAX_NUMBER_TEXT];
            const std::size_t size = write_number(integer_at(stream, cursor++), spelling, number);
            VORNFILE_CHECK(size + quotes <= static_cast<std::size_t>(o_end - o));
            if (quoted) *o++ = '"';
            copy_bytes(o, number, size);
            o += size;
            if (quoted) *o++ = '"';
        }
    }
    VORNFILE_CHECK(o == o_end && work.streams.size() == stream_count);
    for (std::size_t i = 0; i < stream_count; ++i) {
        VORNFILE_CHECK(work.cursors[i] ==
                       (streams[i].kind == StreamKind::TEXT ? streams[i].len : streams[i].count));
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file::fields
