#pragma once

#include "common/prelude.hpp"

#include "common/cpu_support.hpp"

namespace vorn {

// Encodes 'input' into a container: chooses the dictionary, builds the whole
// container in a working buffer, and copies it to 'output' only when it fits
// 'output_capacity'. Arguments are assumed non-null (checked by the entry
// point). 'output' may overlap 'input'. The scanner build is the one
// cpu_build_for() gives for the input's length.
StatusCode encode_structured_text(const std::uint8_t *input, std::size_t input_len,
                                  std::size_t max_entries, std::size_t sample_budget,
                                  std::uint8_t *output, std::size_t output_capacity,
                                  std::size_t *output_len) noexcept;

// The same with the given scanner build, which the processor must run: for
// tests and fuzzers that hold every build to the same container.
StatusCode encode_structured_text_with(CpuBuild build, const std::uint8_t *input,
                                       std::size_t input_len, std::size_t max_entries,
                                       std::size_t sample_budget, std::uint8_t *output,
                                       std::size_t output_capacity, std::size_t *output_len) noexcept;

}  // namespace vorn
