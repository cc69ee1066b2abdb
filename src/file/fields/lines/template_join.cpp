/*
 * Rebuilds a block's text from its skeleton and value streams. The skeleton's first byte tells
 * whether the text ends in a line feed; the rest is the table, which is parsed once into a flat
 * array of steps with a start index per template. Each number in stream 0 then either copies a
 * line from stream 1 or runs one template's steps, which take their values from the other streams
 * in order. The reader's cursors carry the position in those streams from line to line, so lines
 * can only be restored from first to last.
 */
#include "file/fields/lines/template_fields.hpp"
#include "file/fields/streams/varint.hpp"

namespace vorn::file::fields {
namespace {

// Reads the table into work.steps; checks that each stream it names is in
// the directory, of its kind.
VornfileStatus read_table(const std::uint8_t *&p, const std::uint8_t *end, std::span<const StreamView> views,
                          TemplateWork &work, std::size_t &templates) noexcept {
    std::uint64_t count = 0;
    // Each template takes one byte at least.
    VORNFILE_CHECK(get_varint(p, end, count) && count <= static_cast<std::size_t>(end - p));
    templates = static_cast<std::size_t>(count);
    // One entry more than there are templates, so that the last one also finds its end in the
    // entry after its start. The check above keeps this allocation in proportion to the bytes left
    // in the table.
    work.step_starts.resize(templates + 1);
    work.steps.clear();
    for (std::size_t t = 0; t < templates; ++t) {
        work.step_starts[t] = static_cast<std::uint32_t>(work.steps.size());
        for (;;) {
            VORNFILE_CHECK(p < end);
            TemplateStep step;
            step.kind = *p++;
            // END is not stored: the next start index marks the end. A template with END alone has
            // no steps and makes an empty line.
            if (step.kind == template_step::END) break;
            if (step.kind == template_step::BYTES) {
                std::uint64_t len = 0;
                VORNFILE_CHECK(get_varint(p, end, len) && len <= static_cast<std::size_t>(end - p) &&
                               len <= 0xFFFFFFFFu);
                // Points into the skeleton without copying, so the skeleton must outlive the
                // steps.
                step.bytes = p;
                step.len = static_cast<std::uint32_t>(len);
                p += step.len;
            } else {
                VORNFILE_CHECK(step.kind == template_step::TEXT || step.kind == template_step::HOLE);
                if (step.kind == template_step::HOLE) {
                    VORNFILE_CHECK(p < end && *p <= TEMPLATE_MAX_DIGITS);
                    step.width = *p++;
                }
                // Streams 0 and 1 are the lines' own.
                std::uint64_t stream = 0;
                const StreamKind kind =
                    step.kind == template_step::TEXT ? StreamKind::TEXT : StreamKind::INTEGER;
                VORNFILE_CHECK(get_varint(p, end, stream) && stream >= 2 && stream < views.size());
                // The join picks the text or integer reader by the step's kind alone and relies on
                // this check.
                VORNFILE_CHECK(views[static_cast<std::size_t>(stream)].kind == kind);
                step.stream = static_cast<std::uint16_t>(stream);
            }
            work.steps.push_back(step);
        }
    }
    work.step_starts[templates] = static_cast<std::uint32_t>(work.steps.size());
    VORNFILE_CHECK(p == end);
    return VORNFILE_OK;
}

// Writes 'value' in digits: 'width' of them with zeros in front, or as
// few as it takes (width 0).
VornfileStatus write_hole(std::int64_t value, unsigned width, std::uint8_t *&o,
                          std::uint8_t *o_end) noexcept {
    VORNFILE_CHECK(value >= 0);
    // Filled from the back. A signed 64-bit value takes 19 digits at most and a width is 18 at
    // most, so 20 bytes suffice.
    std::uint8_t digits[20];
    std::size_t n = 0;
    auto rest = static_cast<std::uint64_t>(value);
    // Runs once even for 0, which is written as "0".
    do {
        digits[sizeof digits - ++n] = static_cast<std::uint8_t>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (width != 0) {
        // A value wider than its hole fails: 7 in width 3 gives "007", 1234 in width 3 is an
        // error.
        VORNFILE_CHECK(n <= width);
        while (n < width) digits[sizeof digits - ++n] = '0';
    }
    VORNFILE_CHECK(n <= static_cast<std::size_t>(o_end - o));
    copy_bytes(o, digits + sizeof digits - n, n);
    o += n;
    return VORNFILE_OK;
}

}  // namespace

VornfileStatus join_templates(const std::uint8_t *skeleton, std::size_t skeleton_len,
                              std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                              TemplateWork &work) noexcept {
    const std::uint8_t *p = skeleton;
    const std::uint8_t *const end = skeleton + skeleton_len;
    VORNFILE_CHECK(p < end && *p <= 1);
    const bool final_line_feed = *p++ == 1;
    VORNFILE_CHECK(views.size() >= 2 && views[0].kind == StreamKind::INTEGER &&
                   views[1].kind == StreamKind::TEXT);
    std::size_t templates = 0;
    const VornfileStatus table = read_table(p, end, views, work, templates);
    if (table != VORNFILE_OK) return table;
    work.reader.cursors.assign(views.size(), 0);

    const StreamView *const streams = views.data();
    const std::size_t lines = streams[0].count;
    std::uint8_t *o = text;
    std::uint8_t *const o_end = text + text_len;
    for (std::size_t line = 0; line < lines; ++line) {
        const std::int64_t id = integer_at(streams[0], line);
        // Numbers count from 1, so template 2 has the steps from step_starts[1] up to
        // step_starts[2].
        VORNFILE_CHECK(id >= 0 && static_cast<std::uint64_t>(id) <= templates);
        VornfileStatus status = VORNFILE_OK;
        if (id == 0) {
            status = work.reader.text(streams[1], 1, o, o_end);
        } else {
            const TemplateStep *step = work.steps.data() + work.step_starts[static_cast<std::size_t>(id) - 1];
            const TemplateStep *const last =
                work.steps.data() + work.step_starts[static_cast<std::size_t>(id)];
            for (; step < last && status == VORNFILE_OK; ++step) {
                if (step->kind == template_step::BYTES) {
                    VORNFILE_CHECK(step->len <= static_cast<std::size_t>(o_end - o));
                    copy_bytes(o, step->bytes, step->len);
                    o += step->len;
                } else if (step->kind == template_step::TEXT) {
                    status = work.reader.text(streams[step->stream], step->stream, o, o_end);
                } else {
                    std::int64_t value = 0;
                    status = work.reader.next_integer(streams[step->stream], step->stream, value);
                    if (status == VORNFILE_OK) status = write_hole(value, step->width, o, o_end);
                }
            }
        }
        if (status != VORNFILE_OK) return status;
        // Three lines without the final flag get two line feeds.
        if (line + 1 < lines || final_line_feed) {
            VORNFILE_CHECK(o < o_end);
            *o++ = '\n';
        }
    }
    // Stream 0 was read by index, which left its cursor at 0; it is moved to the end here for the
    // used_up check.
    work.reader.cursors[0] = lines;
    VORNFILE_CHECK(o == o_end && work.reader.used_up(streams, views.size()));
    return VORNFILE_OK;
}

}  // namespace vorn::file::fields
