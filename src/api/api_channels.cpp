// Exported entry points of the channel split and the channel decode.
#include "common/prelude.hpp"

#include "channels/channel_decode.hpp"
#include "channels/channel_split.hpp"

// Splits a container in two: the literal channel gets the header and the stream with each escape
// byte kept, the index channel the code after each escape. With FF as the escape byte, stream
// bytes 41 FF 02 42 become 41 FF 42 and 02.
extern "C" VORN_API StatusCode vorn_structured_text_split_channels(
    const uint8_t *container, size_t container_len, uint8_t *literal_out, size_t literal_capacity,
    size_t *literal_len_out, uint8_t *indices_out, size_t indices_capacity, size_t *indices_len_out) {
    if (container == nullptr || literal_out == nullptr || literal_len_out == nullptr ||
        indices_out == nullptr || indices_len_out == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    // Both lengths are written only on STATUS_OK, so after a failure they still hold the caller's
    // old values.
    return vorn::split_channels(container, container_len, literal_out, literal_capacity, literal_len_out,
                                indices_out, indices_capacity, indices_len_out);
}

extern "C" VORN_API StatusCode vorn_structured_text_decode_channels(const uint8_t *literal,
                                                                    size_t literal_len,
                                                                    const uint8_t *indices,
                                                                    size_t indices_len, uint8_t *output,
                                                                    size_t output_len) {
    // An empty index channel still needs a non-null pointer, even with indices_len at zero.
    if (literal == nullptr || indices == nullptr || output == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    return vorn::decode_channels(literal, literal_len, indices, indices_len, output, output_len);
}
