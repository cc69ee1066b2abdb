// The fields form's part in the choice of a block's form: a look at
// stretches of the block taken apart, before the whole block is, and the
// store that keeps the fields form only where it comes out smaller.
#pragma once

#include "file/blocks/block_forms.hpp"

namespace vorn::file {

struct FieldsLook {
    double gain = 0;            // over the plain form, a fraction of its size
    double plain_estimate = 0;  // the plain form's size, scaled to the block
};

// Takes three stretches of the block (start, middle, end; or all of a small
// block) apart and compresses them at 'level' in both forms.
FieldsLook look_at_fields(const std::uint8_t *text, std::size_t size, int level, WorkerState &ws) noexcept;

// Stores the block in the fields form, and also plainly, keeping the
// smaller, unless the fields block comes out clearly below the look's
// estimate of the plain one; plainly where the fields form cannot hold it.
VornfileStatus store_fields_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place, int level,
                                 const FieldsLook &look, WorkerState &ws, Bytes &out) noexcept;

}  // namespace vorn::file
