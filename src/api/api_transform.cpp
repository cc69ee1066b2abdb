// Exported entry points of the delta transpose and its inverse.
#include "common/prelude.hpp"

#include "transform/delta_transpose.hpp"

// No output capacity is passed, so nothing here can catch a short buffer; the caller must size it
// beforehand.
extern "C" VORN_API StatusCode vorn_delta_transpose(const uint8_t *input, size_t input_len, uint8_t *output) {
    if (input == nullptr || output == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    // The transform's result is not checked, so a null pointer is the one failure this entry point
    // reports.
    vorn::delta_transpose(input, input_len, output);
    return STATUS_OK;
}

extern "C" VORN_API StatusCode vorn_inverse_delta_transpose(const uint8_t *input, size_t input_len,
                                                            uint8_t *output) {
    if (input == nullptr || output == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    vorn::inverse_delta_transpose(input, input_len, output);
    return STATUS_OK;
}
