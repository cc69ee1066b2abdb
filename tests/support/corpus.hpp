// The sample corpus beside the checkout, for tests of either library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vorn_test {

using Bytes = std::vector<std::uint8_t>;

// Files of the sample corpus (sorted), or empty when it is absent. Tests that
// use it call GTEST_SKIP() on an empty list.
std::vector<std::filesystem::path> corpus_files();
Bytes read_file(const std::filesystem::path &path);

}  // namespace vorn_test
