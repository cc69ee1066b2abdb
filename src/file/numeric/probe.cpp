#include "file/numeric/probe.hpp"

#include <algorithm>
#include <cstring>

namespace vorn::numeric {
namespace {

// The stretches of the block that trial compressions look at: STRETCHES
// of them spread evenly from its start to its end (many short ones follow
// data whose kind changes along the block, such as a program's sections,
// better than a few long ones), FAST_STRETCH_LEN bytes each for the fast
// level and LEVEL_STRETCH_LEN for the block's own. In smaller blocks they
// make up no more than a FAST_SHARE or LEVEL_SHARE of it (each candidate
// is compressed once per stage), and a block no longer than STRETCHES
// stretches of MIN_STRETCH_LEN is taken whole. Offsets are multiples of 8
// and lengths of 64, so every element size sees whole elements and whole
// groups of eight in every stretch.
constexpr std::size_t STRETCHES = 8;
constexpr std::size_t FAST_STRETCH_LEN = 4 << 10;
constexpr std::size_t LEVEL_STRETCH_LEN = 16 << 10;
constexpr std::size_t FAST_SHARE = 32;
constexpr std::size_t LEVEL_SHARE = 8;
constexpr std::size_t MIN_STRETCH_LEN = 512;
static_assert(FAST_STRETCH_LEN % 64 == 0 && LEVEL_STRETCH_LEN % 64 == 0 && MIN_STRETCH_LEN % 64 == 0);

// How far behind the best a candidate may come out at the level's probe
// level (level_table.hpp) and still be judged at the block's level (at most
// FINALISTS of them). Samples misjudge layouts against each other by a few per cent
// (byte planes of small numbers draw fewer useless matches from a short
// history than from the block's), and the fast level ranks some layouts in
// another order than the slower ones do.
constexpr double FAST_MARGIN = 0.15;
constexpr std::size_t FINALISTS = 3;
// The decimal mapping is tried when at least this share of the elements
// looked at are numbers with that many decimals.
constexpr double DECIMAL_SHARE = 0.5;
constexpr std::size_t DECIMAL_LOOKS = 1024;

struct Stretches {
    std::size_t count = 0;
    std::size_t begin[STRETCHES] = {};
    std::size_t len = 0;  // of each
};

Stretches place_stretches(std::size_t size, std::size_t longest, std::size_t share) noexcept {
    const std::size_t stretch_len =
        std::max(MIN_STRETCH_LEN, std::min(longest, size / share / STRETCHES / 64 * 64));
    Stretches s;
    if (size <= STRETCHES * stretch_len) {
        s.count = 1;
        s.len = size;
        return s;
    }
    s.count = STRETCHES;
    s.len = stretch_len;
    const std::size_t last = size - stretch_len;
    for (std::size_t k = 0; k < STRETCHES; ++k) s.begin[k] = (last / (STRETCHES - 1) * k) & ~std::size_t{7};
    return s;
}

std::size_t plane_count(const Candidate &c) noexcept {
    const unsigned arrangement = arrangement_of(c.code);
    return (arrangement == ZIGZAG_DELTA_BITS || arrangement == BITS ? 8 : 1) * c.element_size;
}

// The block being ranked, and what its trial compressions need.
struct ProbedBlock {
    const std::uint8_t *text;
    std::size_t size;
    const Trial &trial;
    ProbeBuffers buffers;
};

// Where the compressor's blocks end in a sample: its runs of planes.
struct Breaks {
    std::size_t count = 0;
    std::size_t at[64] = {};
};

// The candidate's layout of the stretches in 'grouped', laid out as the
// block's would be: the first plane of every stretch, then the second, and
// so on, so that each plane is one run of bytes as in the block, and the
// compressor's blocks end where they would end in the block: after each
// plane when the block's planes fill a compressor block each (which then
// sees the statistics of one plane alone), after as many planes as fill
// one otherwise. Each stretch's differences start from the element before
// it, as in the block. Returns how many bytes to compress.
std::size_t lay_out(const Candidate &c, const ProbedBlock &block, const Stretches &s,
                    Breaks &breaks) noexcept {
    const std::uint8_t *const text = block.text;
    std::uint8_t *const grouped = block.buffers.sample;
    std::uint8_t *const scratch = block.buffers.scratch;
    breaks.count = 0;
    const std::size_t total = s.count * s.len;
    if (c.element_size == 0) {
        for (std::size_t k = 0; k < s.count; ++k) std::memcpy(grouped + k * s.len, text + s.begin[k], s.len);
        return total;
    }
    if (s.count == 1) {  // the whole block
        encode_layout(c.element_size, c.code, text, s.len, grouped);
        return total;
    }
    for (std::size_t k = 0; k < s.count; ++k) {
        const std::uint8_t *at = text + s.begin[k];
        if (s.begin[k] >= c.element_size) {
            encode_layout_after(c.element_size, c.code, at - c.element_size, at, s.len, scratch + k * s.len);
        } else {
            encode_layout(c.element_size, c.code, at, s.len, scratch + k * s.len);
        }
    }
    const std::size_t planes = plane_count(c);
    const std::size_t plane_len = s.len / planes;
    const std::size_t planes_per_block = std::max<std::size_t>(1, COMPRESSOR_BLOCK / (block.size / planes));
    std::uint8_t *to = grouped;
    std::size_t in_block = 0;
    for (std::size_t p = 0; p < planes; ++p) {
        std::uint8_t *const start = to;
        for (std::size_t k = 0; k < s.count; ++k) {
            std::memcpy(to, scratch + k * s.len + p * plane_len, plane_len);
            to += plane_len;
        }
        // A plane of one repeated byte (the high bytes or bits of small
        // numbers) costs a compressor a few bytes however long it is; in the
        // sample that cost would be scaled up with the rest, so it is left out.
        if (std::memcmp(start, start + 1, static_cast<std::size_t>(to - start) - 1) == 0) {
            to = start;
        } else if (++in_block == planes_per_block) {
            breaks.at[breaks.count++] = static_cast<std::size_t>(to - grouped);
            in_block = 0;
        }
    }
    // No break at the very end.
    if (breaks.count != 0 && breaks.at[breaks.count - 1] == static_cast<std::size_t>(to - grouped))
        --breaks.count;
    return static_cast<std::size_t>(to - grouped);
}

// Estimates of the whole block's compressed size for each candidate, from
// the stretches; sorts the candidates by them (a stable sort: on a tie the
// one listed first, the simpler, stays first).
void estimate(Candidate *candidates, std::size_t count, const ProbedBlock &block, const Stretches &s,
              int level) noexcept {
    const double scale = static_cast<double>(block.size) / static_cast<double>(s.count * s.len);
    Breaks breaks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t len = lay_out(candidates[i], block, s, breaks);
        const TrialSample sample{block.buffers.sample, len, breaks.at, breaks.count};
        const std::size_t compressed =
            len == 0 ? 0 : block.trial.size(block.trial.context, level, block.size, sample);
        candidates[i].estimate = static_cast<double>(compressed) * scale;
    }
    std::stable_sort(candidates, candidates + count,
                     [](const Candidate &a, const Candidate &b) { return a.estimate < b.estimate; });
}

// How many of the first candidates (sorted) lie within 'margin' of the
// first, at most 'limit'.
std::size_t within(const Candidate *candidates, std::size_t count, double margin,
                   std::size_t limit) noexcept {
    std::size_t n = 1;
    while (n < count && n < limit && candidates[n].estimate <= candidates[0].estimate * (1 + margin)) ++n;
    return n;
}

}  // namespace

