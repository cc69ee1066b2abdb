#include "file/seek/stream_locator.hpp"

#include <algorithm>

#include "file/format/stream_walk.hpp"

namespace vorn::file {
namespace {

// The shortest version 3 stream: its header, an index of no blocks and its
// end record.
constexpr std::uint64_t MIN_STREAM_LEN = STREAM_HEADER_LEN + index_record_len(0) + END_RECORD_LEN;
// Each block takes its header, at least one byte of frame, and its entry in
// the index.
constexpr std::uint64_t MIN_BLOCK_COST = BLOCK_HEADER_LEN + 1 + INDEX_ENTRY_LEN;

// A version 3 stream found from its end, its index read later; or a
// version 5 stream, whose header says all.
struct IndexedStream {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    EndRecord record;
    std::uint32_t block_size = 0;
    std::uint8_t version = VERSION_3;
    BlockHeader block;  // version 5 with a block (record.block_count 1)
};

// Looks for a version 5 stream that ends at 'end'. Its trailer has no
// checksum of its own, so every claim it makes is checked and any that
// fails leaves 'found' false: the length leads to a header with the magic,
// the version and a matching checksum, and that header, its frames and the
// trailer are exactly the stream's length. Bytes that fail are walked from
// the start, and judged there as every reader judges them.
VornfileStatus find_short_stream(const DataSource &source, std::uint64_t end, Bytes &scratch,
                                 IndexedStream &stream, bool &found) noexcept {
    found = false;
    const std::uint8_t *bytes = nullptr;
    const auto tail = static_cast<std::size_t>(std::min<std::uint64_t>(end, SHORT_TRAILER_MAX));
    VornfileStatus status = source.fetch(end - tail, tail, scratch, bytes);
    if (status != VORNFILE_OK) return status;
    std::uint64_t stream_len = 0;
    std::size_t trailer_len = 0;
    if (!read_short_trailer(bytes, tail, stream_len, trailer_len)) return VORNFILE_OK;
    if (stream_len < SHORT_STREAM_MIN || stream_len > end) return VORNFILE_OK;

    const std::uint64_t start = end - stream_len;
    const std::uint64_t body = stream_len - trailer_len;
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(body, SHORT_HEADER_MAX));
    status = source.fetch(start, head, scratch, bytes);
    if (status != VORNFILE_OK) return status;
    if (head <= MAGIC_LEN || match_magic(bytes, head) != MagicMatch::Full || bytes[MAGIC_LEN] != VERSION_5) {
        return VORNFILE_OK;
    }
    const std::size_t header_len = short_header_len(bytes, head);
    bool has_block = false;
    BlockHeader block;
    if (header_len > head || parse_short_header(bytes, header_len, block, has_block) != VORNFILE_OK) {
        return VORNFILE_OK;
    }
    const std::uint64_t frames = has_block ? block.frames_len() : 0;
    if (short_stream_len(header_len + frames) != stream_len) return VORNFILE_OK;

