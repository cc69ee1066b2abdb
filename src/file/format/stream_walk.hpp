// Walking .vrn data header by header, reading no frames: the info function
// over data in memory, the seekable reader over a source it reads piece by
// piece where a stream has no index to be found from its end. The walk runs
// the stream grammar, as the push reader does, so both judge the same data
// the same way.
#pragma once

#include "file/format/stream_grammar.hpp"

namespace vorn::file {

// Where a header walk reads its bytes.
class WalkInput {
public:
    // Points 'bytes' at the 'size' bytes at 'offset' (never past the end the
    // walk was given); they stay valid until the next call.
    virtual VornfileStatus read(std::uint64_t offset, std::size_t size,
                                const std::uint8_t *&bytes) noexcept = 0;

protected:
    ~WalkInput() = default;
};

// The bytes of data in memory, read in place.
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

// What a header walk shows, with where each thing starts in the input: a
// stream header, a block header (its frames follow it; a version 1 file is
// one block of version 1, a stream of its own).
class HeaderVisitor {
public:
    virtual VornfileStatus on_stream(std::uint64_t offset, const StreamHeader &stream) noexcept = 0;
    virtual VornfileStatus on_block(std::uint64_t offset, const BlockHeader &block) noexcept = 0;

protected:
    ~HeaderVisitor() = default;
};

// Checks every record and length of the streams in the first 'size' bytes
// of 'input', which must end exactly where the last stream ends, and shows
// each stream and block to 'visitor' in order; a block whose text 'limit'
// refuses ends the walk. Stops at the first failure, the visitor's included.
VornfileStatus walk_headers(WalkInput &input, std::uint64_t size, BlockLimit &limit,
                            HeaderVisitor &visitor) noexcept;

}  // namespace vorn::file
