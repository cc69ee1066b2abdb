#include "file/checksums.hpp"

#include <zlib.h>

// The header-only form keeps xxHash's functions private to this library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vorn::file {

std::uint32_t header_checksum(const std::uint8_t *data, std::size_t size) noexcept {
    return XXH32(data, size, 0);
}

std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size) noexcept {
    // zlib takes lengths as uInt: feed it in pieces that fit.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // 3 GiB goes in as three pieces of 1 GiB, each continuing from the previous crc. Empty
        // input skips the loop and gives 0.
        const uInt piece = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace vorn::file
