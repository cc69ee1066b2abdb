// What a buffer of .vrn data holds, from its headers alone.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

VornfileStatus read_info(const std::uint8_t *data, std::size_t size, VornfileInfo &info) noexcept;

}  // namespace vorn::file
