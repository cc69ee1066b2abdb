// A block as work for the job queue: what the compression and decompression
// contexts hand to worker threads, and what a worker does with it.
#pragma once

#include "file/common/job_queue.hpp"
#include "file/blocks/block_forms.hpp"

namespace vorn::file {

struct BlockJob {
    Bytes input;                               // compression: the block's text; decompression: its frames
    const std::uint8_t *input_view = nullptr;  // when set, used instead of 'input'
    std::size_t input_len = 0;
    BlockHeader header;                   // decompression: the parsed header; compression: index
    Bytes output;                         // compression: the stored block; decompression: the text
    std::uint8_t *output_view = nullptr;  // decompression straight into the caller's memory
    std::size_t drained = 0;              // output bytes already handed to the caller
    VornfileStatus status = VORNFILE_OK;
    bool done = false;  // set by the queue

    const std::uint8_t *input_data() const noexcept {
        return input_view != nullptr ? input_view : input.data();
    }
    // Ready for the next block; the buffers keep their memory.
    void recycle() noexcept {
        input_view = nullptr;
        input_len = 0;
        output_view = nullptr;
        drained = 0;
        status = VORNFILE_OK;
    }
};

using BlockQueue = JobQueue<BlockJob, WorkerState>;

// Compresses one block of text by the settings' policy into 'out'.
VornfileStatus compress_block(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                              const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept;

// What a worker does with a job; 'settings' is the compression context's
// BlockSettings (decompression takes none).
void run_compress_job(BlockJob &job, const void *settings, WorkerState &ws) noexcept;
void run_decode_job(BlockJob &job, const void *settings, WorkerState &ws) noexcept;

}  // namespace vorn::file
