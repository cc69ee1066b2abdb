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

// Whether the block reads like structured text (JSON, or markup whose
// quoted values the JSON parser takes apart too): a cheap count of its
// punctuation (or of the numbers, commas and brackets of JSON made of
// numbers), so that other text does not pay for the look below; or like a
// table or a log, as their parsers' detectors see it. With
// 'every_stretch', every stretch looked at must agree.
bool looks_structured(const std::uint8_t *text, std::size_t size, bool every_stretch) noexcept;

// The least the fields form must gain over the plain form (a share of it),
// given the container forms' 'needed' at the block's level: twice that.
// Taking a block apart and compressing its streams costs about 1.7 times
// what Zstandard's level 3 alone costs on it, more than encoding a
// container; with the container's share, 48 MiB of mixed text came out
// 0.5 % smaller at level 1 in twice the time, and 0.7 % smaller at level 3
// in 1.5 times.
double fields_gain_needed(double needed) noexcept;

// Takes two stretches of the block (start and end) apart and compresses
// them at 'level' in both forms; a small block is stored whole in both
// (store_once() then takes them). A log is taken apart with both log
// parsers, the smaller kept (in ws.fields) for the block to be stored with.
FieldsLook look_at_fields(const BlockText &block, int level, WorkerState &ws) noexcept;

// Stores the block in the fields form, and also plainly, keeping the
// smaller, unless the fields block comes out clearly below the look's
// estimate of the plain one; plainly where the fields form cannot hold it.
VornfileStatus store_fields_form(const BlockText &block, int level, const FieldsLook &look, WorkerState &ws,
                                 Bytes &out) noexcept;

}  // namespace vorn::file
