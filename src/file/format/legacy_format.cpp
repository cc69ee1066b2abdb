/*
 * Reads the fixed little-endian header of a version 1 file and recasts it as a block header.
 * parse_legacy_header() checks the bytes and fills a LegacyHeader, which legacy_block_header()
 * then narrows to 32-bit lengths without repeating those checks, so it expects a header that has
 * passed them. Both write their result only on success.
 */
#include "file/format/legacy_format.hpp"

#include "file/format/checksums.hpp"
#include "file/format/stream_format.hpp"
#include "file/format/zstd_frames.hpp"

namespace vorn::file {
namespace {

constexpr std::size_t OFF_VERSION = 4;
constexpr std::size_t OFF_MODE = 5;
constexpr std::size_t OFF_RESERVED = 6;  // two bytes, zero
constexpr std::size_t OFF_TEXT_LEN = 8;
constexpr std::size_t OFF_FIRST_LEN = 16;
constexpr std::size_t OFF_SECOND_LEN = 24;
constexpr std::size_t OFF_FIRST_FRAME = 32;
constexpr std::size_t OFF_SECOND_FRAME = 40;
constexpr std::size_t OFF_BODY_CRC = 48;
constexpr std::size_t OFF_CRC = 52;

}  // namespace

VornfileStatus parse_legacy_header(const std::uint8_t in[LEGACY_HEADER_LEN], LegacyHeader &header) noexcept {
    // The CRC covers the 52 bytes before it. Checking it ahead of the version makes a damaged
    // version byte fail as a bad checksum, not as an unsupported version.
    VORNFILE_CHECK(get_le32(in + OFF_CRC) == crc32_of(in, OFF_CRC));
    if (in[OFF_VERSION] != VERSION_1) return VORNFILE_ERROR_UNSUPPORTED_VERSION;
    LegacyHeader h;
    h.mode = in[OFF_MODE];
    h.text_len = get_le64(in + OFF_TEXT_LEN);
    h.first_len = get_le64(in + OFF_FIRST_LEN);
    h.second_len = get_le64(in + OFF_SECOND_LEN);
    h.first_frame_len = get_le64(in + OFF_FIRST_FRAME);
    h.second_frame_len = get_le64(in + OFF_SECOND_FRAME);
    h.body_crc = get_le32(in + OFF_BODY_CRC);
    VORNFILE_CHECK(h.mode <= MODE_CHANNELS);
    VORNFILE_CHECK(in[OFF_RESERVED] == 0 && in[OFF_RESERVED + 1] == 0);
    // Plain text sits directly in the first frame, so first_len must be 0 there; a single
    // container has no second frame.
    VORNFILE_CHECK(h.mode == MODE_CHANNELS || (h.second_len == 0 && h.second_frame_len == 0 &&
                                               (h.mode == MODE_SINGLE || h.first_len == 0)));
    // Two lengths of at most a quarter of SIZE_MAX keep the sum in body_len() from wrapping.
    VORNFILE_CHECK(h.first_frame_len <= SIZE_MAX / 4 && h.second_frame_len <= SIZE_MAX / 4);
    // What each frame holds must be possible for a frame of its length, and
    // the text possible for what it is decoded from, before any memory is
    // reserved for either.
    const std::uint64_t first_content = h.mode == MODE_PLAIN ? h.text_len : h.first_len;
    VORNFILE_CHECK(frame_can_hold(h.first_frame_len, first_content));
    VORNFILE_CHECK(frame_can_hold(h.second_frame_len, h.second_len));
    VORNFILE_CHECK(h.text_len <= SIZE_MAX / 2 && h.first_len <= SIZE_MAX / 2 && h.second_len <= SIZE_MAX / 2);
    // A two-byte code stands for at most 64 bytes: a container decodes to
    // at most 32 bytes per byte, a literal channel to at most 64.
    if (h.mode == MODE_SINGLE) VORNFILE_CHECK((h.text_len + 31) / 32 <= h.first_len);
    // Rounds up: 65 bytes of text need (65 + 63) / 64 = 2 channel bytes. The addition cannot wrap,
    // since text_len is at most SIZE_MAX / 2 by now.
    if (h.mode == MODE_CHANNELS) VORNFILE_CHECK((h.text_len + 63) / 64 <= h.first_len);
    header = h;
    return VORNFILE_OK;
}

VornfileStatus legacy_block_header(const LegacyHeader &legacy, BlockHeader &block) noexcept {
    for (const std::uint64_t len : {legacy.text_len, legacy.first_len, legacy.second_len,
                                    legacy.first_frame_len, legacy.second_frame_len}) {
        // Without this the casts below would drop high bits: a length of 2^32 + 5 would become 5.
        VORNFILE_CHECK(len <= UINT32_MAX);
    }
    BlockHeader h;
    h.version = VERSION_1;
    h.header_len = LEGACY_HEADER_LEN;
    h.form = legacy.mode;
    h.text_len = static_cast<std::uint32_t>(legacy.text_len);
    h.first_len = static_cast<std::uint32_t>(legacy.first_len);
    h.second_len = static_cast<std::uint32_t>(legacy.second_len);
    h.first_frame_len = static_cast<std::uint32_t>(legacy.first_frame_len);
    h.second_frame_len = static_cast<std::uint32_t>(legacy.second_frame_len);
    // This is a CRC-32, so code that verifies the frames has to pick the function by version.
    h.frames_checksum = legacy.body_crc;
    block = h;
    return VORNFILE_OK;
}

}  // namespace vorn::file
