/*
 * Clips Zstandard's own range of levels to the table's last row.
 */
#include "file/common/level_table.hpp"

#include <algorithm>

#include <zstd.h>

namespace vorn::file {

LevelRange level_range() noexcept { return {ZSTD_minCLevel(), std::min(ZSTD_maxCLevel(), level_rows::LAST)}; }

}  // namespace vorn::file
