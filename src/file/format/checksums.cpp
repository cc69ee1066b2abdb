/*
 * Wraps xxHash and zlib so that callers see plain byte ranges and integers. The one-shot functions
 * keep no state, while RunningChecksum carries an XXH32 state in its own bytes from reset()
 * through update() to digest().
 */
#include "file/format/checksums.hpp"

#include <zlib.h>

#include <new>

// The header-only form keeps xxHash's functions private to this library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vorn::file {

std::uint32_t header_checksum(const std::uint8_t *data, std::size_t size) noexcept {
    return XXH32(data, size, 0);
}

std::uint64_t text_checksum(const std::uint8_t *data, std::size_t size) noexcept {
    return XXH3_64bits(data, size);
}

static_assert(sizeof(XXH32_state_t) <= 48 && alignof(XXH32_state_t) <= 8,
              "RunningChecksum's storage must hold an XXH32 state");

// Placement new starts the state's lifetime in the raw bytes, which the std::launder casts in
// update() and digest() rely on.
void RunningChecksum::reset() noexcept { XXH32_reset(new (state_) XXH32_state_t, 0); }

void RunningChecksum::update(const std::uint8_t *data, std::size_t size) noexcept {
    if (size != 0) XXH32_update(std::launder(reinterpret_cast<XXH32_state_t *>(state_)), data, size);
}

std::uint32_t RunningChecksum::digest() const noexcept {
    return XXH32_digest(std::launder(reinterpret_cast<const XXH32_state_t *>(state_)));
}

std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size) noexcept {
    // zlib takes lengths as uInt: feed it in pieces that fit.
    uLong crc = crc32(0L, Z_NULL, 0);
    // 3 GiB goes through as three pieces of 1 GiB, each continuing the last crc; an empty input
    // gives 0.
    while (size > 0) {
        const uInt piece = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace vorn::file
