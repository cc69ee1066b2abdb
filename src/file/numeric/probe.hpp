// Ranking the numeric layouts of a block without compressing it whole in
// each: trial compressions of a few stretches of the block in each layout,
// first at a fast level to drop the layouts that are far behind, then at
// the block's own level for the rest. The element size is found the same
// way: every size from the caller's hint up is a candidate.
#pragma once

#include "file/common/level_table.hpp"
#include "file/numeric/layout.hpp"

namespace vorn::numeric {

// The compressed size of 'len' bytes at 'data' at 'level', compressed with
// the parameters that 'level' takes for an input of 'judged_size' bytes,
// each of the 'break_count' offsets in 'breaks' (ascending, inside the
// data) ending a block of the compressor's own, as the end of a long run
// of input would.
struct TrialSample {
    const std::uint8_t *data;
    std::size_t len;
    const std::size_t *breaks;
    std::size_t break_count;
};
struct Trial {
    std::size_t (*size)(void *context, int level, std::size_t judged_size,
                        const TrialSample &sample) noexcept;
    void *context;
};

// The compressor's blocks: Zstandard keeps the statistics of its entropy
// coding per block of at most this much input.
inline constexpr std::size_t COMPRESSOR_BLOCK = 128 << 10;

struct Candidate {
    unsigned element_size;  // 0: the text as it is
    unsigned code;          // layout code; 0 with element size 0
    double estimate;        // compressed size of the whole block
};

// Room for every candidate rank_layouts lists: the text itself, each
// arrangement at four element sizes, two decimal ones at two.
inline constexpr std::size_t MAX_CANDIDATES = 1 + 4 * ARRANGEMENT_COUNT + 4;

// The length of each of the two buffers rank_layouts needs for a block of
// 'size' bytes.
std::size_t probe_buffer_len(std::size_t size) noexcept;

// The buffers rank_layouts works in: probe_buffer_len(size) bytes each.
struct ProbeBuffers {
    std::uint8_t *sample;
    std::uint8_t *scratch;
};

struct ProbeSettings {
    // The element size the caller knows (1, 2, 4 or 8), or 0. Elements of
    // 2, 4 or 8 times that size are tried too: records of several equal
    // fields (pairs of offsets, say) are often best taken whole.
    unsigned hint = 0;
    int level = file::DEFAULT_LEVEL;
};

// The candidates (the text as it is, then its numeric layouts) into 'out'
// (room for MAX_CANDIDATES); returns how many. 'hint' as in ProbeSettings.
std::size_t list_layouts(const std::uint8_t *text, std::size_t size, unsigned hint, Candidate *out) noexcept;

struct Ranking {
    std::size_t listed = 0;  // candidates in 'out', all ranked at the fast level
    std::size_t front = 0;   // of them, the first ones, ranked again at the block's level
};

// Lists the candidates into 'out', ranks them at the fast level and the
// front runners again at the block's own level: the front runners come
// first in 'out', best first by the estimates of the block's level, then
// the others by the fast level's. The estimates err by a few per cent
// against each other, so a caller may store those close to the first in
// full and keep the smallest.
Ranking rank_layouts(const std::uint8_t *text, std::size_t size, const ProbeSettings &settings,
                     const Trial &trial, const ProbeBuffers &buffers, Candidate *out) noexcept;

}  // namespace vorn::numeric
