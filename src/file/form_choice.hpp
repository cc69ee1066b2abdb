// Choosing the form each block is stored in.
#pragma once

#include "file/block_codec.hpp"

namespace vorn::file {

// Stores every form in full and keeps the smallest (the simpler form on a
// tie): the reference that the cheap choice is measured against. For
// numbers (an element size given, binary data, or data that the 32-bit
// delta form shrinks) that is every numeric layout the numeric probe would
// rank; otherwise the 32-bit delta layout only.
VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                   const BlockSettings &settings, WorkerState &ws,
                                   Bytes &out) noexcept;

// Chooses the form from cheap evidence and stores the block in it: whether
// the encoder found entries, a quick probe for 32-bit integer data, the
// numeric probe's ranking of the layouts (for numbers of a given element
// size, binary data and data the quick probe finds numeric), and trial
// compressions of samples of the block in each candidate form. Forms whose
// estimates come out close are all stored in full and the smallest is
// kept, so a wrong guess between near-equal forms costs little size.
VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                 const BlockSettings &settings, WorkerState &ws,
                                 Bytes &out) noexcept;

// Stores the block in the numeric form: with an element size, in the
// layout the numeric probe ranks first among those of that size and its
// multiples (the close ones stored in full, the smallest kept); without
// one, as 32-bit differences in byte planes.
VornfileStatus store_numeric_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                  const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept;

}  // namespace vorn::file
