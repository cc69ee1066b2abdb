/*
 * Turns one block of text into its stored bytes, a header followed by one or two Zstandard frames,
 * and back. For storing, encode_container() first fills the worker's container if the container or
 * channel form is wanted; store_block() then builds the frames and writes the header last, while
 * stored_form() keeps plain and fields results for reuse. For reading, check_block_frames() comes
 * before restore_block(), which decodes the frames and compares the text's checksum. Buffers,
 * Zstandard contexts and kept results live in the WorkerState, so one state serves one block at a
 * time.
 */
#include "file/blocks/block_forms.hpp"

#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "file/fields/parser_choice.hpp"
#include "file/format/checksums.hpp"

namespace vorn::file {
namespace {

// The container of a block arrives from its frame in pieces of this size,
// each handed to the streaming decoder while it is still in cache: no buffer
// of the container's size (megabytes that each worker would touch for the
// first time and that would go through memory twice).
constexpr std::size_t CONTAINER_PIECE = std::size_t{128} << 10;

// Decodes the frame that check_frame() found to hold exactly 'container_len'
// bytes of container into the 'text_len' bytes of text.
VornfileStatus restore_container(const std::uint8_t *frame, std::size_t frame_len, std::size_t container_len,
                                 std::uint8_t *text, std::size_t text_len, WorkerState &ws) noexcept {
    // The lower limit of one byte gives Zstandard an output with room even for an empty container.
    // A container of 300 KiB gets a 128 KiB buffer and passes through it in at least three rounds.
    VORNFILE_RESERVE(ws.container, std::clamp(container_len, std::size_t{1}, CONTAINER_PIECE));
    // The frame announces its length, so Zstandard's window takes no more
    // than the container, whatever window the frame asks for.
    if (ZSTD_isError(ZSTD_DCtx_reset(ws.dctx, ZSTD_reset_session_only)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(ws.dctx, ZSTD_d_windowLogMax,
                                            ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound))) {
        return VORNFILE_ERROR_OUT_OF_MEMORY;
    }
    // Owned by a smart pointer because the loop below returns early in several places, and the
    // decoder must be freed on each of them.
    const std::unique_ptr<StructuredTextDecoder, decltype(&vorn_structured_text_decoder_free)> decoder(
        vorn_structured_text_decoder_create(text_len), &vorn_structured_text_decoder_free);
    ZSTD_inBuffer in{frame, frame_len, 0};
    std::size_t total = 0;
    for (;;) {
        // Each round writes from the buffer's start again: the text decoder has already taken the
        // previous piece.
        ZSTD_outBuffer piece{ws.container.data(), ws.container.size(), 0};
        const std::size_t code = ZSTD_decompressStream(ws.dctx, &piece, &in);
        // Tested before the general check, so that a lack of memory is not reported as bad data.
        if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) return VORNFILE_ERROR_OUT_OF_MEMORY;
        // Keeps total <= container_len from round to round, so the subtraction cannot wrap.
        VORNFILE_CHECK(!ZSTD_isError(code) && piece.pos <= container_len - total);
        total += piece.pos;
        VORNFILE_CHECK(piece.pos == 0 ||
                       vorn_structured_text_decoder_update(decoder.get(), ws.container.data(), piece.pos,
                                                           text, text_len) == STATUS_OK);
        // Zero means that the frame is fully decoded and flushed; other non-error codes ask for
        // another round.
        if (code == 0) break;
        // Neither a full piece nor input left: the frame is cut short.
        VORNFILE_CHECK(piece.pos == piece.size || in.pos < in.size);
    }
    // The end of a frame alone proves little: the input must be used up, the container must have
    // the announced length, and the text decoder must agree that the text is complete.
    VORNFILE_CHECK(in.pos == frame_len && total == container_len &&
                   vorn_structured_text_decoder_finish(decoder.get()) == STATUS_OK);
    return VORNFILE_OK;
}

// Texts longer than first looks take (PROBE_WINDOWS windows of 256 KiB).
constexpr std::size_t LEND_FROM = std::size_t{1} << 20;

}  // namespace

// Both Zstandard contexts are made up front and reused for each block, so later code uses them
// without null checks.
WorkerState::WorkerState() noexcept : cctx(ZSTD_createCCtx()), dctx(ZSTD_createDCtx()) {
    if (cctx == nullptr || dctx == nullptr) allocation_failed(sizeof(void *));
}

WorkerState::~WorkerState() {
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
}

// Rebuilds ws.pieces from scratch. The returned pointer is valid only until the next call, so a
// frame must be written before the pieces of the next one are asked for.
const FramePiece *frame_pieces(const fields::ContentPieces &pieces, WorkerState &ws) noexcept {
    ws.pieces.clear();
    for (const fields::ContentPiece &piece : pieces)
        ws.pieces.push_back({piece.data, piece.size, piece.ends_block});
    return ws.pieces.data();
}

