// Version 1 files: one 56-byte header (a CRC-32 of itself and one of the
// frames) followed by one or two frames holding a whole text. Written by the
// first releases of the vorn tool; still read, never written.
#pragma once

#include "file/common/file_prelude.hpp"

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
VornfileStatus parse_legacy_header(const std::uint8_t in[LEGACY_HEADER_LEN],
                                   LegacyHeader &header) noexcept;

}  // namespace vorn::file
