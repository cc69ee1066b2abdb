/* ABI check in C: the public header compiles on its own (it is included
 * first, with nothing before it) under strict C99 or C11, and the layouts a
 * host's foreign-function interface relies on are fixed at compile time.
 * Linking against the shared library checks that every function is
 * exported under its C name. */
#include "vorn.h"

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ABI_ASSERT(cond, name) _Static_assert(cond, #name)
#else
/* C99 has no static assertion: an array of negative size fails to compile. */
#define ABI_ASSERT(cond, name) typedef char abi_assert_##name[(cond) ? 1 : -1]
#endif

ABI_ASSERT(sizeof(StatusCode) == 4, status_is_32_bits);
ABI_ASSERT((StatusCode)-1 < 0, status_is_signed);
ABI_ASSERT(STATUS_OK == 0 && STATUS_INVALID_ARGUMENT == 1 && STATUS_INVALID_DATA == 2 &&
               STATUS_OUTPUT_TOO_SMALL == 3 && STATUS_CODEC_CREATE_FAILED == 4 && STATUS_CODEC_ERROR == 5,
           status_values);

/* The descriptors have the layout of ZSTD_outBuffer and ZSTD_inBuffer:
 * pointer, size, position, without padding. */
ABI_ASSERT(sizeof(VornOutBuffer) == sizeof(void *) + 2 * sizeof(size_t), out_size);
ABI_ASSERT(offsetof(VornOutBuffer, dst) == 0, out_dst);
ABI_ASSERT(offsetof(VornOutBuffer, size) == sizeof(void *), out_size_field);
ABI_ASSERT(offsetof(VornOutBuffer, pos) == sizeof(void *) + sizeof(size_t), out_pos);
ABI_ASSERT(sizeof(VornInBuffer) == sizeof(void *) + 2 * sizeof(size_t), in_size);
ABI_ASSERT(offsetof(VornInBuffer, src) == 0, in_src);
ABI_ASSERT(offsetof(VornInBuffer, size) == sizeof(void *), in_size_field);
ABI_ASSERT(offsetof(VornInBuffer, pos) == sizeof(void *) + sizeof(size_t), in_pos);
#if UINTPTR_MAX == UINT64_MAX
/* On 64-bit targets: three 8-byte fields. */
ABI_ASSERT(sizeof(VornOutBuffer) == 24 && sizeof(VornInBuffer) == 24, descriptors_24_bytes);
ABI_ASSERT(offsetof(VornOutBuffer, pos) == 16 && offsetof(VornInBuffer, pos) == 16, pos_at_16);
#endif

/* Each function converts to a pointer of its documented type without a cast;
 * -Werror turns a mismatch into a build failure. */
typedef StatusCode (*EncodeFn)(const uint8_t *, size_t, size_t, size_t, uint8_t *, size_t, size_t *);
typedef StatusCode (*DecodeFn)(const uint8_t *, size_t, uint8_t *, size_t);
typedef StructuredTextDecoder *(*CreateFn)(size_t);
typedef StatusCode (*UpdateFn)(StructuredTextDecoder *, const uint8_t *, size_t, uint8_t *, size_t);
typedef StatusCode (*FinishFn)(StructuredTextDecoder *);
typedef void (*FreeFn)(StructuredTextDecoder *);
typedef StatusCode (*SplitFn)(const uint8_t *, size_t, uint8_t *, size_t, size_t *, uint8_t *, size_t,
                              size_t *);
typedef StatusCode (*ChannelsFn)(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t *, size_t);
typedef StatusCode (*ZstdFn)(const uint8_t *, size_t, size_t, uint8_t *, size_t, size_t, VornCreateFn,
                             VornFreeFn, VornInitFn, VornDecompressFn, VornIsErrorFn);
typedef StatusCode (*TransformFn)(const uint8_t *, size_t, uint8_t *);

int main(void) {
    EncodeFn encode = vorn_structured_text_encode;
    DecodeFn decode = vorn_structured_text_decode;
    CreateFn create = vorn_structured_text_decoder_create;
    UpdateFn update = vorn_structured_text_decoder_update;
    FinishFn finish = vorn_structured_text_decoder_finish;
    FreeFn release = vorn_structured_text_decoder_free;
    SplitFn split = vorn_structured_text_split_channels;
    ChannelsFn channels = vorn_structured_text_decode_channels;
    ZstdFn zstd = vorn_structured_text_zstd_decode;
    TransformFn forward = vorn_delta_transpose;
    TransformFn inverse = vorn_inverse_delta_transpose;
    uint8_t byte = 0;

    /* Through the pointers, with NULL where a pointer is required: every
     * status-returning function must report an invalid argument. */
    if (encode(NULL, 0, 254, 0, &byte, 1, NULL) != STATUS_INVALID_ARGUMENT ||
        decode(NULL, 0, &byte, 0) != STATUS_INVALID_ARGUMENT ||
        update(NULL, &byte, 0, &byte, 0) != STATUS_INVALID_ARGUMENT ||
        finish(NULL) != STATUS_INVALID_ARGUMENT ||
        split(NULL, 0, &byte, 1, NULL, &byte, 1, NULL) != STATUS_INVALID_ARGUMENT ||
        channels(NULL, 0, &byte, 0, &byte, 0) != STATUS_INVALID_ARGUMENT ||
        zstd(&byte, 1, 0, &byte, 0, 0, NULL, NULL, NULL, NULL, NULL) != STATUS_INVALID_ARGUMENT ||
        forward(NULL, 0, &byte) != STATUS_INVALID_ARGUMENT ||
        inverse(&byte, 0, NULL) != STATUS_INVALID_ARGUMENT) {
        return 1;
    }
    release(NULL);
    {
        StructuredTextDecoder *decoder = create(0);
        if (decoder == NULL) {
            return 1;
        }
        release(decoder);
    }
    return 0;
}
