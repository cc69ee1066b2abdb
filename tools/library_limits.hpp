// What the tool asks libvornfile instead of repeating it: parameter ranges
// and defaults, default block sizes, form names.
#pragma once

#include <cstdint>
#include <array>
#include <string>

#include "vornfile.h"

namespace vorn_cli {

// The highest level taken without --ultra, as the zstd tool has it; the
// levels above it need far more memory.
constexpr int MAX_LEVEL_WITHOUT_ULTRA = 19;
// The levels -1 .. -N are 1 and up; the library's levels below 1 are
// Zstandard's fast levels, --fast=N for level -N, as the zstd tool has them.
constexpr int MIN_DIGIT_LEVEL = 1;

VornfileParamBounds compression_bounds(VornfileCParameter parameter);
VornfileParamBounds decompression_bounds(VornfileDParameter parameter);
// The VORNFILE_PARAM_* rules of a compression parameter beyond its range.
std::uint32_t compression_flags(VornfileCParameter parameter);

// The block size a stream gets at 'level' when none is given.
std::uint64_t default_block_size(int level);

// The name of a form ("container"); "form N" for one the library does not name.
std::string form_name(int form);

// Blocks and text per form, for every form this tool knows, counted in a
// stream or in a compression context's last stream (zeros where it cannot
// be read): VornfileInfo's arrays stop before the fields form.
using FormCounts = std::array<VornfileFormCount, VORNFILE_FORMS>;
FormCounts form_counts_of(const std::uint8_t *data, std::size_t size);
FormCounts form_counts_of(const VornfileCCtx *cctx);

// The forms in which the counted blocks were stored, joined by 'separator'
// ("container,numeric"), or "-" when there are none.
std::string forms_text(const FormCounts &counts, const char *separator = ",");

// The form-policy value that stores every block in 'form'.
int forced_form_policy(int form);

// "32 MiB at levels 17 to 19, 128 MiB at 20, 256 MiB at 21 and 22": the
// levels whose default blocks are larger than the default level's.
std::string larger_block_levels_text();

}  // namespace vorn_cli
