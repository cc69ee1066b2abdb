#include "encoder/identifier_scanner.hpp"

namespace vorn {

namespace {

// True when an edge at p would cut a run of word bytes in two.
bool splits_run(const std::uint8_t *input, std::size_t input_len, std::size_t p) noexcept {
    return p > 0 && p < input_len && is_word_byte(input[p - 1]) && is_word_byte(input[p]);
}

// A start edge moves forward past the run it splits.
std::size_t move_start(const std::uint8_t *input, std::size_t input_len, std::size_t s) noexcept {
    while (splits_run(input, input_len, s)) {
        ++s;
    }
    return s;
}

// An end edge moves back to the first byte of the run it splits, never below
// 'floor'.
std::size_t move_end(const std::uint8_t *input, std::size_t input_len, std::size_t e,
                     std::size_t floor) noexcept {
    while (e > floor && splits_run(input, input_len, e)) {
        --e;
    }
    return e;
}

}  // namespace

SampleWindows compute_sample_windows(const std::uint8_t *input, std::size_t input_len,
                                     std::size_t sample_budget) noexcept {
    SampleWindows result{};
    if (sample_budget == 0 || sample_budget >= input_len) {
        result.windows[0] = SampleWindow{0, input_len};
        result.count = 1;
        return result;
    }
    const std::size_t window_width = sample_budget / 3 > 0 ? sample_budget / 3 : 1;
    const std::size_t rest = sample_budget > 2 * window_width ? sample_budget - 2 * window_width : 0;
    const std::size_t tail_width = rest > 0 ? rest : 1;
    const std::size_t middle_start = input_len / 2 - window_width / 2;
    const auto clamp = [input_len](std::size_t v) { return v < input_len ? v : input_len; };

    const std::size_t head_end = move_end(input, input_len, clamp(window_width), 0);
    const std::size_t mid_start = move_start(input, input_len, middle_start);
    const std::size_t mid_end = move_end(input, input_len, clamp(middle_start + window_width), mid_start);
    const std::size_t tail_start = move_start(input, input_len, input_len - tail_width);

    result.windows[0] = SampleWindow{0, head_end};
    result.windows[1] = SampleWindow{mid_start, mid_end};
    result.windows[2] = SampleWindow{tail_start, input_len};
    result.count = 3;
    return result;
}

}  // namespace vorn
