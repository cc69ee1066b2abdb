#include "file/common/parameters.hpp"

#include <iterator>

namespace vorn::file {
namespace {

constexpr std::int64_t MAX_THREADS = 256;
// Zstandard's fastest level (ZSTD_minCLevel()): the levels below 1 trade
// size for speed.
constexpr std::int64_t MIN_LEVEL = -(std::int64_t{1} << 17);

constexpr ParameterSpec COMPRESSION[] = {
    {VORNFILE_C_LEVEL, MIN_LEVEL, 22, 3, MIN_LEVEL},
    {VORNFILE_C_THREADS, 0, MAX_THREADS, 0, 0},
    {VORNFILE_C_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE, 0, 0},
    {VORNFILE_C_FORM_POLICY, VORNFILE_POLICY_AUTO, VORNFILE_POLICY_FIELDS, VORNFILE_POLICY_AUTO,
     VORNFILE_POLICY_AUTO},
    {VORNFILE_C_MAX_ENTRIES, 0, VORN_MAX_DICTIONARY_ENTRIES, VORN_MAX_DICTIONARY_ENTRIES, 0},
    {VORNFILE_C_SAMPLE_BUDGET, 0, INT64_MAX, 0, 0},
    {VORNFILE_C_ELEMENT_SIZE, 0, 8, 0, 0, true},
};

constexpr ParameterSpec DECOMPRESSION[] = {
    {VORNFILE_D_THREADS, 0, MAX_THREADS, 0, 0},
    {VORNFILE_D_MAX_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE,
     VORNFILE_MAX_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE},
};

template <std::size_t N>
const ParameterSpec *find(const ParameterSpec (&table)[N], int parameter) noexcept {
    for (const ParameterSpec &spec : table) {
        if (spec.parameter == parameter) return &spec;
    }
    return nullptr;
}

}  // namespace

ParameterTable compression_parameters() noexcept {
    return {std::begin(COMPRESSION), std::end(COMPRESSION)};
}
ParameterTable decompression_parameters() noexcept {
    return {std::begin(DECOMPRESSION), std::end(DECOMPRESSION)};
}

const ParameterSpec *compression_parameter(int parameter) noexcept { return find(COMPRESSION, parameter); }
const ParameterSpec *decompression_parameter(int parameter) noexcept { return find(DECOMPRESSION, parameter); }

std::uint32_t default_block_size(int level) noexcept {
    if (level >= 21) return VORNFILE_MAX_BLOCK_SIZE;
    if (level == 20) return 128u << 20;
    if (level >= 17) return 32u << 20;
    return VORNFILE_DEFAULT_BLOCK_SIZE;
}

const char *form_name(int form) noexcept {
    switch (form) {
        case VORNFILE_FORM_PLAIN: return "plain";
        case VORNFILE_FORM_CONTAINER: return "container";
        case VORNFILE_FORM_CHANNELS: return "channels";
        case VORNFILE_FORM_NUMERIC: return "numeric";
        case VORNFILE_FORM_FIELDS: return "fields";
        default: return nullptr;
    }
}

}  // namespace vorn::file