    stream.start = start;
    stream.end = end;
    stream.record = EndRecord{has_block ? 1u : 0u, has_block ? block.text_len : 0u, stream_len};
    stream.version = VERSION_5;
    stream.block = block;
    found = true;
    return VORNFILE_OK;
}

// Looks for a version 3 stream that ends at 'end'. 'found' stays false when
// the bytes before 'end' are not an end record of version 3 (whatever is
// there is then walked from the start); once they are one, every field must
// agree with the stream it leads to.
VornfileStatus find_indexed_stream(const DataSource &source, std::uint64_t end, Bytes &scratch,
                                   IndexedStream &stream, bool &found) noexcept {
    found = false;
    if (end < END_RECORD_LEN) return VORNFILE_OK;
    const std::uint8_t *bytes = nullptr;
    VornfileStatus status = source.fetch(end - END_RECORD_LEN, END_RECORD_LEN, scratch, bytes);
    if (status != VORNFILE_OK) return status;
    EndRecord record;
    if (parse_end_record(bytes, VERSION_3, record) != VORNFILE_OK) return VORNFILE_OK;

    VORNFILE_CHECK(record.stream_len >= MIN_STREAM_LEN && record.stream_len <= end);
    const std::uint64_t start = end - record.stream_len;
    status = source.fetch(start, STREAM_HEADER_LEN, scratch, bytes);
    if (status != VORNFILE_OK) return status;
    VORNFILE_CHECK(match_magic(bytes, STREAM_HEADER_LEN) == MagicMatch::Full && is_indexed(bytes[MAGIC_LEN]));
    stream.version = bytes[MAGIC_LEN];
    StreamHeader header;
    status = parse_stream_header(bytes, header);
    if (status != VORNFILE_OK) return status;
    // No more blocks than the stream's bytes can hold, and a text that its
    // blocks can hold, before the index is read.
    const std::uint64_t count = record.block_count;
    VORNFILE_CHECK(count <= (record.stream_len - MIN_STREAM_LEN) / MIN_BLOCK_COST);
    VORNFILE_CHECK(record.text_len >= count);
    VORNFILE_CHECK(record.text_len == 0 || (record.text_len - 1) / header.block_size < count);

    stream.start = start;
    stream.end = end;
    stream.record = record;
    stream.block_size = header.block_size;
    found = true;
    return VORNFILE_OK;
}

// Reads the index record of a stream found from its end and adds its
// blocks to the table, once every entry has been checked.
// Each entry's text must also pass 'limit', before the table grows.
// Adds the block of a version 5 stream, if it has one, once 'limit' took its text.
VornfileStatus add_short_block(const IndexedStream &stream, std::uint64_t number, BlockLimit &limit,
                               BlockTable &table) noexcept {
    if (stream.record.block_count == 0) return VORNFILE_OK;
    const VornfileStatus status = limit.check(stream.block.text_len);
    if (status != VORNFILE_OK) return status;
    VORNFILE_CHECK(table.text_len() <= UINT64_MAX - stream.block.text_len);
    StreamEntry entry;
    entry.data_offset = stream.start;
    entry.blocks_end = stream.start + stream.block.stored_len();
    entry.first_block = table.block_count();
    entry.number = number;
    entry.version = VERSION_5;
    if (!table.add_stream(entry) || !table.add_block(stream.start, stream.block.text_len)) {
        return VORNFILE_ERROR_OUT_OF_MEMORY;
    }
    return VORNFILE_OK;
}

VornfileStatus add_indexed_blocks(const DataSource &source, const IndexedStream &stream, std::uint64_t number,
                                  BlockLimit &limit, BlockTable &table, Bytes &scratch) noexcept {
    if (stream.version == VERSION_5) return add_short_block(stream, number, limit, table);
    const std::uint64_t count = stream.record.block_count;
    const std::uint64_t record_len = index_record_len(count);
    const std::uint64_t record_at = stream.end - END_RECORD_LEN - record_len;
    const std::uint64_t blocks_at = stream.start + STREAM_HEADER_LEN;
    const std::uint8_t *record = nullptr;
    VornfileStatus status = source.fetch(record_at, static_cast<std::size_t>(record_len), scratch, record);
    if (status != VORNFILE_OK) return status;
    status = parse_index_record(record, static_cast<std::size_t>(record_len), count);
    if (status != VORNFILE_OK) return status;

    // Each entry possible for the stream's block size, each block's text
    // under the reader's limit; and the stream the entries make must be the
    // one the end record ends, as for a reader that walks its blocks. (The
    // count is bounded by the stream's length, so the sums cannot overflow.)
    const std::uint64_t longest = max_stored_len(stream.version, stream.block_size);
    StreamTotals held{count, 0, STREAM_HEADER_LEN + record_len + END_RECORD_LEN};
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t stored = index_stored_len(record, i);
        const std::uint32_t text = index_text_len(record, i);
        VORNFILE_CHECK(stored > BLOCK_HEADER_LEN && stored <= longest);
        VORNFILE_CHECK(block_text_fits(text, stream.block_size));
        status = limit.check(text);
        if (status != VORNFILE_OK) return status;
        held.stream_len += stored;
        held.text_len += text;
    }
    status = check_stream_end(stream.record, stream.version, held);
    if (status != VORNFILE_OK) return status;
    if (count == 0) return VORNFILE_OK;
    VORNFILE_CHECK(table.text_len() <= UINT64_MAX - stream.record.text_len);

