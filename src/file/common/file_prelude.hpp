// Ground of the file library: the allocation rule shared with libvorn, the
// reusable byte buffer, and little-endian field access.
#pragma once

#include <cstring>

#include "common/prelude.hpp"
#include "file/common/bytes.hpp"
#include "vornfile.h"

namespace vorn::file {

// memcpy that accepts empty ranges with null pointers (empty buffers given
// by callers may have no memory behind them).
inline void copy_bytes(void *to, const void *from, std::size_t size) noexcept {
    if (size != 0) std::memcpy(to, from, size);
}

inline void put_le32(std::uint8_t *out, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_le64(std::uint8_t *out, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint32_t get_le32(const std::uint8_t *in) noexcept {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}
inline std::uint64_t get_le64(const std::uint8_t *in) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// Every check on bytes read from a stream reads the same way: a failed
// condition returns the corrupt-data status from the enclosing function.
#define VORNFILE_CHECK(condition)          \
    do {                                   \
        if (VORN_UNLIKELY(!(condition))) { \
            return VORNFILE_ERROR_CORRUPT; \
        }                                  \
    } while (0)

// Memory that the data asks for: a refusal is the caller's error status.
#define VORNFILE_RESERVE(buffer, size)                   \
    do {                                                 \
        if (VORN_UNLIKELY(!(buffer).try_resize(size))) { \
            return VORNFILE_ERROR_OUT_OF_MEMORY;         \
        }                                                \
    } while (0)

}  // namespace vorn::file
