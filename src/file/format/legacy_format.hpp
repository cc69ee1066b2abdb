// Version 1 files: one 56-byte header (a CRC-32 of itself and one of the
// frames) followed by one or two frames holding a whole text. Written by the
// first releases of the vorn tool; still read, never written.
#pragma once

#include "file/format/stream_format.hpp"

namespace vorn::file {

constexpr std::size_t LEGACY_HEADER_LEN = 56;

// What a version 1 file holds: the text, its container, or its channels.
constexpr std::uint8_t MODE_PLAIN = 0;
constexpr std::uint8_t MODE_SINGLE = 1;
constexpr std::uint8_t MODE_CHANNELS = 2;

struct LegacyHeader {
    std::uint8_t mode = 0;  // 0 plain, 1 single container, 2 channels
    std::uint64_t text_len = 0;
    std::uint64_t first_len = 0;
    std::uint64_t second_len = 0;
    std::uint64_t first_frame_len = 0;
    std::uint64_t second_frame_len = 0;
    std::uint32_t body_crc = 0;

    std::uint64_t body_len() const noexcept { return first_frame_len + second_frame_len; }
};

// Checks the header on its own: checksum, version, mode, the fields a mode
// leaves at zero, and lengths that a file of this layout could hold.
VornfileStatus parse_legacy_header(const std::uint8_t in[LEGACY_HEADER_LEN], LegacyHeader &header) noexcept;

// The file as one block of version 1, so that it is restored as every
// block is: its modes are the first three forms, its body the frames
// (covered by a CRC-32 where later versions have XXH32), and its frames
// carry Zstandard's content checksum. Refuses lengths beyond 32 bits, which
// no file under a reader's block limit holds.
VornfileStatus legacy_block_header(const LegacyHeader &legacy, BlockHeader &block) noexcept;

static_assert(LEGACY_HEADER_LEN == block_header_len(VERSION_1));
static_assert(MODE_PLAIN == VORNFILE_FORM_PLAIN && MODE_SINGLE == VORNFILE_FORM_CONTAINER &&
              MODE_CHANNELS == VORNFILE_FORM_CHANNELS);

}  // namespace vorn::file