// The text itself, and every arrangement for each element size from the
// hint up (all four without one); for float sizes, the two zigzag
// arrangements with the decimal mapping too, where most values are
// numbers with few decimals.
std::size_t list_layouts(const std::uint8_t *text, std::size_t size, unsigned hint, Candidate *out) noexcept {
    std::size_t n = 0;
    out[n++] = {0, 0, 0};
    const unsigned smallest = hint == 2 || hint == 4 || hint == 8 ? hint : 1;
    for (unsigned w = smallest; w <= 8 && size >= 2 * w; w *= 2) {
        for (unsigned a = 1; a <= ARRANGEMENT_COUNT; ++a) {
            if (w == 1 && a == BYTES) continue;  // the text itself
            out[n++] = {w, a, 0};
        }
        // Floats are known from the hint; without one, both float sizes
        // are looked at.
        if (w >= 4 && (hint == 0 || hint == w)) {
            double share = 0;
            const unsigned e = best_decimal_exponent(w, text, size, DECIMAL_LOOKS, share);
            if (share >= DECIMAL_SHARE) {
                out[n++] = {w, decimal_code(ZIGZAG_DELTA_BYTES, e), 0};
                out[n++] = {w, decimal_code(ZIGZAG_DELTA_BITS, e), 0};
            }
        }
    }
    return n;
}

std::size_t probe_buffer_len(std::size_t size) noexcept {
    return std::min(size, STRETCHES * std::max(FAST_STRETCH_LEN, LEVEL_STRETCH_LEN));
}

Ranking rank_layouts(const std::uint8_t *text, std::size_t size, const ProbeSettings &settings,
                     const Trial &trial, const ProbeBuffers &buffers, Candidate *out) noexcept {
    Ranking ranking;
    ranking.listed = list_layouts(text, size, settings.hint, out);
    if (ranking.listed == 1) {
        ranking.front = 1;
        return ranking;
    }
    const Stretches fast = place_stretches(size, FAST_STRETCH_LEN, FAST_SHARE);
    const int fast_level = file::level_row(settings.level).probe_level;
    const ProbedBlock block{text, size, trial, buffers};
    estimate(out, ranking.listed, block, fast, fast_level);
    ranking.front = within(out, ranking.listed, FAST_MARGIN, FINALISTS);
    if (ranking.front > 1 || settings.level != fast_level) {
        const Stretches level_stretches = place_stretches(size, LEVEL_STRETCH_LEN, LEVEL_SHARE);
        estimate(out, ranking.front, block, level_stretches, settings.level);
    }
    return ranking;
}

}  // namespace vorn::numeric
