// Exported entry point of the Zstandard-fed decoder.
#include "common/prelude.hpp"

#include "zstd_feed/zstd_feed.hpp"

extern "C" VORN_API StatusCode vorn_structured_text_zstd_decode(
    const uint8_t *compressed, size_t compressed_len, size_t container_len, uint8_t *output,
    size_t output_len, size_t chunk_size, VornCreateFn create_fn, VornFreeFn free_fn, VornInitFn init_fn,
    VornDecompressFn decompress_fn, VornIsErrorFn is_error_fn) {
    // Both chunk limits are inclusive: MIN_CHUNK_SIZE and MAX_CHUNK_SIZE themselves pass. All five
    // callbacks are required, so one null pointer fails the call before any decoding starts.
    if (compressed == nullptr || output == nullptr || chunk_size < vorn::MIN_CHUNK_SIZE ||
        chunk_size > vorn::MAX_CHUNK_SIZE || create_fn == nullptr || free_fn == nullptr ||
        init_fn == nullptr || decompress_fn == nullptr || is_error_fn == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    // The braces fill the callback struct by position, so this order must stay in step with its
    // declaration.
    return vorn::zstd_feed_decode(compressed, compressed_len, container_len, output, output_len, chunk_size,
                                  {create_fn, free_fn, init_fn, decompress_fn, is_error_fn});
}
