/*
 * Checks a reader's parameters against the shared table and keeps them in typed fields; the
 * constructor feeds the table's own defaults through the same path.
 */
#include "file/decompress/decode_settings.hpp"

#include "file/common/parameters.hpp"

namespace vorn::file {

DecodeSettings::DecodeSettings() noexcept {
    for (const ParameterSpec &spec : decompression_parameters()) set(spec.parameter, spec.default_value);
}

VornfileStatus DecodeSettings::set(int parameter, std::int64_t value) noexcept {
    // Lookup and range check both come before the casts below, so a refused value is never
    // narrowed or stored.
    const ParameterSpec *spec = decompression_parameter(parameter);
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    if (!accepts(*spec, value)) return VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE;
    switch (parameter) {
        case VORNFILE_D_THREADS:
            threads = static_cast<unsigned>(value);
            break;
        case VORNFILE_D_MAX_BLOCK_SIZE:
            max_block_size = static_cast<std::uint64_t>(value);
            break;
        case VORNFILE_D_STOP_AT_STREAM_END:
            stop_at_stream_end = value != 0;
            break;
        // Reached by a parameter the table lists but no field here holds.
        default:
            return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    }
    return VORNFILE_OK;
}

}  // namespace vorn::file
