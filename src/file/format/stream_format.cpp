#include "file/format/stream_format.hpp"

#include <zstd.h>

#include "file/format/checksums.hpp"
#include "file/format/zstd_frames.hpp"
#include "file/numeric/layout.hpp"

namespace vorn::file {
namespace {

// Stream header fields.
constexpr std::size_t SH_VERSION = 4;
constexpr std::size_t SH_FLAGS = 5;     // one byte, zero
constexpr std::size_t SH_RESERVED = 6;  // two bytes, zero
constexpr std::size_t SH_BLOCK_SIZE = 8;
constexpr std::size_t SH_CHECKSUM = 12;

// Block header fields; version 2 has neither the numeric fields (its bytes
// 1..3 are reserved) nor the text checksum.
constexpr std::size_t BH_FORM = 0;
constexpr std::size_t BH_ELEMENT_SIZE = 1;
constexpr std::size_t BH_LAYOUT = 2;
constexpr std::size_t BH_RESERVED = 3;
constexpr std::size_t BH_TEXT_LEN = 4;
constexpr std::size_t BH_FIRST_LEN = 8;
constexpr std::size_t BH_SECOND_LEN = 12;
constexpr std::size_t BH_FIRST_FRAME = 16;
constexpr std::size_t BH_SECOND_FRAME = 20;
constexpr std::size_t BH_INDEX = 24;
constexpr std::size_t BH_FRAMES_CHECKSUM = 32;
constexpr std::size_t BH_TEXT_CHECKSUM = 36;
constexpr std::size_t BH_TEXT_OFFSET = 44;
constexpr std::size_t BH_CHECKSUM = 52;
constexpr std::size_t BH_CHECKSUM_V2 = 36;

// End record fields.
constexpr std::size_t ER_RESERVED = 1;  // three bytes, zero
constexpr std::size_t ER_BLOCK_COUNT = 4;
constexpr std::size_t ER_TEXT_LEN = 12;
constexpr std::size_t ER_STREAM_LEN = 20;
constexpr std::size_t ER_CHECKSUM = 28;
constexpr std::size_t ER_CHECKSUM_V2 = 20;

// Version 2 stored the 32-bit delta form as form 3 with nothing beside it.
constexpr std::uint8_t V2_DELTA_ELEMENT_SIZE = 4;

bool all_zero(const std::uint8_t *bytes, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// A skeleton mark of one byte and an integer of one byte make at most a
// number's text between quotes.
constexpr std::uint64_t MAX_TEXT_PER_FIELDS_BYTE = 32;

}  // namespace

std::uint64_t max_container_len(std::uint64_t text_len) noexcept { return VORN_CONTAINER_BOUND(text_len); }

std::uint64_t max_frame_len(std::uint64_t content_len) noexcept {
    return ZSTD_COMPRESSBOUND(content_len) + 64;
}

std::uint64_t max_stored_len(std::uint8_t version, std::uint32_t block_size) noexcept {
    // Two frames (channels), each of at most a container's worth.
    return block_header_len(version) + 2 * max_frame_len(max_container_len(block_size));
}

void write_stream_header(const StreamHeader &header, std::uint8_t out[STREAM_HEADER_LEN]) noexcept {
    std::memset(out, 0, STREAM_HEADER_LEN);
    std::memcpy(out, MAGIC, MAGIC_LEN);
    out[SH_VERSION] = header.version;
    put_le32(out + SH_BLOCK_SIZE, header.block_size);
    put_le32(out + SH_CHECKSUM, header_checksum(out, SH_CHECKSUM));
}

void write_block_header(const BlockHeader &header, std::uint8_t out[BLOCK_HEADER_LEN]) noexcept {
    std::memset(out, 0, BLOCK_HEADER_LEN);
    out[BH_FORM] = header.form;
    out[BH_ELEMENT_SIZE] = header.element_size;
    out[BH_LAYOUT] = header.layout;
    put_le32(out + BH_TEXT_LEN, header.text_len);
    put_le32(out + BH_FIRST_LEN, header.first_len);
    put_le32(out + BH_SECOND_LEN, header.second_len);
    put_le32(out + BH_FIRST_FRAME, header.first_frame_len);
    put_le32(out + BH_SECOND_FRAME, header.second_frame_len);
    put_le64(out + BH_INDEX, header.index);
    put_le32(out + BH_FRAMES_CHECKSUM, header.frames_checksum);
    put_le64(out + BH_TEXT_CHECKSUM, header.text_checksum);
    put_le64(out + BH_TEXT_OFFSET, header.text_offset);
    put_le32(out + BH_CHECKSUM, header_checksum(out, BH_CHECKSUM));
}

void write_end_record(const EndRecord &record, std::uint8_t out[END_RECORD_LEN]) noexcept {
    std::memset(out, 0, END_RECORD_LEN);
    out[0] = END_MARK;
    put_le64(out + ER_BLOCK_COUNT, record.block_count);
    put_le64(out + ER_TEXT_LEN, record.text_len);
    put_le64(out + ER_STREAM_LEN, record.stream_len);
    put_le32(out + ER_CHECKSUM, header_checksum(out, ER_CHECKSUM));
}

VornfileStatus parse_stream_header(const std::uint8_t in[STREAM_HEADER_LEN], StreamHeader &header) noexcept {
    VORNFILE_CHECK(get_le32(in + SH_CHECKSUM) == header_checksum(in, SH_CHECKSUM));
    VORNFILE_CHECK(in[SH_FLAGS] == 0 && all_zero(in + SH_RESERVED, 2));
    const std::uint32_t block_size = get_le32(in + SH_BLOCK_SIZE);
    VORNFILE_CHECK(block_size >= VORNFILE_MIN_BLOCK_SIZE && block_size <= VORNFILE_MAX_BLOCK_SIZE);
    header.version = in[SH_VERSION];
    header.block_size = block_size;
    return VORNFILE_OK;
}

VornfileStatus parse_block_header(const std::uint8_t *in, std::uint8_t version, std::uint32_t block_size,
                                  const BlockPlace &place, BlockHeader &header) noexcept {
    const bool v2 = version == VERSION_2;
    const std::size_t checksum_at = v2 ? BH_CHECKSUM_V2 : BH_CHECKSUM;
    VORNFILE_CHECK(get_le32(in + checksum_at) == header_checksum(in, checksum_at));
    BlockHeader h;
    h.version = version;
    h.form = in[BH_FORM];
    VORNFILE_CHECK(h.form < VORNFILE_FORMS);
    // Older streams cannot hold the fields form.
    VORNFILE_CHECK(h.form != VORNFILE_FORM_FIELDS || version >= VERSION_4);
    if (v2) {
        VORNFILE_CHECK(all_zero(in + BH_ELEMENT_SIZE, 3));
        if (h.form == VORNFILE_FORM_NUMERIC) {
            h.element_size = V2_DELTA_ELEMENT_SIZE;
            h.layout = numeric::DELTA_BYTES;
        }
    } else {
        h.element_size = in[BH_ELEMENT_SIZE];
        h.layout = in[BH_LAYOUT];
        VORNFILE_CHECK(in[BH_RESERVED] == 0);
        h.text_checksum = get_le64(in + BH_TEXT_CHECKSUM);
        h.text_offset = get_le64(in + BH_TEXT_OFFSET);
        // A reader that found the block through the index learns here that
        // the index put its text where the block says it is.
        VORNFILE_CHECK(h.text_offset == place.text_offset);
    }
    h.text_len = get_le32(in + BH_TEXT_LEN);
    h.first_len = get_le32(in + BH_FIRST_LEN);
    h.second_len = get_le32(in + BH_SECOND_LEN);
    h.first_frame_len = get_le32(in + BH_FIRST_FRAME);
    h.second_frame_len = get_le32(in + BH_SECOND_FRAME);
    h.index = get_le64(in + BH_INDEX);
    h.frames_checksum = get_le32(in + BH_FRAMES_CHECKSUM);
    // Blocks come in order, each holds 1..block_size bytes of text.
    VORNFILE_CHECK(h.index == place.index);
    VORNFILE_CHECK(block_text_fits(h.text_len, block_size));

    h.header_len = static_cast<std::uint32_t>(block_header_len(version));
    const VornfileStatus status = check_block_lengths(h);
    if (status != VORNFILE_OK) return status;
    header = h;
    return VORNFILE_OK;
}

VornfileStatus check_block_lengths(const BlockHeader &h) noexcept {
    if (h.form == VORNFILE_FORM_NUMERIC) {
        VORNFILE_CHECK(numeric::layout_valid(h.element_size, h.layout));
    } else {
        VORNFILE_CHECK(h.element_size == 0 && h.layout == 0);
    }
    // Each length a form uses must be one its content can have, and each
    // frame able to hold its content (so that a few bytes of frame cannot
    // make a reader reserve a block's worth of memory).
    switch (h.form) {
        case VORNFILE_FORM_PLAIN:
        case VORNFILE_FORM_NUMERIC:
            VORNFILE_CHECK(h.first_len == 0 && h.second_len == 0 && h.second_frame_len == 0);
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.text_len));
            VORNFILE_CHECK(frame_can_hold(h.first_frame_len, h.text_len));
            break;
        case VORNFILE_FORM_CONTAINER:
            VORNFILE_CHECK(h.second_len == 0 && h.second_frame_len == 0);
            VORNFILE_CHECK(h.first_len >= VORN_CONTAINER_HEADER_LEN &&
                           h.first_len <= max_container_len(h.text_len));
            VORNFILE_CHECK(h.text_len <= std::uint64_t{VORN_MAX_TEXT_PER_CONTAINER_BYTE} * h.first_len);
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.first_len));
            VORNFILE_CHECK(frame_can_hold(h.first_frame_len, h.first_len));
            break;
        case VORNFILE_FORM_CHANNELS:
            // The literal channel keeps the container's header and one 0xFF
            // per code; the index channel holds the codes.
            VORNFILE_CHECK(h.first_len >= VORN_CONTAINER_HEADER_LEN &&
                           h.first_len <= max_container_len(h.text_len));
            VORNFILE_CHECK(h.second_len <= h.first_len);
            VORNFILE_CHECK(h.text_len <= std::uint64_t{VORN_MAX_TEXT_PER_LITERAL_BYTE} * h.first_len);
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.first_len));
            VORNFILE_CHECK(h.second_frame_len >= 1 && h.second_frame_len <= max_frame_len(h.second_len));
            VORNFILE_CHECK(frame_can_hold(h.first_frame_len, h.first_len));
            VORNFILE_CHECK(frame_can_hold(h.second_frame_len, h.second_len));
            break;
        case VORNFILE_FORM_FIELDS:
            // The first content holds a directory of at least three bytes,
            // the second the integer streams, if there are any; a byte of
            // either makes at most a number's text and its quotes.
            VORNFILE_CHECK(h.first_len >= 3 && h.first_len <= max_container_len(h.text_len));
            VORNFILE_CHECK(h.second_len <= max_container_len(h.text_len));
            VORNFILE_CHECK(h.text_len <=
                           MAX_TEXT_PER_FIELDS_BYTE * (std::uint64_t{h.first_len} + h.second_len));
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.first_len));
            VORNFILE_CHECK(frame_can_hold(h.first_frame_len, h.first_len));
            if (h.second_len == 0) {
                VORNFILE_CHECK(h.second_frame_len == 0);
            } else {
                VORNFILE_CHECK(h.second_frame_len >= 1 && h.second_frame_len <= max_frame_len(h.second_len));
                VORNFILE_CHECK(frame_can_hold(h.second_frame_len, h.second_len));
            }
            break;
        default:
            return VORNFILE_ERROR_CORRUPT;
    }
    VORNFILE_CHECK(h.first_frame_len >= 1);
    return VORNFILE_OK;
}

VornfileStatus parse_end_record(const std::uint8_t *in, std::uint8_t version, EndRecord &record) noexcept {
    const bool v2 = version == VERSION_2;
    const std::size_t checksum_at = v2 ? ER_CHECKSUM_V2 : ER_CHECKSUM;
    VORNFILE_CHECK(get_le32(in + checksum_at) == header_checksum(in, checksum_at));
    VORNFILE_CHECK(in[0] == END_MARK && all_zero(in + ER_RESERVED, 3));
    record.block_count = get_le64(in + ER_BLOCK_COUNT);
    record.text_len = get_le64(in + ER_TEXT_LEN);
    record.stream_len = v2 ? 0 : get_le64(in + ER_STREAM_LEN);
    return VORNFILE_OK;
}

}  // namespace vorn::file
