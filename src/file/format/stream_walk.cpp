#include "file/format/stream_walk.hpp"

#include <algorithm>

#include "file/format/stream_index.hpp"

namespace vorn::file {
namespace {

// The index record is fed to its check in pieces of at most this size, so
// that a walk over a source never holds a long record whole.
constexpr std::size_t INDEX_PIECE = 64 * 1024;

class MemoryInput final : public WalkInput {
public:
    explicit MemoryInput(const std::uint8_t *data) noexcept : data_(data) {}
    VornfileStatus read(std::uint64_t offset, std::size_t, const std::uint8_t *&bytes) noexcept override {
        bytes = data_ + offset;
        return VORNFILE_OK;
    }

private:
    const std::uint8_t *data_;
};

// Shows the blocks of data in memory with their frames, where they lie.
class FramesVisitor final : public HeaderVisitor {
public:
    FramesVisitor(const std::uint8_t *data, StreamVisitor &visitor) noexcept : data_(data), visitor_(visitor) {}
    VornfileStatus on_stream(std::uint64_t, std::uint8_t version, std::uint32_t block_size) noexcept override {
        return visitor_.on_stream(version, block_size);
    }
    VornfileStatus on_block(std::uint64_t offset, const BlockHeader &header) noexcept override {
        return visitor_.on_block(header, data_ + offset + block_header_len(header.version));
    }
    VornfileStatus on_legacy(std::uint64_t offset, const LegacyHeader &header) noexcept override {
        return visitor_.on_legacy(header, data_ + offset + LEGACY_HEADER_LEN);
    }

private:
    const std::uint8_t *data_;
    StreamVisitor &visitor_;
};

#define WALK_READ(offset, size, bytes)                                          \
    do {                                                                        \
        const VornfileStatus read_status = input.read((offset), (size), (bytes)); \
        if (read_status != VORNFILE_OK) return read_status;                     \
    } while (0)

}  // namespace

MagicMatch match_magic(const std::uint8_t *data, std::size_t size) noexcept {
    const std::size_t n = size < MAGIC_LEN ? size : MAGIC_LEN;
    if (n == 0) return MagicMatch::Partial;
    if (std::memcmp(data, MAGIC, n) != 0) return MagicMatch::None;
    return n == MAGIC_LEN ? MagicMatch::Full : MagicMatch::Partial;
}

VornfileStatus walk_streams(const std::uint8_t *data, std::size_t size, BlockLimit &limit,
                            StreamVisitor &visitor) noexcept {
    MemoryInput input(data);
    FramesVisitor frames(data, visitor);
    return walk_headers(input, size, limit, frames);
}

VornfileStatus walk_headers(WalkInput &input, std::uint64_t size, BlockLimit &limit,
                            HeaderVisitor &visitor) noexcept {
    std::uint64_t pos = 0;
    bool first = true;
    const std::uint8_t *at = nullptr;
    while (first || pos < size) {
        const std::uint64_t left = size - pos;
        const auto start_len = static_cast<std::size_t>(std::min<std::uint64_t>(left, MAGIC_LEN + 1));
        if (start_len != 0) WALK_READ(pos, start_len, at);
        switch (match_magic(at, start_len)) {
            case MagicMatch::None:
                return first ? VORNFILE_ERROR_NOT_VRN : VORNFILE_ERROR_TRAILING_DATA;
            case MagicMatch::Partial:
                return VORNFILE_ERROR_TRUNCATED;
            case MagicMatch::Full:
                break;
        }
        if (left <= MAGIC_LEN) return VORNFILE_ERROR_TRUNCATED;
        first = false;
        const std::uint8_t version = at[MAGIC_LEN];

        if (version == VERSION_1) {
            if (left < LEGACY_HEADER_LEN) return VORNFILE_ERROR_TRUNCATED;
            WALK_READ(pos, LEGACY_HEADER_LEN, at);
            LegacyHeader legacy;
            VornfileStatus status = parse_legacy_header(at, legacy);
            if (status != VORNFILE_OK) return status;
            if (legacy.body_len() > left - LEGACY_HEADER_LEN) return VORNFILE_ERROR_TRUNCATED;
            status = visitor.on_legacy(pos, legacy);
            if (status != VORNFILE_OK) return status;
            pos += LEGACY_HEADER_LEN + legacy.body_len();
            continue;
        }
        if (version != VERSION_2 && !is_indexed(version)) return VORNFILE_ERROR_UNSUPPORTED_VERSION;

        if (left < STREAM_HEADER_LEN) return VORNFILE_ERROR_TRUNCATED;
        WALK_READ(pos, STREAM_HEADER_LEN, at);
        StreamHeader stream;
        VornfileStatus status = parse_stream_header(at, stream);
        if (status != VORNFILE_OK) return status;
        status = visitor.on_stream(pos, version, stream.block_size);
        if (status != VORNFILE_OK) return status;
        const std::uint64_t stream_start = pos;
        pos += STREAM_HEADER_LEN;

        const std::size_t header_len = block_header_len(version);
        const std::size_t end_len = end_record_len(version);
        std::uint64_t index = 0;
        std::uint64_t text_len = 0;
        IndexCheck index_check;
        index_check.reset();
        for (;;) {
            if (pos == size) return VORNFILE_ERROR_TRUNCATED;
            // Enough for a block header or an end record, where there is.
            WALK_READ(pos, static_cast<std::size_t>(std::min<std::uint64_t>(size - pos, LONGEST_RECORD)), at);
            const std::uint8_t mark = at[0];
            if (mark == INDEX_MARK && is_indexed(version)) {
                // The blocks' own list, which must agree with them; the end
                // record follows it.
                const std::uint64_t record_len = index_check.record_len();
                if (record_len > size - pos) return VORNFILE_ERROR_TRUNCATED;
                for (std::uint64_t fed = 0; fed < record_len;) {
                    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(record_len - fed, INDEX_PIECE));
                    WALK_READ(pos + fed, piece, at);
                    index_check.feed(at, piece);
                    fed += piece;
                }
                status = index_check.finish();
                if (status != VORNFILE_OK) return status;
                pos += record_len;
                if (pos == size) return VORNFILE_ERROR_TRUNCATED;
                WALK_READ(pos, static_cast<std::size_t>(std::min<std::uint64_t>(size - pos, END_RECORD_LEN)), at);
                VORNFILE_CHECK(at[0] == END_MARK);
            } else if (mark == END_MARK) {
                VORNFILE_CHECK(version == VERSION_2);
            }
            if (at[0] == END_MARK) {
                if (size - pos < end_len) return VORNFILE_ERROR_TRUNCATED;
                EndRecord end;
                status = parse_end_record(at, version, end);
                if (status != VORNFILE_OK) return status;
                pos += end_len;
                VORNFILE_CHECK(end.block_count == index && end.text_len == text_len);
                VORNFILE_CHECK(version == VERSION_2 || end.stream_len == pos - stream_start);
                break;
            }
            if (size - pos < header_len) return VORNFILE_ERROR_TRUNCATED;
            BlockHeader block;
            status = parse_block_header(at, version, stream.block_size, BlockPlace{index, text_len}, block);
            if (status != VORNFILE_OK) return status;
            status = limit.check(block.text_len);
            if (status != VORNFILE_OK) return status;
            if (block.frames_len() > size - pos - header_len) return VORNFILE_ERROR_TRUNCATED;
            status = visitor.on_block(pos, block);
            if (status != VORNFILE_OK) return status;
            pos += block.stored_len();
            ++index;
            text_len += block.text_len;
            index_check.add(block);
        }
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file
