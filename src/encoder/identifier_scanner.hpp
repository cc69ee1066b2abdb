// The identifier token rule, shared by the counting pass and the emission pass
// so that both cut the text at exactly the same places, and the sample windows
// of the counting pass.
//
// A token is a start byte ('A'..'Z', 'a'..'z', '_') followed by word bytes
// (start bytes and '0'..'9'), at most 64 bytes long. Only tokens of 3 or more
// bytes are reported; shorter pieces are passed over whole. Bytes that are not
// start bytes (digits included) are stepped over one at a time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "common/cpu_support.hpp"
#if defined(VORN_WIDE_BUILDS)
#include <immintrin.h>
#endif

#include "format/byte_classes.hpp"
#include "format/container_layout.hpp"
#include "common/prelude.hpp"

namespace vorn {

namespace detail {

// The plain byte-by-byte form of the rule, from 'i' (a position where no
// token is open) to 'end'. Used on its own where no vector unit is known, and
// for the last bytes of a range.
template <class Visitor>
inline void scan_tokens_bytewise(const std::uint8_t *input, std::size_t i, std::size_t end,
                                 Visitor &visit) noexcept {
    const std::uint8_t *classes = BYTE_CLASSES.bits;
    while (i < end) {
        if (!(classes[input[i]] & START_BYTE)) {
            ++i;
            continue;
        }
        const std::size_t room = end - i;
        const std::size_t limit = room < MAX_ENTRY_LEN ? room : MAX_ENTRY_LEN;
        std::size_t length = 1;
        while (length < limit && (classes[input[i + length]] & WORD_BYTE)) {
            ++length;
        }
        if (length >= MIN_ENTRY_LEN) {
            visit(i, length);
        }
        i += length;
    }
}

// Start bytes, word bytes and 0xFF bytes of 64 bytes as bit masks, bit k
// standing for byte k.
struct ClassMasks {
    std::uint64_t starts;
    std::uint64_t words;
    std::uint64_t escapes;
};

}  // namespace detail

// Tokens handed out in groups, so that the work on them runs in plain loops
// of its own (hashing a group and fetching its table slots before probing
// any, for instance) instead of inside the scanner's loop. A group holds
// BATCH_TOKENS tokens or a few more; the arrays have room for the scanner to write
// a block's tokens before it knows how many there are.
//
// The scanner also tells what it saw of 0xFF bytes, which the emission pass
// must escape, so that the pass need not search the text for them again:
// input[clear_from, clear_to) holds none. That stretch lies within the range
// scanned, ends at or beyond the batch's last token where the text was
// classified in blocks, and may be empty.
struct TokenBatch {
    static constexpr std::size_t BATCH_TOKENS = 128;
    static constexpr std::size_t TOKEN_ROOM = BATCH_TOKENS + 32;
    std::size_t count = 0;
    std::size_t clear_from = 0;
    std::size_t clear_to = 0;
    std::size_t offsets[TOKEN_ROOM];
    std::uint8_t lengths[TOKEN_ROOM];
};

namespace detail {

template <class Consume>
[[gnu::noinline]] void consume_batch(Consume &consume, TokenBatch &batch) noexcept {
    consume(static_cast<const TokenBatch &>(batch));
    batch.count = 0;
}

// Adds tokens one at a time, handing the batch on when it is full.
template <class Consume>
struct BatchAppender {
    TokenBatch &batch;
    Consume &consume;
    void operator()(std::size_t offset, std::size_t length) noexcept {
        const std::size_t n = batch.count;
        batch.offsets[n] = offset;
        batch.lengths[n] = static_cast<std::uint8_t>(length);
        batch.count = n + 1;
        if (n + 1 >= TokenBatch::BATCH_TOKENS) consume_batch(consume, batch);
    }
};

// A run of word bytes that holds a token of more than 64 bytes: handed to
// the byte-by-byte form from the token's start to the run's end, which cuts
// it into 64-byte pieces as the rule says. Returns the run's end.
template <class Consume>
[[gnu::noinline]] std::size_t scan_long_run(const std::uint8_t *input, std::size_t start, std::size_t end,
                                            TokenBatch &batch, Consume &consume) noexcept {
    std::size_t run_end = start;
    while (run_end < end && is_word_byte(input[run_end])) ++run_end;
    BatchAppender<Consume> append{batch, consume};
    scan_tokens_bytewise(input, start, run_end, append);
    return run_end;
}

// The last bytes of a range, after the block loop: see scan_batches.
template <class Consume>
void scan_rest(const std::uint8_t *input, std::size_t from, std::size_t end, TokenBatch &batch,
               Consume &consume) noexcept {
    BatchAppender<Consume> append{batch, consume};
    scan_tokens_bytewise(input, from, end, append);
}

}  // namespace detail

// The block scanner, once per build (token_scan_body.inc): portable code,
// the 16-byte vectors of every x86-64 processor (the baseline there), AVX2
// with the bit-manipulation instructions that come with it, and AVX-512,
// whose byte compress gathers a block's token offsets in one instruction.
namespace scan_portable {
#define VORN_SCAN_FN inline
#define VORN_SCAN_LEVEL (-1)
#include "encoder/token_scan_body.inc"
#undef VORN_SCAN_LEVEL
#undef VORN_SCAN_FN
}  // namespace scan_portable

#if defined(__SSE2__)
namespace scan_sse2 {
#define VORN_SCAN_FN inline
#define VORN_SCAN_LEVEL 0
#include "encoder/token_scan_body.inc"
#undef VORN_SCAN_LEVEL
#undef VORN_SCAN_FN
}  // namespace scan_sse2
#endif

#if defined(VORN_WIDE_BUILDS)
namespace scan_avx2 {
#define VORN_SCAN_FN VORN_TARGET_AVX2 inline
#define VORN_SCAN_LEVEL 1
#include "encoder/token_scan_body.inc"
#undef VORN_SCAN_LEVEL
#undef VORN_SCAN_FN
}  // namespace scan_avx2

namespace scan_avx512 {
#define VORN_SCAN_FN VORN_TARGET_AVX512 inline
#define VORN_SCAN_LEVEL 2
#include "encoder/token_scan_body.inc"
#undef VORN_SCAN_LEVEL
#undef VORN_SCAN_FN
}  // namespace scan_avx512
#endif

// Scans input[begin..end) and hands its tokens to 'consume' in batches, in
// order (see TokenBatch), with the given build of the block scanner (one
// that the processor runs; BUILD_BASELINE always is). Reads no byte
// outside the range. Every build applies the same rule: the next token begins
// at the first start byte at or after the end of the previous one (every
// other byte, digits included, is stepped over) and runs over word bytes for
// at most 64.
template <class Consume>
inline void scan_token_batches(const std::uint8_t *input, std::size_t begin, std::size_t end,
                               TokenBatch &batch, Consume &&consume,
                               CpuBuild build = BUILD_BASELINE) noexcept {
    batch.count = 0;
    batch.clear_from = batch.clear_to = begin;
    if (end > begin) {
#if defined(VORN_WIDE_BUILDS)
        if (build == BUILD_AVX512) {
            scan_avx512::scan_batches(input, begin, end, batch, consume);
        } else if (build == BUILD_AVX2) {
            scan_avx2::scan_batches(input, begin, end, batch, consume);
        } else {
            scan_sse2::scan_batches(input, begin, end, batch, consume);
        }
#elif defined(__SSE2__)
        (void)build;
        scan_sse2::scan_batches(input, begin, end, batch, consume);
#else
        (void)build;
        scan_portable::scan_batches(input, begin, end, batch, consume);
#endif
    }
    if (batch.count != 0) detail::consume_batch(consume, batch);
}

// Hands every token of input[begin..end) to 'visit' as (offset, length), in
// increasing offset order.
template <class Visitor>
inline void scan_identifier_tokens(const std::uint8_t *input, std::size_t begin, std::size_t end,
                                   Visitor &&visit, CpuBuild build = BUILD_BASELINE) noexcept {
    TokenBatch batch;
    scan_token_batches(
        input, begin, end, batch,
        [&](const TokenBatch &tokens) {
            for (std::size_t i = 0; i < tokens.count; ++i) visit(tokens.offsets[i], tokens.lengths[i]);
        },
        build);
}

// A half-open byte range [start, end) of the input; empty when start >= end.
struct SampleWindow {
    std::size_t start;
    std::size_t end;

    bool empty() const noexcept { return start >= end; }
};

// One window (the whole input) or three (head, middle, tail, in that order).
struct SampleWindows {
    SampleWindow windows[3];
    std::size_t count;
};

// The windows that the counting pass scans. With 'sample_budget' 0 or at least
// 'input_len' this is the whole input; otherwise three windows of about
// sample_budget / 3 bytes each from the start, middle and end, each edge moved
// inwards so that no run of word bytes is split.
SampleWindows compute_sample_windows(const std::uint8_t *input, std::size_t input_len,
                                     std::size_t sample_budget) noexcept;

}  // namespace vorn
