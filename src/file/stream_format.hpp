// The version 2 stream: a 16-byte stream header, blocks of one form each
// (a 40-byte block header followed by its Zstandard frames), and a 24-byte
// end record. All integers little-endian; docs/FILE-FORMAT.md has the bytes.
#pragma once

#include "file/file_prelude.hpp"

namespace vorn::file {

inline constexpr std::uint8_t MAGIC[4] = {0x56, 0x52, 0x4E, 0x1A};  // "VRN" 0x1A
constexpr std::size_t MAGIC_LEN = 4;
constexpr std::uint8_t VERSION_1 = 1;
constexpr std::uint8_t VERSION_2 = 2;

constexpr std::size_t STREAM_HEADER_LEN = 16;
constexpr std::size_t BLOCK_HEADER_LEN = 40;
constexpr std::size_t END_RECORD_LEN = 24;
// The first byte of a block header is the block's form; this value there
// marks the end record instead.
constexpr std::uint8_t END_MARK = 0xFF;

struct StreamHeader {
    std::uint32_t block_size = 0;  // nominal text bytes per block
};

struct BlockHeader {
    std::uint8_t form = VORNFILE_FORM_PLAIN;
    std::uint32_t text_len = 0;
    // container: the container's length; channels: the literal channel's.
    std::uint32_t first_len = 0;
    // channels: the index channel's length.
    std::uint32_t second_len = 0;
    std::uint32_t first_frame_len = 0;
    std::uint32_t second_frame_len = 0;  // channels only
    std::uint64_t index = 0;             // 0 for the first block of a stream
    std::uint32_t frames_checksum = 0;   // of every byte of the frames

    std::uint64_t frames_len() const noexcept {
        return std::uint64_t{first_frame_len} + second_frame_len;
    }
};

struct EndRecord {
    std::uint64_t block_count = 0;
    std::uint64_t text_len = 0;
};

void write_stream_header(const StreamHeader &header, std::uint8_t out[STREAM_HEADER_LEN]) noexcept;
void write_block_header(const BlockHeader &header, std::uint8_t out[BLOCK_HEADER_LEN]) noexcept;
void write_end_record(const EndRecord &record, std::uint8_t out[END_RECORD_LEN]) noexcept;

// Parsers check the checksum first, then every field; nothing is trusted
// before that. The stream header's magic and version are the caller's to
// check (they decide between the formats).
VornfileStatus parse_stream_header(const std::uint8_t in[STREAM_HEADER_LEN],
                                   StreamHeader &header) noexcept;
// 'block_size' is the stream's; 'index' the block number expected here.
VornfileStatus parse_block_header(const std::uint8_t in[BLOCK_HEADER_LEN], std::uint32_t block_size,
                                  std::uint64_t index, BlockHeader &header) noexcept;
VornfileStatus parse_end_record(const std::uint8_t in[END_RECORD_LEN], EndRecord &record) noexcept;

// Upper bounds the writer never exceeds, used to refuse absurd lengths
// before memory is reserved for them.
std::uint64_t max_container_len(std::uint64_t text_len) noexcept;
std::uint64_t max_frame_len(std::uint64_t content_len) noexcept;

}  // namespace vorn::file
