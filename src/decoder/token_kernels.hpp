// Building blocks shared by the decoders' token loops: a scan for the next
// escape byte, exact small copies, and the table of expansions by code byte.
//
// Containers from real text hold an escape every few bytes, so a decoder
// spends its time on short runs and short words. Library calls (memchr,
// memcpy) cost more in call and set-up overhead than the bytes they move
// there; these inline versions move 16 bytes per step instead. With SSE2
// (every x86-64) the scan compares 16 bytes at once; elsewhere a portable
// loop gives the same results.
#pragma once

#include <algorithm>
#include <cstring>

#include "common/cpu_support.hpp"
#include "format/container.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(VORN_WIDE_BUILDS)
#include <immintrin.h>
#endif

namespace vorn {

// First ESCAPE_BYTE in [p, end), or end.
inline const std::uint8_t *find_escape(const std::uint8_t *p, const std::uint8_t *end) noexcept {
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, escape));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p < end && *p != ESCAPE_BYTE) {
        ++p;
    }
    return p;
}

// Copies exactly n bytes (no byte outside [dst, dst + n) is written).
// Small copies use overlapping fixed-size moves; long ones go to memcpy.
inline void copy_exact(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) noexcept {
    if (n >= 16) {
        if (n > 64) {
            std::memcpy(dst, src, n);
            return;
        }
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) {
            std::memcpy(dst + i, src + i, 16);
        }
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            dst[i] = src[i];
        }
    }
}

// The expansion of every code byte, each in its own MAX_ENTRY_LEN-byte slot so
// that a word can be copied with fixed-size moves. length[c] is 0 for a code
// byte that is invalid with this dictionary.
struct ExpansionTable {
    std::uint8_t length[256];
    alignas(64) std::uint8_t slot[256][MAX_ENTRY_LEN];

    // Only the slots of valid codes are filled; the others are never read.
    void fill(const EntryTable &table, std::size_t entry_count) noexcept {
        std::memset(length, 0, sizeof length);
        for (std::size_t c = 0; c < entry_count; ++c) {
            length[c] = static_cast<std::uint8_t>(table.entries[c].length);
            std::memcpy(slot[c], table.entries[c].word, table.entries[c].length);
        }
        length[LITERAL_FF_CODE] = 1;
        slot[LITERAL_FF_CODE][0] = ESCAPE_BYTE;
    }

    const std::uint8_t *lengths() const noexcept { return length; }
    // The slot of code c, MAX_ENTRY_LEN readable bytes starting with its
    // expansion when c is valid, is slots() + c * MAX_ENTRY_LEN.
    const std::uint8_t *slots() const noexcept { return slot[0]; }
};

// A token stream reads its code bytes from one of two places: inline after
// each escape byte (a container), or from a separate index channel, one byte
// per marker (the channel layout).
enum class CodeSource { inline_pair, index_channel };

// Stream bytes per segment of the 64-byte decode kernel (see
// token_kernels_body.inc): its list of token positions lives on the stack.
inline constexpr std::size_t SEGMENT = 2048;

// VORN_KERNEL_STORE32: the block kernel stores runs and words 32 bytes at a
// time, and the second 32 only for longer ones. It pays in the 16-byte
// build; with 32- and 64-byte registers one whole 64-byte move is faster.
namespace kernels_sse2 {
#define VORN_KERNEL_FN inline
#define VORN_KERNEL_AVX2 0
#define VORN_KERNEL_STORE32 1
#include "decoder/token_kernels_body.inc"
#undef VORN_KERNEL_STORE32
#undef VORN_KERNEL_AVX2
#undef VORN_KERNEL_FN
}  // namespace kernels_sse2

#if defined(VORN_WIDE_BUILDS)
namespace kernels_avx2 {
#define VORN_KERNEL_FN VORN_TARGET_AVX2 inline
#define VORN_KERNEL_AVX2 1
#define VORN_KERNEL_STORE32 0
#include "decoder/token_kernels_body.inc"
#undef VORN_KERNEL_STORE32
#undef VORN_KERNEL_AVX2
#undef VORN_KERNEL_FN
}  // namespace kernels_avx2

namespace kernels_avx512 {
#define VORN_KERNEL_FN VORN_TARGET_AVX512 inline
#define VORN_KERNEL_AVX2 2
#define VORN_KERNEL_STORE32 0
#include "decoder/token_kernels_body.inc"
#undef VORN_KERNEL_STORE32
#undef VORN_KERNEL_AVX2
#undef VORN_KERNEL_FN
}  // namespace kernels_avx512
#endif

// The measure pass of an inline-pair stream with 64-byte permutes: the
// expansion lengths of all 64 code bytes of a block are looked up at once.
// Same result as measure_tokens. Only for a processor that runs the AVX-512
// build (measure_avx512.cpp).
bool measure_inline_pairs_vbmi(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *length,
                               std::size_t *decoded_len) noexcept;
// The same for a literal channel and its index channel.
bool measure_index_channel_vbmi(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                                const std::uint8_t *index_end, const std::uint8_t *length,
                                std::size_t *decoded_len) noexcept;

// measure_tokens and fill_tokens (see token_kernels_body.inc) with the
// kernels of the given build, which the processor must run.
template <CodeSource source>
bool measure_tokens(CpuBuild build, const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                    const std::uint8_t *index_end, const std::uint8_t *length,
                    std::size_t *decoded_len) noexcept {
#if defined(VORN_WIDE_BUILDS)
    if (build == BUILD_AVX512) {
        if constexpr (source == CodeSource::inline_pair) {
            return measure_inline_pairs_vbmi(p, end, length, decoded_len);
        } else {
            return measure_index_channel_vbmi(p, end, index, index_end, length, decoded_len);
        }
    }
    if (build == BUILD_AVX2) {
        return kernels_avx2::measure_tokens<source>(p, end, index, index_end, length, decoded_len);
    }
#else
    (void)build;
#endif
    return kernels_sse2::measure_tokens<source>(p, end, index, index_end, length, decoded_len);
}

template <CodeSource source, class Dictionary>
void fill_tokens(CpuBuild build, const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                 const Dictionary &dict, std::uint8_t *out, std::uint8_t *out_end) noexcept {
#if defined(VORN_WIDE_BUILDS)
    if (build == BUILD_AVX512) {
        kernels_avx512::fill_tokens<source>(p, end, index, dict, out, out_end);
        return;
    }
    if (build == BUILD_AVX2) {
        kernels_avx2::fill_tokens<source>(p, end, index, dict, out, out_end);
        return;
    }
#else
    (void)build;
#endif
    kernels_sse2::fill_tokens<source>(p, end, index, dict, out, out_end);
}

}  // namespace vorn
