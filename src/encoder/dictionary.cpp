#include "encoder/dictionary.hpp"

#include <algorithm>
#include <cstring>

#include "encoder/identifier_scanner.hpp"
#include "encoder/word_count_map.hpp"

namespace vorn {

namespace {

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
                       std::size_t sample_budget, RankedWordList &result, DictionaryMemory &memory,
                       TokenRecord *record, CpuBuild build) noexcept {
    result.size = 0;
    if (record != nullptr) {
        record->count = 0;
        record->complete = false;
    }
    const std::size_t limit = max_entries < MAX_DICTIONARY_ENTRIES ? max_entries : MAX_DICTIONARY_ENTRIES;
    if (limit == 0) {
        return;  // nothing can be chosen, so nothing needs counting
    }

    const SampleWindows windows = compute_sample_windows(input, input_len, sample_budget);
    std::size_t counted_bytes = 0;
    for (std::size_t w = 0; w < windows.count; ++w) {
        const SampleWindow &window = windows.windows[w];
        if (!window.empty()) counted_bytes += window.end - window.start;
    }
    WordCountMap &counts = memory.counts;
    counts.reset(counted_bytes);
    // The ids are recorded only when the one window is the whole input;
    // room for one per 4 bytes holds every token (see TokenRecord).
    std::uint16_t *ids = nullptr;
    std::size_t capacity = 0;
    if (record != nullptr && windows.count == 1 && windows.windows[0].end == input_len) {
        capacity = input_len / 4 + 1;
        record->storage.ensure(capacity * sizeof(std::uint16_t));
        ids = reinterpret_cast<std::uint16_t *>(record->storage.data());
    }
    std::size_t recorded = 0;
    TokenBatch batch;
    for (std::size_t w = 0; w < windows.count; ++w) {
        const SampleWindow &window = windows.windows[w];
        if (window.empty()) continue;
        // A batch's words are hashed and their slots fetched first, then
        // added: with tens of thousands of distinct words the table outgrows
        // the caches, and one miss at a time would leave the processor
        // waiting on each. Words are loaded in 16-byte pieces where the input
        // goes on that far (beyond the window is fine: those bytes are masked
        // off).
        scan_token_batches(
            input, window.start, window.end, batch,
            [&](const TokenBatch &tokens) {
                const std::size_t n = tokens.count;
                WordCountMap::Pending pending[TokenBatch::TOKEN_ROOM];
                counts.prepare_batch(input, input_len, tokens, pending);
                if (ids != nullptr && VORN_LIKELY(capacity - recorded >= n)) {
                    counts.add_batch(input, tokens, pending, ids + recorded);
                    recorded += n;
                } else {
                    ids = nullptr;  // not reached with ids: see TokenRecord
                    counts.add_batch(input, tokens, pending, nullptr);
                }
            },
            build);
    }
    if (ids != nullptr) {
        record->count = recorded;
        record->distinct = counts.size();
        record->complete = true;
    }

    // The best 'limit' candidates, kept as a heap whose root is the one that
    // ranks last, so that a word is compared with the root and most are
    // turned away at once; no list of every qualifying word is built (tens
    // of thousands of them in megabytes of varied text).
    Candidate *const best = memory.best;
    std::size_t kept = 0;
    counts.for_each([&](const std::uint8_t *word, std::size_t length, std::uint64_t count, std::uint16_t id) {
        const std::uint64_t savings = entry_savings(length, count);
        if (savings == 0) return;
        const Candidate candidate{savings, count, word, length, id};
        if (kept < limit) {
            best[kept++] = candidate;
            std::push_heap(best, best + kept, ranks_before);
        } else if (ranks_before(candidate, best[0])) {
            std::pop_heap(best, best + kept, ranks_before);
            best[kept - 1] = candidate;
            std::push_heap(best, best + kept, ranks_before);
        }
    });
    std::sort_heap(best, best + kept, ranks_before);
    const Candidate *const candidates = best;

    for (std::size_t i = 0; i < kept; ++i) {
        result.ids[i] = candidates[i].id;
        result.lengths[i] = static_cast<std::uint8_t>(candidates[i].length);
        std::memcpy(result.words[i], candidates[i].word, candidates[i].length);
    }
    result.size = kept;
}

}  // namespace vorn
