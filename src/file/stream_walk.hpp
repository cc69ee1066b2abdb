// Walking .vrn data held whole in memory, header by header: the one-shot
// decompressor and the info function both stand on it.
#pragma once

#include "file/legacy_format.hpp"
#include "file/stream_format.hpp"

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
// 'visitor' in order. Stops at the first failure, the visitor's included.
VornfileStatus walk_streams(const std::uint8_t *data, std::size_t size, std::uint32_t max_block_size,
                            StreamVisitor &visitor) noexcept;

// How the start of some data relates to the magic: whether 'size' bytes
// could still begin a stream, begin one for sure, or cannot.
enum class MagicMatch { Partial, Full, None };
MagicMatch match_magic(const std::uint8_t *data, std::size_t size) noexcept;

}  // namespace vorn::file
