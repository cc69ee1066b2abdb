/*
 * Turns a text into two contents and back. Building splits the text with one of four parsers into
 * a skeleton and streams, then writes a directory, the skeleton and the text streams as the first
 * content, and the integer streams, each in its chosen layout, as the second. Restoring reads the
 * directory, checks its lengths against both contents, decodes the integers and hands the views to
 * the matching join. Both directions work in the caller's FieldsWork, and the pieces built point
 * into its memory, so it must stay unchanged until they are consumed.
 */
#include "file/fields/fields_block.hpp"

#include "file/fields/streams/integer_leaf.hpp"
#include "file/fields/streams/varint.hpp"
#include "file/numeric/layout.hpp"

namespace vorn::file::fields {
namespace {

void append_varint(Bytes &out, std::uint64_t value) noexcept {
    std::uint8_t bytes[MAX_VARINT_LEN];
    append_bytes(out, bytes, put_varint(bytes, value));
}

// Adds a piece, ending a Zstandard block after it once STREAM_GROUP bytes
// have gathered since the last end.
void add_piece(ContentPieces &pieces, std::size_t &gathered, const std::uint8_t *data,
               std::size_t size) noexcept {
    gathered += size;
    // An end falls only after a whole piece, so a group can run past STREAM_GROUP, and the last
    // piece may carry no end.
    const bool ends = gathered >= STREAM_GROUP;
    if (ends) gathered = 0;
    pieces.push_back({data, size, ends});
}

}  // namespace

// As long as the longest container: a block of either form fits the
// same stored length.
std::uint64_t max_content_len(std::uint64_t text_len) noexcept { return VORN_CONTAINER_BOUND(text_len); }

// False means either that the parser could not split the text or that a content would exceed its
// bound; 'work' may be partly overwritten by then.
bool build_fields(const std::uint8_t *text, std::size_t size, FieldsWork &work, Parser parser) noexcept {
    FieldStreams &fs = work.streams;
    bool split = false;
    switch (parser) {
        case TABLE_PARSER:
            split = split_table(text, size, work.table, fs);
            break;
        case LOG_PARSER:
            split = split_log(text, size, work.log, fs);
            break;
        case TEMPLATE_PARSER:
            split = split_templates(text, size, work.templates, fs);
            break;
        default:
            // The directory must name the parser that really ran, since restore_fields picks its
            // join from it.
            parser = JSON_PARSER;
            split = split_json(text, size, work.json, fs);
            break;
    }
    if (!split) return false;

    // The directory, and the integer layouts it names.
    Bytes &first = work.first;
    first.set_size(0);
    // restore_fields reads these fields in this same order: parser, skeleton length, stream count,
    // then one entry per stream.
    append_varint(first, parser);
    append_varint(first, fs.skeleton.size());
    append_varint(first, fs.used);
    std::uint64_t first_total = 0;
    std::uint64_t second_total = 0;
    work.views.resize(fs.used);  // the layouts chosen, for the second content
    for (std::size_t i = 0; i < fs.used; ++i) {
        const FieldStream &stream = fs.streams[i];
        append_varint(first, static_cast<std::uint8_t>(stream.kind));
        if (stream.kind == StreamKind::TEXT) {
            append_varint(first, stream.data.size());
            first_total += stream.data.size();
        } else {
            const IntegerLayout layout = choose_integer_layout(stream);
            // No byte length is stored for integers, as it follows from count and width: 1000
            // values of width 2 take 2000 bytes.
            append_varint(first, stream.count);
            append_varint(first, layout.width);
            append_varint(first, layout.layout);
            work.views[i].width = layout.width;
            work.views[i].layout = layout.layout;
            second_total += std::uint64_t{stream.count} * layout.width;
        }
    }
    // The directory's own size counts too, and is known only now that its last entry is written:
    // 12 bytes of directory, 100 of skeleton and 300 of text make 412.
    first_total += first.size() + fs.skeleton.size();
    // Tested on the 64-bit totals, before they are narrowed and before the second content is
    // allocated.
    if (first_total > max_content_len(size) || second_total > max_content_len(size)) return false;
    work.first_len = static_cast<std::size_t>(first_total);

    // The first content: the directory, the skeleton, the text streams.
    ContentPieces &pieces = work.first_pieces;
    pieces.clear();
    std::size_t gathered = 0;
    add_piece(pieces, gathered, first.data(), first.size());
    add_piece(pieces, gathered, fs.skeleton.data(), fs.skeleton.size());
    for (std::size_t i = 0; i < fs.used; ++i) {
        const FieldStream &stream = fs.streams[i];
        if (stream.kind == StreamKind::TEXT)
            add_piece(pieces, gathered, stream.data.data(), stream.data.size());
    }

    // The second: each integer stream laid out.
    Bytes &second = work.second;
    // Sized in full before the loop: the pieces keep pointers into this buffer, and growing it
    // later could move the bytes under them.
    second.resize(static_cast<std::size_t>(second_total));
    work.second_pieces.clear();
    gathered = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < fs.used; ++i) {
        const FieldStream &stream = fs.streams[i];
        if (stream.kind != StreamKind::INTEGER) continue;
        const IntegerLayout layout{work.views[i].width, work.views[i].layout};
        const std::size_t len = stream.count * layout.width;
        work.narrow.resize(len);
        // Streams lie end to end in directory order: 10 values of width 2, then 5 of width 4,
        // start at 0 and 20 and fill 40 bytes.
        lay_out_integers(stream, layout, work.narrow.data(), second.data() + at);
        add_piece(work.second_pieces, gathered, second.data() + at, len);
        at += len;
    }
    return true;
}

