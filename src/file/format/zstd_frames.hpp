// Zstandard frames as the .vrn format stores them: one frame per call, with
// its content size, and the checks a reader makes before it trusts one.
#pragma once

#include <zstd.h>

#include "file/common/file_prelude.hpp"

namespace vorn::file {

// A Zstandard block holds at most 128 KiB and takes at least 3 bytes, so a
// frame of 'frame_len' bytes cannot produce more than this much content.
constexpr std::uint64_t MAX_ZSTD_BLOCK = 128 * 1024;
constexpr bool frame_can_hold(std::uint64_t frame_len, std::uint64_t content_len) noexcept {
    return content_len <= (frame_len / 3 + 1) * MAX_ZSTD_BLOCK;
}

// Appends one frame of 'source' at 'level' to 'out' (after its current
// size), with a content checksum when 'checksum' is set. Returns the
// frame's length, or 0 when Zstandard fails.
std::size_t append_frame(ZSTD_CCtx *cctx, int level, bool checksum, const std::uint8_t *source,
                         std::size_t size, Bytes &out) noexcept;

// One frame of content gathered from pieces, with a Zstandard block ending
// after each piece that asks for it, so that each run between such ends has
// statistics of its own (the fields form's streams). The same frame as the
// content in one piece would make, with those ends.
struct FramePiece {
    const std::uint8_t *data;
    std::size_t size;
    bool ends_block;
};
std::size_t append_frame(ZSTD_CCtx *cctx, int level, bool checksum, const FramePiece *pieces,
                         std::size_t count, Bytes &out) noexcept;
// The size of such a frame, for trial compressions as below.
std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size, const FramePiece *pieces,
                             std::size_t count, Bytes &scratch) noexcept;

// The size of a frame of 'source' at 'level', without the checksum; for
// trial compressions of samples that only compare sizes. The sample is
// compressed with the parameters that the level takes for an input of
// 'judged_size' bytes (the block the sample stands for): for small inputs
// Zstandard picks other strategies and tables, whose sizes would not rank
// the forms as the block's own frames do. 'scratch' is reused.
std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size, const std::uint8_t *source,
                             std::size_t size, Bytes &scratch) noexcept;

// The same with a Zstandard block ending at each of the 'break_count'
// offsets in 'breaks' (ascending, inside the source): a sample made of
// pieces of longer runs compresses as those runs would, each piece with
// statistics of its own.
struct BrokenSource {
    const std::uint8_t *data;
    std::size_t size;
    const std::size_t *breaks;
    std::size_t break_count;
};
std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size, const BrokenSource &source,
                             Bytes &scratch) noexcept;

// Checks that 'frame' is exactly one Zstandard frame that declares
// 'content_len' bytes (and, with 'checksum', carries a content checksum),
// without decompressing it.
VornfileStatus check_frame(const std::uint8_t *frame, std::size_t frame_len, std::size_t content_len,
                           bool checksum) noexcept;

// Decompresses a frame that passed check_frame() into out[0 .. content_len).
// Zstandard verifies the content checksum, if the frame has one.
VornfileStatus decompress_frame(ZSTD_DCtx *dctx, const std::uint8_t *frame, std::size_t frame_len,
                                std::uint8_t *out, std::size_t content_len) noexcept;

}  // namespace vorn::file
