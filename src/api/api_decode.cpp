// Exported entry point of the one-shot decoder.
#include "common/prelude.hpp"

#include "decoder/oneshot_decoder.hpp"

extern "C" VORN_API StatusCode vorn_structured_text_decode(const uint8_t *container, size_t container_len,
                                                           uint8_t *output, size_t output_len) {
    // Null is refused before either length is looked at, so a caller expecting empty text must
    // still pass a real output pointer.
    if (container == nullptr || output == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    return vorn::decode_container(container, container_len, output, output_len);
}
