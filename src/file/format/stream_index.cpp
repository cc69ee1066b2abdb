/*
 * Builds the index record for a writer and checks it for readers. IndexWriter gathers entries and
 * appends the finished record to a buffer. IndexCheck stores no entries: it runs one checksum over
 * the record the blocks call for and one over the bytes that arrive, and finish() holds both
 * against the stored one. parse_index_record() checks a record held whole in memory.
 */
#include "file/format/stream_index.hpp"

#include <algorithm>

namespace vorn::file {
namespace {

constexpr std::uint8_t INDEX_HEAD[INDEX_HEAD_LEN] = {INDEX_MARK, 0, 0, 0};
constexpr std::size_t CHECKSUM_LEN = 4;

void put_entry(std::uint8_t out[INDEX_ENTRY_LEN], std::uint64_t stored_len, std::uint32_t text_len) noexcept {
    // A stored block is at most two frames of twice a 256 MiB block each
    // plus its header: it fits 32 bits.
    put_le32(out, static_cast<std::uint32_t>(stored_len));
    put_le32(out + 4, text_len);
}

}  // namespace

void IndexWriter::add(std::uint64_t stored_len, std::uint32_t text_len) noexcept {
    const std::size_t at = entries_.size();
    // Room comes before set_size(). From an empty buffer this asks for 512 bytes, which is 64
    // entries.
    if (at + INDEX_ENTRY_LEN > entries_.capacity())
        entries_.reserve_keep(2 * entries_.capacity() + 64 * INDEX_ENTRY_LEN);
    entries_.set_size(at + INDEX_ENTRY_LEN);
    put_entry(entries_.data() + at, stored_len, text_len);
}

void IndexWriter::write(Bytes &out) const noexcept {
    const std::size_t start = out.size();
    const std::size_t len = static_cast<std::size_t>(index_record_len(blocks()));
    out.reserve_keep(start + len);
    out.set_size(start + len);
    // Taken after reserve_keep(), which may move the buffer.
    std::uint8_t *record = out.data() + start;
    std::memcpy(record, INDEX_HEAD, INDEX_HEAD_LEN);
    copy_bytes(record + INDEX_HEAD_LEN, entries_.data(), entries_.size());
    std::uint8_t *tail = record + INDEX_HEAD_LEN + entries_.size();
    put_le64(tail, blocks());
    // Covers everything before itself, the count included: with 2 blocks the record is 32 bytes,
    // the count at 20 and the checksum at 28.
    put_le32(tail + 8, header_checksum(record, len - CHECKSUM_LEN));
}

void IndexCheck::reset() noexcept {
    expected_.reset();
    expected_.update(INDEX_HEAD, INDEX_HEAD_LEN);
    actual_.reset();
    blocks_ = 0;
    fed_ = 0;
}

void IndexCheck::add(const BlockHeader &block) noexcept {
    std::uint8_t entry[INDEX_ENTRY_LEN];
    put_entry(entry, block.stored_len(), block.text_len);
    expected_.update(entry, INDEX_ENTRY_LEN);
    ++blocks_;
}

// Every block must be added first, since the record's length decides where the checksum begins.
// With 2 blocks that is byte 28, and a piece may straddle it.
void IndexCheck::feed(const std::uint8_t *data, std::size_t size) noexcept {
    const std::uint64_t body = record_len() - CHECKSUM_LEN;
    if (fed_ < body) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, body - fed_));
        actual_.update(data, n);
        fed_ += n;
        data += n;
        size -= n;
    }
    for (std::size_t i = 0; i < size && fed_ < body + CHECKSUM_LEN; ++i) checksum_[fed_++ - body] = data[i];
}

// Adds the count to expected_, so it can run once per reset(). The actual digest shows the bytes
// arrived intact, the expected one that they list the blocks read.
VornfileStatus IndexCheck::finish() noexcept {
    std::uint8_t count[8];
    put_le64(count, blocks_);
    expected_.update(count, sizeof count);
    const std::uint32_t stored = get_le32(checksum_);
    VORNFILE_CHECK(fed_ == record_len() && actual_.digest() == stored && expected_.digest() == stored);
    return VORNFILE_OK;
}

VornfileStatus parse_index_record(const std::uint8_t *record, std::size_t size,
                                  std::uint64_t blocks) noexcept {
    // Comes first, because the offsets from the record's end below need at least the 16 bytes of
    // an empty index. The entries' own values are not judged here.
    VORNFILE_CHECK(size == index_record_len(blocks));
    VORNFILE_CHECK(get_le32(record + size - CHECKSUM_LEN) == header_checksum(record, size - CHECKSUM_LEN));
    VORNFILE_CHECK(std::memcmp(record, INDEX_HEAD, INDEX_HEAD_LEN) == 0);
    VORNFILE_CHECK(get_le64(record + size - INDEX_TAIL_LEN) == blocks);
    return VORNFILE_OK;
}

}  // namespace vorn::file
