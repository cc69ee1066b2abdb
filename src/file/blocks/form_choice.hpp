// Choosing the form each block is stored in.
#pragma once

#include "file/blocks/block_forms.hpp"

namespace vorn::file {

// The bytes of a block that the encoder counts to choose its dictionary:
// the settings' budget, or by the level when it is 0 (samples at the fast
// levels, where counting the whole block costs more than what the better
// dictionary gains; the whole block above).
std::size_t dictionary_budget(const BlockSettings &settings) noexcept;

// The least the container forms must gain over the plain form at 'level',
// as a fraction of the plain form's size, to be worth the time that
// encoding takes there.
double worthwhile_gain(int level) noexcept;
// What worthwhile_gain() gives where the container forms are never worth
// their time: more than any form can gain.
inline constexpr double NO_GAIN_IS_ENOUGH = 1.0;

// Stores every form in full and keeps the smallest (the simpler form on a
// tie): the reference that the cheap choice is measured against. For
// numbers (an element size given, binary data, or data that the 32-bit
// delta layout shrinks) that is every numeric layout the numeric probe would
// rank; otherwise the 32-bit delta layout only.
VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                   const BlockSettings &settings, WorkerState &ws,
                                   Bytes &out) noexcept;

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
                                 const BlockSettings &settings, WorkerState &ws,
                                 Bytes &out) noexcept;

// Stores the block in the numeric form: with an element size, in the
// layout the numeric probe ranks first among those of that size and its
// multiples (the close ones stored in full, the smallest kept); without
// one, as 32-bit differences in byte planes.
VornfileStatus store_numeric_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                  const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept;

}  // namespace vorn::file