// Does nothing without a loan, so it can be called after any outcome of encode_container(). The
// lent buffer goes back first, then the worker's own takes its place again.
void return_container(WorkerState &ws) noexcept {
    if (!ws.container_lent) return;
    ws.lender->give(ws.container);
    ws.container = std::move(ws.own_container);
    ws.container_lent = false;
}

// Leaves the result in ws.container, with its size set to the real length, for store_block() to
// use. After false the contents are not usable, but a buffer borrowed on the way stays lent until
// return_container().
bool encode_container(const std::uint8_t *text, std::size_t size, std::size_t max_entries,
                      std::size_t sample_budget, WorkerState &ws) noexcept {
    // Computed in 64 bits, as the worst case can exceed size_t where that has 32.
    const std::uint64_t capacity = max_container_len(size);
    if (capacity > SIZE_MAX) return false;
    // A whole block's container (megabytes) goes into a shared buffer, which
    // serves as another block's text once given back; a first look's stays
    // in the worker's own.
    if (ws.lender != nullptr && !ws.container_lent && size > LEND_FROM) {
        // The worker's own buffer is set aside for return_container(). A second long text during
        // the same loan skips this step; otherwise the lent buffer would overwrite the one set
        // aside. A text of exactly 1 MiB does not borrow, one byte more does.
        ws.own_container = std::move(ws.container);
        ws.container = ws.lender->take();
        ws.container_lent = true;
    }
    ws.container.resize(static_cast<std::size_t>(capacity));
    std::size_t container_len = 0;
    // The library wants a non-null input even for an empty one.
    static constexpr std::uint8_t none = 0;
    const StatusCode status = ws.encoder.encode(size == 0 ? &none : text, size, max_entries, sample_budget,
                                                ws.container.data(), ws.container.size(), &container_len);
    if (status != STATUS_OK) return false;
    // Cuts the worst-case size down to what was written, since store_block() takes the container's
    // length from size().
    ws.container.set_size(container_len);
    return true;
}

