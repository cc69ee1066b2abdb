// Channel decode: the text restored straight from a literal channel and an
// index channel, without rebuilding the container.
#pragma once

#include "common/prelude.hpp"

namespace vorn {

// Decodes the two channels into exactly 'output_len' bytes. 'output' is
// written only on success. Pointers are assumed non-null (checked by the
// entry point).
StatusCode decode_channels(const std::uint8_t *literal, std::size_t literal_len, const std::uint8_t *indices,
                           std::size_t indices_len, std::uint8_t *output, std::size_t output_len) noexcept;

}  // namespace vorn
