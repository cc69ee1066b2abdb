// The decoders' measure passes with 64-byte byte permutes (AVX-512 VBMI):
// the expansion lengths of 64 code bytes looked up at once. Compiled for the
// AVX-512 build alone; elsewhere the portable pass stands in.
#include "common/prelude.hpp"

#include "decoder/token_kernels.hpp"

namespace vorn {

#if defined(VORN_WIDE_BUILDS)

namespace {

#define VORN_VBMI_FN VORN_TARGET_AVX512

// The expansion lengths of the 256 code bytes in four registers, with an
// invalid code's 0 replaced by 0x80: a valid expansion is at most 64 bytes,
// so a lookup that met an invalid code shows in bit 7 of an OR of them all.
struct LengthLookup {
    __m512i table[4];
};

VORN_VBMI_FN LengthLookup make_lookup(const std::uint8_t *length) noexcept {
    LengthLookup lookup;
    for (int i = 0; i < 4; ++i) {
        const __m512i lengths = _mm512_loadu_si512(length + 64 * i);
        lookup.table[i] = _mm512_mask_mov_epi8(lengths, _mm512_testn_epi8_mask(lengths, lengths),
                                               _mm512_set1_epi8(static_cast<char>(0x80)));
    }
    return lookup;
}

// The flagged lengths of 64 code bytes: two 128-entry permutes, chosen by
// each byte's top bit.
VORN_VBMI_FN __m512i look_up(const LengthLookup &lookup, __m512i codes) noexcept {
    const __m512i low = _mm512_permutex2var_epi8(lookup.table[0], codes, lookup.table[1]);
    const __m512i high = _mm512_permutex2var_epi8(lookup.table[2], codes, lookup.table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(codes), low, high);
}

VORN_VBMI_FN std::size_t sum_lanes(__m512i sums) noexcept {
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, sums);
    std::size_t total = 0;
    for (const std::uint64_t lane : lanes) {
        total += static_cast<std::size_t>(lane);
    }
    return total;
}

}  // namespace

// Per 64-byte block: a mask of the escape bytes, the flagged lengths of the
// 64 bytes that follow each position, and their sum and OR at the escapes;
// two blocks per step. The last 128 bytes or fewer go to the portable loop,
// whose result adds up with this one: the decoded length is the stream
// length less two per escape plus the sum of the expansions.
VORN_VBMI_FN bool measure_inline_pairs_vbmi(const std::uint8_t *p, const std::uint8_t *end,
                                            const std::uint8_t *length, std::size_t *decoded_len) noexcept {
    const std::uint8_t *const start = p;
    const LengthLookup lookup = make_lookup(length);
    const __m512i escape = _mm512_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    const __m512i zero = _mm512_setzero_si512();
    __m512i sums = zero;
    __m512i seen = zero;  // OR of the flagged lengths at escapes
    std::size_t escapes = 0;
    // The code byte of an escape at a block's last byte is read from the
    // next block, so steps stop while that byte exists.
    while (end - p > 128) {
        for (int half = 0; half < 2; ++half) {
            const std::uint8_t *block = p + 64 * half;
            const __mmask64 at = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(block), escape);
            const __m512i lens = _mm512_maskz_mov_epi8(at, look_up(lookup, _mm512_loadu_si512(block + 1)));
            seen = _mm512_or_si512(seen, lens);
            sums = _mm512_add_epi64(sums, _mm512_sad_epu8(lens, zero));
            escapes += static_cast<std::size_t>(__builtin_popcountll(at));
        }
        p += 128;
    }
    if (_mm512_movepi8_mask(seen) != 0) {
        return false;  // an invalid code byte
    }
    std::size_t tail = 0;
    if (!kernels_sse2::measure_tokens<CodeSource::inline_pair>(p, end, nullptr, nullptr, length, &tail)) {
        return false;
    }
    *decoded_len = static_cast<std::size_t>(p - start) - 2 * escapes + sum_lanes(sums) + tail;
    return true;
}

// The same for an index channel: the markers of the literal channel are
// counted 64 bytes at a time, and the index bytes are looked up 64 at a time,
// the last ones through masked loads (which read nothing past the end).
VORN_VBMI_FN bool measure_index_channel_vbmi(const std::uint8_t *p, const std::uint8_t *end,
                                             const std::uint8_t *index, const std::uint8_t *index_end,
                                             const std::uint8_t *length, std::size_t *decoded_len) noexcept {
    const auto stream_len = static_cast<std::size_t>(end - p);
    const __m512i escape = _mm512_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    std::size_t markers = 0;
    for (; end - p >= 64; p += 64) {
        markers += static_cast<std::size_t>(
            __builtin_popcountll(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), escape)));
    }
    if (p < end) {
        const __mmask64 valid = (std::uint64_t{1} << (end - p)) - 1;
        markers += static_cast<std::size_t>(__builtin_popcountll(
            _mm512_mask_cmpeq_epi8_mask(valid, _mm512_maskz_loadu_epi8(valid, p), escape)));
    }
    if (markers != static_cast<std::size_t>(index_end - index)) {
        return false;  // a marker without its index byte, or one left over
    }
    const LengthLookup lookup = make_lookup(length);
    const __m512i zero = _mm512_setzero_si512();
    __m512i sums = zero;
    __m512i seen = zero;
    for (; index_end - index >= 64; index += 64) {
        const __m512i lens = look_up(lookup, _mm512_loadu_si512(index));
        seen = _mm512_or_si512(seen, lens);
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(lens, zero));
    }
    if (index < index_end) {
        const __mmask64 valid = (std::uint64_t{1} << (index_end - index)) - 1;
        const __m512i lens =
            _mm512_maskz_mov_epi8(valid, look_up(lookup, _mm512_maskz_loadu_epi8(valid, index)));
        seen = _mm512_or_si512(seen, lens);
        sums = _mm512_add_epi64(sums, _mm512_sad_epu8(lens, zero));
    }
    if (_mm512_movepi8_mask(seen) != 0) {
        return false;  // an invalid index byte
    }
    *decoded_len = stream_len - markers + sum_lanes(sums);
    return true;
}

#undef VORN_VBMI_FN

#else

bool measure_inline_pairs_vbmi(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *length,
                               std::size_t *decoded_len) noexcept {
    return kernels_sse2::measure_tokens<CodeSource::inline_pair>(p, end, nullptr, nullptr, length,
                                                                 decoded_len);
}

bool measure_index_channel_vbmi(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                                const std::uint8_t *index_end, const std::uint8_t *length,
                                std::size_t *decoded_len) noexcept {
    return kernels_sse2::measure_tokens<CodeSource::index_channel>(p, end, index, index_end, length,
                                                                   decoded_len);
}

#endif

}  // namespace vorn