// Writes header and frames into 'out', replacing what it held. The container and channel forms
// need ws.container to hold this same block, from a successful encode_container(). After an error
// 'out' may hold a partial block and must not be used.
VornfileStatus store_block(const BlockForm &form, const BlockText &block, int level, WorkerState &ws,
                           Bytes &out) noexcept {
    BlockHeader header;
    header.form = static_cast<std::uint8_t>(form.form);
    header.text_len = static_cast<std::uint32_t>(block.size);
    header.index = block.place.index;
    header.text_offset = block.place.text_offset;
    header.text_checksum = text_checksum(block.text, block.size);
    // Leaves a gap for the header, which can be filled only when the frames' lengths and checksum
    // are known.
    out.resize(BLOCK_HEADER_LEN);
    // The frames carry no content checksum of their own: the header's
    // checksum of the restored text covers them and every step after them.
    constexpr bool frame_checksum = false;
    std::size_t first = 0;
    std::size_t second = 0;
    switch (form.form) {
        case VORNFILE_FORM_PLAIN:
            first = append_frame(ws.cctx, level, frame_checksum, block.text, block.size, out);
            break;
        case VORNFILE_FORM_NUMERIC:
            if (!numeric::layout_valid(form.element_size, form.layout))
                return VORNFILE_ERROR_COMPRESSION_FAILED;
            header.element_size = static_cast<std::uint8_t>(form.element_size);
            header.layout = static_cast<std::uint8_t>(form.layout);
            // The layout transform keeps the length, so the transformed bytes number block.size
            // and the header needs no first_len for this form.
            ws.transformed.resize(block.size);
            numeric::encode_layout(form.element_size, form.layout, block.text, block.size,
                                   ws.transformed.data());
            first = append_frame(ws.cctx, level, frame_checksum, ws.transformed.data(), block.size, out);
            break;
        case VORNFILE_FORM_CONTAINER:
            header.first_len = static_cast<std::uint32_t>(ws.container.size());
            first =
                append_frame(ws.cctx, level, frame_checksum, ws.container.data(), ws.container.size(), out);
            break;
        case VORNFILE_FORM_CHANNELS: {
            // Both channels get as much room as the whole container, as the split is not known
            // beforehand.
            ws.literal.resize(ws.container.size());
            ws.indices.resize(ws.container.size());
            std::size_t literal_len = 0;
            std::size_t indices_len = 0;
            if (vorn_structured_text_split_channels(
                    ws.container.data(), ws.container.size(), ws.literal.data(), ws.literal.size(),
                    &literal_len, ws.indices.data(), ws.indices.size(), &indices_len) != STATUS_OK) {
                return VORNFILE_ERROR_COMPRESSION_FAILED;
            }
            header.first_len = static_cast<std::uint32_t>(literal_len);
            header.second_len = static_cast<std::uint32_t>(indices_len);
            first = append_frame(ws.cctx, level, frame_checksum, ws.literal.data(), literal_len, out);
            if (first == 0) break;
            second = append_frame(ws.cctx, level, frame_checksum, ws.indices.data(), indices_len, out);
            // A failed second frame clears 'first' too, so the one test after the switch catches a
            // failure of either frame.
            if (second == 0) first = 0;
            break;
        }
        case VORNFILE_FORM_FIELDS: {
            fields::FieldsWork &fw = ws.fields;
            // The parser the form choice's look took, else by the block's first lines.
            const bool looked = fw.looked_text == block.text && fw.looked_size == block.size;
            // The earlier look counts only if it was at this very text, matched by address and
            // length. Reusing its parser saves a second choice.
            const fields::Parser parser = looked ? fw.parser : fields::choose_parser(block.text, block.size);
            if (!fields::build_fields(block.text, block.size, fw, parser)) {
                return VORNFILE_ERROR_COMPRESSION_FAILED;
            }
            header.first_len = static_cast<std::uint32_t>(fw.first_len);
            header.second_len = static_cast<std::uint32_t>(fw.second.size());
            first = append_frame(ws.cctx, level, frame_checksum, frame_pieces(fw.first_pieces, ws),
                                 fw.first_pieces.size(), out);
            // Text without integers has no second frame.
            if (first == 0 || fw.second.size() == 0) break;
            // This refills ws.pieces, which is possible only because the first frame has already
            // been appended.
            second = append_frame(ws.cctx, level, frame_checksum, frame_pieces(fw.second_pieces, ws),
                                  fw.second_pieces.size(), out);
            if (second == 0) first = 0;
            break;
        }
        default:
            return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    if (first == 0) return VORNFILE_ERROR_COMPRESSION_FAILED;
    header.first_frame_len = static_cast<std::uint32_t>(first);
    header.second_frame_len = static_cast<std::uint32_t>(second);
    // Covers both frames as one run of bytes: with frames of 900 and 100 bytes, the 1000 bytes
    // after the header.
    header.frames_checksum = header_checksum(out.data() + BLOCK_HEADER_LEN, first + second);
    // Asks for out.data() anew, since appending frames may have moved the buffer.
    write_block_header(header, out.data());
    return VORNFILE_OK;
}

// Stores the plain or fields form at most once and returns the worker's copy, so a form measured
// during the choice is not compressed again when it is chosen. Any form other than plain is kept
// in the fields slot, so only these two may be passed. The flags record neither block nor level:
// they must be cleared before another block or level is stored.
const Bytes *stored_form(int form, const BlockText &block, int level, WorkerState &ws,
                         VornfileStatus &status) noexcept {
    const bool plain = form == VORNFILE_FORM_PLAIN;
    Bytes &kept = plain ? ws.stored_plain : ws.stored_fields;
    bool &has = plain ? ws.has_plain : ws.has_fields;
    status = VORNFILE_OK;
    if (!has) {
        status = store_block({form}, block, level, ws, kept);
        // The flag stays unset on failure, so a later call tries again and does not return a
        // partial result.
        if (status != VORNFILE_OK) return nullptr;
        has = true;
    }
    return &kept;
}

// Plain and fields go through the kept copies; the other forms are stored afresh each time.
VornfileStatus store_once(const BlockForm &form, const BlockText &block, int level, WorkerState &ws,
                          Bytes &out) noexcept {
    if (form.form != VORNFILE_FORM_PLAIN && form.form != VORNFILE_FORM_FIELDS) {
        return store_block(form, block, level, ws, out);
    }
    VornfileStatus status = VORNFILE_OK;
    const Bytes *kept = stored_form(form.form, block, level, ws, status);
    if (kept == nullptr) return status;
    // Copies and does not move, so that the kept result stays usable for further calls on this
    // block.
    out.resize(kept->size());
    copy_bytes(out.data(), kept->data(), kept->size());
    return VORNFILE_OK;
}

// Must pass before restore_block() runs: the frames' announced lengths are compared here with the
// header's, and the decoding relies on them.
VornfileStatus check_block_frames(const BlockHeader &header, const std::uint8_t *frames) noexcept {
    // Every byte of the frames is covered, also bits that Zstandard would
    // not notice, before anything is decompressed (version 5 checks them
    // with the text).
    const auto frames_len = static_cast<std::size_t>(header.frames_len());
    if (header.has_frames_checksum()) {
        const std::uint32_t checksum =
            header.version == VERSION_1 ? crc32_of(frames, frames_len) : header_checksum(frames, frames_len);
        VORNFILE_CHECK(checksum == header.frames_checksum);
    }
    // Version 1 and 2 frames carry Zstandard's content checksum in place of
    // the text checksum.
    const bool frame_checksum = !header.has_text_checksum();
    // These forms compress something other than text-sized data, so their first frame is checked
    // against first_len; plain and numeric frames hold exactly text_len bytes.
    const bool own_length = header.form == VORNFILE_FORM_CONTAINER || header.form == VORNFILE_FORM_CHANNELS ||
                            header.form == VORNFILE_FORM_FIELDS;
    const VornfileStatus status = check_frame(
        frames, header.first_frame_len, own_length ? header.first_len : header.text_len, frame_checksum);
    // A second frame length of zero means there is no second frame, as in the fields form of a
    // text without integers.
    if (status != VORNFILE_OK || header.second_frame_len == 0) return status;
    return check_frame(frames + header.first_frame_len, header.second_frame_len, header.second_len,
                       frame_checksum);
}

// Writes header.text_len bytes to 'text', which the caller must provide. The text counts as
// restored only on VORNFILE_OK: on an error it may be partly or wrongly filled.
VornfileStatus restore_block(const BlockHeader &header, const std::uint8_t *frames, std::uint8_t *text,
                             WorkerState &ws) noexcept {
    const std::uint8_t *second_frame = frames + header.first_frame_len;
    switch (header.form) {
        case VORNFILE_FORM_PLAIN: {
            const VornfileStatus status =
                decompress_frame(ws.dctx, frames, header.first_frame_len, text, header.text_len);
            if (status != VORNFILE_OK) return status;
            break;
        }
        case VORNFILE_FORM_NUMERIC: {
            // Decoded into a buffer of its own, as the layout step reads the transformed bytes
            // while it writes the text.
            VORNFILE_RESERVE(ws.transformed, header.text_len);
            const VornfileStatus status = decompress_frame(ws.dctx, frames, header.first_frame_len,
                                                           ws.transformed.data(), header.text_len);
            if (status != VORNFILE_OK) return status;
            numeric::decode_layout(header.element_size, header.layout, ws.transformed.data(), header.text_len,
                                   text);
            break;
        }
        case VORNFILE_FORM_CONTAINER: {
            const VornfileStatus status = restore_container(frames, header.first_frame_len, header.first_len,
                                                            text, header.text_len, ws);
            if (status != VORNFILE_OK) return status;
            break;
        }
        case VORNFILE_FORM_CHANNELS: {
            VORNFILE_RESERVE(ws.literal, header.first_len);
            VORNFILE_RESERVE(ws.indices, header.second_len);
            VornfileStatus status = decompress_frame(ws.dctx, frames, header.first_frame_len,
                                                     ws.literal.data(), header.first_len);
            if (status != VORNFILE_OK) return status;
            status = decompress_frame(ws.dctx, second_frame, header.second_frame_len, ws.indices.data(),
                                      header.second_len);
            if (status != VORNFILE_OK) return status;
            VORNFILE_CHECK(vorn_structured_text_decode_channels(ws.literal.data(), header.first_len,
                                                                ws.indices.data(), header.second_len, text,
                                                                header.text_len) == STATUS_OK);
            break;
        }
        case VORNFILE_FORM_FIELDS: {
            fields::FieldsWork &fw = ws.fields;
            VORNFILE_RESERVE(fw.first, header.first_len);
            VORNFILE_RESERVE(fw.second, header.second_len);
            VornfileStatus status =
                decompress_frame(ws.dctx, frames, header.first_frame_len, fw.first.data(), header.first_len);
            if (status != VORNFILE_OK) return status;
            // An empty second part was stored without a frame, so there is nothing to decompress;
            // restore_fields() then gets a length of zero.
            if (header.second_len != 0) {
                status = decompress_frame(ws.dctx, second_frame, header.second_frame_len, fw.second.data(),
                                          header.second_len);
                if (status != VORNFILE_OK) return status;
            }
            status = fields::restore_fields({fw.first.data(), header.first_len},
                                            {fw.second.data(), header.second_len}, text, header.text_len, fw);
            if (status != VORNFILE_OK) return status;
            break;
        }
        default:
            return VORNFILE_ERROR_CORRUPT;
    }
    // The text itself, after every step that made it: a form byte changed
    // along with its checksums, or a fault in any decoder, cannot pass.
    if (header.has_text_checksum()) {
        // Versions without this checksum rely on the content checksum inside their frames, which
        // check_block_frames() asks for.
        std::uint64_t checksum = text_checksum(text, header.text_len);
        // Version 5 folds the frames' checksum into the text's.
        if (!header.has_frames_checksum())
            checksum ^= header_checksum(frames, static_cast<std::size_t>(header.frames_len()));
        VORNFILE_CHECK(header.text_matches(checksum));
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file
