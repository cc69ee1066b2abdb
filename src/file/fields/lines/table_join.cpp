/*
 * Rebuilds delimited text from a skeleton whose first byte is the separator. Verbatim runs are
 * copied, and a field mark is turned into its value, with the column number and the kind of mark
 * choosing the stream. Separators aren't stored: two field marks in a row imply one. Slot numbers
 * in TableWork are handed out as values first appear, so the walk must follow the writer's order.
 */
#include "file/fields/lines/table_fields.hpp"

namespace vorn::file::fields {

VornfileStatus join_table(const std::uint8_t *skeleton, std::size_t skeleton_len,
                          std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                          TableWork &work) noexcept {
    const StreamView *const streams = views.data();
    const std::size_t stream_count = views.size();
    work.reset();
    work.reader.cursors.assign(stream_count, 0);
    // Even an empty text needs the separator byte, which is read next.
    VORNFILE_CHECK(skeleton_len >= 1);
    const std::uint8_t separator = skeleton[0];
    const std::uint8_t *s = skeleton + 1;
    const std::uint8_t *const s_end = skeleton + skeleton_len;
    std::uint8_t *o = text;
    std::uint8_t *const o_end = text + text_len;
    std::size_t column = 0;
    bool after_field = false;
    while (s < s_end) {
        // The text kept verbatim, up to the next mark (in a row, a mark follows a mark).
        const std::uint8_t *run =
            line_mark::is_mark(*s) ? s : find_in_range(s, s_end, line_mark::ESCAPE, line_mark::COUNT);
        if (run != s) {
            const auto kept = static_cast<std::size_t>(run - s);
            VORNFILE_CHECK(kept <= static_cast<std::size_t>(o_end - o));
            copy_bytes(o, s, kept);
            // A line feed anywhere in the run ends the row, so the next mark is column 0.
            if (std::memchr(s, '\n', kept) != nullptr) column = 0;
            o += kept;
            s = run;
            after_field = false;
            if (s == s_end) break;
        }
        const std::uint8_t mark = *s++;
        if (mark == line_mark::ESCAPE) {
            VORNFILE_CHECK(s < s_end && o < o_end);
            *o++ = *s++;
            after_field = false;
            continue;
        }
        // With ',' as separator, the marks NUMBER, EMPTY, TEXT and then a line feed give "12,,ab":
        // nothing before the first, a comma before each of the others.
        if (after_field) {
            VORNFILE_CHECK(o < o_end);
            *o++ = separator;
        }
        // Bounds the index into slots, which reset() sizes for MAX_TABLE_COLUMNS columns.
        VORNFILE_CHECK(column < MAX_TABLE_COLUMNS);
        // An empty field takes no value from a stream, yet still counts as a column below.
        if (mark != line_mark::EMPTY) {
            std::uint8_t spelling = 0;
            if (mark == line_mark::NUMBER) {
                VORNFILE_CHECK(s < s_end && spelling_valid(*s));
                spelling = *s++;
            }
            const bool is_text = mark == line_mark::TEXT;
            const bool is_groups = mark == line_mark::GROUPS;
            const bool is_hex = mark == line_mark::HEX;
            if (is_hex) {
                VORNFILE_CHECK(s < s_end);
                spelling = *s++;
            }
            // The low five bits of a number's spelling choose its slot, so a spelling whose low
            // bits are 2 in column 3 uses slots[3 * TABLE_SLOTS + 2]. It is a reference so that a
            // number assigned below lasts for later rows.
            std::uint32_t &slot =
                work.slots[column * TABLE_SLOTS + (is_text     ? TABLE_TEXT_SLOT
                                                   : is_groups ? TABLE_GROUPS_SLOT
                                                   : is_hex    ? TABLE_HEX_SLOT
                                                               : std::size_t{spelling & 0x1Fu})];
            // Once assigned, a slot stays below stream_count, which keeps streams[slot] in range.
            if (slot == NO_STREAM) {
                // Streams are stored in the order of their first value.
                VORNFILE_CHECK(work.stream_count < stream_count);
                slot = static_cast<std::uint32_t>(work.stream_count++);
            }
            const StreamView &stream = streams[slot];
            VornfileStatus status = VORNFILE_OK;
            if (is_groups || is_hex) {
                std::int64_t value = 0;
                status = work.reader.next_integer(stream, slot, value);
                if (status == VORNFILE_OK) {
                    status = is_hex ? write_hex(static_cast<std::uint64_t>(value), spelling, o, o_end)
                                    : write_groups(s, s_end, value, o, o_end);
                }
            } else {
                status = is_text ? work.reader.text(stream, slot, o, o_end)
                                 : work.reader.integer(stream, slot, spelling, o, o_end);
            }
            if (status != VORNFILE_OK) return status;
        }
        ++column;
        after_field = true;
    }
    // A full text isn't enough: a view that no field used, or values left unread in one, also
    // fails.
    VORNFILE_CHECK(o == o_end && work.stream_count == stream_count);
    VORNFILE_CHECK(work.reader.used_up(streams, stream_count));
    return VORNFILE_OK;
}

}  // namespace vorn::file::fields
