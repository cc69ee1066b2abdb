// Finds the code of a dictionary word during emission; refers to the ranked
// list's words instead of copying them.
//
// A match needs equal length and equal bytes, so the output does not depend
// on how words are hashed. When the counting pass left no record of the
// tokens' words (a sample budget was given), the emission pass looks up
// every token of the text, and many are not dictionary words, so a miss
// must be cheap: a
// token is hashed from its zero-padded 16-byte prefix (two 8-byte loads, see
// word_bytes.hpp) into a table of one byte per slot (4 KiB, at most a
// sixteenth full), so that a miss nearly always ends at the first, empty,
// slot; the words' prefixes sit in a separate array of 255 entries, entry 0
// standing for an empty slot. Both stay in the L1 cache.
#pragma once

#include <cstring>

#include "encoder/dictionary.hpp"
#include "encoder/identifier_scanner.hpp"
#include "encoder/word_bytes.hpp"
#include "common/prelude.hpp"

#if defined(__GNUC__)
#define VORN_LOOKUP_COLD __attribute__((noinline, cold))
#else
#define VORN_LOOKUP_COLD
#endif

namespace vorn {

// Hides a value from the vectoriser: g++ otherwise joins a prefix's two
// 8-byte loads and masks into one vector operation and takes the halves
// apart again through the stack, which lengthens every lookup.
inline void keep_scalar(std::uint64_t &value) noexcept {
#if defined(__GNUC__)
    __asm__("" : "+r"(value));
#else
    (void)value;
#endif
}

class WordLookup {
public:
    static constexpr int NOT_FOUND = -1;

    // Files every word of 'list' under its key, in rank order. 'list' must
    // outlive the lookup.
    explicit WordLookup(const RankedWordList &list) noexcept;

    // The code of the word equal to token[0..length), or NOT_FOUND.
    // 'readable' is the number of bytes from 'token' on that may be read.
    //
    // Built so that whether a word is found costs no branch in the common
    // case: the first slot's word is compared whatever the slot holds (an
    // empty slot names a word that matches nothing), and only a miss on a
    // taken slot goes on probing.
    int find(const std::uint8_t *token, std::size_t length, std::size_t readable) const noexcept {
        return find_prefix(load_word_prefix(token, length, readable), token, length);
    }

    // find() as a code byte for the emission pass: the code, or 0xFF (never a
    // code) when the token is not a dictionary word.
    std::uint8_t code_of(const std::uint8_t *token, std::size_t length, std::size_t readable) const noexcept {
        return static_cast<std::uint8_t>(find(token, length, readable));
    }

    // code_of() for every token of a batch of input's tokens, into codes[i].
    void codes_of(const std::uint8_t *input, std::size_t input_len, const TokenBatch &tokens,
                  std::uint8_t *codes) const noexcept {
        const std::size_t n = tokens.count;
        if (VORN_UNLIKELY(input_len - tokens.offsets[n - 1] < 16)) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t offset = tokens.offsets[i];
                codes[i] = code_of(input + offset, tokens.lengths[i], input_len - offset);
            }
            return;
        }
        // Away from the end of the input every token can be loaded as 16
        // bytes: two 8-byte loads, masked to the token's length.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t *token = input + tokens.offsets[i];
            const std::size_t length = tokens.lengths[i];
            std::uint64_t head;
            std::uint64_t tail;
            std::memcpy(&head, token, 8);
            std::memcpy(&tail, token + 8, 8);
            keep_scalar(head);
            codes[i] =
                static_cast<std::uint8_t>(find_prefix(WordPrefix{head & detail::PREFIX_MASKS.head[length],
                                                                 tail & detail::PREFIX_MASKS.tail[length]},
                                                      token, length));
        }
    }

private:
    int find_prefix(const WordPrefix prefix, const std::uint8_t *token, std::size_t length) const noexcept {
        const std::size_t index =
            static_cast<std::size_t>(word_hash(prefix, token, length) >> (64 - INDEX_BITS));
        const unsigned slot = slots_[index];
        const Entry &entry = entries_[slot];
        // Zero exactly when the length and the first 16 bytes agree.
        std::uint64_t differ = (entry.prefix[0] ^ prefix.head) | (entry.prefix[1] ^ prefix.tail) |
                               static_cast<std::uint64_t>(entry.length ^ length);
        if (VORN_UNLIKELY(length > 16)) {
            differ |= static_cast<std::uint64_t>(differ == 0 &&
                                                 !same_word_bytes(entry.word + 16, token + 16, length - 16));
        }
        // A miss on a taken slot goes on probing. The test is written with
        // arithmetic alone: compilers otherwise test 'differ' first, a branch
        // that goes either way on text.
        const auto missed = static_cast<unsigned>((differ | (0 - differ)) >> 63);
        const unsigned taken = (slot + 255u) >> 8;
        if (VORN_UNLIKELY((missed & taken) != 0)) {
            return probe(prefix, token, length, (index + 1) & INDEX_MASK);
        }
        // slot - 1 on a match, NOT_FOUND (-1) otherwise, without a branch.
        return static_cast<int>(slot & (missed - 1u)) - 1;
    }

    // 4096 one-byte slots for at most 254 words: code + 1, or 0 when empty.
    static constexpr unsigned INDEX_BITS = 12;
    static constexpr std::size_t INDEX_MASK = (std::size_t{1} << INDEX_BITS) - 1;

    struct Entry {
        std::uint64_t prefix[2];   // the word's first 16 bytes, zero-padded
        const std::uint8_t *word;  // the whole word, in the ranked list
        std::size_t length;        // 0 in entry 0, which stands for no word
    };

    static bool matches(const Entry &entry, const WordPrefix prefix, const std::uint8_t *token,
                        std::size_t length) noexcept {
        const bool same_prefix =
            (entry.length == length) & (entry.prefix[0] == prefix.head) & (entry.prefix[1] == prefix.tail);
        return same_prefix && (length <= 16 || same_word_bytes(entry.word + 16, token + 16, length - 16));
    }

    // Out of line: rarely needed, and it keeps find() small enough to inline.
    VORN_LOOKUP_COLD int probe(const WordPrefix prefix, const std::uint8_t *token, std::size_t length,
                               std::size_t index) const noexcept {
        for (;;) {
            const unsigned slot = slots_[index];
            if (slot == 0) return NOT_FOUND;
            if (matches(entries_[slot], prefix, token, length)) return static_cast<int>(slot) - 1;
            index = (index + 1) & INDEX_MASK;
        }
    }

    std::uint8_t slots_[INDEX_MASK + 1];
    Entry entries_[MAX_DICTIONARY_ENTRIES + 1];  // entry code + 1 for each word
};

}  // namespace vorn
