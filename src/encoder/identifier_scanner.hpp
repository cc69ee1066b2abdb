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

#include "format/byte_classes.hpp"
#include "format/container.hpp"
#include "common/prelude.hpp"

namespace vorn {

namespace detail {

// The plain byte-by-byte form of the rule, from 'i' (a position where no
// token is open) to 'end'. Used on its own where no vector unit is known, and
// for the last bytes of a range.
template <class Visitor>
inline void scan_tokens_bytewise(const std::uint8_t *input, std::size_t i, std::size_t end,
                                 Visitor &visit) noexcept {
    const std::uint8_t *classes = kByteClasses.bits;
    while (i < end) {
        if (!(classes[input[i]] & kStartByte)) {
            ++i;
            continue;
        }
        const std::size_t room = end - i;
        const std::size_t limit = room < MAX_ENTRY_LEN ? room : MAX_ENTRY_LEN;
        std::size_t length = 1;
        while (length < limit && (classes[input[i + length]] & kWordByte)) {
            ++length;
        }
        if (length >= MIN_ENTRY_LEN) {
            visit(i, length);
        }
        i += length;
    }
}

// Start and word bytes of 64 bytes as bit masks, bit k standing for byte k.
struct ClassMasks {
    std::uint64_t starts;
    std::uint64_t words;
};

// The portable classifier: one table lookup per byte.
struct PortableClassifier {
    static ClassMasks classify(const std::uint8_t *p) noexcept {
        const std::uint8_t *classes = kByteClasses.bits;
        std::uint64_t starts = 0;
        std::uint64_t words = 0;
        for (unsigned k = 0; k < 64; ++k) {
            const unsigned c = classes[p[k]];
            starts |= std::uint64_t{c & kStartByte} << k;
            words |= std::uint64_t{(c & kWordByte) >> 1} << k;
        }
        return ClassMasks{starts, words};
    }
};

#if defined(__SSE2__)
// 16 bytes per step: letters are found by folding case with 0x20 and one
// signed range compare, digits by another; bytes 0x80..0xFF never qualify.
struct Sse2Classifier {
    static ClassMasks classify(const std::uint8_t *p) noexcept {
        std::uint64_t starts = 0;
        std::uint64_t words = 0;
        for (unsigned k = 0; k < 64; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
            const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
            const __m128i letter_bias =
                _mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(128 - 'a')));
            const __m128i letter =
                _mm_cmplt_epi8(letter_bias, _mm_set1_epi8(static_cast<char>(-128 + 26)));
            const __m128i start = _mm_or_si128(letter, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
            const __m128i digit_bias = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0')));
            const __m128i digit =
                _mm_cmplt_epi8(digit_bias, _mm_set1_epi8(static_cast<char>(-128 + 10)));
            starts |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(start))} << k;
            words |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(start, digit)))}
                     << k;
        }
        return ClassMasks{starts, words};
    }
};
using DefaultClassifier = Sse2Classifier;
#else
using DefaultClassifier = PortableClassifier;
#endif

// Index of the lowest set bit; a zero 'x' gives some index below 64.
inline unsigned lowest_bit(std::uint64_t x) noexcept {
    return static_cast<unsigned>(__builtin_ctzll(x | (std::uint64_t{1} << 63)));
}

// Number of set bits, without the library call that __builtin_popcountll
// becomes on processors not known to have the instruction.
inline unsigned bit_count(std::uint64_t x) noexcept {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

}  // namespace detail

// Tokens handed out in groups, so that the work on them runs in plain loops
// of its own (hashing a group and fetching its table slots before probing
// any, for instance) instead of inside the scanner's loop. A group holds
// kSize tokens or a few more; the arrays have room for the scanner to write
// a block's tokens before it knows how many there are.
struct TokenBatch {
    static constexpr std::size_t kSize = 128;
    static constexpr std::size_t kRoom = kSize + 32;
    std::size_t count = 0;
    std::size_t offsets[kRoom];
    std::uint8_t lengths[kRoom];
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
        if (n + 1 >= TokenBatch::kSize) consume_batch(consume, batch);
    }
};

// A run of word bytes that holds a token of more than 64 bytes: handed to
// the byte-by-byte form from the token's start to the run's end, which cuts
// it into 64-byte pieces as the rule says. Returns the run's end.
template <class Consume>
[[gnu::noinline]] std::size_t scan_long_run(const std::uint8_t *input, std::size_t start,
                                            std::size_t end, TokenBatch &batch,
                                            Consume &consume) noexcept {
    std::size_t run_end = start;
    while (run_end < end && is_word_byte(input[run_end])) ++run_end;
    BatchAppender<Consume> append{batch, consume};
    scan_tokens_bytewise(input, start, run_end, append);
    return run_end;
}

