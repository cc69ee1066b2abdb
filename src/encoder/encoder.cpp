#include "encoder/encoder.hpp"

#include <cstring>

#include "encoder/dictionary.hpp"
#include "encoder/emitter.hpp"
#include "encoder/working_buffer.hpp"
#include "format/container.hpp"

namespace vorn {

StatusCode encode_structured_text(const std::uint8_t *input, std::size_t input_len,
                                  std::size_t max_entries, std::size_t sample_budget,
                                  std::uint8_t *output, std::size_t output_capacity,
                                  std::size_t *output_len) noexcept {
    RankedWordList list;
    choose_dictionary(input, input_len, max_entries, sample_budget, list);

    // Room for the header and the text unchanged: enough whenever the codes
    // save at least what the entries and escapes add.
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const std::size_t initial =
        input_len > kMax - FIXED_HEADER_LEN ? kMax : input_len + FIXED_HEADER_LEN;
    WorkingBuffer container(initial);
    emit_header(list, container);
    emit_token_stream(input, input_len, list, container);

    // The input has been read to its end; only now may 'output' be written.
    if (container.size() > output_capacity) {
        return STATUS_OUTPUT_TOO_SMALL;
    }
    std::memcpy(output, container.data(), container.size());
    *output_len = container.size();
    return STATUS_OK;
}

}  // namespace vorn
