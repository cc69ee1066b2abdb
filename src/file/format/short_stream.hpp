// Version 5: a stream of no block or of one block in a short framing, so
// that a small text costs about what a bare Zstandard frame of it costs.
// One header is the stream's and its block's at once, its lengths varints:
//
//   magic | 5 | block word (text length × 8 + kind) | the form's lengths
//         | frame lengths | text checksum (32 bits) | XXH32 of the header
//   frames
//   trailer: the stream's length, a varint read from the stream's last byte
//
// The trailer lets a seeking reader find the stream's start from its end.
// Streams of more blocks are version 6. docs/FILE-FORMAT.md has the bytes.
#pragma once

#include "file/format/stream_format.hpp"

namespace vorn::file {

// A varint of a 32-bit value takes at most five bytes.
constexpr std::size_t VARINT32_MAX = 5;
// The magic, the version, the block word, two content and two frame
// lengths (the numeric form's two layout bytes take less), and the text
// and header checksums.
constexpr std::size_t SHORT_HEADER_MAX = MAGIC_LEN + 1 + 5 * VARINT32_MAX + 8;
// The header of an empty stream: the magic, the version, a block word of 0
// and the checksum.
constexpr std::size_t SHORT_HEADER_MIN = MAGIC_LEN + 1 + 1 + 4;
constexpr std::size_t SHORT_TRAILER_MAX = VARINT32_MAX;
constexpr std::size_t SHORT_STREAM_MIN = SHORT_HEADER_MIN + 1;

// The header's length, as far as the first 'held' bytes of it (the magic
// and the version at least) tell: all of it once they hold it all, else a
// length it has at least, more than 'held'. Bytes that begin no header give
// 'held', so that parse_short_header() refuses them at once.
std::size_t short_header_len(const std::uint8_t *in, std::size_t held) noexcept;

// Writes the header of a stream that holds 'block' (of any version: its
// form, lengths and text checksum are taken), or none when 'block' is null,
// into 'out'; returns its length.
std::size_t write_short_header(const BlockHeader *block, std::uint8_t out[SHORT_HEADER_MAX]) noexcept;

// Parses a header of 'len' bytes (as short_header_len() gives it), whose
// magic and version the caller checked: its checksum first, then every
// field by the rules of a version 4 block header. 'has_block' tells whether
// the stream holds a block, which 'block' then describes (block 0, its text
// at 0, the header's length as its own).
VornfileStatus parse_short_header(const std::uint8_t *in, std::size_t len, BlockHeader &block,
                                  bool &has_block) noexcept;

// A seeking reader's side: the header at the start of the 'size' bytes at
// 'in', of a stream that holds a block, checked whole (magic and version
// included), into 'block'.
VornfileStatus parse_short_block(const std::uint8_t *in, std::size_t size, BlockHeader &block) noexcept;

// The length of a stream whose header and frames take 'body' bytes: those
// and its trailer, which holds that length.
std::uint64_t short_stream_len(std::uint64_t body) noexcept;
// Writes the trailer of a stream of 'stream_len' bytes (as
// short_stream_len() gives it) into 'out'; returns its length.
std::size_t write_short_trailer(std::uint64_t stream_len, std::uint8_t out[SHORT_TRAILER_MAX]) noexcept;
// Reads the trailer that ends the 'size' bytes at 'in' (at most
// SHORT_TRAILER_MAX of them are looked at), backwards from the last: the
// stream length it holds and its own length. False when those bytes cannot
// be a trailer's, or are not the one the writer makes of that length.
bool read_short_trailer(const std::uint8_t *in, std::size_t size, std::uint64_t &stream_len,
                        std::size_t &trailer_len) noexcept;

}  // namespace vorn::file
