#pragma once

#include "common/prelude.hpp"

namespace vorn {

// Encodes 'input' into a container: chooses the dictionary, builds the whole
// container in a working buffer, and copies it to 'output' only when it fits
// 'output_capacity'. Arguments are assumed non-null (checked by the entry
// point). 'output' may overlap 'input'.
StatusCode encode_structured_text(const std::uint8_t *input, std::size_t input_len,
                                  std::size_t max_entries, std::size_t sample_budget,
                                  std::uint8_t *output, std::size_t output_capacity,
                                  std::size_t *output_len) noexcept;

}  // namespace vorn
