// Decoding of a Zstandard-compressed container through decompression
// functions that the caller passes in. The library does not link Zstandard:
// it only drives the caller's streaming decompressor, one chunk at a time, and
// feeds every piece to a streaming decoder.
#pragma once

#include "common/prelude.hpp"
#include "vorn.h"

namespace vorn {

inline constexpr std::size_t MIN_CHUNK_SIZE = VORN_MIN_CHUNK_SIZE;
inline constexpr std::size_t MAX_CHUNK_SIZE = VORN_MAX_CHUNK_SIZE;

// The caller's decompressor, as the driver calls it.
struct DecompressFunctions {
    VornCreateFn create_fn;
    VornFreeFn free_fn;
    VornInitFn init_fn;
    VornDecompressFn decompress_fn;
    VornIsErrorFn is_error_fn;
};

// Decodes the single frame in 'compressed' into exactly 'output_len' bytes of
// 'output'. Arguments are assumed checked by the entry point: non-null
// pointers and functions, 'chunk_size' within MIN_CHUNK_SIZE..MAX_CHUNK_SIZE.
StatusCode zstd_feed_decode(const std::uint8_t *compressed, std::size_t compressed_len,
                            std::size_t container_len, std::uint8_t *output, std::size_t output_len,
                            std::size_t chunk_size, const DecompressFunctions &functions) noexcept;

}  // namespace vorn
