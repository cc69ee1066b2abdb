// The two ends the compression engine runs between: where the text comes
// from and where the stream's bytes go. The whole-buffer, streaming and
// caller-I/O calls differ only in these, so one engine serves all three.
#pragma once

#include "file/blocks/block_jobs.hpp"

namespace vorn::file {

// Where the text comes from: a buffer of the caller's, copied into the
// blocks (streaming) or read by them where it lies (a whole buffer, which
// stays put through the call), or the caller's read function, which reads
// straight into the blocks.
class TextSource {
public:
    static TextSource copied(VornInBuffer &buffer) noexcept { return {Kind::Copied, &buffer, nullptr}; }
    static TextSource in_place(VornInBuffer &buffer) noexcept { return {Kind::InPlace, &buffer, nullptr}; }
    static TextSource reader(const VornfileIO &io) noexcept { return {Kind::Reader, nullptr, &io}; }

    // No text is left to take now (a buffer is used up, or the read
    // function reported the end of the input).
    bool exhausted() const noexcept { return buffer_ != nullptr ? buffer_->pos == buffer_->size : ended_; }
    // The blocks point into the caller's buffer: they need no memory of their own.
    bool in_place() const noexcept { return kind_ == Kind::InPlace; }
    // Adds to 'job' what text there is, up to 'block_size' bytes in all;
    // the read function is called until the block is full or the input
    // ends. VORNFILE_ERROR_READ_FAILED when the read function fails.
    VornfileStatus fill(BlockJob &job, std::size_t block_size) noexcept;

private:
    enum class Kind { Copied, InPlace, Reader };
    TextSource(Kind kind, VornInBuffer *buffer, const VornfileIO *io) noexcept
        : kind_(kind), buffer_(buffer), io_(io) {}

    Kind kind_;
    VornInBuffer *buffer_;
    const VornfileIO *io_;
    bool ended_ = false;
};

// Where the stream's bytes go: a buffer of the caller's, filled as far as it
// has room, or the caller's write function, which takes each piece whole,
// straight from the block that holds it.
class StreamSink {
public:
    explicit StreamSink(VornOutBuffer &buffer) noexcept : buffer_(&buffer) {}
    explicit StreamSink(const VornfileIO &io) noexcept : io_(&io) {}

    // No room left: the engine waits for nothing it could not hand out.
    bool full() const noexcept { return buffer_ != nullptr && buffer_->pos == buffer_->size; }
    // Hands out up to 'size' bytes (all of them to a write function);
    // 'taken' receives how many went. VORNFILE_ERROR_WRITE_FAILED when the
    // write function fails.
    VornfileStatus put(const std::uint8_t *bytes, std::size_t size, std::size_t &taken) noexcept;

private:
    VornOutBuffer *buffer_ = nullptr;
    const VornfileIO *io_ = nullptr;
};

}  // namespace vorn::file
