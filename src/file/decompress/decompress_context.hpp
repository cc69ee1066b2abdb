// The decompression context behind VornfileDCtx: one engine that runs the
// stream grammar over the input, collects each block's frames into a job
// for the workers and hands the texts out in order. The streaming, caller-
// I/O and whole-buffer calls drive it; they differ only in where input
// comes from and where text goes.
#pragma once

#include "file/blocks/block_jobs.hpp"
#include "file/decompress/decode_settings.hpp"
#include "file/format/stream_grammar.hpp"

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
    // Whole streams in memory: frames read where they lie, text decoded
    // straight into 'output'.
    VornfileStatus decompress_whole(std::uint8_t *output, std::size_t capacity, const std::uint8_t *data,
                                    std::size_t size, std::size_t &output_len) noexcept;

private:
    // Where finished text goes: copied into 'output' as its room allows, or
    // written through 'io'. With stable buffers (a whole-buffer call) each
    // block is decoded in place in 'output' and its frames read in place.
    struct Sink {
        VornOutBuffer *output;
        const VornfileIO *io;
    };

    void begin(bool stable) noexcept;
    // Drops the stream in progress; the parameters and the refused block's
    // length stay.
    void abandon() noexcept;
    bool between_streams() noexcept;

    // The engine: takes input and hands out text until it needs more input
    // (or room for text).
    VornfileStatus pump(VornInBuffer &input, const Sink &sink) noexcept;
    VornfileStatus step(VornInBuffer &input, const Sink &sink, bool &blocked) noexcept;
    // Hands out the text of the jobs done, oldest first; with 'wait', of
    // every job in flight.
    VornfileStatus deliver(const Sink &sink, bool wait) noexcept;
    // Waits for the jobs in flight and hands out their text while it has
    // somewhere to go.
    VornfileStatus drain(const Sink &sink) noexcept;
    // A block's frames, into its job: the job taken first, then the bytes.
    VornfileStatus fill_body(VornInBuffer &input, const Sink &sink, bool &blocked) noexcept;
    void body_filled() noexcept;
    // Stable buffers: waits for the oldest job and retires it.
    VornfileStatus retire_oldest(const Sink &sink) noexcept;
    // The failure of the oldest job in flight that failed, once all are done.
    VornfileStatus first_block_failure() noexcept;

    DecodeSettings settings_;
    BlockLimit limit_;
    BlockQueue queue_;
    StreamGrammar grammar_{limit_};
    bool started_ = false;
    bool stable_ = false;
    bool stop_at_end_ = false;  // the streaming call returns where a stream ends
    BlockJob *filling_ = nullptr;
    std::size_t placed_ = 0;  // stable buffers: text promised to the jobs in flight
    Bytes ahead_;             // caller I/O: input read ahead of the grammar
    VornfileStatus error_ = VORNFILE_OK;
};

}  // namespace vorn::file
