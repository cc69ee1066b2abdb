// Encode round trip: any input with any max_entries and sample_budget. The
// container must fit the documented bound, be deterministic, honour its
// capacity exactly, and decode back to the input through the one-shot
// decoder, the streaming decoder under a fuzzer-chosen chunking, and channel
// split plus channel decode.
//
// The entry point scans with the wider scanner builds only from
// WIDE_BUILD_FROM bytes on, which fuzz inputs seldom reach; so every build this processor runs is also
// called directly: its tokens over a fuzzer-chosen range must be those of the
// plain byte-by-byte rule, the stretches it reports free of 0xFF bytes must
// hold none, and its container must be the entry point's.
#include <algorithm>
#include <memory>

#include "encoder/encoder.hpp"
#include "encoder/identifier_scanner.hpp"
#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

namespace {

std::size_t pick_max_entries(std::uint8_t mode, std::uint16_t value) {
    switch (mode % 8) {
        case 0:
            return 0;
        case 1:
            return 1 + value % 4;
        case 2:
            return 254;
        case 3:
            return 255;
        case 4:
            return SIZE_T_MAX;
        default:
            return value % 300;
    }
}

std::size_t pick_sample_budget(std::uint8_t mode, std::uint32_t value, std::size_t input_len) {
    switch (mode % 8) {
        case 0:
        case 1:
            return 0;
        case 2:
            return value % 4;
        case 3:
            return input_len == 0 ? 0 : input_len - 1;
        case 4:
            return input_len + (value & 1);
        case 5:
            return SIZE_T_MAX;
        default:
            return value % (input_len + 1);
    }
}

Bytes escaped(const Bytes &input) {
    Bytes out = {'S', 'T', 'X', '1', 0, 0};
    for (const std::uint8_t b : input) {
        out.push_back(b);
        if (b == 0xFF) {
            out.push_back(0xFE);
        }
    }
    return out;
}

using Tokens = std::vector<std::pair<std::size_t, std::size_t>>;

void check_scanner_builds(const std::uint8_t *text, std::size_t n, std::size_t begin, std::size_t end) {
    Tokens expected;
    auto collect = [&](std::size_t offset, std::size_t length) { expected.emplace_back(offset, length); };
    vorn::detail::scan_tokens_bytewise(text, begin, end, collect);
    for (int build = vorn::BUILD_BASELINE; build <= vorn::widest_cpu_build(); ++build) {
        Tokens tokens;
        vorn::TokenBatch batch;
        vorn::scan_token_batches(
            text, begin, end, batch,
            [&](const vorn::TokenBatch &b) {
                for (std::size_t i = 0; i < b.count; ++i) tokens.emplace_back(b.offsets[i], b.lengths[i]);
                // The stretch said to hold no 0xFF byte lies in the range and holds none.
                if (b.clear_from < b.clear_to) {
                    FUZZ_CHECK(b.clear_from >= begin && b.clear_to <= end);
                    FUZZ_CHECK(std::find(text + b.clear_from, text + b.clear_to, 0xFF) == text + b.clear_to);
                }
            },
            static_cast<vorn::CpuBuild>(build));
        FUZZ_CHECK(tokens == expected);
    }
    (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto entries_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto entries_value = provider.ConsumeIntegral<std::uint16_t>();
    const auto budget_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto budget_value = provider.ConsumeIntegral<std::uint32_t>();
    const Chunking chunking = Chunking::consume(provider);
    const Bytes text = provider.ConsumeRemainingBytes<std::uint8_t>();
    const std::size_t n = text.size();
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[std::max<std::size_t>(n, 1)]);
    std::copy(text.begin(), text.end(), input.get());

    const std::size_t max_entries = pick_max_entries(entries_mode, entries_value);
    const std::size_t sample_budget = pick_sample_budget(budget_mode, budget_value, n);
    const std::size_t limit = std::min<std::size_t>(max_entries, 254);
    const std::size_t bound = VORN_CONTAINER_HEADER_LEN + (VORN_MAX_ENTRY_LEN + 1) * limit + 2 * n;

    GuardedBuffer output(bound);
    std::size_t container_len = 0xDEAD;
    FUZZ_CHECK(vorn_structured_text_encode(input.get(), n, max_entries, sample_budget, output.data(), bound,
                                           &container_len) == STATUS_OK);
    FUZZ_CHECK(container_len <= bound && output.guards_intact());
    const Bytes all = output.contents();
    const Bytes container(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(container_len));
    for (std::size_t i = container_len; i < bound; ++i) {
        FUZZ_CHECK(all[i] == 0xA5);  // nothing written past the container
    }

    // The container's shape: a valid header with at most 'limit' entries, each
    // of which the token stream uses (a word is chosen only for occurrences
    // the whole-input scan replaces); with no entries allowed, the text with
    // its 0xFF bytes escaped.
    const auto header = model_header(container.data(), container.size());
    FUZZ_CHECK(header && header->entry_count <= limit);
    std::vector<bool> used(header->entry_count, false);
    for (std::size_t pos = header->stream_offset; pos + 1 < container.size(); ++pos) {
        if (container[pos] == 0xFF) {
            if (container[pos + 1] < header->entry_count) {
                used[container[pos + 1]] = true;
            }
            ++pos;
        }
    }
    FUZZ_CHECK(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));
    if (limit == 0) {
        FUZZ_CHECK(container == escaped(text));
    }

