// Exported entry point of the encoder.
#include "common/prelude.hpp"

#include "encoder/encoder.hpp"

extern "C" VORN_API StatusCode vorn_structured_text_encode(const uint8_t *input, size_t input_len,
                                                           size_t max_entries, size_t sample_budget,
                                                           uint8_t *output, size_t output_capacity,
                                                           size_t *output_len) {
    // Only the pointers are checked here; max_entries, sample_budget and output_capacity reach the
    // encoder as given. An empty input still needs a non-null pointer, because null is refused
    // whatever input_len says.
    if (input == nullptr || output == nullptr || output_len == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    return vorn::encode_structured_text(input, input_len, max_entries, sample_budget, output, output_capacity,
                                        output_len);
}