// The token rule on bit masks, 64 bytes per step, with no branch per byte
// and none per token.
//
// Within a run of word bytes the token begins at the first start byte (the
// digits in front of it are stepped over) and ends with the run, unless it
// would be longer than 64 bytes. So the token starts of a block are the start
// bytes not preceded by a byte of a "letter run" (the part of a run from its
// first start byte on). The digits in front of the first start byte of each
// run are found with one addition: adding a run's first digit to the digit
// mask carries through exactly the digits that follow it. Starts of pieces
// shorter than 3 bytes are dropped by testing the next two bytes. Adding the
// token starts to the word mask likewise carries each start to the end of its
// run, which gives the mask of token ends; a block holds at most 16 tokens,
// and the k-th start and the k-th end are taken together, eight at a time,
// and stored whether or not the block has that many. Only the last token of a
// block can run into the next block; its end comes from the next block's
// mask, and if it is longer than 64 bytes (rare) it goes to scan_long_run.
// Reads [base, base + 128) for a block at base, so the last 128 bytes or
// fewer of the range go through the byte-by-byte form.
template <class Classifier, class Consume>
inline void scan_batches_masked(const std::uint8_t *input, std::size_t begin, std::size_t end,
                                TokenBatch &batch, Consume &consume) noexcept {
    constexpr std::size_t kReach = 128;
    std::size_t base = begin;
    std::size_t resume = begin;  // the scan position after the last token
    if (end - begin >= kReach) {
        // Whether the byte before 'base' is a word byte, part of a letter run,
        // or one of the digits in front of a run's first start byte. Before
        // 'begin' and after a long run there is no open run.
        std::uint64_t prev_word = 0;
        std::uint64_t prev_letter = 0;
        std::uint64_t prev_digits = 0;
        ClassMasks cur = Classifier::classify(input + base);
        ClassMasks next = Classifier::classify(input + base + 64);
        for (;;) {
            const std::uint64_t words = cur.words;
            const std::uint64_t digits = words & ~cur.starts;
            const std::uint64_t run_starts = words & ~((words << 1) | prev_word);
            const std::uint64_t seeds = digits & (run_starts | prev_digits);
            const std::uint64_t leading_digits = ((digits + seeds) ^ digits) & digits;
            const std::uint64_t letters = words & ~leading_digits;
            const std::uint64_t next_words = next.words;
            std::uint64_t starts = cur.starts & ~((letters << 1) | prev_letter) &
                                   ((words >> 1) | (next_words << 63)) &
                                   ((words >> 2) | (next_words << 62));
            std::uint64_t ends;
            const bool open = __builtin_add_overflow(words, starts, &ends);
            ends &= ~words;
            const auto found = bit_count(starts);
            if (found != 0) {
                const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(starts));
                std::size_t n = batch.count;
                std::size_t *offsets = batch.offsets + n;
                std::uint8_t *lengths = batch.lengths + n;
                for (unsigned done = 0;;) {
                    for (unsigned k = 0; k < 8; ++k) {
                        const unsigned t = lowest_bit(starts);
                        const unsigned e = lowest_bit(ends);
                        offsets[k] = base + t;
                        lengths[k] = static_cast<std::uint8_t>(e - t);
                        starts &= starts - 1;
                        ends &= ends - 1;
                    }
                    done += 8;
                    if (VORN_LIKELY(done >= found)) break;
                    offsets += 8;
                    lengths += 8;
                }
                n += found;
                if (open) {
                    // The last token's run goes on into the next block.
                    const std::uint64_t next_stops = ~next_words;
                    const std::size_t length =
                        64 - last + (next_stops != 0 ? lowest_bit(next_stops) : 64);
                    if (VORN_UNLIKELY(length > MAX_ENTRY_LEN)) {
                        // No other token starts in that run; the scan goes on
                        // after it.
                        batch.count = n - 1;
                        resume = scan_long_run(input, base + last, end, batch, consume);
                        base = resume;
                        if (end - base < kReach) break;
                        prev_word = prev_letter = prev_digits = 0;
                        cur = Classifier::classify(input + base);
                        next = Classifier::classify(input + base + 64);
                        continue;
                    }
                    batch.lengths[n - 1] = static_cast<std::uint8_t>(length);
                }
                batch.count = n;
                resume = base + last + batch.lengths[n - 1];
                if (n >= TokenBatch::kSize) consume_batch(consume, batch);
            }
            prev_word = words >> 63;
            prev_letter = letters >> 63;
            prev_digits = leading_digits >> 63;
            base += 64;
            if (end - base < kReach) break;
            cur = next;
            next = Classifier::classify(input + base + 64);
        }
    }
    // Every token that starts before 'base' has been handed out; bytes from
    // 'base' up to the end of the last one belong to it. A piece of 1 or 2
    // bytes, or digits, that began before 'base' leave at most bytes that
    // the byte-by-byte form steps over the same way.
    BatchAppender<Consume> append{batch, consume};
    scan_tokens_bytewise(input, resume > base ? resume : base, end, append);
}

}  // namespace detail

// Scans input[begin..end) and hands its tokens to 'consume' in batches, in
// order (see TokenBatch). Reads no byte outside the range. Every form of the
// scan applies the same rule: the next token begins at the first start byte
// at or after the end of the previous one (every other byte, digits included,
// is stepped over) and runs over word bytes for at most 64.
template <class Consume>
inline void scan_token_batches(const std::uint8_t *input, std::size_t begin, std::size_t end,
                               TokenBatch &batch, Consume &&consume) noexcept {
    batch.count = 0;
    if (end > begin) {
        detail::scan_batches_masked<detail::DefaultClassifier>(input, begin, end, batch, consume);
    }
    if (batch.count != 0) detail::consume_batch(consume, batch);
}

// Hands every token of input[begin..end) to 'visit' as (offset, length), in
// increasing offset order.
template <class Visitor>
inline void scan_identifier_tokens(const std::uint8_t *input, std::size_t begin, std::size_t end,
                                   Visitor &&visit) noexcept {
    TokenBatch batch;
    scan_token_batches(input, begin, end, batch, [&](const TokenBatch &tokens) {
        for (std::size_t i = 0; i < tokens.count; ++i) visit(tokens.offsets[i], tokens.lengths[i]);
    });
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
