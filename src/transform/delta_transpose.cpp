#include "transform/delta_transpose.hpp"

#include "common/cpu_support.hpp"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORN_DELTA_SSE2 1
#endif

// The AVX2 path is compiled for its own functions only and chosen at run time,
// so the library still runs on any x86-64 processor.
#if defined(VORN_DELTA_SSE2) && defined(VORN_WIDE_BUILDS)
#include <immintrin.h>
#define VORN_DELTA_AVX2 1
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
void forward_values(const std::uint8_t *input, std::size_t n, std::size_t begin, std::uint32_t prev,
                    std::uint8_t *output) noexcept {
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
void inverse_values(const std::uint8_t *input, std::size_t n, std::size_t begin, std::uint32_t sum,
                    std::uint8_t *output) noexcept {
    for (std::size_t i = begin; i < n; ++i) {
        const std::uint32_t d = std::uint32_t{input[i]} | std::uint32_t{input[n + i]} << 8 |
                                std::uint32_t{input[2 * n + i]} << 16 | std::uint32_t{input[3 * n + i]} << 24;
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
constexpr std::size_t BLOCK_BYTES = 16;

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
    for (; i + BLOCK_BYTES <= n; i += BLOCK_BYTES) {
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
        const __m128i t0 = _mm_unpacklo_epi8(a, b);    // deltas 0,4 and 1,5
        const __m128i t1 = _mm_unpackhi_epi8(a, b);    // deltas 2,6 and 3,7
        const __m128i t2 = _mm_unpacklo_epi8(c, e);    // deltas 8,12 and 9,13
        const __m128i t3 = _mm_unpackhi_epi8(c, e);    // deltas 10,14 and 11,15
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
    for (; i + BLOCK_BYTES <= n; i += BLOCK_BYTES) {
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

#if defined(VORN_DELTA_AVX2)

// Thirty-two values per step: four vectors of eight values each.
constexpr std::size_t WIDE_BLOCK = 32;

VORN_TARGET_AVX2 inline __m256i load256(const std::uint8_t *p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
VORN_TARGET_AVX2 inline void store256(std::uint8_t *p, __m256i v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Within each 128-bit lane, gathers byte k of the lane's four values into
// 32-bit group k. Applied twice it is the identity.
VORN_TARGET_AVX2 inline __m256i group_bytes(__m256i v) noexcept {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12,
                                           1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(v, order);
}

// Deltas of the eight values of 'v' given the vector before it.
VORN_TARGET_AVX2 inline __m256i deltas256(__m256i v, __m256i before) noexcept {
    // [last half of 'before', first half of 'v'] lets alignr shift one value
    // in across the 128-bit lane boundary.
    const __m256i spliced = _mm256_permute2x128_si256(before, v, 0x21);
    return _mm256_sub_epi32(v, _mm256_alignr_epi8(v, spliced, 12));
}

// Values [0, end) of 'n', 'end' a multiple of WIDE_BLOCK, the value before
// the first taken as zero; returns the last value.
VORN_TARGET_AVX2 std::uint32_t forward_avx2_blocks(const std::uint8_t *input, std::size_t n, std::size_t end,
                                                   std::uint8_t *output) noexcept {
    // Puts the 4-byte groups of both lanes so that each 64-bit quarter holds
    // one plane's bytes of all eight values.
    const __m256i pair_groups = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i before = _mm256_setzero_si256();
    for (std::size_t i = 0; i < end; i += WIDE_BLOCK) {
        const std::uint8_t *src = input + 4 * i;
        const __m256i v0 = load256(src);
        const __m256i v1 = load256(src + 32);
        const __m256i v2 = load256(src + 64);
        const __m256i v3 = load256(src + 96);
        // Quarter k of qa holds plane k of values 0..7; qb of 8..15 and so on.
        const __m256i qa = _mm256_permutevar8x32_epi32(group_bytes(deltas256(v0, before)), pair_groups);
        const __m256i qb = _mm256_permutevar8x32_epi32(group_bytes(deltas256(v1, v0)), pair_groups);
        const __m256i qc = _mm256_permutevar8x32_epi32(group_bytes(deltas256(v2, v1)), pair_groups);
        const __m256i qd = _mm256_permutevar8x32_epi32(group_bytes(deltas256(v3, v2)), pair_groups);
        before = v3;
        const __m256i ab02 = _mm256_unpacklo_epi64(qa, qb);  // planes 0 | 2 of a, b
        const __m256i ab13 = _mm256_unpackhi_epi64(qa, qb);  // planes 1 | 3
        const __m256i cd02 = _mm256_unpacklo_epi64(qc, qd);
        const __m256i cd13 = _mm256_unpackhi_epi64(qc, qd);
        store256(output + i, _mm256_permute2x128_si256(ab02, cd02, 0x20));
        store256(output + n + i, _mm256_permute2x128_si256(ab13, cd13, 0x20));
        store256(output + 2 * n + i, _mm256_permute2x128_si256(ab02, cd02, 0x31));
        store256(output + 3 * n + i, _mm256_permute2x128_si256(ab13, cd13, 0x31));
    }
    return static_cast<std::uint32_t>(_mm256_extract_epi32(before, 7));
}

VORN_TARGET_AVX2 void forward_avx2(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    const std::size_t end = n - n % WIDE_BLOCK;
    const std::uint32_t prev = forward_avx2_blocks(input, n, end, output);
    forward_values(input, n, end, prev, output);
}

// Values transposed at a time by the streaming forward transform, into a
// buffer that stays in the first-level cache (measured: chunks of 512 to
// 1024 values as fast as any, 4096 a third slower).
constexpr std::size_t STREAM_CHUNK = 1024;  // a multiple of WIDE_BLOCK
// Each chunk is transposed with this many values of the next one, so that
// every plane can be written from its own 32-byte boundary on.
constexpr std::size_t STREAM_OVERLAP = WIDE_BLOCK;

// Copies 'len' bytes (a multiple of 32) to 'dst', which is 32-byte aligned,
// with stores that bypass the caches.
VORN_TARGET_AVX2 inline void stream_copy(std::uint8_t *dst, const std::uint8_t *src,
                                         std::size_t len) noexcept {
    for (std::size_t j = 0; j < len; j += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + j), load256(src + j));
    }
}

// The forward transform for outputs much larger than the caches. Ordinary
// stores into four planes make the processor read every output line before
// writing it, which costs as much as the writes themselves; streaming stores
// skip that read but need 32-byte aligned addresses, and each plane has its
// own alignment. So each chunk is transposed into a small buffer, extended by
// the next chunk's first values, and every plane is copied out from its own
// first aligned byte: plane k's copy of chunk [i, i + C) covers plane bytes
// [i + skip_k, i + skip_k + C), skip_k < 32.
VORN_TARGET_AVX2 void forward_avx2_streaming(const std::uint8_t *input, std::size_t n,
                                             std::uint8_t *output) noexcept {
    constexpr std::size_t width = STREAM_CHUNK + STREAM_OVERLAP;  // values per plane in 'planes'
    alignas(32) std::uint8_t planes[4 * width];
    std::size_t skip[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const auto address = reinterpret_cast<std::uintptr_t>(output + k * n);
        skip[k] = (32 - (address & 31)) & 31;
    }
    std::uint32_t prev = 0;
    std::size_t i = 0;
    for (; i + width <= n; i += STREAM_CHUNK) {
        const std::uint8_t *values = input + 4 * i;
        forward_avx2_blocks(values, width, width, planes);
        // The kernel takes the value before the chunk as zero.
        const std::uint32_t first = load_le32(values) - prev;
        for (std::size_t k = 0; k < 4; ++k) {
            planes[k * width] = static_cast<std::uint8_t>(first >> (8 * k));
        }
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t *plane = output + k * n;
            const std::uint8_t *part = planes + k * width;
            if (i == 0) std::memcpy(plane, part, skip[k]);
            stream_copy(plane + i + skip[k], part + skip[k], STREAM_CHUNK);
        }
        prev = load_le32(values + 4 * (STREAM_CHUNK - 1));
    }
    // Streaming stores are weakly ordered: make them visible before the
    // ordinary stores of the rest and before the caller reads the output.
    _mm_sfence();
    forward_values(input, n, i, prev, output);
}

// Inclusive running sums of the eight lanes of 'd' (without any carry in).
VORN_TARGET_AVX2 inline __m256i local_prefix_sums(__m256i d) noexcept {
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
    // Each 128-bit lane is summed now; the upper lane still needs the lower
    // lane's total.
    const __m256i low_total = _mm256_permutevar8x32_epi32(d, _mm256_set1_epi32(3));
    return _mm256_add_epi32(d, _mm256_blend_epi32(_mm256_setzero_si256(), low_total, 0xF0));
}

VORN_TARGET_AVX2 void inverse_avx2(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    const __m256i split_groups = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carry = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + WIDE_BLOCK <= n; i += WIDE_BLOCK) {
        const __m256i p0 = load256(input + i);
        const __m256i p1 = load256(input + n + i);
        const __m256i p2 = load256(input + 2 * n + i);
        const __m256i p3 = load256(input + 3 * n + i);
        // The forward shuffles in reverse: quarters back into values.
        const __m256i lo02 = _mm256_permute2x128_si256(p0, p2, 0x20);
        const __m256i lo13 = _mm256_permute2x128_si256(p1, p3, 0x20);
        const __m256i hi02 = _mm256_permute2x128_si256(p0, p2, 0x31);
        const __m256i hi13 = _mm256_permute2x128_si256(p1, p3, 0x31);
        const __m256i da =
            group_bytes(_mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(lo02, lo13), split_groups));
        const __m256i db =
            group_bytes(_mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(lo02, lo13), split_groups));
        const __m256i dc =
            group_bytes(_mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(hi02, hi13), split_groups));
        const __m256i dd =
            group_bytes(_mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(hi02, hi13), split_groups));
        // Local sums are independent; only the carry chains from block to block.
        const __m256i sa = local_prefix_sums(da);
        const __m256i sb = local_prefix_sums(db);
        const __m256i sc = local_prefix_sums(dc);
        const __m256i sd = local_prefix_sums(dd);
        std::uint8_t *dst = output + 4 * i;
        store256(dst, _mm256_add_epi32(sa, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(sa, last));
        store256(dst + 32, _mm256_add_epi32(sb, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(sb, last));
        store256(dst + 64, _mm256_add_epi32(sc, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(sc, last));
        store256(dst + 96, _mm256_add_epi32(sd, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(sd, last));
    }
    const auto sum = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(carry));
    inverse_values(input, n, i, sum, output);
}

#endif  // VORN_DELTA_AVX2

// The kernels above transform whole values; a path runs one on them and
// copies the last input_len % 4 bytes as they are.
using ValuesKernel = void (*)(const std::uint8_t *, std::size_t, std::uint8_t *) noexcept;

template <ValuesKernel kernel>
void values_then_tail(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept {
    kernel(input, input_len / 4, output);
    copy_tail(input, input_len, output);
}

void forward_scalar(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    forward_values(input, n, 0, 0, output);
}

void inverse_scalar(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    inverse_values(input, n, 0, 0, output);
}

#if defined(VORN_DELTA_AVX2)
// Streaming stores from DELTA_STREAMING_MINIMUM on: smaller outputs are left
// in the caches, where the caller is likely to read them next.
void forward_avx2_by_size(const std::uint8_t *input, std::size_t n, std::uint8_t *output) noexcept {
    if (n >= DELTA_STREAMING_MINIMUM / 4) {
        forward_avx2_streaming(input, n, output);
    } else {
        forward_avx2(input, n, output);
    }
}
#endif

// Fastest last; the AVX2 entries are left out on processors without it.
constexpr DeltaTransposePath PATH_TABLE[] = {
    {"scalar", values_then_tail<forward_scalar>, values_then_tail<inverse_scalar>},
#if defined(VORN_DELTA_SSE2)
    {"sse2", values_then_tail<forward_sse2>, values_then_tail<inverse_sse2>},
#endif
#if defined(VORN_DELTA_AVX2)
    {"avx2", values_then_tail<forward_avx2>, values_then_tail<inverse_avx2>},
    {"avx2-streaming", values_then_tail<forward_avx2_streaming>, values_then_tail<inverse_avx2>},
    {"avx2-by-size", values_then_tail<forward_avx2_by_size>, values_then_tail<inverse_avx2>},
#endif
};

#if defined(VORN_DELTA_AVX2)
constexpr std::size_t AVX2_PATH_COUNT = 3;
#endif

// The paths that the processor runs when it is given 'build'.
std::size_t usable_path_count(CpuBuild build) noexcept {
    constexpr std::size_t all = sizeof PATH_TABLE / sizeof PATH_TABLE[0];
#if defined(VORN_DELTA_AVX2)
    return build >= BUILD_AVX2 ? all : all - AVX2_PATH_COUNT;
#else
    (void)build;
    return all;
#endif
}

}  // namespace

std::size_t delta_transpose_paths(const DeltaTransposePath **paths) noexcept {
    *paths = PATH_TABLE;
    return usable_path_count(widest_cpu_build());
}

void delta_transpose_scalar(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept {
    values_then_tail<forward_scalar>(input, input_len, output);
}

void inverse_delta_transpose_scalar(const std::uint8_t *input, std::size_t input_len,
                                    std::uint8_t *output) noexcept {
    values_then_tail<inverse_scalar>(input, input_len, output);
}

// The fastest path of the build that cpu_build_for() gives for the input.
static const DeltaTransposePath &path_for(std::size_t input_len) noexcept {
    return PATH_TABLE[usable_path_count(cpu_build_for(input_len)) - 1];
}

void delta_transpose(const std::uint8_t *input, std::size_t input_len, std::uint8_t *output) noexcept {
    path_for(input_len).forward(input, input_len, output);
}

void inverse_delta_transpose(const std::uint8_t *input, std::size_t input_len,
                             std::uint8_t *output) noexcept {
    path_for(input_len).inverse(input, input_len, output);
}

}  // namespace vorn
