// Streams written field by field, as an attacker would: headers with any
// values and checksums that match them, so that readers are tested on what
// their checks allow rather than on what a checksum happens to refuse.
#pragma once

#include <cstdint>

#include "support/corpus.hpp"

namespace vorn_test {

// Every field of a block header; the checksums are computed by the writer.
struct RawBlock {
    std::uint8_t form = 0;
    std::uint8_t element_size = 0;  // version 3
    std::uint8_t layout = 0;        // version 3
    std::uint32_t text_len = 0;
    std::uint32_t first_len = 0;
    std::uint32_t second_len = 0;
    std::uint32_t first_frame_len = 0;
    std::uint32_t second_frame_len = 0;
    std::uint64_t index = 0;
    std::uint64_t text_checksum = 0;  // version 3
    std::uint64_t text_offset = 0;    // version 3
    Bytes frames;                     // what follows the header (may be shorter than announced)
};

std::uint32_t xxh32(const std::uint8_t *data, std::size_t size);
std::uint64_t xxh3(const std::uint8_t *data, std::size_t size);

// Appends each part of a stream of format 'version' (2 or 3) to 'out'.
void put_stream_header(Bytes &out, std::uint8_t version, std::uint32_t block_size);
void put_block(Bytes &out, std::uint8_t version, const RawBlock &block);
// The index record (version 3) of blocks with these stored and text lengths.
void put_index(Bytes &out, const std::vector<std::pair<std::uint32_t, std::uint32_t>> &entries);
void put_end(Bytes &out, std::uint8_t version, std::uint64_t blocks, std::uint64_t text_len,
             std::uint64_t stream_len);

// A version 5 stream: one header for the stream and 'block' (none when
// null; its index and text offset are not written), the block's frames, and
// the trailer. The checksum of frames and text is computed from
// 'block->text_checksum' (an XXH3 of the text) and the frames.
void put_short_stream(Bytes &out, const RawBlock *block);

// A Zstandard frame of 'size' zero bytes made of RLE blocks: a few bytes of
// frame for a text of any length, as a compressor makes of a long run.
Bytes zero_run_frame(std::uint32_t size);
// XXH3 of 'size' zero bytes, without holding them.
std::uint64_t xxh3_of_zeros(std::uint64_t size);

// A version 1 file of 'text' in plain mode: its 56-byte header (with its
// CRC-32s) and one frame with Zstandard's content checksum.
Bytes legacy_plain_file(const Bytes &text);

// The length of a version 3 block header.
constexpr std::size_t BLOCK_HEADER_V3 = 56;

// Rewrites the header checksum of the version 3 block header at 'at' after
// its fields were changed.
void reseal_block_header(Bytes &stream, std::size_t at);
// Rewrites the checksum that ends the 'len'-byte record at 'at' (a stream
// header, an index or end record) after its fields were changed.
void reseal_record(Bytes &stream, std::size_t at, std::size_t len);

}  // namespace vorn_test
