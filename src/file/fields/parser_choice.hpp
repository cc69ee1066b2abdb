// Which parser of the fields form a block is taken apart with, from a look
// at its first lines: JSON where they open with its brackets and members,
// else tables where a separator agrees, else logs where most lines hold
// numbers, else JSON (whose parser keeps what it does not understand).
#pragma once

#include "file/fields/fields_block.hpp"

namespace vorn::file::fields {

Parser choose_parser(const std::uint8_t *text, std::size_t size) noexcept;

}  // namespace vorn::file::fields
