/*
 * Runs the work of one block on a worker thread, with the buffers and Zstandard contexts of that
 * worker's state. Compression turns the policy into a stored form and writes header and frames to
 * the job's output; decompression checks the frames, finds memory for the text and restores it
 * there. Both jobs report their outcome only through the job's status.
 */
#include "file/blocks/block_jobs.hpp"

#include "file/blocks/form_choice.hpp"

namespace vorn::file {

VornfileStatus compress_block(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                              const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept {
    // The stored plain and fields forms kept in 'ws' belong to the block before; left marked as
    // present, they would be copied out as this one's.
    forget_stored_forms(ws);
    switch (settings.policy) {
        case VORNFILE_POLICY_PLAIN:
            return store_block({VORNFILE_FORM_PLAIN}, {text, size, place}, settings.level, ws, out);
        case VORNFILE_POLICY_NUMERIC:
            return store_numeric_form(text, size, place, settings, ws, out);
        case VORNFILE_POLICY_CONTAINER:
        case VORNFILE_POLICY_CHANNELS: {
            // Both forms are built from ws.container, so it must hold this block's container
            // before store_block() runs.
            if (!encode_container(text, size, settings.max_entries, dictionary_budget(settings), ws)) {
                return VORNFILE_ERROR_COMPRESSION_FAILED;
            }
            const int form = settings.policy == VORNFILE_POLICY_CONTAINER ? VORNFILE_FORM_CONTAINER
                                                                          : VORNFILE_FORM_CHANNELS;
            return store_block({form}, {text, size, place}, settings.level, ws, out);
        }
        case VORNFILE_POLICY_FIELDS: {
            // Text the fields form cannot hold (its bounds) is stored plainly.
            const VornfileStatus status =
                store_block({VORNFILE_FORM_FIELDS}, {text, size, place}, settings.level, ws, out);
            // Success and other errors are passed on; only a failed compression goes on to the
            // plain form.
            if (status != VORNFILE_ERROR_COMPRESSION_FAILED) return status;
            return store_block({VORNFILE_FORM_PLAIN}, {text, size, place}, settings.level, ws, out);
        }
        case VORNFILE_POLICY_EXHAUSTIVE:
            return store_smallest_form(text, size, place, settings, ws, out);
        // The automatic policy lands here, as does any value not listed above.
        default:
            return store_chosen_form(text, size, place, settings, ws, out);
    }
}

void run_compress_job(BlockJob &job, const void *settings, WorkerState &ws) noexcept {
    const auto &block_settings = *static_cast<const BlockSettings *>(settings);
    ws.lender = block_settings.buffers;
    job.status =
        compress_block(job.input_data(), job.input_len, BlockPlace{job.header.index, job.header.text_offset},
                       block_settings, ws, job.output);
    // Reached whether or not the block was stored, so a failed job does not keep a lent buffer.
    return_container(ws);
    // The block is stored: its text's buffer can take the next block's while
    // this one waits for its turn to be written.
    if (ws.lender != nullptr) ws.lender->give(job.input);
}

void run_decode_job(BlockJob &job, const void *, WorkerState &ws) noexcept {
    // The frames are checked before the text's memory is reserved.
    job.status = check_block_frames(job.header, job.input_data());
    if (job.status != VORNFILE_OK) return;
    std::uint8_t *text = job.output_view;
    // Without a view the text goes to the job's own buffer; a view must have room for
    // header.text_len bytes.
    if (text == nullptr) {
        if (!job.output.try_resize(job.header.text_len)) {
            job.status = VORNFILE_ERROR_OUT_OF_MEMORY;
            return;
        }
        text = job.output.data();
    }
    job.status = restore_block(job.header, job.input_data(), text, ws);
}

}  // namespace vorn::file
