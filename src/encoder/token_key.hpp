// A word's TokenKey: two independent 64-bit hashes of its bytes (FNV-1a and a
// multiply-rotate hash), each computed byte by byte. Equal words always have
// equal keys, but a key only ever serves to find equal words quickly: the
// counting map and the emission lookup find words by their exact bytes, so
// they use cheaper hashes that read a word 8 bytes at a time (see
// word_count_map.hpp and word_lookup.hpp); the container is the same with
// any exact-bytes lookup.
#pragma once

#include "common/prelude.hpp"

namespace vorn {

struct TokenKey {
    std::uint64_t fnv;  // FNV-1a, 64 bits
    std::uint64_t mix;  // multiply-rotate hash

    friend bool operator==(const TokenKey &a, const TokenKey &b) noexcept {
        return a.fnv == b.fnv && a.mix == b.mix;
    }
};

inline constexpr std::uint64_t FNV_START = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;
inline constexpr std::uint64_t MIX_START = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t MIX_MULTIPLIER = 0x9ddfea08eb382d69ULL;
inline constexpr std::uint64_t MIX_BYTE_OFFSET = 40503;  // 0x9E37

inline constexpr std::uint64_t rotl64(std::uint64_t x, unsigned r) noexcept {
    return (x << r) | (x >> (64 - r));
}

// Both halves in one pass over the bytes; the two chains are independent, so
// the processor works on them side by side.
inline TokenKey token_key_of(const std::uint8_t *bytes, std::size_t length) noexcept {
    std::uint64_t fnv = FNV_START;
    std::uint64_t mix = MIX_START;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t b = bytes[i];
        fnv = (fnv ^ b) * FNV_PRIME;
        mix = rotl64(mix ^ (b + MIX_BYTE_OFFSET), 7) * MIX_MULTIPLIER;
    }
    return TokenKey{fnv, mix};
}

}  // namespace vorn
