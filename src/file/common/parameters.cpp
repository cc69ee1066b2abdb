/*
 * Keeps one row per parameter in two static tables and serves each table as a range to walk or
 * through a linear search by identifier. CompressContext's constructor walks the compression range
 * and passes each default to set_parameter(), which looks the row up again and checks the value,
 * so a default must satisfy its own row. The rows are const and live as long as the program, so
 * callers may keep the pointers.
 */
#include "file/common/parameters.hpp"

#include <array>
#include <iterator>

#include "file/common/level_table.hpp"

namespace vorn::file {
namespace {

constexpr std::int64_t MAX_THREADS = 256;
// Must equal the number of rows below: a larger count still compiles and leaves zeroed entries at
// the end, which a walk would visit.
constexpr std::size_t COMPRESSION_COUNT = 7;

// Built once, at the first question: the levels' range is Zstandard's.
const std::array<ParameterSpec, COMPRESSION_COUNT> &compression_table() noexcept {
    static const std::array<ParameterSpec, COMPRESSION_COUNT> table = [] {
        const LevelRange levels = level_range();
        // Block size 0 lies below its lower bound and passes only as the special value;
        // begin_stream() then takes the level's size.
        return std::array<ParameterSpec, COMPRESSION_COUNT>{{
            {VORNFILE_C_LEVEL, levels.lowest, levels.highest, DEFAULT_LEVEL, levels.lowest},
            {VORNFILE_C_THREADS, 0, MAX_THREADS, 0, 0},
            {VORNFILE_C_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE, 0, 0},
            {VORNFILE_C_FORM_POLICY, VORNFILE_POLICY_AUTO, VORNFILE_POLICY_FIELDS, VORNFILE_POLICY_AUTO,
             VORNFILE_POLICY_AUTO},
            {VORNFILE_C_MAX_ENTRIES, 0, VORN_MAX_DICTIONARY_ENTRIES, VORN_MAX_DICTIONARY_ENTRIES, 0},
            {VORNFILE_C_SAMPLE_BUDGET, 0, INT64_MAX, 0, 0},
            {VORNFILE_C_ELEMENT_SIZE, 0, 8, 0, 0, true},
        }};
    }();
    return table;
}

// The block size limit repeats its lower bound as the special value, so 0 is refused here.
constexpr ParameterSpec DECOMPRESSION[] = {
    {VORNFILE_D_THREADS, 0, MAX_THREADS, 0, 0},
    {VORNFILE_D_MAX_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE,
     VORNFILE_MIN_BLOCK_SIZE},
    {VORNFILE_D_STOP_AT_STREAM_END, 0, 1, 0, 0},
};

template <class Table>
const ParameterSpec *find(const Table &table, int parameter) noexcept {
    for (const ParameterSpec &spec : table) {
        if (spec.parameter == parameter) return &spec;
    }
    return nullptr;
}

}  // namespace

ParameterTable compression_parameters() noexcept {
    const auto &table = compression_table();
    return {table.data(), table.data() + table.size()};
}
ParameterTable decompression_parameters() noexcept {
    return {std::begin(DECOMPRESSION), std::end(DECOMPRESSION)};
}

const ParameterSpec *compression_parameter(int parameter) noexcept {
    return find(compression_table(), parameter);
}
const ParameterSpec *decompression_parameter(int parameter) noexcept {
    return find(DECOMPRESSION, parameter);
}

std::uint32_t default_block_size(int level) noexcept { return level_row(level).block_size; }

const char *form_name(int form) noexcept {
    switch (form) {
        case VORNFILE_FORM_PLAIN:
            return "plain";
        case VORNFILE_FORM_CONTAINER:
            return "container";
        case VORNFILE_FORM_CHANNELS:
            return "channels";
        case VORNFILE_FORM_NUMERIC:
            return "numeric";
        case VORNFILE_FORM_FIELDS:
            return "fields";
        // Null lets a caller tell an unknown form from a named one.
        default:
            return nullptr;
    }
}

}  // namespace vorn::file
