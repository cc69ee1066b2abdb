#include "file/decompress/frames_input.hpp"

#include <algorithm>

namespace vorn::file {
namespace {

// Makes room in the job for 'arriving' more bytes; false when the memory is
// refused.
bool grow(BlockJob &job, std::uint64_t frames_len, std::size_t arriving) noexcept {
    Bytes &buffer = job.input;
    const std::size_t have = job.input_len;
    if (have + arriving <= buffer.capacity()) return true;
    // At least double, so that a block arriving in small pieces is not
    // copied over and over, nor a kept buffer each time a block a little
    // larger than the last comes. What the header announces is trusted up
    // to a few MiB (a whole ordinary block at once); beyond that the buffer
    // stays within twice what has arrived, so a header announcing far more
    // than follows costs little.
    constexpr std::uint64_t TRUSTED = 4 << 20;
    const auto announced = static_cast<std::size_t>(std::min(frames_len, TRUSTED));
    buffer.set_size(have);
    return buffer.try_reserve_keep(std::max({have + arriving, 2 * buffer.capacity(), announced}));
}

void arrived(BlockJob &job, std::size_t n) noexcept {
    job.input_len += n;
    job.input.set_size(job.input_len);
}

}  // namespace

std::size_t io_read(const VornfileIO &io, std::uint8_t *dst, std::size_t size, bool &at_end) noexcept {
    const std::int64_t n = io.read(io.opaque, dst, size);
    if (n <= 0) {
        at_end = true;
        return n < 0 ? IO_FAILED : 0;
    }
    return std::min(static_cast<std::size_t>(n), size);
}

VornfileStatus take_frames(BlockJob &job, std::uint64_t frames_len, VornInBuffer &input) noexcept {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames_len - job.input_len, input.size - input.pos));
    if (!grow(job, frames_len, n)) return VORNFILE_ERROR_OUT_OF_MEMORY;
    copy_bytes(job.input.data() + job.input_len, input.src + input.pos, n);
    input.pos += n;
    arrived(job, n);
    return VORNFILE_OK;
}

VornfileStatus read_frames(BlockJob &job, std::uint64_t frames_len, const VornfileIO &io, std::size_t ahead,
                           bool &at_end) noexcept {
    // Room for what is still wanted, grown with what arrives.
    const std::size_t free = job.input.capacity() - job.input_len;
    const auto room =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames_len - job.input_len, std::max(ahead, free)));
    if (!grow(job, frames_len, room)) return VORNFILE_ERROR_OUT_OF_MEMORY;
    const std::size_t got = io_read(io, job.input.data() + job.input_len, room, at_end);
    if (got == IO_FAILED) return VORNFILE_ERROR_READ_FAILED;
    arrived(job, got);
    return VORNFILE_OK;
}

}  // namespace vorn::file
