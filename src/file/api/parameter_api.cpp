// Exported entry points that answer what a parameter accepts, from the one
// parameter table that the contexts check against.
#include "file/common/parameters.hpp"

namespace {

// The output pointer is checked before the parameter, so a null 'flags' with an unknown parameter
// reports the invalid argument. On an error *flags is not written.
VornfileStatus report_flags(const vorn::file::ParameterSpec *spec, uint32_t *flags) noexcept {
    if (flags == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    *flags = vorn::file::rule_flags(*spec);
    return VORNFILE_OK;
}

// Takes the full 64 bits, so a value beyond the range of int is compared as given and not cut down
// first. A null spec is how the table lookup reports a parameter it does not know.
VornfileStatus check(const vorn::file::ParameterSpec *spec, std::int64_t value) noexcept {
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    return vorn::file::accepts(*spec, value) ? VORNFILE_OK : VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE;
}

}  // namespace

extern "C" {

VORNFILE_API VornfileStatus vornfile_cparam_get_flags(VornfileCParameter parameter, uint32_t *flags) {
    return report_flags(vorn::file::compression_parameter(parameter), flags);
}

VORNFILE_API VornfileStatus vornfile_dparam_get_flags(VornfileDParameter parameter, uint32_t *flags) {
    return report_flags(vorn::file::decompression_parameter(parameter), flags);
}

// Needs no context and changes none: a host can test a value before it sets it.
VORNFILE_API VornfileStatus vornfile_cparam_check(VornfileCParameter parameter, int64_t value) {
    return check(vorn::file::compression_parameter(parameter), value);
}

VORNFILE_API VornfileStatus vornfile_dparam_check(VornfileDParameter parameter, int64_t value) {
    return check(vorn::file::decompression_parameter(parameter), value);
}

}  // extern "C"
