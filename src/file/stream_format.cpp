/*
 * Lays out and validates the fixed-size records that frame a version 2 stream: the stream header,
 * one header per block and the end record. Each writer zeroes its record, fills the fields at
 * fixed offsets and puts a checksum of the preceding bytes last; the matching parser tests that
 * checksum before it uses any field. Block headers are also held to length limits derived from
 * their text length and form, so a declared size can be refused before the frames are touched.
 * Nothing is kept between calls: the caller supplies the block size and the expected block index.
 */
#include "file/stream_format.hpp"

#include <zstd.h>

#include "file/checksums.hpp"

namespace vorn::file {
namespace {

// Stream header fields.
constexpr std::size_t SH_VERSION = 4;
constexpr std::size_t SH_FLAGS = 5;     // one byte, zero
constexpr std::size_t SH_RESERVED = 6;  // two bytes, zero
constexpr std::size_t SH_BLOCK_SIZE = 8;
// Also the number of bytes the checksum covers, so a field added before it is covered without
// further change.
constexpr std::size_t SH_CHECKSUM = 12;

// Block header fields.
constexpr std::size_t BH_FORM = 0;
constexpr std::size_t BH_RESERVED = 1;  // three bytes, zero
constexpr std::size_t BH_TEXT_LEN = 4;
constexpr std::size_t BH_FIRST_LEN = 8;
constexpr std::size_t BH_SECOND_LEN = 12;
constexpr std::size_t BH_FIRST_FRAME = 16;
constexpr std::size_t BH_SECOND_FRAME = 20;
constexpr std::size_t BH_INDEX = 24;
constexpr std::size_t BH_FRAMES_CHECKSUM = 32;
constexpr std::size_t BH_CHECKSUM = 36;

// End record fields.
constexpr std::size_t ER_RESERVED = 1;  // three bytes, zero
constexpr std::size_t ER_BLOCK_COUNT = 4;
constexpr std::size_t ER_TEXT_LEN = 12;
constexpr std::size_t ER_CHECKSUM = 20;

// The container's fixed header and the largest dictionary it can carry.
constexpr std::uint64_t CONTAINER_OVERHEAD = 6 + 65 * 254;
// A two-byte code stands for at most 64 text bytes, so a container decodes
// to at most 32 bytes per byte and a literal channel to at most 64.
constexpr std::uint64_t MAX_EXPANSION_CONTAINER = 32;
constexpr std::uint64_t MAX_EXPANSION_LITERAL = 64;

bool all_zero(const std::uint8_t *bytes, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

// Works in 64 bits, so doubling a 32-bit text length cannot wrap. For 100 text bytes the limit is
// 200 + 6 + 16510 = 16716.
std::uint64_t max_container_len(std::uint64_t text_len) noexcept {
    // Every text byte may be a 0xFF that is escaped into two.
    return 2 * text_len + CONTAINER_OVERHEAD;
}

std::uint64_t max_frame_len(std::uint64_t content_len) noexcept {
    return ZSTD_COMPRESSBOUND(content_len) + 64;
}

// Writes version 2 whatever the caller's header holds; only the block size is taken from it.
void write_stream_header(const StreamHeader &header, std::uint8_t out[STREAM_HEADER_LEN]) noexcept {
    std::memset(out, 0, STREAM_HEADER_LEN);
    std::memcpy(out, MAGIC, MAGIC_LEN);
    out[SH_VERSION] = VERSION_2;
    put_le32(out + SH_BLOCK_SIZE, header.block_size);
    // Must come last: it covers the magic, the version and the zeroed flags and reserved bytes.
    put_le32(out + SH_CHECKSUM, header_checksum(out, SH_CHECKSUM));
}

// Checks nothing itself: lengths that break the limits in parse_block_header() are written as
// given and refused on reading.
void write_block_header(const BlockHeader &header, std::uint8_t out[BLOCK_HEADER_LEN]) noexcept {
    std::memset(out, 0, BLOCK_HEADER_LEN);
    out[BH_FORM] = header.form;
    put_le32(out + BH_TEXT_LEN, header.text_len);
    put_le32(out + BH_FIRST_LEN, header.first_len);
    put_le32(out + BH_SECOND_LEN, header.second_len);
    put_le32(out + BH_FIRST_FRAME, header.first_frame_len);
    put_le32(out + BH_SECOND_FRAME, header.second_frame_len);
    put_le64(out + BH_INDEX, header.index);
    put_le32(out + BH_FRAMES_CHECKSUM, header.frames_checksum);
    put_le32(out + BH_CHECKSUM, header_checksum(out, BH_CHECKSUM));
}

void write_end_record(const EndRecord &record, std::uint8_t out[END_RECORD_LEN]) noexcept {
    std::memset(out, 0, END_RECORD_LEN);
    // The mark takes the offset at which a block header keeps its form.
    out[0] = END_MARK;
    put_le64(out + ER_BLOCK_COUNT, record.block_count);
    put_le64(out + ER_TEXT_LEN, record.text_len);
    put_le32(out + ER_CHECKSUM, header_checksum(out, ER_CHECKSUM));
}

// Covers the magic and version by the checksum but does not compare them; that is left to the
// caller. 'header' is set only once the block size is in range.
VornfileStatus parse_stream_header(const std::uint8_t in[STREAM_HEADER_LEN],
                                   StreamHeader &header) noexcept {
    VORNFILE_CHECK(get_le32(in + SH_CHECKSUM) == header_checksum(in, SH_CHECKSUM));
    VORNFILE_CHECK(in[SH_FLAGS] == 0 && all_zero(in + SH_RESERVED, 2));
    const std::uint32_t block_size = get_le32(in + SH_BLOCK_SIZE);
    VORNFILE_CHECK(block_size >= VORNFILE_MIN_BLOCK_SIZE && block_size <= VORNFILE_MAX_BLOCK_SIZE);
    header.block_size = block_size;
    return VORNFILE_OK;
}

VornfileStatus parse_block_header(const std::uint8_t in[BLOCK_HEADER_LEN], std::uint32_t block_size,
                                  std::uint64_t index, BlockHeader &header) noexcept {
    VORNFILE_CHECK(get_le32(in + BH_CHECKSUM) == header_checksum(in, BH_CHECKSUM));
    VORNFILE_CHECK(in[BH_FORM] < VORNFILE_FORM_COUNT && all_zero(in + BH_RESERVED, 3));
    // Filled locally so that 'header' stays untouched when a later check fails.
    BlockHeader h;
    h.form = in[BH_FORM];
    h.text_len = get_le32(in + BH_TEXT_LEN);
    h.first_len = get_le32(in + BH_FIRST_LEN);
    h.second_len = get_le32(in + BH_SECOND_LEN);
    h.first_frame_len = get_le32(in + BH_FIRST_FRAME);
    h.second_frame_len = get_le32(in + BH_SECOND_FRAME);
    h.index = get_le64(in + BH_INDEX);
    h.frames_checksum = get_le32(in + BH_FRAMES_CHECKSUM);
    // Blocks come in order, each holds 1..block_size bytes of text.
    VORNFILE_CHECK(h.index == index);
    VORNFILE_CHECK(h.text_len >= 1 && h.text_len <= block_size);

    // There is no default case: a new form needs its own limits here, or only the check after the
    // switch applies to its lengths.
    switch (h.form) {
        case VORNFILE_FORM_PLAIN:
        case VORNFILE_FORM_DELTA:
            // These forms have a single frame, bounded by the text length itself, so the unused
            // lengths must be zero.
            VORNFILE_CHECK(h.first_len == 0 && h.second_len == 0 && h.second_frame_len == 0);
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.text_len));
            break;
        case VORNFILE_FORM_CONTAINER:
            VORNFILE_CHECK(h.second_len == 0 && h.second_frame_len == 0);
            VORNFILE_CHECK(h.first_len >= 6 && h.first_len <= max_container_len(h.text_len));
            // A lower limit on the container: 1000 text bytes need at least 32 bytes, since 31 *
            // 32 is only 992. The constant is 64-bit, so the product cannot wrap.
            VORNFILE_CHECK(h.text_len <= MAX_EXPANSION_CONTAINER * h.first_len);
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.first_len));
            break;
        case VORNFILE_FORM_CHANNELS:
            // The literal channel keeps the container's header and one 0xFF
            // per code; the index channel holds the codes.
            VORNFILE_CHECK(h.first_len >= 6 && h.first_len <= max_container_len(h.text_len));
            VORNFILE_CHECK(h.second_len <= h.first_len);
            VORNFILE_CHECK(h.text_len <= MAX_EXPANSION_LITERAL * h.first_len);
            VORNFILE_CHECK(h.first_frame_len <= max_frame_len(h.first_len));
            // Required even when the second channel is empty, because an empty zstd frame still
            // takes bytes.
            VORNFILE_CHECK(h.second_frame_len >= 1 && h.second_frame_len <= max_frame_len(h.second_len));
            break;
    }
    VORNFILE_CHECK(h.first_frame_len >= 1);
    header = h;
    return VORNFILE_OK;
}

// Vouches for the record alone; whether its totals match the blocks actually read is for the
// caller to compare.
VornfileStatus parse_end_record(const std::uint8_t in[END_RECORD_LEN], EndRecord &record) noexcept {
    VORNFILE_CHECK(get_le32(in + ER_CHECKSUM) == header_checksum(in, ER_CHECKSUM));
    VORNFILE_CHECK(in[0] == END_MARK && all_zero(in + ER_RESERVED, 3));
    record.block_count = get_le64(in + ER_BLOCK_COUNT);
    record.text_len = get_le64(in + ER_TEXT_LEN);
    return VORNFILE_OK;
}

}  // namespace vorn::file
