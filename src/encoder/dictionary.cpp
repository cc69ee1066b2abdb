#include "encoder/dictionary.hpp"

#include <algorithm>
#include <cstring>

#include "encoder/identifier_scanner.hpp"
#include "encoder/token_key.hpp"
#include "encoder/word_count_map.hpp"

namespace vorn {

namespace {

struct Candidate {
    std::uint64_t savings;
    std::uint64_t count;
    const std::uint8_t *word;  // owned by the counting map, which outlives the ranking
    std::size_t length;
};

// True when 'a' ranks before 'b'. Equal savings and equal counts imply equal
// lengths, but the length is compared anyway so that the order never depends
// on that reasoning.
bool ranks_before(const Candidate &a, const Candidate &b) noexcept {
    if (a.savings != b.savings) return a.savings > b.savings;
    if (a.count != b.count) return a.count > b.count;
    const std::size_t common = a.length < b.length ? a.length : b.length;
    const int order = std::memcmp(a.word, b.word, common);
    if (order != 0) return order < 0;
    return a.length < b.length;
}

}  // namespace

void choose_dictionary(const std::uint8_t *input, std::size_t input_len, std::size_t max_entries,
                       std::size_t sample_budget, RankedWordList &result) noexcept {
    result.size = 0;
    const std::size_t limit =
        max_entries < MAX_DICTIONARY_ENTRIES ? max_entries : MAX_DICTIONARY_ENTRIES;
    if (limit == 0) {
        return;  // nothing can be chosen, so nothing needs counting
    }

    WordCountMap counts;
    const SampleWindows windows = compute_sample_windows(input, input_len, sample_budget);
    for (std::size_t w = 0; w < windows.count; ++w) {
        const SampleWindow &window = windows.windows[w];
        if (window.empty()) continue;
        scan_identifier_tokens(input, window.start, window.end,
                               [&](std::size_t offset, std::size_t length) {
                                   const std::uint8_t *word = input + offset;
                                   counts.add(token_key_of(word, length), word, length);
                               });
    }

    Vector<Candidate> candidates;
    candidates.reserve(counts.size() < 4096 ? counts.size() : 4096);
    counts.for_each([&](const std::uint8_t *word, std::size_t length, std::uint64_t count) {
        const std::uint64_t savings = entry_savings(length, count);
        if (savings != 0) {
            candidates.push_back(Candidate{savings, count, word, length});
        }
    });

    const std::size_t kept = candidates.size() < limit ? candidates.size() : limit;
    const auto middle = candidates.begin() + static_cast<std::ptrdiff_t>(kept);
    std::partial_sort(candidates.begin(), middle, candidates.end(), ranks_before);

    for (std::size_t i = 0; i < kept; ++i) {
        result.lengths[i] = static_cast<std::uint8_t>(candidates[i].length);
        std::memcpy(result.words[i], candidates[i].word, candidates[i].length);
    }
    result.size = kept;
}

}  // namespace vorn
