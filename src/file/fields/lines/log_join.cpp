/*
 * Rebuilds log text by walking the skeleton once: template bytes are copied through, and a mark is
 * replaced by the next value of its stream. The skeleton doesn't name the stream; it is found
 * again from the mark's context and kind, just as split_log found it, so both sides must hash the
 * same bytes and add streams in the same order. The map and cursors in LogWork are reset on entry.
 */
#include "file/fields/lines/log_fields.hpp"

namespace vorn::file::fields {

VornfileStatus join_log(const std::uint8_t *skeleton, std::size_t skeleton_len,
                        std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                        LogWork &work) noexcept {
    const StreamView *const streams = views.data();
    const std::size_t stream_count = views.size();
    if (!work.reset()) return VORNFILE_ERROR_OUT_OF_MEMORY;
    work.reader.cursors.assign(stream_count, 0);
    const std::uint8_t *s = skeleton;
    const std::uint8_t *const s_end = skeleton + skeleton_len;
    const std::uint8_t *line = skeleton;  // where the skeleton's current line starts
    std::uint8_t *o = text;
    std::uint8_t *const o_end = text + text_len;
    while (s < s_end) {
        // The template text, up to the next mark.
        const std::uint8_t *run = find_in_range(s, s_end, line_mark::ESCAPE, line_mark::COUNT);
        const auto kept = static_cast<std::size_t>(run - s);
        VORNFILE_CHECK(kept <= static_cast<std::size_t>(o_end - o));
        copy_bytes(o, s, kept);
        // The last line feed of the run decides where the context may reach back to. When two
        // marks touch, kept is 0 and the line start stays.
        const void *line_feed = memrchr(s, '\n', kept);
        if (line_feed != nullptr) line = static_cast<const std::uint8_t *>(line_feed) + 1;
        o += kept;
        s = run;
        if (s == s_end) break;

        // The context ends before the mark, because split_log hashes before it appends the mark; s
        // itself moves on past the mark and its spelling.
        const std::uint8_t *mark_at = s;
        const std::uint8_t mark = *s++;
        if (mark == line_mark::ESCAPE) {
            VORNFILE_CHECK(s < s_end && o < o_end);
            *o++ = *s++;
            continue;
        }
        VORNFILE_CHECK(mark != line_mark::EMPTY && mark != line_mark::HEX);
        std::uint8_t spelling = 0;
        if (mark == line_mark::NUMBER) {
            VORNFILE_CHECK(s < s_end && spelling_valid(*s));
            spelling = *s++;
        }
        const bool is_text = mark == line_mark::TEXT;
        const bool is_groups = mark == line_mark::GROUPS;
        const std::uint32_t kind = is_text     ? LINE_TEXT_STREAM
                                   : is_groups ? LINE_GROUPS_STREAM
                                               : line_integer_stream(0);
        // After "port=" the hash covers "rt="; after "id" at a line's start, just those two bytes.
        const std::uint32_t context = log_context(line, mark_at);
        std::uint32_t index = work.streams.find(context, kind);
        // Checking the count before adding keeps index within the views passed in.
        if (index == StreamMap::NEW) {
            // Streams are stored in the order of their first value.
            VORNFILE_CHECK(work.streams.size() < stream_count);
            index = work.streams.add(context, kind);
        }
        const StreamView &stream = streams[index];
        VornfileStatus status = VORNFILE_OK;
        if (is_groups) {
            std::int64_t value = 0;
            status = work.reader.next_integer(stream, index, value);
            if (status == VORNFILE_OK) status = write_groups(s, s_end, value, o, o_end);
        } else {
            status = is_text ? work.reader.text(stream, index, o, o_end)
                             : work.reader.integer(stream, index, spelling, o, o_end);
        }
        if (status != VORNFILE_OK) return status;
    }
    // Catches text that came out short and views that no mark ever asked for; the next check
    // catches values left over in a stream.
    VORNFILE_CHECK(o == o_end && work.streams.size() == stream_count);
    VORNFILE_CHECK(work.reader.used_up(streams, stream_count));
    return VORNFILE_OK;
}

}  // namespace vorn::file::fields
