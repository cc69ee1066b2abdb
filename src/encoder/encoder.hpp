#pragma once

#include "encoder/identifier_scanner.hpp"
#include "common/prelude.hpp"

namespace vorn {

// Encodes 'input' into a container: chooses the dictionary, builds the whole
// container in a working buffer, and copies it to 'output' only when it fits
// 'output_capacity'. Arguments are assumed non-null (checked by the entry
// point). 'output' may overlap 'input'. Inputs of 256 KiB or more are
// scanned with the widest scanner build that the processor runs.
StatusCode encode_structured_text(const std::uint8_t *input, std::size_t input_len,
                                  std::size_t max_entries, std::size_t sample_budget,
                                  std::uint8_t *output, std::size_t output_capacity,
                                  std::size_t *output_len) noexcept;

// The same with the given scanner build, which the processor must run: for
// tests and fuzzers that hold every build to the same container.
StatusCode encode_structured_text_with(ScanBuild build, const std::uint8_t *input,
                                       std::size_t input_len, std::size_t max_entries,
                                       std::size_t sample_budget, std::uint8_t *output,
                                       std::size_t output_capacity, std::size_t *output_len) noexcept;

}  // namespace vorn
