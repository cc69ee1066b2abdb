// What a block's bytes say before the form choice weighs its forms: whether
// it is binary, whether it looks like integers, and the numeric probe's
// ranking of its layouts.
#pragma once

#include "file/blocks/block_forms.hpp"
#include "file/numeric/probe.hpp"

namespace vorn::file {

struct ContentProbe {
    // More than one byte in BINARY_FF_SHARE is 0xFF: each costs the
    // container a byte more, and recurring identifiers are rare.
    bool binary = false;
    // How much smaller the block's first stretch comes out in the 32-bit
    // delta layout than as it is, at the level's probe level (1: no smaller).
    double delta_gain = 1.0;
};

ContentProbe probe_content(const std::uint8_t *text, std::size_t size, int level, WorkerState &ws) noexcept;
// Whether the block is binary only, without the quick probe for integers.
ContentProbe probe_bytes(const std::uint8_t *text, std::size_t size) noexcept;

// Whether the numeric probe ranks the block's layouts: numbers the caller
// announced, binary data, and data that the 32-bit delta layout shrinks or
// that holds more control bytes than text does.
bool worth_numeric_probe(const std::uint8_t *text, std::size_t size, const BlockSettings &settings,
                         const ContentProbe &probe) noexcept;

// With the quick probe's gain below this the block is taken for numbers,
// which gain nothing from a dictionary of identifiers.
inline constexpr double NUMERIC_PROBE_GAIN = 0.75;

// The numeric probe's ranking of the text and its layouts (see
// numeric/probe.hpp) into 'ranked' (room for numeric::MAX_CANDIDATES).
numeric::Ranking rank_numeric(const std::uint8_t *text, std::size_t size, const BlockSettings &settings,
                              WorkerState &ws, numeric::Candidate *ranked) noexcept;

}  // namespace vorn::file
