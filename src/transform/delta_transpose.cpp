#include "transform/delta_transpose.hpp"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORN_DELTA_SSE2 1
#endif

namespace vorn {

namespace {

inline std::uint32_t load_le32(const std::uint8_t *p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void store_le32(std::uint8_t *p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Forward transform of values [begin, n) given the value before 'begin'.
void forward_values(const std::uint8_t *input, std::size_t n, std::size_t begin,
                    std::uint32_t prev, std::uint8_t *output) noexcept {
    for (std::size_t i = begin; i < n; ++i) {
        const std::uint32_t v = load_le32(input + 4 * i);
        const std::uint32_t d = v - prev;
        output[i] = static_cast<std::uint8_t>(d);
        output[n + i] = static_cast<std::uint8_t>(d >> 8);
        output[2 * n + i] = static_cast<std::uint8_t>(d >> 16);
        output[3 * n + i] = static_cast<std::uint8_t>(d >> 24);
        prev = v;
    }
}

// Inverse transform of values [begin, n) given the running sum before 'begin'.
void inverse_values(const std::uint8_t *input, std::size_t n, std::size_t begin,
                    std::uint32_t sum, std::uint8_t *output) noexcept {
    for (std::size_t i = begin; i < n; ++i) {
        const std::uint32_t d = std::uint32_t{input[i]} | std::uint32_t{input[n + i]} << 8 |
                                std::uint32_t{input[2 * n + i]} << 16 |
                                std::uint32_t{input[3 * n + i]} << 24;
        sum += d;
        store_le32(output + 4 * i, sum);
    }
}

void copy_tail(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept {
    const std::size_t whole = input_len & ~std::size_t{3};
    if (whole != input_len) {
        std::memcpy(output + whole, input + whole, input_len - whole);
    }
}

#if defined(VORN_DELTA_SSE2)

// Sixteen values per step: four vectors of four values each.
constexpr std::size_t kBlock = 16;

inline __m128i load(const std::uint8_t *p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store(std::uint8_t *p, __m128i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Deltas of the four values of 'v' given the vector before it: each lane minus
// the lane before, the first lane minus the last lane of 'before'.
inline __m128i deltas(__m128i v, __m128i before) noexcept {
    const __m128i shifted = _mm_or_si128(_mm_slli_si128(v, 4), _mm_srli_si128(before, 12));
    return _mm_sub_epi32(v, shifted);
}

void forward_sse2(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    std::uint8_t *const plane0 = output;
    std::uint8_t *const plane1 = output + n;
    std::uint8_t *const plane2 = output + 2 * n;
    std::uint8_t *const plane3 = output + 3 * n;
    __m128i before = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        const std::uint8_t *src = input + 4 * i;
        const __m128i v0 = load(src);
        const __m128i v1 = load(src + 16);
        const __m128i v2 = load(src + 32);
        const __m128i v3 = load(src + 48);
        const __m128i a = deltas(v0, before);
        const __m128i b = deltas(v1, v0);
        const __m128i c = deltas(v2, v1);
        const __m128i e = deltas(v3, v2);
        before = v3;

        // Byte transpose of deltas 0..15: three rounds of interleaving gather
        // byte k of every delta, then 64-bit halves split the planes.
        const __m128i t0 = _mm_unpacklo_epi8(a, b);  // deltas 0,4 and 1,5
        const __m128i t1 = _mm_unpackhi_epi8(a, b);  // deltas 2,6 and 3,7
        const __m128i t2 = _mm_unpacklo_epi8(c, e);  // deltas 8,12 and 9,13
        const __m128i t3 = _mm_unpackhi_epi8(c, e);  // deltas 10,14 and 11,15
        const __m128i u0 = _mm_unpacklo_epi8(t0, t1);  // 0,2,4,6 bytes 0..3
        const __m128i u1 = _mm_unpackhi_epi8(t0, t1);  // 1,3,5,7
        const __m128i u2 = _mm_unpacklo_epi8(t2, t3);  // 8,10,12,14
        const __m128i u3 = _mm_unpackhi_epi8(t2, t3);  // 9,11,13,15
        const __m128i w0 = _mm_unpacklo_epi8(u0, u1);  // 0..7: byte 0, byte 1
        const __m128i w1 = _mm_unpackhi_epi8(u0, u1);  // 0..7: byte 2, byte 3
        const __m128i w2 = _mm_unpacklo_epi8(u2, u3);  // 8..15: byte 0, byte 1
        const __m128i w3 = _mm_unpackhi_epi8(u2, u3);  // 8..15: byte 2, byte 3
        store(plane0 + i, _mm_unpacklo_epi64(w0, w2));
        store(plane1 + i, _mm_unpackhi_epi64(w0, w2));
        store(plane2 + i, _mm_unpacklo_epi64(w1, w3));
        store(plane3 + i, _mm_unpackhi_epi64(w1, w3));
    }
    const auto prev = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(before, 12)));
    forward_values(input, n, i, prev, output);
}

// Running sums of the four lanes of 'd', continuing from 'carry' (the previous
// sum in every lane).
inline __m128i prefix_sums(__m128i d, __m128i carry) noexcept {
    d = _mm_add_epi32(d, _mm_slli_si128(d, 4));
    d = _mm_add_epi32(d, _mm_slli_si128(d, 8));
    return _mm_add_epi32(d, carry);
}

inline __m128i broadcast_last(__m128i v) noexcept { return _mm_shuffle_epi32(v, 0xFF); }

void inverse_sse2(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    const std::uint8_t *const plane0 = input;
    const std::uint8_t *const plane1 = input + n;
    const std::uint8_t *const plane2 = input + 2 * n;
    const std::uint8_t *const plane3 = input + 3 * n;
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        const __m128i p0 = load(plane0 + i);
        const __m128i p1 = load(plane1 + i);
        const __m128i p2 = load(plane2 + i);
        const __m128i p3 = load(plane3 + i);
        // Interleave the planes back into 32-bit deltas: bytes 0,1 and 2,3 as
        // 16-bit halves, then the halves into whole values.
        const __m128i lo01 = _mm_unpacklo_epi8(p0, p1);  // deltas 0..7, bytes 0-1
        const __m128i hi01 = _mm_unpackhi_epi8(p0, p1);  // deltas 8..15, bytes 0-1
        const __m128i lo23 = _mm_unpacklo_epi8(p2, p3);  // deltas 0..7, bytes 2-3
        const __m128i hi23 = _mm_unpackhi_epi8(p2, p3);  // deltas 8..15, bytes 2-3
        const __m128i s0 = prefix_sums(_mm_unpacklo_epi16(lo01, lo23), carry);
        const __m128i s1 = prefix_sums(_mm_unpackhi_epi16(lo01, lo23), broadcast_last(s0));
        const __m128i s2 = prefix_sums(_mm_unpacklo_epi16(hi01, hi23), broadcast_last(s1));
        const __m128i s3 = prefix_sums(_mm_unpackhi_epi16(hi01, hi23), broadcast_last(s2));
        carry = broadcast_last(s3);
        std::uint8_t *dst = output + 4 * i;
        store(dst, s0);
        store(dst + 16, s1);
        store(dst + 32, s2);
        store(dst + 48, s3);
    }
    const auto sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(carry));
    inverse_values(input, n, i, sum, output);
}

#endif  // VORN_DELTA_SSE2

}  // namespace

void delta_transpose_scalar(const std::uint8_t *input, std::size_t input_len,
                            std::uint8_t *output) noexcept {
    forward_values(input, input_len / 4, 0, 0, output);
    copy_tail(input, input_len, output);
}

void inverse_delta_transpose_scalar(const std::uint8_t *input, std::size_t input_len,
                                    std::uint8_t *output) noexcept {
    inverse_values(input, input_len / 4, 0, 0, output);
    copy_tail(input, input_len, output);
}

void delta_transpose(const std::uint8_t *input, std::size_t input_len,
                     std::uint8_t *output) noexcept {
#if defined(VORN_DELTA_SSE2)
    forward_sse2(input, input_len / 4, output);
    copy_tail(input, input_len, output);
#else
    delta_transpose_scalar(input, input_len, output);
#endif
}

void inverse_delta_transpose(const std::uint8_t *input, std::size_t input_len,
                             std::uint8_t *output) noexcept {
#if defined(VORN_DELTA_SSE2)
    inverse_sse2(input, input_len / 4, output);
    copy_tail(input, input_len, output);
#else
    inverse_delta_transpose_scalar(input, input_len, output);
#endif
}

}  // namespace vorn