    // Every scanner build: the rule's tokens, and the same container.
    const std::size_t scan_begin = n == 0 ? 0 : entries_value % (n + 1);
    const std::size_t scan_end = scan_begin + (n == scan_begin ? 0 : budget_value % (n - scan_begin + 1));
    check_scanner_builds(input.get(), n, scan_begin, scan_end);
    check_scanner_builds(input.get(), n, 0, n);
    for (int build = vorn::BUILD_BASELINE; build <= vorn::widest_cpu_build(); ++build) {
        GuardedBuffer built(container_len);
        std::size_t built_len = 0;
        FUZZ_CHECK(vorn::encode_structured_text_with(static_cast<vorn::CpuBuild>(build), input.get(), n,
                                                     max_entries, sample_budget, built.data(), container_len,
                                                     &built_len) == STATUS_OK);
        FUZZ_CHECK(built_len == container_len && built.equals(container.data(), container.size()));
    }

    // Exact capacity: the same bytes; one byte less: refused, nothing written.
    GuardedBuffer exact(container_len);
    std::size_t exact_len = 0;
    FUZZ_CHECK(vorn_structured_text_encode(input.get(), n, max_entries, sample_budget, exact.data(),
                                           container_len, &exact_len) == STATUS_OK);
    FUZZ_CHECK(exact_len == container_len && exact.equals(container.data(), container.size()));
    GuardedBuffer small(container_len - 1);
    std::size_t small_len = 0xBEEF;
    FUZZ_CHECK(vorn_structured_text_encode(input.get(), n, max_entries, sample_budget, small.data(),
                                           container_len - 1, &small_len) == STATUS_OUTPUT_TOO_SMALL);
    FUZZ_CHECK(small.untouched() && small_len == 0xBEEF);

    // An encoder that keeps its memory from input to input (as the file
    // library's workers do) gives the same bytes, through both of its paths.
    static vorn::Encoder kept;
    for (const std::size_t capacity : {bound, container_len}) {
        GuardedBuffer again(capacity);
        std::size_t again_len = 0;
        FUZZ_CHECK(kept.encode(input.get(), n, max_entries, sample_budget, again.data(), capacity,
                               &again_len) == STATUS_OK);
        const Bytes got = again.contents();
        FUZZ_CHECK(again_len == container_len && std::equal(container.begin(), container.end(), got.begin()));
        FUZZ_CHECK(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(container_len), got.end(),
                               [](std::uint8_t b) { return b == 0xA5; }));
        FUZZ_CHECK(again.guards_intact());
    }

    // Back through every decoder.
    GuardedBuffer oneshot(n);
    FUZZ_CHECK(vorn_structured_text_decode(container.data(), container_len, oneshot.data(), n) == STATUS_OK);
    FUZZ_CHECK(oneshot.guards_intact() && oneshot.equals(text.data(), n));

    GuardedBuffer streamed(n);
    FUZZ_CHECK(stream_decode(container.data(), container_len, n, streamed.data(), n, n, chunking) ==
               STATUS_OK);
    FUZZ_CHECK(streamed.guards_intact() && streamed.equals(text.data(), n));

    Bytes literal(container_len);
    Bytes indices(container_len + 1);
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    FUZZ_CHECK(vorn_structured_text_split_channels(container.data(), container_len, literal.data(),
                                                   container_len, &literal_len, indices.data(), container_len,
                                                   &indices_len) == STATUS_OK);
    FUZZ_CHECK(literal_len + indices_len == container_len);
    GuardedBuffer channeled(n);
    FUZZ_CHECK(vorn_structured_text_decode_channels(literal.data(), literal_len, indices.data(), indices_len,
                                                    channeled.data(), n) == STATUS_OK);
    FUZZ_CHECK(channeled.guards_intact() && channeled.equals(text.data(), n));
    return 0;
}
