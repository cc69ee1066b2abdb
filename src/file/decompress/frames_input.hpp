// A block's frames arriving into its job: kept in memory that grows as the
// bytes arrive, never ahead of them, since the lengths come from a header
// that could lie; from the caller's buffers or straight from its read
// function.
#pragma once

#include "file/blocks/block_jobs.hpp"

namespace vorn::file {

// Reads up to 'size' bytes through the caller's function: how many (none,
// with 'at_end' set, at the end of the input), or IO_FAILED.
constexpr std::size_t IO_FAILED = SIZE_MAX;
std::size_t io_read(const VornfileIO &io, std::uint8_t *dst, std::size_t size, bool &at_end) noexcept;

// Moves up to what is still missing of 'frames_len' bytes from 'input' into
// 'job'; VORNFILE_ERROR_OUT_OF_MEMORY when the memory is refused.
VornfileStatus take_frames(BlockJob &job, std::uint64_t frames_len, VornInBuffer &input) noexcept;
// Reads more of them straight from 'io' (reading ahead by at most 'ahead'
// bytes beyond what the job holds room for); VORNFILE_ERROR_READ_FAILED or
// VORNFILE_ERROR_OUT_OF_MEMORY on failure.
VornfileStatus read_frames(BlockJob &job, std::uint64_t frames_len, const VornfileIO &io, std::size_t ahead,
                           bool &at_end) noexcept;

}  // namespace vorn::file