VornfileStatus restore_fields(std::span<const std::uint8_t> first_content,
                              std::span<const std::uint8_t> second_content, std::uint8_t *text,
                              std::size_t text_len, FieldsWork &work) noexcept {
    const std::uint8_t *const first = first_content.data();
    const std::size_t first_len = first_content.size();
    const std::uint8_t *const second = second_content.data();
    const std::size_t second_len = second_content.size();
    const std::uint8_t *p = first;
    const std::uint8_t *const end = first + first_len;
    std::uint64_t parser = 0;
    std::uint64_t skeleton_len = 0;
    std::uint64_t count = 0;
    VORNFILE_CHECK(get_varint(p, end, parser) && parser >= JSON_PARSER && parser <= TEMPLATE_PARSER);
    // Bounding each length by its content refuses a huge value here, before it could wrap the sums
    // compared further down.
    VORNFILE_CHECK(get_varint(p, end, skeleton_len) && skeleton_len <= first_len);
    // Each stream takes at least two bytes of directory.
    VORNFILE_CHECK(get_varint(p, end, count) && count <= MAX_STREAMS && count <= first_len / 2);
    work.views.resize(static_cast<std::size_t>(count));
    std::uint64_t text_total = 0;
    std::uint64_t integer_total = 0;
    for (StreamView &view : work.views) {
        std::uint64_t kind = 0;
        VORNFILE_CHECK(get_varint(p, end, kind) && kind <= static_cast<std::uint8_t>(StreamKind::INTEGER));
        view.kind = static_cast<StreamKind>(kind);
        if (view.kind == StreamKind::TEXT) {
            std::uint64_t len = 0;
            VORNFILE_CHECK(get_varint(p, end, len) && len <= first_len);
            view.len = static_cast<std::size_t>(len);
            view.count = 0;
            text_total += len;
        } else {
            std::uint64_t values = 0;
            std::uint64_t width = 0;
            std::uint64_t layout = 0;
            VORNFILE_CHECK(get_varint(p, end, values) && values <= second_len);
            VORNFILE_CHECK(get_varint(p, end, width) && get_varint(p, end, layout));
            // Compared while still 64 bits wide; after the casts below, a width of 2^32 + 1 would
            // pass for 1.
            VORNFILE_CHECK(width <= 8 && layout <= 0xFF &&
                           integer_layout_valid(static_cast<unsigned>(width), static_cast<unsigned>(layout)));
            view.count = static_cast<std::size_t>(values);
            view.width = static_cast<unsigned>(width);
            view.layout = static_cast<unsigned>(layout);
            // Not stored in the directory: the layout alone decides it.
            view.zigzagged = layout == numeric::BYTES;
            view.len = static_cast<std::size_t>(values * width);
            integer_total += view.len;
        }
    }
    // The directory's lengths fill both contents exactly.
    const auto directory_len = static_cast<std::uint64_t>(p - first);
    // Equality, not just a bound, is what lets the slices below advance without checks of their
    // own: 12 + 100 + 300 must be 412, with no byte left over.
    VORNFILE_CHECK(directory_len + skeleton_len + text_total == first_len);
    VORNFILE_CHECK(integer_total == second_len);

    // Only now is memory reserved, for the second content decoded.
    VORNFILE_RESERVE(work.narrow, second_len);
    // The directory has been read to its end, so 'p' stands at the skeleton, and the text streams
    // follow it in directory order.
    const std::uint8_t *skeleton = p;
    const std::uint8_t *next_text = p + skeleton_len;
    std::size_t next_integer = 0;
    for (StreamView &view : work.views) {
        if (view.kind == StreamKind::TEXT) {
            view.data = next_text;
            next_text += view.len;
        } else {
            // (A directory may list a stream of no values, which has no bytes.)
            if (view.len != 0) {
                // Decoding keeps a stream's length, so one offset serves both the encoded bytes
                // and the decoded ones in work.narrow.
                numeric::decode_layout(view.width, view.layout, second + next_integer, view.len,
                                       work.narrow.data() + next_integer);
            }
            view.data = work.narrow.data() + next_integer;
            next_integer += view.len;
        }
    }
    const auto skeleton_size = static_cast<std::size_t>(skeleton_len);
    // Values outside JSON_PARSER to TEMPLATE_PARSER were refused at the top. The views point into
    // the first content and work.narrow, so both must outlive the join.
    switch (parser) {
        case TABLE_PARSER:
            return join_table(skeleton, skeleton_size, work.views, text, text_len, work.table);
        case LOG_PARSER:
            return join_log(skeleton, skeleton_size, work.views, text, text_len, work.log);
        case TEMPLATE_PARSER:
            return join_templates(skeleton, skeleton_size, work.views, text, text_len, work.templates);
        default:
            return join_json(skeleton, skeleton_size, work.views, text, text_len, work.json);
    }
}

}  // namespace vorn::file::fields
