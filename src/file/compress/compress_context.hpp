// The compression context behind VornfileCCtx: parameters, the block being
// filled, the blocks in flight, and the stream's own header and end record.
#pragma once

#include "file/blocks/block_jobs.hpp"
#include "file/format/stream_index.hpp"
#include "file/format/stream_info.hpp"

namespace vorn::file {

class CompressContext {
public:
    CompressContext() noexcept;

    VornfileStatus set_parameter(int parameter, std::int64_t value) noexcept;
    void reset() noexcept;
    VornfileStatus compress_stream(VornOutBuffer &output, VornInBuffer &input, int directive,
                                   std::size_t *pending) noexcept;
    // The input that 'io' reads, to its end, into one stream that it writes:
    // read straight into the blocks, written straight from them.
    VornfileStatus compress_io(const VornfileIO &io) noexcept;
    // The whole text into one stream, reading the blocks in place.
    const StreamInfo &info() const noexcept { return info_; }
    VornfileStatus compress_whole(std::uint8_t *output, std::size_t capacity, const std::uint8_t *text,
                                  std::size_t size, std::size_t &output_len) noexcept;

private:
    void begin_stream(bool whole) noexcept;
    void submit(BlockJob *job) noexcept;
    // Moves ready bytes into 'output' in stream order, without waiting.
    void drain(VornOutBuffer &output) noexcept;
    std::size_t pending_bytes() noexcept;
    // The oldest job, fully handed out: counted in the index and the info.
    void retire_front(const BlockJob &job) noexcept;
    // Writes the oldest job's block through 'io' (once it is done, or not
    // at all when 'wait' is not set and it is still running).
    VornfileStatus write_front(const VornfileIO &io, bool wait) noexcept;
    VornfileStatus write_tail(const VornfileIO &io) noexcept;
    void put_tail(const std::uint8_t *bytes, std::size_t size) noexcept;
    // The index and end records, once every block was handed out.
    void put_stream_end() noexcept;

    BlockSettings settings_;
    unsigned threads_ = 0;
    std::uint32_t block_size_ = 0;  // 0: by the level (default_block_size)
    std::uint32_t stream_block_size_ = VORNFILE_DEFAULT_BLOCK_SIZE;  // of the stream in progress
    BlockQueue queue_;

    bool in_stream_ = false;
    bool end_written_ = false;
    BlockJob *filling_ = nullptr;
    std::uint64_t blocks_ = 0;
    std::uint64_t text_len_ = 0;
    // The stream header before the first block, the index and end records
    // after the last: bytes of the context's own, handed out before any
    // job's output.
    Bytes tail_;
    std::size_t tail_pos_ = 0;
    IndexWriter index_;
    VornfileStatus error_ = VORNFILE_OK;
    StreamInfo info_;  // of the bytes delivered so far
};

}  // namespace vorn::file
