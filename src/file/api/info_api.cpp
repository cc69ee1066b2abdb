// Exported entry points that tell what .vrn data or a compression context's
// stream holds, from the headers alone.
#include "file/api/contexts.hpp"
#include "file/format/stream_info.hpp"

namespace {

// A null array passes only with a count of zero, so a caller that wants no counts needs no dummy
// array.
bool valid_counts(const VornfileFormCount *counts, size_t count) noexcept {
    return counts != nullptr || count == 0;
}

}  // namespace

extern "C" {

VORNFILE_API VornfileStatus vornfile_get_info(const uint8_t *data, size_t data_len, VornfileInfo *info) {
    if ((data == nullptr && data_len != 0) || info == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    // The headers are read into a local first, so a failing call leaves the caller's info as it
    // was.
    vorn::file::StreamInfo found;
    const VornfileStatus status = vorn::file::read_info(data, data_len, found);
    if (status == VORNFILE_OK) *info = found;
    return status;
}

// There is no data to parse here and so no status from a reader: null arguments are the sole
// errors.
VORNFILE_API VornfileStatus vornfile_cctx_get_info(const VornfileCCtx *cctx, VornfileInfo *info) {
    if (cctx == nullptr || info == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    *info = cctx->context.info();
    return VORNFILE_OK;
}

VORNFILE_API VornfileStatus vornfile_get_form_counts(const uint8_t *data, size_t data_len,
                                                     VornfileFormCount *counts, size_t count) {
    if ((data == nullptr && data_len != 0) || !valid_counts(counts, count)) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    // The caller's array is handed on only after the headers were read without error; until then
    // it keeps its former contents.
    vorn::file::StreamInfo found;
    const VornfileStatus status = vorn::file::read_info(data, data_len, found);
    if (status == VORNFILE_OK) found.copy_forms(counts, count);
    return status;
}

VORNFILE_API VornfileStatus vornfile_cctx_get_form_counts(const VornfileCCtx *cctx, VornfileFormCount *counts,
                                                          size_t count) {
    // A null array with count zero gets past this check and reaches copy_forms() with that zero
    // count.
    if (cctx == nullptr || !valid_counts(counts, count)) return VORNFILE_ERROR_INVALID_ARGUMENT;
    cctx->context.info().copy_forms(counts, count);
    return VORNFILE_OK;
}

}  // extern "C"
