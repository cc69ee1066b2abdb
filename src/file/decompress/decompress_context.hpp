// The decompression context behind VornfileDCtx: a byte-driven reader of
// stream headers, block headers and end records that collects each block's
// frames and hands them to the job queue, then delivers the texts in order.
#pragma once

#include "file/blocks/block_jobs.hpp"
#include "file/format/stream_index.hpp"

namespace vorn::file {

class DecompressContext {
public:
    DecompressContext() noexcept;

    VornfileStatus set_parameter(int parameter, std::int64_t value) noexcept;
    void reset() noexcept;
    // The text length of the block that was refused as too large (0: none),
    // until the context is reset or a whole-buffer or caller-I/O call begins.
    std::uint64_t refused_block_len() const noexcept { return limit_.refused; }
    VornfileStatus decompress_stream(VornOutBuffer &output, VornInBuffer &input,
                                     std::size_t *pending) noexcept;
    // Every stream of the input that 'io' reads, its text written through
    // 'io' straight from the blocks.
    VornfileStatus decompress_io(const VornfileIO &io) noexcept;
    // Whole streams in memory, decoded straight into 'output'.
    VornfileStatus decompress_whole(std::uint8_t *output, std::size_t capacity,
                                    const std::uint8_t *data, std::size_t size,
                                    std::size_t &output_len) noexcept;

private:
    enum class Stage {
        Magic,          // the magic and the version byte
        StreamHeader,   // version 2
        BlockStart,     // the first byte: a form, or the end mark
        BlockHeader,
        Frames,         // a block's frames, into the job
        IndexRecord,    // version 3: the list of the stream's blocks
        EndRecord,
        LegacyHeader,   // version 1
        LegacyBody,
        AfterStream,    // a stream ended; another may follow
    };

    // Collects header bytes until 'need' are held; false when the input
    // ran out first.
    bool collect(VornInBuffer &input, std::size_t need) noexcept;
    // Takes up to 'want' bytes of input: returns how many, and counts them.
    std::size_t take(VornInBuffer &input, std::uint64_t want) noexcept;
    // Moves input into the job being filled, growing its buffer only as the
    // bytes arrive (the lengths come from headers that could lie); false
    // when the input ran out first. 'status' is set when memory is refused.
    bool fill_job(VornInBuffer &input, VornfileStatus &status) noexcept;
    // Makes room in the job being filled for 'arriving' more bytes; false
    // when the memory is refused.
    bool grow_job_input(std::size_t arriving) noexcept;
    // The job being filled has all of its frames: it goes to the workers.
    void job_filled() noexcept;
    // Writes the text of the jobs done, oldest first, through 'io'; with
    // 'wait', of every job in flight.
    VornfileStatus write_ready(const VornfileIO &io, bool wait) noexcept;
    // Parses what 'input' holds; 'may_wait' says whether it may wait for
    // the oldest job when every job is in flight (not when that job's text
    // has nowhere to go). 'blocked' tells that it needs more input or room.
    VornfileStatus step(VornInBuffer &input, bool may_wait, bool &blocked) noexcept;
    void drain(VornOutBuffer &output) noexcept;
    void begin(bool whole) noexcept;
    // Drops the stream in progress; the parameters and the refused block's
    // length stay.
    void abandon() noexcept;
    // Whether no stream is in progress: nothing of the next one taken and
    // every text delivered.
    bool between_streams() noexcept;

    unsigned threads_ = 0;
    BlockLimit limit_;
    BlockQueue queue_;

    bool started_ = false;
    Stage stage_ = Stage::Magic;
    bool seen_stream_ = false;
    std::uint8_t header_[LEGACY_HEADER_LEN] = {};
    std::size_t header_len_ = 0;
    StreamHeader stream_;
    std::uint64_t next_index_ = 0;
    std::uint64_t text_len_ = 0;
    std::uint64_t consumed_ = 0;      // input bytes taken since the context began
    std::uint64_t stream_start_ = 0;  // 'consumed_' where the current stream began
    IndexCheck index_;
    Bytes ahead_;  // decompress_io(): input read ahead of the parser
    BlockHeader block_;
    LegacyHeader legacy_;
    BlockJob *filling_ = nullptr;
    std::uint64_t frames_needed_ = 0;
    VornfileStatus error_ = VORNFILE_OK;
};

}  // namespace vorn::file
