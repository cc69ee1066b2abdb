// The tool's own file framing around Zstandard frames (docs/FILE-FORMAT.md):
// a 56-byte header with a magic, a format version, the mode, the lengths the
// decoders need, the frame lengths, a CRC-32 of the frames and a CRC-32 of
// the header itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer.hpp"

namespace vorn_cli {

enum class Mode : std::uint8_t {
    Plain = 0,      // one frame: the text itself
    Single = 1,     // one frame: the container
    Channels = 2,   // two frames: the literal channel, then the index channel
};

const char *mode_name(Mode mode);

constexpr std::size_t HEADER_LEN = 56;
constexpr std::uint8_t FORMAT_VERSION = 1;
inline constexpr std::uint8_t MAGIC[4] = {'V', 'R', 'N', 0x1A};

struct HostHeader {
    Mode mode = Mode::Plain;
    std::uint64_t text_len = 0;
    // Single: the container's length. Channels: the literal channel's. Plain: 0.
    std::uint64_t first_len = 0;
    // Channels: the index channel's length. Otherwise 0.
    std::uint64_t second_len = 0;
    std::uint64_t first_frame_len = 0;
    std::uint64_t second_frame_len = 0;  // Channels only; otherwise 0
};

// Writes the header for 'header' and the frames that follow it ('body',
// which the frame checksum covers).
void write_header(const HostHeader &header, ByteView body, std::uint8_t out[HEADER_LEN]);

// Parses and checks the header of a whole file image: magic, version,
// checksum, mode, the fields a mode leaves at zero, that the frames fill the
// rest of the file exactly and that they match their checksum. Throws a data
// error naming 'file'.
HostHeader parse_header(ByteView file_image, const std::string &file);

std::uint32_t crc32(const std::uint8_t *data, std::size_t size);

}  // namespace vorn_cli
