// Walking .vrn data header by header. The one-shot decompressor and the info
// function walk data held whole in memory and see each block's frames; the
// seekable reader walks a source it reads piece by piece, where a stream has
// no index to be found from its end, and reads no frames.
#pragma once

#include "file/format/legacy_format.hpp"
#include "file/format/stream_format.hpp"

namespace vorn::file {

class StreamVisitor {
public:
    virtual VornfileStatus on_stream(std::uint8_t version, std::uint32_t block_size) noexcept = 0;
    // 'frames' holds header.frames_len() bytes.
    virtual VornfileStatus on_block(const BlockHeader &header, const std::uint8_t *frames) noexcept = 0;
    // 'body' holds header.body_len() bytes.
    virtual VornfileStatus on_legacy(const LegacyHeader &header, const std::uint8_t *body) noexcept = 0;

protected:
    ~StreamVisitor() = default;
};

// Checks every header, end record and length of the streams in 'data',
// which must end exactly where the last one ends, and shows each block to
// 'visitor' in order; a block whose text 'limit' refuses ends the walk.
// Stops at the first failure, the visitor's included.
VornfileStatus walk_streams(const std::uint8_t *data, std::size_t size, BlockLimit &limit,
                            StreamVisitor &visitor) noexcept;

// Where a header walk reads its bytes.
class WalkInput {
public:
    // Points 'bytes' at the 'size' bytes at 'offset' (never past the end the
    // walk was given); they stay valid until the next call.
    virtual VornfileStatus read(std::uint64_t offset, std::size_t size, const std::uint8_t *&bytes) noexcept = 0;

protected:
    ~WalkInput() = default;
};

// What a header walk shows, with where each thing starts in the input: a
// stream header, a block header (its frames follow it), a version 1 file.
class HeaderVisitor {
public:
    virtual VornfileStatus on_stream(std::uint64_t offset, std::uint8_t version,
                                     std::uint32_t block_size) noexcept = 0;
    virtual VornfileStatus on_block(std::uint64_t offset, const BlockHeader &header) noexcept = 0;
    virtual VornfileStatus on_legacy(std::uint64_t offset, const LegacyHeader &header) noexcept = 0;

protected:
    ~HeaderVisitor() = default;
};

// walk_streams() over the first 'size' bytes of 'input', reading headers
// and records only: the same checks in the same order, the same statuses.
VornfileStatus walk_headers(WalkInput &input, std::uint64_t size, BlockLimit &limit,
                            HeaderVisitor &visitor) noexcept;

// How the start of some data relates to the magic: whether 'size' bytes
// could still begin a stream, begin one for sure, or cannot.
enum class MagicMatch { Partial, Full, None };
MagicMatch match_magic(const std::uint8_t *data, std::size_t size) noexcept;

}  // namespace vorn::file
