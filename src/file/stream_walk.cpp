/*
 * Moves one position through back-to-back streams in a single buffer, comparing each announced
 * length with the bytes left before using it. The magic and version byte choose between a legacy
 * stream, handed over as one body, and a block stream, whose running block number and text length
 * must match its end record. The visitor is called during the walk, so an error can still follow
 * calls that succeeded.
 */
#include "file/stream_walk.hpp"

#include "file/stream_index.hpp"

namespace vorn::file {

// Compares only the bytes present: 0x56 0x52 alone is Partial, while 0x56 0x00 is None. Zero bytes
// count as Partial, and 'data' is not read.
MagicMatch match_magic(const std::uint8_t *data, std::size_t size) noexcept {
    const std::size_t n = size < MAGIC_LEN ? size : MAGIC_LEN;
    if (n == 0) return MagicMatch::Partial;
    if (std::memcmp(data, MAGIC, n) != 0) return MagicMatch::None;
    return n == MAGIC_LEN ? MagicMatch::Full : MagicMatch::Partial;
}

VornfileStatus walk_streams(const std::uint8_t *data, std::size_t size, std::uint32_t max_block_size,
                            StreamVisitor &visitor) noexcept {
    std::size_t pos = 0;
    bool first = true;
    // 'first' forces one pass even when size is 0, so empty input ends as truncated instead of
    // VORNFILE_OK.
    while (first || pos < size) {
        const std::size_t left = size - pos;
        const std::uint8_t *at = data + pos;
        switch (match_magic(at, left)) {
            case MagicMatch::None:
                // The same mismatch means a foreign file at the start, but trailing data once a
                // stream has been walked.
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
            LegacyHeader legacy;
            VornfileStatus status = parse_legacy_header(at, legacy);
            if (status != VORNFILE_OK) return status;
            // The subtraction cannot wrap, since 'left' was checked against the header length
            // above.
            if (legacy.body_len() > left - LEGACY_HEADER_LEN) return VORNFILE_ERROR_TRUNCATED;
            status = visitor.on_legacy(legacy, at + LEGACY_HEADER_LEN);
            if (status != VORNFILE_OK) return status;
            pos += LEGACY_HEADER_LEN + static_cast<std::size_t>(legacy.body_len());
            continue;
        }
        if (version != VERSION_2 && version != VERSION_3) return VORNFILE_ERROR_UNSUPPORTED_VERSION;

        if (left < STREAM_HEADER_LEN) return VORNFILE_ERROR_TRUNCATED;
        StreamHeader stream;
        VornfileStatus status = parse_stream_header(at, stream);
        if (status != VORNFILE_OK) return status;
        if (stream.block_size > max_block_size) return VORNFILE_ERROR_BLOCK_TOO_LARGE;
        status = visitor.on_stream(version, stream.block_size);
        if (status != VORNFILE_OK) return status;
        const std::size_t stream_start = pos;
        pos += STREAM_HEADER_LEN;

        const std::size_t header_len = block_header_len(version);
        const std::size_t end_len = end_record_len(version);
        std::uint64_t index = 0;
        std::uint64_t text_len = 0;
        IndexCheck index_check;
        index_check.reset();
        for (;;) {
            if (pos == size) return VORNFILE_ERROR_TRUNCATED;
            const std::uint8_t mark = data[pos];
            // In version 3 the index record must stand between the last block and the end record;
            // an end mark met first fails the version check below. In version 2 this value gets no
            // special treatment and goes on to the block header parser.
            if (mark == INDEX_MARK && version == VERSION_3) {
                // The blocks' own list, which must agree with them; the end
                // record follows it.
                const std::uint64_t record_len = index_check.record_len();
                if (record_len > size - pos) return VORNFILE_ERROR_TRUNCATED;
                index_check.feed(data + pos, static_cast<std::size_t>(record_len));
                status = index_check.finish();
                if (status != VORNFILE_OK) return status;
                pos += static_cast<std::size_t>(record_len);
                if (pos == size) return VORNFILE_ERROR_TRUNCATED;
                VORNFILE_CHECK(data[pos] == END_MARK);
            } else if (mark == END_MARK) {
                VORNFILE_CHECK(version == VERSION_2);
            }
            if (data[pos] == END_MARK) {
                if (size - pos < end_len) return VORNFILE_ERROR_TRUNCATED;
                EndRecord end;
                status = parse_end_record(data + pos, version, end);
                if (status != VORNFILE_OK) return status;
                pos += end_len;
                VORNFILE_CHECK(end.block_count == index && end.text_len == text_len);
                // 'pos' is already past the end record, so the length covers everything from this
                // stream's magic through that record, without any earlier streams.
                VORNFILE_CHECK(version == VERSION_2 || end.stream_len == pos - stream_start);
                break;
            }
            if (size - pos < header_len) return VORNFILE_ERROR_TRUNCATED;
            BlockHeader block;
            status = parse_block_header(data + pos, version, stream.block_size, index, block);
            if (status != VORNFILE_OK) return status;
            pos += header_len;
            if (block.frames_len() > size - pos) return VORNFILE_ERROR_TRUNCATED;
            status = visitor.on_block(block, data + pos);
            if (status != VORNFILE_OK) return status;
            pos += static_cast<std::size_t>(block.frames_len());
            // Serves as the number expected in the next block header and as the final count: after
            // blocks 0, 1 and 2 it is 3.
            ++index;
            text_len += block.text_len;
            index_check.add(block);
        }
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file
