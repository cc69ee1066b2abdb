// The key under which the encoder files a word: two independent 64-bit hashes
// of its bytes. Words are still compared byte by byte when both halves match,
// so the key only serves to find equal words quickly.
#pragma once

#include "lib/prelude.hpp"

namespace vorn {

struct TokenKey {
    std::uint64_t fnv;  // FNV-1a, 64 bits
    std::uint64_t mix;  // multiply-rotate hash

    friend bool operator==(const TokenKey &a, const TokenKey &b) noexcept {
        return a.fnv == b.fnv && a.mix == b.mix;
    }
};

inline constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
inline constexpr std::uint64_t kMixStart = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t kMixMultiplier = 0x9ddfea08eb382d69ULL;
inline constexpr std::uint64_t kMixByteOffset = 40503;  // 0x9E37

inline constexpr std::uint64_t rotl64(std::uint64_t x, unsigned r) noexcept {
    return (x << r) | (x >> (64 - r));
}

// Both halves in one pass over the bytes; the two chains are independent, so
// the processor works on them side by side.
inline TokenKey token_key_of(const std::uint8_t *bytes, std::size_t length) noexcept {
    std::uint64_t fnv = kFnvStart;
    std::uint64_t mix = kMixStart;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t b = bytes[i];
        fnv = (fnv ^ b) * kFnvPrime;
        mix = rotl64(mix ^ (b + kMixByteOffset), 7) * kMixMultiplier;
    }
    return TokenKey{fnv, mix};
}

// Slot index for a table of 2^bits slots (1 <= bits <= 63). The high bits of
// 'mix' come straight out of a multiplication and are well spread.
inline std::size_t token_key_slot(const TokenKey &key, unsigned bits) noexcept {
    return static_cast<std::size_t>((key.mix ^ (key.fnv >> 29)) >> (64 - bits));
}

}  // namespace vorn
