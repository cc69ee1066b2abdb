// Choosing the dictionary: count the words of the sample windows, keep those
// whose replacement saves bytes, rank them and cut the list.
#pragma once

#include "encoder/identifier_scanner.hpp"
#include "encoder/word_count_map.hpp"
#include "format/container_layout.hpp"
#include "common/prelude.hpp"

namespace vorn {

// The chosen words in rank order: word i becomes entry i and code i. Holds
// its own copies of the words (at most 254 of at most 64 bytes each).
struct RankedWordList {
    std::size_t size = 0;
    std::uint16_t ids[MAX_DICTIONARY_ENTRIES];  // each word's id in the counting pass
    std::uint8_t lengths[MAX_DICTIONARY_ENTRIES];
    std::uint8_t words[MAX_DICTIONARY_ENTRIES][MAX_ENTRY_LEN];

    const std::uint8_t *word(std::size_t i) const noexcept { return words[i]; }
    std::size_t length(std::size_t i) const noexcept { return lengths[i]; }
};

// Net bytes that an entry for a word of 'length' bytes seen 'count' times
// saves, or 0 when it saves nothing (the word is then dropped).
inline std::uint64_t entry_savings(std::size_t length, std::uint64_t count) noexcept {
    const std::uint64_t gross = (length - 2) * count;
    const std::uint64_t cost = length + 1;
    return count >= 2 && gross > cost ? gross - cost : 0;
}

// What the counting pass learned about each token of the whole input, kept
// for the emission pass when the whole input was counted: the word id of
// every token in text order (WordCountMap::NO_ID for words beyond the first
// 65535). Two bytes per token, and a token takes at least 3 bytes plus a
// separator (or is a 64-byte piece), so about input_len / 2 bytes at most.
struct TokenRecord {
    ByteBuffer storage;        // the ids, uninitialised beyond 'count'; may be kept from call to call
    std::size_t count = 0;     // tokens recorded, in text order from the first
    std::size_t distinct = 0;  // distinct words counted
    bool complete = false;     // every token of the input is recorded

    const std::uint16_t *ids() const noexcept {
        return reinterpret_cast<const std::uint16_t *>(storage.data());
    }
};

// A word that qualifies for the dictionary, while the best are picked.
struct Candidate {
    std::uint64_t savings;
    std::uint64_t count;
    const std::uint8_t *word;  // owned by the counting map, which outlives the ranking
    std::size_t length;
    std::uint16_t id;
};

// What choosing the dictionary works in: the counting map and the heap of
// the best candidates. A caller that keeps it from call to call keeps the
// map's memory (see WordCountMap::reset); nothing else carries over.
struct DictionaryMemory {
    WordCountMap counts;
    Candidate best[MAX_DICTIONARY_ENTRIES];
};

// Counts the tokens of the sample windows and fills 'result' with the best
// min(max_entries, 254) qualifying words, ranked by savings (larger first),
// then count (larger first), then the word's bytes (ascending). The order is
// total, so the list depends on the arguments alone. When 'record' is not
// null and the whole input is counted, the word id of each token is recorded
// in it (its 'complete' stays false otherwise). 'build' is the scanner build
// to use (see CpuBuild).
void choose_dictionary(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                       std::size_t sample_budget, RankedWordList &result, DictionaryMemory &memory,
                       TokenRecord *record = nullptr, CpuBuild build = BUILD_BASELINE) noexcept;

}  // namespace vorn
