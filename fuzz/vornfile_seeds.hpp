// The seeds of the two .vrn targets, for fuzz_make_seeds.
#pragma once

#include <filesystem>
#include <vector>

#include "support/seed.hpp"

namespace vorn_fuzz {

// vornfile_reader: valid streams of every form and layout (one block, several
// blocks, a flush, concatenated streams, an empty stream), the version 1 and
// 2 files in 'fixtures' (tests/fixtures), and crafted streams with matching
// checksums: headers that announce far more text than their frames can hold,
// frames announced and cut short, forms changed, records that disagree with
// the blocks.
std::vector<Named> vornfile_reader_seeds(const std::filesystem::path &fixtures);

// vornfile_writer: texts of several kinds, each with a few of the settings,
// 'extra' (corpus cuts) with the default ones.
std::vector<Named> vornfile_writer_seeds(const std::vector<Named> &extra);

}  // namespace vorn_fuzz
