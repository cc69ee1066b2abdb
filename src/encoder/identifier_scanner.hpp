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

inline unsigned lowest_bit(std::uint64_t x) noexcept {
    return static_cast<unsigned>(__builtin_ctzll(x));
}

// A run of word bytes that holds a token of more than 64 bytes: handed to
// the byte-by-byte form from the token's start to the run's end, which cuts
// it into 64-byte pieces as the rule says. Returns the run's end.
template <class Visitor>
[[gnu::noinline]] std::size_t scan_long_run(const std::uint8_t *input, std::size_t start,
                                            std::size_t end, Visitor &visit) noexcept {
    std::size_t run_end = start;
    while (run_end < end && is_word_byte(input[run_end])) ++run_end;
    scan_tokens_bytewise(input, start, run_end, visit);
    return run_end;
}

// The token rule on bit masks, 64 bytes per step, with no branch per byte.
//
// Within a run of word bytes the token begins at the first start byte (the
// digits in front of it are stepped over) and ends with the run, unless it
// would be longer than 64 bytes. So the token starts of a block are the start
// bytes not preceded by a byte of a "letter run" (the part of a run from its
// first start byte on). The digits in front of the first start byte of each
// run are found with one addition: adding a run's first digit to the digit
// mask carries through exactly the digits that follow it. Starts of pieces
// shorter than 3 bytes are dropped by testing the next two bytes, and each
// remaining token's end is the next byte that is not a word byte, taken from
// this block's mask or the next one's. A token longer than 64 bytes (rare)
// goes to scan_long_run. Reads [base, base + 128) for a block at base, so the
// last 128 bytes or fewer of the range go through the byte-by-byte form.
template <class Classifier, class Visitor>
inline void scan_tokens_masked(const std::uint8_t *input, std::size_t begin, std::size_t end,
                               Visitor &visit) noexcept {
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
            std::uint64_t tokens = cur.starts & ~((letters << 1) | prev_letter) &
                                   ((words >> 1) | (next_words << 63)) &
                                   ((words >> 2) | (next_words << 62));
            const std::uint64_t stops = ~words;
            const std::uint64_t next_stops = ~next_words;
            while (tokens != 0) {
                const unsigned t = lowest_bit(tokens);
                tokens &= tokens - 1;
                const std::uint64_t ahead = stops & (~std::uint64_t{0} << t);
                std::size_t length;
                if (VORN_LIKELY(ahead != 0)) {
                    length = lowest_bit(ahead) - t;
                } else {
                    length = 64 - t + (next_stops != 0 ? lowest_bit(next_stops) : 64);
                }
                if (VORN_UNLIKELY(length > MAX_ENTRY_LEN)) {
                    // The run is over 64 bytes long, so no other token starts
                    // in it; the scan goes on after it.
                    resume = scan_long_run(input, base + t, end, visit);
                    goto restart;
                }
                visit(base + t, length);
                resume = base + t + length;
            }
            prev_word = words >> 63;
            prev_letter = letters >> 63;
            prev_digits = leading_digits >> 63;
            base += 64;
            if (end - base < kReach) break;
            cur = next;
            next = Classifier::classify(input + base + 64);
            continue;
        restart:
            // 'resume' is the end of a run: the byte there is not a word byte
            // (or is past the range), so no run is open.
            base = resume;
            if (end - base < kReach) break;
            prev_word = prev_letter = prev_digits = 0;
            cur = Classifier::classify(input + base);
            next = Classifier::classify(input + base + 64);
        }
    }
    // Every token that starts before 'base' has been handed out; bytes from
    // 'base' up to the end of the last one belong to it. A piece of 1 or 2
    // bytes, or digits, that began before 'base' leave at most bytes that
    // the byte-by-byte form steps over the same way.
    scan_tokens_bytewise(input, resume > base ? resume : base, end, visit);
}

}  // namespace detail

// Hands every token of input[begin..end) to 'visit' as (offset, length), in
// increasing offset order. Reads no byte outside the range. Both forms apply
// the same rule: the next token begins at the first start byte at or after
// the end of the previous one (every other byte, digits included, is stepped
// over) and runs over word bytes for at most 64.
template <class Visitor>
inline void scan_identifier_tokens(const std::uint8_t *input, std::size_t begin, std::size_t end,
                                   Visitor &&visit) noexcept {
    if (end <= begin) return;
    detail::scan_tokens_masked<detail::DefaultClassifier>(input, begin, end, visit);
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
