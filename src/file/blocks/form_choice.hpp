// Choosing the form each block is stored in.
#pragma once

#include "file/blocks/block_forms.hpp"
#include "file/blocks/numeric_choice.hpp"

namespace vorn::file {

// The bytes of a block that the encoder counts to choose its dictionary:
// the settings' budget, or the level's (level_table.hpp) when it is 0.
std::size_t dictionary_budget(const BlockSettings &settings) noexcept;

// Stores every form in full and keeps the smallest (the simpler form on a
// tie): the reference that the cheap choice is measured against. For
// numbers (an element size given, binary data, or data that the 32-bit
// delta layout shrinks) that is every numeric layout the numeric probe would
// rank; otherwise the 32-bit delta layout only.
VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                   const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept;

// Chooses the form from cheap evidence and stores the block in it: whether
// the block looks binary, a quick probe for integer data, the numeric
// probe's ranking of the layouts (for numbers of a given element size,
// binary data and data the quick probe finds numeric), a first look at
// what the container forms would gain (from stretches of the block, before
// the whole block is encoded), and trial compressions of samples of the
// block in each candidate form. Forms whose estimates come out close are
// all stored in full and the smallest is kept, so a wrong guess between
// near-equal forms costs little size.
VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                 const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept;

}  // namespace vorn::file
