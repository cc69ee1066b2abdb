// The block-streamed format: a 16-byte stream header, blocks of one form each
// (a block header followed by its Zstandard frames), and the stream's end.
// Versions 3, 4 and 6 (6 written now for streams of several blocks) end a stream
// with an index record, which lists every block, and a 32-byte end record;
// version 2 (still read) has 40-byte block headers and a 24-byte end record
// only. Version 5 frames a stream of one block short (short_stream.hpp).
// All integers little-endian; docs/FILE-FORMAT.md has the bytes.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

inline constexpr std::uint8_t MAGIC[4] = {0x56, 0x52, 0x4E, 0x1A};  // "VRN" 0x1A
constexpr std::size_t MAGIC_LEN = 4;
constexpr std::uint8_t VERSION_1 = 1;
constexpr std::uint8_t VERSION_2 = 2;
constexpr std::uint8_t VERSION_3 = 3;
// Version 4 is version 3 with the fields form: the same records, one form more.
constexpr std::uint8_t VERSION_4 = 4;
// Version 5 is a stream of no block or one in a short framing
// (short_stream.hpp), whose fields blocks may take the template log parser.
constexpr std::uint8_t VERSION_5 = 5;
// Version 6 is version 4 whose fields blocks may take the template log
// parser: the same records, so that a reader that knows no such parser
// refuses the stream as of a version it does not read, not as corrupt.
constexpr std::uint8_t VERSION_6 = 6;
// The version of a stream of blocks, and of every block header the writer makes.
constexpr std::uint8_t CURRENT_VERSION = VERSION_6;

// Versions 3, 4 and 6 list their blocks in an index record.
constexpr bool is_indexed(std::uint8_t version) noexcept {
    return version == VERSION_3 || version == VERSION_4 || version == VERSION_6;
}

constexpr std::size_t STREAM_HEADER_LEN = 16;
constexpr std::size_t BLOCK_HEADER_LEN_V2 = 40;
constexpr std::size_t BLOCK_HEADER_LEN = 56;
constexpr std::size_t END_RECORD_LEN_V2 = 24;
constexpr std::size_t END_RECORD_LEN = 32;
constexpr std::size_t LONGEST_RECORD = BLOCK_HEADER_LEN;
// The index record: its mark and three reserved bytes, an entry per block
// (stored length, text length), the entry count and a checksum.
constexpr std::size_t INDEX_HEAD_LEN = 4;
constexpr std::size_t INDEX_ENTRY_LEN = 8;
constexpr std::size_t INDEX_TAIL_LEN = 12;
// The first byte of a block header is the block's form; these values there
// mark the index record and the end record instead.
constexpr std::uint8_t INDEX_MARK = 0xFE;
constexpr std::uint8_t END_MARK = 0xFF;

// Version 1's file header, which heads its one block, is as long as
// version 3's block header.
constexpr std::size_t block_header_len(std::uint8_t version) noexcept {
    return version == VERSION_2 ? BLOCK_HEADER_LEN_V2 : BLOCK_HEADER_LEN;
}
constexpr std::size_t end_record_len(std::uint8_t version) noexcept {
    return version == VERSION_2 ? END_RECORD_LEN_V2 : END_RECORD_LEN;
}
constexpr std::uint64_t index_record_len(std::uint64_t blocks) noexcept {
    return INDEX_HEAD_LEN + INDEX_ENTRY_LEN * blocks + INDEX_TAIL_LEN;
}

struct StreamHeader {
    std::uint8_t version = CURRENT_VERSION;
    std::uint32_t block_size = 0;  // nominal text bytes per block
};

// Where a block lies in its stream: its number, and (version 3) where its
// text starts in the stream's text.
struct BlockPlace {
    std::uint64_t index = 0;
    std::uint64_t text_offset = 0;
};

struct BlockHeader {
    std::uint8_t version = CURRENT_VERSION;  // of the stream it belongs to (1: a version 1 file)
    std::uint8_t form = VORNFILE_FORM_PLAIN;
    // Numeric form: the element size and how the elements are laid out.
    std::uint8_t element_size = 0;
    std::uint8_t layout = 0;
    std::uint32_t text_len = 0;
    // container: the container's length; channels: the literal channel's.
    std::uint32_t first_len = 0;
    // channels: the index channel's length.
    std::uint32_t second_len = 0;
    std::uint32_t first_frame_len = 0;
    std::uint32_t second_frame_len = 0;  // channels only
    std::uint64_t index = 0;             // 0 for the first block of a stream
    std::uint32_t frames_checksum = 0;   // of every byte of the frames (version 1: CRC-32)
    // Of the restored text (version 3); version 5: its low 32 bits, XOR the
    // frames checksum.
    std::uint64_t text_checksum = 0;
    std::uint64_t text_offset = 0;                // where its text starts in the stream's (version 3)
    std::uint32_t header_len = BLOCK_HEADER_LEN;  // the bytes before its frames

