// What each compression level means to the file library besides
// Zstandard's own parameters, one row per level: the block size, the
// dictionary's sample budget, the gain that makes the container forms worth
// their time, and the level of the form choice's quick probes. Everything
// that depends on the level asks this table; Zstandard's range of levels is
// asked from Zstandard (level_range()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vornfile.h"

namespace vorn::file {

struct LevelRow {
    // Text bytes per block when the caller sets none. A block's frames can
    // only look back within the block, so the levels whose Zstandard window
    // is 8 MiB and more take four windows.
    std::uint32_t block_size;
    // Bytes of a block the encoder counts to choose its dictionary; 0: the
    // whole block. At the fast levels counting is about half of encoding,
    // and the whole block's better dictionary does not pay for it.
    std::size_t sample_budget;
    // The least share of the plain form's size by which the container forms
    // must come out smaller to be worth the time that encoding costs at this
    // level (NO_GAIN_IS_ENOUGH: never).
    double worthwhile_gain;
    // The Zstandard level of the choice's quick probes (the numeric probe's
    // first round, the first look for integer data).
    int probe_level;
};

// A worthwhile gain that no form can reach.
inline constexpr double NO_GAIN_IS_ENOUGH = 1.0;

// The level a context starts with, and the one that 0 stands for.
inline constexpr int DEFAULT_LEVEL = 3;

namespace level_rows {
inline constexpr std::uint32_t MiB = 1u << 20;
inline constexpr std::size_t SAMPLED = std::size_t{1} << 20;
inline constexpr std::size_t WHOLE = 0;
inline constexpr int PROBE = 1;

// Zstandard's fast levels, below 1, take less time than the encoder alone:
// no gain is worth a container there.
inline constexpr LevelRow FAST = {8 * MiB, SAMPLED, NO_GAIN_IS_ENOUGH, PROBE};

// Levels 1 to 22. Encoding a block costs about as much time as Zstandard's
// level 1 on it (half that with a sampled dictionary); each gain is, with a
// margin, what Zstandard's own next levels gain on text for that much more
// time (measured on mixed real text: level 1 to 2 gains 3.5 % for 35 % more
// time, 3 to 5 gains 6 % for twice the time, and from level 9 on a few
// tenths of a percent cost a third more).
inline constexpr LevelRow BY_LEVEL[] = {
    // block size  budget   gain   probe      level
    {8 * MiB, SAMPLED, 0.085, PROBE},  //  1
    {8 * MiB, SAMPLED, 0.055, PROBE},  //  2
    {8 * MiB, SAMPLED, 0.030, PROBE},  //  3
    {8 * MiB, SAMPLED, 0.030, PROBE},  //  4
    {8 * MiB, SAMPLED, 0.025, PROBE},  //  5
    {8 * MiB, SAMPLED, 0.012, PROBE},  //  6
    {8 * MiB, WHOLE, 0.006, PROBE},    //  7
    {8 * MiB, WHOLE, 0.005, PROBE},    //  8
    {8 * MiB, WHOLE, 0, PROBE},        //  9
    {8 * MiB, WHOLE, 0, PROBE},        // 10
    {8 * MiB, WHOLE, 0, PROBE},        // 11
    {8 * MiB, WHOLE, 0, PROBE},        // 12
    {8 * MiB, WHOLE, 0, PROBE},        // 13
    {8 * MiB, WHOLE, 0, PROBE},        // 14
    {8 * MiB, WHOLE, 0, PROBE},        // 15
    {8 * MiB, WHOLE, 0, PROBE},        // 16
    {32 * MiB, WHOLE, 0, PROBE},       // 17
    {32 * MiB, WHOLE, 0, PROBE},       // 18
    {32 * MiB, WHOLE, 0, PROBE},       // 19
    {128 * MiB, WHOLE, 0, PROBE},      // 20
    {256 * MiB, WHOLE, 0, PROBE},      // 21
    {256 * MiB, WHOLE, 0, PROBE},      // 22
};
inline constexpr int LAST = static_cast<int>(sizeof BY_LEVEL / sizeof BY_LEVEL[0]);
}  // namespace level_rows

// The row of 'level': 0 is the default level, the levels below 1 share one
// row, and the rows end at the table's last level.
constexpr const LevelRow &level_row(int level) noexcept {
    if (level == 0) level = DEFAULT_LEVEL;
    if (level < 1) return level_rows::FAST;
    return level_rows::BY_LEVEL[(level < level_rows::LAST ? level : level_rows::LAST) - 1];
}

// The public header names the default level's block size.
static_assert(level_row(DEFAULT_LEVEL).block_size == VORNFILE_DEFAULT_BLOCK_SIZE);

// The levels a context accepts: Zstandard's range (ZSTD_minCLevel() to
// ZSTD_maxCLevel()), within the table's rows.
struct LevelRange {
    int lowest;
    int highest;
};
LevelRange level_range() noexcept;

}  // namespace vorn::file
