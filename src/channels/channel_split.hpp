// Channel split: a container rewritten as a literal channel (the container
// with the code byte of every escape pair taken out, each 0xFF kept as a
// marker) and an index channel (those code bytes alone, in order).
#pragma once

#include "common/prelude.hpp"

namespace vorn {

// Validates the whole container, then writes both channels and their lengths
// when each fits its capacity. On any status other than STATUS_OK no output
// and no length is written. Pointers are assumed non-null (checked by the
// entry point).
StatusCode split_channels(const std::uint8_t *container, std::size_t container_len, std::uint8_t *literal_out,
                          std::size_t literal_capacity, std::size_t *literal_len_out,
                          std::uint8_t *indices_out, std::size_t indices_capacity,
                          std::size_t *indices_len_out) noexcept;

}  // namespace vorn
