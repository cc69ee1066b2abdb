// Choosing the dictionary: count the words of the sample windows, keep those
// whose replacement saves bytes, rank them and cut the list.
#pragma once

#include "format/container.hpp"
#include "common/prelude.hpp"

namespace vorn {

// The chosen words in rank order: word i becomes entry i and code i. Holds
// its own copies of the words (at most 254 of at most 64 bytes each).
struct RankedWordList {
    std::size_t size = 0;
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

// Counts the tokens of the sample windows and fills 'result' with the best
// min(max_entries, 254) qualifying words, ranked by savings (larger first),
// then count (larger first), then the word's bytes (ascending). The order is
// total, so the list depends on the arguments alone.
void choose_dictionary(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                       std::size_t sample_budget, RankedWordList &result) noexcept;

}  // namespace vorn
