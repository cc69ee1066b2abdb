// Zstandard frames as the .vrn format stores them: one frame per call, with
// its content size and content checksum, and the checks a reader makes
// before it trusts one.
#pragma once

#include <zstd.h>

#include "file/file_prelude.hpp"

namespace vorn::file {

// Appends one frame of 'source' at 'level' to 'out' (after its current
// size). Returns the frame's length, or 0 when Zstandard fails.
std::size_t append_frame(ZSTD_CCtx *cctx, int level, const std::uint8_t *source, std::size_t size,
                         Bytes &out) noexcept;

// The size of a frame of 'source' at 'level', without the checksum; for
// trial compressions of samples that only compare sizes. The sample is
// compressed with the parameters that the level takes for an input of
// 'judged_size' bytes (the block the sample stands for): for small inputs
// Zstandard picks other strategies and tables, whose sizes would not rank
// the forms as the block's own frames do. 'scratch' is reused.
std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size,
                             const std::uint8_t *source, std::size_t size, Bytes &scratch) noexcept;

// Decompresses 'frame', which must be exactly one Zstandard frame that
// declares 'content_len' bytes and carries a content checksum, into
// out[0 .. content_len). Zstandard verifies the checksum.
VornfileStatus decompress_frame(ZSTD_DCtx *dctx, const std::uint8_t *frame, std::size_t frame_len,
                                std::uint8_t *out, std::size_t content_len) noexcept;

}  // namespace vorn::file