    StreamEntry entry;
    entry.data_offset = stream.start;
    entry.blocks_end = record_at;
    entry.first_block = table.block_count();
    entry.number = number;
    entry.block_size = stream.block_size;
    entry.version = stream.version;
    if (!table.reserve_blocks(count) || !table.add_stream(entry)) return VORNFILE_ERROR_OUT_OF_MEMORY;
    std::uint64_t offset = blocks_at;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!table.add_block(offset, index_text_len(record, i))) return VORNFILE_ERROR_OUT_OF_MEMORY;
        offset += index_stored_len(record, i);
    }
    return VORNFILE_OK;
}

class SourceInput final : public WalkInput {
public:
    SourceInput(const DataSource &source, Bytes &buffer) noexcept : source_(source), buffer_(buffer) {}
    VornfileStatus read(std::uint64_t offset, std::size_t size,
                        const std::uint8_t *&bytes) noexcept override {
        return source_.fetch(offset, size, buffer_, bytes);
    }

private:
    const DataSource &source_;
    Bytes &buffer_;
};

// Adds the streams and blocks of a header walk to the table.
class TableBuilder final : public HeaderVisitor {
public:
    explicit TableBuilder(BlockTable &table) noexcept : table_(table) {}

    VornfileStatus on_stream(std::uint64_t offset, const StreamHeader &stream) noexcept override {
        stream_ = StreamEntry{};
        stream_.data_offset = offset;
        stream_.first_block = table_.block_count();
        stream_.number = streams_++;
        stream_.block_size = stream.block_size;
        stream_.version = stream.version;
        stream_added_ = false;
        return VORNFILE_OK;
    }
    VornfileStatus on_block(std::uint64_t offset, const BlockHeader &block) noexcept override {
        // A version 1 file is a stream of one block, held whole while it is
        // read (the walk judged its text against the limit).
        if (block.version == VERSION_1) on_stream(offset, StreamHeader{VERSION_1, 0});
        // A stream enters the table with its first block.
        if (!stream_added_) {
            if (!table_.add_stream(stream_)) return VORNFILE_ERROR_OUT_OF_MEMORY;
            stream_added_ = true;
        }
        VORNFILE_CHECK(table_.text_len() <= UINT64_MAX - block.text_len);
        if (!table_.add_block(offset, block.text_len)) return VORNFILE_ERROR_OUT_OF_MEMORY;
        table_.set_blocks_end(offset + block.stored_len());
        return VORNFILE_OK;
    }

    std::uint64_t streams() const noexcept { return streams_; }

private:
    BlockTable &table_;
    StreamEntry stream_;
    bool stream_added_ = false;
    std::uint64_t streams_ = 0;
};

}  // namespace

VornfileStatus locate_blocks(const DataSource &source, BlockLimit &limit, BlockTable &table,
                             Bytes &scratch) noexcept {
    table.clear();
    // Version 3, 4 and 5 streams from the end, the last first.
    TryArray<IndexedStream> indexed;
    std::uint64_t end = source.size();
    while (end > 0) {
        IndexedStream stream;
        bool found = false;
        VornfileStatus status = find_indexed_stream(source, end, scratch, stream, found);
        if (status == VORNFILE_OK && !found) status = find_short_stream(source, end, scratch, stream, found);
        if (status != VORNFILE_OK) return status;
        if (!found) break;
        if (!indexed.push_back(stream)) return VORNFILE_ERROR_OUT_OF_MEMORY;
        end = stream.start;
    }
    // What lies before them, header by header (empty data is walked too,
    // to be refused as the stream readers refuse it).
    std::uint64_t walked = 0;
    if (end > 0 || indexed.empty()) {
        SourceInput input(source, scratch);
        TableBuilder builder(table);
        const VornfileStatus status = walk_headers(input, end, limit, builder);
        if (status != VORNFILE_OK) return status;
        walked = builder.streams();
    }
    for (std::size_t k = indexed.size(); k-- > 0;) {
        const std::uint64_t number = walked + (indexed.size() - 1 - k);
        const VornfileStatus status = add_indexed_blocks(source, indexed[k], number, limit, table, scratch);
        if (status != VORNFILE_OK) return status;
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file
