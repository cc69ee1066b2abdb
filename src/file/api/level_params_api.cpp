// vornfile_level_get_params(): a row of the level table, as the tool's help
// and hosts read it.
#include "file/common/level_table.hpp"
#include "file/common/parameters.hpp"

VORNFILE_API VornfileStatus vornfile_level_get_params(int level, VornfileLevelParams *params) {
    if (params == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    if (!vorn::file::accepts(*vorn::file::compression_parameter(VORNFILE_C_LEVEL), level)) {
        return VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE;
    }
    const vorn::file::LevelRow &row = vorn::file::level_row(level);
    params->block_size = row.block_size;
    params->sample_budget = row.sample_budget;
    params->worthwhile_gain = row.worthwhile_gain;
    params->probe_level = row.probe_level;
    return VORNFILE_OK;
}
