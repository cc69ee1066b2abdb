// The index record that ends a version 3 stream: for every block, its stored
// length (header and frames) and its text length, so that a reader with a
// seekable source finds any block from the end of the stream.
//
//   0xFE | 3 reserved bytes | N entries (stored length u32, text length u32)
//        | N (u64) | XXH32 of everything before it
#pragma once

#include "file/format/checksums.hpp"
#include "file/format/stream_format.hpp"

namespace vorn::file {

// The writer's side: an entry per block as blocks are written (8 bytes each,
// the only memory a compression context keeps in proportion to the stream).
class IndexWriter {
public:
    void reset() noexcept { entries_.set_size(0); }
    void add(std::uint64_t stored_len, std::uint32_t text_len) noexcept;
    std::uint64_t blocks() const noexcept { return entries_.size() / INDEX_ENTRY_LEN; }
    // Appends the record to 'out'.
    void write(Bytes &out) const noexcept;

private:
    Bytes entries_;
};

// A forward reader's side: checks the record against the blocks read before
// it, byte by byte as it arrives, without keeping an entry per block (it
// compares the checksum of the record that the blocks imply with the
// record's own).
class IndexCheck {
public:
    void reset() noexcept;
    void add(const BlockHeader &block) noexcept;
    // The length the record must have after the blocks added.
    std::uint64_t record_len() const noexcept { return index_record_len(blocks_); }
    // The record's bytes, in pieces, record_len() in all.
    void feed(const std::uint8_t *data, std::size_t size) noexcept;
    // Once record_len() bytes were fed: VORNFILE_OK or VORNFILE_ERROR_CORRUPT.
    VornfileStatus finish() noexcept;

private:
    RunningChecksum expected_;  // of the record the blocks imply
    RunningChecksum actual_;    // of the record's bytes before its checksum
    std::uint64_t blocks_ = 0;
    std::uint64_t fed_ = 0;
    std::uint8_t checksum_[4] = {};
};

// A seeking reader's side: the record whole in memory. Checks its mark,
// count ('blocks', from the end record) and checksum.
VornfileStatus parse_index_record(const std::uint8_t *record, std::size_t size,
                                  std::uint64_t blocks) noexcept;
// Entry 'i' of a record that passed parse_index_record().
inline std::uint32_t index_stored_len(const std::uint8_t *record, std::uint64_t i) noexcept {
    return get_le32(record + INDEX_HEAD_LEN + INDEX_ENTRY_LEN * i);
}
inline std::uint32_t index_text_len(const std::uint8_t *record, std::uint64_t i) noexcept {
    return get_le32(record + INDEX_HEAD_LEN + INDEX_ENTRY_LEN * i + 4);
}

}  // namespace vorn::file
