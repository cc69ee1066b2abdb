// Exported entry points of the streaming decoder.
#include "common/prelude.hpp"

#include "decoder/streaming_decoder.hpp"

// The caller owns the handle and must return it through vorn_structured_text_decoder_free, since
// plain delete or free would not match allocate_bytes.
extern "C" VORN_API StructuredTextDecoder *vorn_structured_text_decoder_create(size_t expected_len) {
    // allocate_bytes aborts instead of returning null, so the handle is never null.
    void *memory = vorn::allocate_bytes(sizeof(StructuredTextDecoder));
    return new (memory) StructuredTextDecoder(expected_len);
}

extern "C" VORN_API StatusCode vorn_structured_text_decoder_update(StructuredTextDecoder *decoder,
                                                                   const uint8_t *chunk, size_t chunk_len,
                                                                   uint8_t *output, size_t output_capacity) {
    if (decoder == nullptr || chunk == nullptr || output == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    // feed reports only true or false, so every failure inside it reaches the caller as
    // STATUS_INVALID_DATA.
    return decoder->feed(chunk, chunk_len, output, output_capacity) ? STATUS_OK : STATUS_INVALID_DATA;
}

// Meant for after the last update: it turns is_complete into a status and leaves the handle alive,
// to be freed on either result.
extern "C" VORN_API StatusCode vorn_structured_text_decoder_finish(StructuredTextDecoder *decoder) {
    if (decoder == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    return decoder->is_complete() ? STATUS_OK : STATUS_INVALID_DATA;
}

extern "C" VORN_API void vorn_structured_text_decoder_free(StructuredTextDecoder *decoder) {
    if (decoder == nullptr) {
        return;
    }
    // Placement new built the object, so the destructor is run by hand, and before its memory is
    // released.
    decoder->~StructuredTextDecoder();
    vorn::release_bytes(decoder);
}
