#include "file/compress/stream_ends.hpp"

#include <algorithm>

namespace vorn::file {

VornfileStatus TextSource::fill(BlockJob &job, std::size_t block_size) noexcept {
    if (kind_ == Kind::InPlace) {
        // The whole text is there: a block takes its full share at once.
        job.input_view = buffer_->src + buffer_->pos;
        job.input_len = std::min(block_size, buffer_->size - buffer_->pos);
        buffer_->pos += job.input_len;
        return VORNFILE_OK;
    }
    if (job.input_len == 0) job.input.resize(block_size);
    if (kind_ == Kind::Copied) {
        const std::size_t n = std::min(buffer_->size - buffer_->pos, block_size - job.input_len);
        copy_bytes(job.input.data() + job.input_len, buffer_->src + buffer_->pos, n);
        buffer_->pos += n;
        job.input_len += n;
        return VORNFILE_OK;
    }
    while (job.input_len < block_size && !ended_) {
        const std::size_t room = block_size - job.input_len;
        const std::int64_t n = io_->read(io_->opaque, job.input.data() + job.input_len, room);
        // More than was asked for would make text of whatever the block
        // held: a read that breaks its contract fails as one that reports.
        if (n < 0 || static_cast<std::uint64_t>(n) > room) {
            ended_ = true;
            return VORNFILE_ERROR_READ_FAILED;
        }
        if (n == 0) ended_ = true;
        job.input_len += static_cast<std::size_t>(n);
    }
    return VORNFILE_OK;
}

VornfileStatus StreamSink::put(const std::uint8_t *bytes, std::size_t size, std::size_t &taken) noexcept {
    if (io_ != nullptr) {
        taken = 0;
        if (size != 0 && io_->write(io_->opaque, bytes, size) != 0) return VORNFILE_ERROR_WRITE_FAILED;
        taken = size;
        return VORNFILE_OK;
    }
    taken = std::min(size, buffer_->size - buffer_->pos);
    copy_bytes(buffer_->dst + buffer_->pos, bytes, taken);
    buffer_->pos += taken;
    return VORNFILE_OK;
}

}  // namespace vorn::file
