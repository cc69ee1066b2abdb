#include <algorithm>

#include "file/fields/table_fields.hpp"

namespace vorn::file::fields {
namespace {

constexpr std::uint8_t CANDIDATES[] = {',', '\t', ';', '|'};
constexpr std::size_t CANDIDATE_COUNT = sizeof CANDIDATES;
constexpr std::size_t SAMPLE_BYTES = 64 * 1024;
constexpr std::size_t SAMPLE_LINES = 256;

// The separators of each candidate on each sampled line, outside quotes
// (a quote's state does not carry to the next line: the block may start
// inside one).
struct LineCounts {
    std::uint16_t of[CANDIDATE_COUNT][SAMPLE_LINES];
    std::size_t lines = 0;
};

void count_lines(const std::uint8_t *p, const std::uint8_t *end, LineCounts &counts) noexcept {
    std::uint8_t index_of[256] = {};
    for (std::size_t c = 0; c < CANDIDATE_COUNT; ++c) index_of[CANDIDATES[c]] = static_cast<std::uint8_t>(c + 1);
    index_of[static_cast<unsigned char>('"')] = 0xFE;
    index_of[static_cast<unsigned char>('\n')] = 0xFF;
    std::uint16_t line[CANDIDATE_COUNT] = {};
    bool quoted = false;
    for (; p < end && counts.lines < SAMPLE_LINES; ++p) {
        const std::uint8_t index = index_of[*p];
        if (index == 0) continue;
        if (index == 0xFE) {
            quoted = !quoted;
        } else if (index == 0xFF) {
            for (std::size_t c = 0; c < CANDIDATE_COUNT; ++c) {
                counts.of[c][counts.lines] = line[c];
                line[c] = 0;
            }
            ++counts.lines;
            quoted = false;
        } else if (!quoted && line[index - 1] < 0xFFFF) {
            ++line[index - 1];
        }
    }
}

// The most frequent non-zero count in values[0 .. n), and how many lines have it.
std::size_t mode_of(std::uint16_t *values, std::size_t n, std::uint16_t &mode) noexcept {
    std::sort(values, values + n);
    std::size_t best = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && values[j] == values[i]) ++j;
        if (values[i] != 0 && j - i > best) {
            best = j - i;
            mode = values[i];
        }
        i = j;
    }
    return best;
}

// How many sampled lines agree on the best separator.
std::size_t best_shape(const std::uint8_t *text, std::size_t size, TableShape &shape, std::size_t &lines) noexcept {
    LineCounts counts;
    count_lines(text, text + std::min(size, SAMPLE_BYTES), counts);
    lines = counts.lines;
    std::size_t best = 0;
    for (std::size_t c = 0; c < CANDIDATE_COUNT; ++c) {
        std::uint16_t mode = 0;
        const std::size_t agree = mode_of(counts.of[c], counts.lines, mode);
        if (agree > best) {
            best = agree;
            shape.separator = CANDIDATES[c];
            shape.fields = std::size_t{mode} + 1;
        }
    }
    return best;
}

}  // namespace

bool detect_table(const std::uint8_t *text, std::size_t size, TableShape &shape) noexcept {
    std::size_t lines = 0;
    const std::size_t agree = best_shape(text, size, shape, lines);
    // Half the lines at least: a block of comments, or of a few ragged
    // rows, then a table still splits.
    return agree >= 2 && 2 * agree >= lines && shape.fields <= MAX_TABLE_COLUMNS;
}

bool looks_like_table(const std::uint8_t *text, std::size_t size) noexcept {
    TableShape shape;
    std::size_t lines = 0;
    const std::size_t agree = best_shape(text, std::min<std::size_t>(size, 16 * 1024), shape, lines);
    return agree >= 8 && 5 * agree >= 4 * lines && shape.fields <= MAX_TABLE_COLUMNS;
}

}  // namespace vorn::file::fields
