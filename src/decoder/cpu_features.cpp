#include "common/prelude.hpp"

#include "decoder/token_kernels.hpp"

#if defined(VORN_DECODE_AVX2)
#include <cpuid.h>
#endif

namespace vorn {

// AVX2 needs the instruction set and the operating system saving the 256-bit
// registers (OSXSAVE, XCR0 bits 1 and 2); AVX-512 also needs the opmask and
// 512-bit state saved (XCR0 bits 5 to 7).
int decode_cpu_level() noexcept {
#if defined(VORN_DECODE_AVX2)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return 0;
    }
    const bool popcnt = (ecx & bit_POPCNT) != 0;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) ||
        (ebx & bit_AVX2) == 0) {
        return 0;
    }
    const bool avx512 = (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                        (ecx & bit_AVX512VBMI) != 0 && (ecx & bit_AVX512VBMI2) != 0 &&
                        (xcr0_low & 0xE0) == 0xE0;
    return avx512 && popcnt ? 2 : 1;
#else
    return 0;
#endif
}

#if defined(VORN_DECODE_AVX2)

// Per 64-byte block: a mask of the escape bytes, the lengths of the 64 bytes
// that follow each position (two 128-entry permutes, chosen by each byte's
// top bit), the sum of those at escapes, and a flag for an escape whose
// code is invalid (length 0). The last 64 bytes or fewer go to the portable
// loop, whose result adds up with this one: the decoded length is the
// stream length less two per escape plus the sum of the expansions.
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"))) bool measure_inline_pairs_vbmi(
    const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *length,
    std::size_t *decoded_len) noexcept {
    const std::uint8_t *const start = p;
    const __m512i t0 = _mm512_loadu_si512(length);
    const __m512i t1 = _mm512_loadu_si512(length + 64);
    const __m512i t2 = _mm512_loadu_si512(length + 128);
    const __m512i t3 = _mm512_loadu_si512(length + 192);
    const __m512i escape = _mm512_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    const __m512i zero = _mm512_setzero_si512();
    __m512i sums = zero;
    std::uint64_t bad = 0;
    std::size_t escapes = 0;
    while (end - p > 64) {
        const __m512i v = _mm512_loadu_si512(p);
        const __m512i codes = _mm512_loadu_si512(p + 1);
        const __mmask64 at = _mm512_cmpeq_epi8_mask(v, escape);
        const __m512i low = _mm512_permutex2var_epi8(t0, codes, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, codes, t3);
        const __m512i lens = _mm512_mask_blend_epi8(_mm512_movepi8_mask(codes), low, high);
        bad |= _mm512_mask_cmpeq_epi8_mask(at, lens, zero);
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_maskz_mov_epi8(at, lens), zero));
        escapes += static_cast<std::size_t>(__builtin_popcountll(at));
        p += 64;
    }
    if (bad != 0) {
        return false;
    }
    std::size_t tail = 0;
    if (!kernels_sse2::measure_tokens<CodeSource::inline_pair>(p, end, nullptr, nullptr, length,
                                                                &tail)) {
        return false;
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, sums);
    std::size_t expanded = 0;
    for (const std::uint64_t lane : lanes) {
        expanded += static_cast<std::size_t>(lane);
    }
    *decoded_len = static_cast<std::size_t>(p - start) - 2 * escapes + expanded + tail;
    return true;
}

#else

bool measure_inline_pairs_vbmi(const std::uint8_t *p, const std::uint8_t *end,
                               const std::uint8_t *length, std::size_t *decoded_len) noexcept {
    return kernels_sse2::measure_tokens<CodeSource::inline_pair>(p, end, nullptr, nullptr, length,
                                                                 decoded_len);
}

#endif

}  // namespace vorn
