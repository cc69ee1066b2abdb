// Delta transpose: little-endian 32-bit values replaced by their successive
// differences (modulo 2^32, the first kept as it is) and stored as four byte
// planes, least significant plane first; the last input_len % 4 bytes follow
// unchanged. The output has exactly the input's length.
#pragma once

#include "common/prelude.hpp"

namespace vorn {

// The transforms used by the entry points: the fastest path this build has.
// 'input' and 'output' hold 'input_len' bytes each and must not overlap.
void delta_transpose(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept;
void inverse_delta_transpose(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept;

// Inputs from this size on are transformed with stores that bypass the
// caches, which such an output would not fit (where the processor has AVX2).
inline constexpr std::size_t DELTA_STREAMING_MINIMUM = std::size_t{16} << 20;

// One value at a time: the reference the fast paths must match byte for byte.
void delta_transpose_scalar(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept;
void inverse_delta_transpose_scalar(const std::uint8_t *input, std::size_t input_len,
                                    std::uint8_t *output) noexcept;

// One implementation of both directions, as used by the entry points.
struct DeltaTransposePath {
    const char *name;
    void (*forward)(const std::uint8_t *, std::size_t, std::uint8_t *) noexcept;
    void (*inverse)(const std::uint8_t *, std::size_t, std::uint8_t *) noexcept;
};

// Every implementation this build has and this processor can run, the
// scalar reference first and the one the entry points use last. Lets tests
// hold each fast path against the reference.
std::size_t delta_transpose_paths(const DeltaTransposePath **paths) noexcept;

}  // namespace vorn
