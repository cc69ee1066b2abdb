// Choosing the form each block is stored in.
#pragma once

#include "file/block_forms.hpp"

namespace vorn::file {

// Stores every form in full and keeps the smallest (the simpler form on a
// tie): the reference that the cheap choice is measured against.
VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                   const BlockSettings &settings, WorkerState &ws,
                                   Bytes &out) noexcept;

// Chooses the form from cheap evidence and stores the block in it: whether
// the encoder found entries, a quick probe for 32-bit integer data, and
// trial compressions of samples of the block in each candidate form. Forms
// whose estimates come out close are all stored in full and the smallest is
// kept, so a wrong guess between near-equal forms costs little size.
VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                 const BlockSettings &settings, WorkerState &ws,
                                 Bytes &out) noexcept;

}  // namespace vorn::file
