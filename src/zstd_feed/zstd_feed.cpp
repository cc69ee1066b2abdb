#include "zstd_feed/zstd_feed.hpp"

#include <algorithm>
#include <cstring>

#include "decoder/streaming_decoder.hpp"

namespace vorn {

namespace {

// Runs the decompression loop over an initialised stream handle. The chunk
// buffer and the decoder live in this scope only, so both are gone (decoder
// first) before the caller releases the handle.
StatusCode run_frame(void *handle, const std::uint8_t *compressed, std::size_t compressed_len,
                     std::size_t container_len, std::uint8_t *output, std::size_t output_len,
                     std::size_t chunk_size, const DecompressFunctions &fn) noexcept {
    VornInBuffer input{compressed, compressed_len, 0};
    // Never more than the container itself, never less than one byte.
    const std::size_t chunk_len = std::min(std::max(container_len, std::size_t{1}), chunk_size);
    ByteBuffer chunk(chunk_len);
    std::memset(chunk.data(), 0, chunk_len);
    StructuredTextDecoder decoder(output_len);
    std::size_t total = 0;  // decompressed container bytes so far; never above container_len

    for (;;) {
        VornOutBuffer piece{chunk.data(), chunk_len, 0};
        const std::size_t input_before = input.pos;
        const std::size_t code = fn.decompress_fn(handle, &piece, &input);
        if (fn.is_error_fn(code) != 0) {
            return STATUS_CODEC_ERROR;
        }
        // A decompressor that claims to have written past the chunk buffer, or
        // to have consumed bytes it was not given, or moves its input position
        // backwards, has broken its contract: nothing it reports can be trusted.
        if (piece.pos > chunk_len || input.pos > compressed_len || input.pos < input_before) {
            return STATUS_CODEC_ERROR;
        }
        // Compared as a difference: the running total can then never overflow.
        if (piece.pos > container_len - total) {
            return STATUS_INVALID_DATA;
        }
        total += piece.pos;
        if (!decoder.feed(chunk.data(), piece.pos, output, output_len)) {
            return STATUS_INVALID_DATA;
        }
        if (code == 0) {
            break;  // the frame is decoded and flushed
        }
        if (input.pos == input_before && piece.pos == 0) {
            return STATUS_INVALID_DATA;  // no progress: the frame is cut short
        }
    }

    if (input.pos != compressed_len || total != container_len || !decoder.is_complete()) {
        return STATUS_INVALID_DATA;
    }
    return STATUS_OK;
}

}  // namespace

StatusCode zstd_feed_decode(const std::uint8_t *compressed, std::size_t compressed_len,
                            std::size_t container_len, std::uint8_t *output, std::size_t output_len,
                            std::size_t chunk_size, const DecompressFunctions &functions) noexcept {
    void *handle = functions.create_fn();
    if (handle == nullptr) {
        return STATUS_CODEC_CREATE_FAILED;
    }
    if (functions.is_error_fn(functions.init_fn(handle)) != 0) {
        (void)functions.free_fn(handle);
        return STATUS_CODEC_ERROR;
    }
    const StatusCode result = run_frame(handle, compressed, compressed_len, container_len, output, output_len,
                                        chunk_size, functions);
    // The handle is released exactly once on every path; its code only matters
    // when everything else succeeded.
    const std::size_t free_code = functions.free_fn(handle);
    if (result == STATUS_OK && functions.is_error_fn(free_code) != 0) {
        return STATUS_CODEC_ERROR;
    }
    return result;
}

}  // namespace vorn
