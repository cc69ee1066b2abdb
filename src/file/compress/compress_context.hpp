// The compression context behind VornfileCCtx: parameters, the block being
// filled, the blocks in flight, and the stream's own header and end record.
#pragma once

#include "file/blocks/block_jobs.hpp"
#include "file/compress/stream_ends.hpp"
#include "file/format/short_stream.hpp"
#include "file/format/stream_index.hpp"
#include "file/format/stream_info.hpp"

namespace vorn::file {

// The whole-buffer, streaming and caller-I/O calls all drive one engine,
// advance(), between a TextSource and a StreamSink: the first two as
// Zstandard's one-shot call drives its streaming one, over buffers that
// stay put.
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
    VornfileStatus compress_whole(std::uint8_t *output, std::size_t capacity, const std::uint8_t *text,
                                  std::size_t size, std::size_t &output_len) noexcept;
    const StreamInfo &info() const noexcept { return info_; }

private:
    static constexpr std::uint64_t UNKNOWN_LEN = UINT64_MAX;
    // 'text_len': the whole text's length, when it is known before the
    // stream starts (it bounds the workers the stream can use).
    void begin_stream(bool run_inline, std::uint64_t text_len = UNKNOWN_LEN) noexcept;
    // Runs the stream as far as 'in' and 'out' let it under 'directive':
    // takes text into blocks, hands finished blocks out in order, and waits
    // for the oldest block only when neither can go on. A stream that END
    // completed is no longer in progress (in_stream_ false). A failure is
    // kept in error_ and returned.
    VornfileStatus advance(TextSource &in, StreamSink &out, int directive) noexcept;
    void submit(BlockJob *job) noexcept;
    // A job to fill with text, its buffer (unless the text is read in
    // place) taken from buffers_; null when every job is in flight.
    BlockJob *acquire_filling(const TextSource &in) noexcept;
    // The block being filled goes out if it holds text.
    void close_filling() noexcept;
    // Hands ready bytes out in stream order, without waiting.
    VornfileStatus hand_out(StreamSink &out) noexcept;
    std::size_t pending_bytes() noexcept;
    // The oldest job, fully handed out: counted in the index and the info.
    void retire_front(const BlockJob &job) noexcept;
    void put_tail(const std::uint8_t *bytes, std::size_t size) noexcept;
    // The index and end records (version 5: the trailer), once every block
    // was handed out.
    void put_stream_end() noexcept;

    // A stream that ends with no block or one is written in version 5's
    // short framing, any other in version 4's, whose header goes out before
    // the first block: nothing goes out until the writer knows which (a
    // second block's text, a flush, or the end).
    enum class Framing { Open, Indexed, Short };
    void frame_as(Framing framing) noexcept;
    // Version 5: the block's header, as a worker wrote it, gives way to the
    // stream's short header.
    VornfileStatus shorten(BlockJob &job) noexcept;

    BlockSettings settings_;
    // The blocks' texts and the workers' whole-block containers (before the
    // queue, whose jobs give buffers back to it until it is gone).
    BytesPool buffers_;
    unsigned threads_ = 0;
    std::uint32_t block_size_ = 0;                                   // 0: by the level (default_block_size)
    std::uint32_t stream_block_size_ = VORNFILE_DEFAULT_BLOCK_SIZE;  // of the stream in progress
    BlockQueue queue_;

    Framing framing_ = Framing::Open;
    bool in_stream_ = false;
    bool end_written_ = false;
    BlockJob *filling_ = nullptr;
    std::uint64_t blocks_ = 0;
    std::uint64_t text_len_ = 0;
    // The stream header before the first block, the index and end records
    // after the last (or version 5's header and trailer): bytes of the
    // context's own, handed out before any job's output.
    Bytes tail_;
    std::size_t tail_pos_ = 0;
    IndexWriter index_;
    VornfileStatus error_ = VORNFILE_OK;
    StreamInfo info_;  // of the bytes delivered so far
};

}  // namespace vorn::file
