// Checksums of the .vrn format: XXH32 (the hash family Zstandard uses for
// its content checksums) for headers and frames, XXH3 for the restored text
// of each block (the fastest of the family, over the most bytes), and zlib's
// CRC-32 for version 1.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

// XXH32 with seed 0 over 'size' bytes: the checksum of headers, records and
// of each block's frames.
std::uint32_t header_checksum(const std::uint8_t *data, std::size_t size) noexcept;

// XXH3, 64 bits, seed 0: the checksum of a block's restored text.
std::uint64_t text_checksum(const std::uint8_t *data, std::size_t size) noexcept;

// header_checksum() of bytes that arrive in pieces.
class RunningChecksum {
public:
    RunningChecksum() noexcept { reset(); }
    void reset() noexcept;
    void update(const std::uint8_t *data, std::size_t size) noexcept;
    std::uint32_t digest() const noexcept;

private:
    // xxHash's XXH32 state, kept opaque so that its header stays private to
    // checksums.cpp.
    alignas(8) unsigned char state_[48];
};

// The CRC-32 of zlib, gzip and PNG.
std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size) noexcept;

}  // namespace vorn::file
