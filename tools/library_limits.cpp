/*
 * Asks libvornfile for parameter ranges, parameter flags, default block sizes and form names, and
 * turns the answers into values or text for the tool. A parameter the library rejects ends in a
 * ToolError, while form counts that cannot be had become zeros, which forms_text() then shows as
 * "-". The text on larger blocks comes from probing the default block size level by level, within
 * the bounds the library itself reports.
 */
#include "library_limits.hpp"

#include <string>

#include "errors.hpp"
#include "messages.hpp"

namespace vorn_cli {

// The bounds are handed out only after VORNFILE_OK, so a caller never works with the zeroed
// struct.
VornfileParamBounds compression_bounds(VornfileCParameter parameter) {
    VornfileParamBounds bounds{};
    if (vornfile_cparam_get_bounds(parameter, &bounds) != VORNFILE_OK) {
        throw ToolError(EXIT_DATA, "internal error: the library does not know compression parameter " +
                                       std::to_string(static_cast<int>(parameter)));
    }
    return bounds;
}

VornfileParamBounds decompression_bounds(VornfileDParameter parameter) {
    VornfileParamBounds bounds{};
    if (vornfile_dparam_get_bounds(parameter, &bounds) != VORNFILE_OK) {
        throw ToolError(EXIT_DATA, "internal error: the library does not know decompression parameter " +
                                       std::to_string(static_cast<int>(parameter)));
    }
    return bounds;
}

std::uint32_t compression_flags(VornfileCParameter parameter) {
    std::uint32_t flags = 0;
    if (vornfile_cparam_get_flags(parameter, &flags) != VORNFILE_OK) {
        throw ToolError(EXIT_DATA, "internal error: the library does not know compression parameter " +
                                       std::to_string(static_cast<int>(parameter)));
    }
    return flags;
}

std::uint64_t default_block_size(int level) { return vornfile_default_block_size(level); }

std::string form_name(int form) {
    // A std::string cannot be built from a null pointer, so an unnamed form 9 becomes "form 9".
    const char *name = vornfile_form_name(form);
    return name != nullptr ? name : "form " + std::to_string(form);
}

FormCounts form_counts_of(const std::uint8_t *data, std::size_t size) {
    FormCounts counts{};
    // Zeroed again on failure, so that nothing the call wrote before failing is taken for a count.
    if (vornfile_get_form_counts(data, size, counts.data(), counts.size()) != VORNFILE_OK) counts = {};
    return counts;
}

FormCounts form_counts_of(const VornfileCCtx *cctx) {
    FormCounts counts{};
    if (vornfile_cctx_get_form_counts(cctx, counts.data(), counts.size()) != VORNFILE_OK) counts = {};
    return counts;
}

std::string forms_text(const FormCounts &counts, const char *separator) {
    std::string text;
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        if (counts[static_cast<std::size_t>(form)].blocks == 0) continue;
        if (!text.empty()) text += separator;
        text += form_name(form);
    }
    return text.empty() ? "-" : text;
}

// A form without a case here gives VORNFILE_POLICY_AUTO, not an error, so a new form is forced
// only once it has its own case.
int forced_form_policy(int form) {
    switch (form) {
        case VORNFILE_FORM_PLAIN:
            return VORNFILE_POLICY_PLAIN;
        case VORNFILE_FORM_CONTAINER:
            return VORNFILE_POLICY_CONTAINER;
        case VORNFILE_FORM_CHANNELS:
            return VORNFILE_POLICY_CHANNELS;
        case VORNFILE_FORM_NUMERIC:
            return VORNFILE_POLICY_NUMERIC;
        case VORNFILE_FORM_FIELDS:
            return VORNFILE_POLICY_FIELDS;
        default:
            return VORNFILE_POLICY_AUTO;
    }
}

std::string larger_block_levels_text() {
    const VornfileParamBounds levels = compression_bounds(VORNFILE_C_LEVEL);
    const std::uint64_t usual = default_block_size(static_cast<int>(levels.default_value));
    std::string text;
    // Each pass takes one run of neighbouring levels with the same default size, 'level' to
    // 'last', and the next starts at last + 1.
    for (std::int64_t level = levels.lower; level <= levels.upper;) {
        const std::uint64_t size = default_block_size(static_cast<int>(level));
        // The upper bound is tested before the size, so the library is not asked about a level
        // beyond its range.
        std::int64_t last = level;
        while (last < levels.upper && default_block_size(static_cast<int>(last + 1)) == size) ++last;
        // A run 17 to 19 of 32 MiB gives "32M at levels 17 to 19"; a run of two gives "21 and 22"
        // without "levels", and a single level just its number.
        if (size > usual) {
            if (!text.empty()) text += ", ";
            text += short_size(size) + " at " +
                    (level == last       ? ""
                     : last == level + 1 ? ""
                                         : "levels ") +
                    std::to_string(level);
            if (last == level + 1) text += " and " + std::to_string(last);
            if (last > level + 1) text += " to " + std::to_string(last);
        }
        level = last + 1;
    }
    return text;
}

}  // namespace vorn_cli
