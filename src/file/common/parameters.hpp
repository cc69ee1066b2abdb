// The parameters of both contexts in one table: their ranges and defaults,
// which the contexts check against and the query functions report.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

struct ParameterSpec {
    int parameter;
    std::int64_t lower;
    std::int64_t upper;
    std::int64_t default_value;
    // A value outside [lower, upper] that is accepted too (the block size's
    // 0, "by the level"); equal to 'lower' when there is none.
    std::int64_t special;
    // Within the range, only 0 and powers of two (the element size).
    bool powers_of_two = false;
};

// The entry for a compression or decompression parameter, or null.
const ParameterSpec *compression_parameter(int parameter) noexcept;
const ParameterSpec *decompression_parameter(int parameter) noexcept;

// Every entry of each table, for contexts that start from the defaults.
struct ParameterTable {
    const ParameterSpec *begin_;
    const ParameterSpec *end_;
    const ParameterSpec *begin() const noexcept { return begin_; }
    const ParameterSpec *end() const noexcept { return end_; }
};
ParameterTable compression_parameters() noexcept;
ParameterTable decompression_parameters() noexcept;

// The VORNFILE_PARAM_* rules of 'spec' beyond its range.
inline std::uint32_t rule_flags(const ParameterSpec &spec) noexcept {
    std::uint32_t flags = 0;
    if (spec.special == 0 && spec.lower > 0) flags |= VORNFILE_PARAM_ZERO_ACCEPTED;
    if (spec.powers_of_two) flags |= VORNFILE_PARAM_POWERS_OF_TWO;
    return flags;
}

// Whether 'value' is acceptable for 'spec'.
inline bool accepts(const ParameterSpec &spec, std::int64_t value) noexcept {
    if (!((value >= spec.lower && value <= spec.upper) || value == spec.special)) return false;
    // In range (so not negative: every such parameter starts at 0).
    const auto bits = static_cast<std::uint64_t>(value);
    return !spec.powers_of_two || (bits & (bits - 1)) == 0;
}

// The block size of 'level' (level_table.hpp).
std::uint32_t default_block_size(int level) noexcept;

// "plain", "container", ...; null for a value that names no form.
const char *form_name(int form) noexcept;

}  // namespace vorn::file
