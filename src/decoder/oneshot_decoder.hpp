#pragma once

#include "common/prelude.hpp"

namespace vorn {

// Decodes a whole container into exactly 'output_len' bytes. 'output' is
// written only on success. Arguments are assumed non-null (checked by the
// entry point).
StatusCode decode_container(const std::uint8_t *container, std::size_t container_len, std::uint8_t *output,
                            std::size_t output_len) noexcept;

}  // namespace vorn
