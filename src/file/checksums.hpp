// Checksums of the .vrn headers: XXH32 (the hash family Zstandard uses for
// its content checksums) for version 2, and zlib's CRC-32 for version 1.
#pragma once

#include "file/file_prelude.hpp"

namespace vorn::file {

// XXH32 with seed 0 over 'size' bytes: the checksum of version 2 headers
// and of each block's frames.
std::uint32_t header_checksum(const std::uint8_t *data, std::size_t size) noexcept;

// The CRC-32 of zlib, gzip and PNG.
std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size) noexcept;

}  // namespace vorn::file