    std::uint64_t frames_len() const noexcept { return std::uint64_t{first_frame_len} + second_frame_len; }
    // The header and its frames, as the index counts a block.
    std::uint64_t stored_len() const noexcept { return header_len + frames_len(); }
    bool has_text_checksum() const noexcept { return version >= VERSION_3; }
    // Version 5 checks the frames with the text, in one checksum.
    bool has_frames_checksum() const noexcept { return version != VERSION_5; }
    // Whether 'checksum', the text_checksum() of the restored text (version
    // 5: with the frames checksum folded in), is the one the header holds.
    bool text_matches(std::uint64_t checksum) const noexcept {
        return version == VERSION_5 ? (checksum & 0xFFFFFFFFu) == text_checksum : checksum == text_checksum;
    }
};

// A reader's limit on the text of one block (VORNFILE_D_MAX_BLOCK_SIZE),
// judged by what each block holds, not by the stream's nominal block size:
// a small text in a stream of large blocks is read under a small limit.
// Once a block is refused, 'refused' keeps its text length, so that the
// caller can name the limit it would need.
struct BlockLimit {
    std::uint64_t max_text_len = VORNFILE_MAX_BLOCK_SIZE;
    std::uint64_t refused = 0;
    // A version 1 file is one block of any length (up to 4 GiB), written by
    // the first releases, which knew no block size. The seekable reader
    // always counts it against the limit; the streaming readers collect its
    // frames as they arrive and count it only against a limit the caller
    // set, so that such files larger than any block still read by default.
    bool limits_legacy = true;

    VornfileStatus check(std::uint64_t text_len) noexcept {
        if (text_len <= max_text_len) return VORNFILE_OK;
        refused = text_len;
        return VORNFILE_ERROR_BLOCK_TOO_LARGE;
    }
};

struct EndRecord {
    std::uint64_t block_count = 0;
    std::uint64_t text_len = 0;
    // Version 3: every byte of the stream, from its header to this record's end.
    std::uint64_t stream_len = 0;
};

void write_stream_header(const StreamHeader &header, std::uint8_t out[STREAM_HEADER_LEN]) noexcept;
// Writes a version 3 (or 4) block header.
void write_block_header(const BlockHeader &header, std::uint8_t out[BLOCK_HEADER_LEN]) noexcept;
void write_end_record(const EndRecord &record, std::uint8_t out[END_RECORD_LEN]) noexcept;

// Parsers check the checksum first, then every field; nothing is trusted
// before that. The stream header's magic and version are the caller's to
// check (they decide between the formats); 'version' says which layout the
// others read, and 'in' holds block_header_len(version) or
// end_record_len(version) bytes.
VornfileStatus parse_stream_header(const std::uint8_t in[STREAM_HEADER_LEN], StreamHeader &header) noexcept;
// 'block_size' is the stream's; 'place' where the block must lie (its number
// and, in version 3, where its text starts).
VornfileStatus parse_block_header(const std::uint8_t *in, std::uint8_t version, std::uint32_t block_size,
                                  const BlockPlace &place, BlockHeader &header) noexcept;
VornfileStatus parse_end_record(const std::uint8_t *in, std::uint8_t version, EndRecord &record) noexcept;
// The rules between a block's form and its lengths, layout bytes included,
// that every header of version 3 and later obeys (its text length checked).
VornfileStatus check_block_lengths(const BlockHeader &header) noexcept;

// A block holds 1 .. block size bytes of text; the header walk checks it
// in each block header, the seeking reader in each index entry.
constexpr bool block_text_fits(std::uint64_t text_len, std::uint32_t block_size) noexcept {
    return text_len >= 1 && text_len <= block_size;
}

// Upper bounds the writer never exceeds, used to refuse absurd lengths
// before memory is reserved for them.
std::uint64_t max_container_len(std::uint64_t text_len) noexcept;
std::uint64_t max_frame_len(std::uint64_t content_len) noexcept;
// The most bytes a block header and its frames take in a stream of this
// version and block size, whatever the form (a header that passes
// parse_block_header() never announces more).
std::uint64_t max_stored_len(std::uint8_t version, std::uint32_t block_size) noexcept;

}  // namespace vorn::file
