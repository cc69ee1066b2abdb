// Exported entry points of libvornfile: argument checks, then the contexts.
#include "file/api/contexts.hpp"
#include "file/common/parameters.hpp"

namespace {

// Demands pos <= size, so that the room left, size - pos, cannot wrap around. With size 10, a pos
// of 10 is valid (a full buffer) and 11 is refused. Null memory is accepted only at size zero.
bool valid(const VornOutBuffer *output) noexcept {
    return output != nullptr && output->pos <= output->size && (output->dst != nullptr || output->size == 0);
}
// The same rule for input: pos may equal size, which is how a caller passes no new input, for
// instance while it flushes or ends a stream.
bool valid(const VornInBuffer *input) noexcept {
    return input != nullptr && input->pos <= input->size && (input->src != nullptr || input->size == 0);
}

// Builds the object in memory from allocate_bytes(). It must be freed by free_object() of the same
// type, which pairs the destructor with release_bytes(); a plain delete would hand the memory to
// the wrong allocator.
template <class T>
T *create_object() noexcept {
    return new (vorn::allocate_bytes(sizeof(T))) T();
}

template <class T>
void free_object(T *object) noexcept {
    // Makes the exported free functions accept null, as free() does.
    if (object == nullptr) return;
    // The destructor must come first: it still needs the members that live in the bytes released
    // next.
    object->~T();
    vorn::release_bytes(object);
}

// Shared by both kinds of parameter. The output pointer is checked first, so a null 'bounds' wins
// over an unknown parameter, and *bounds is written only on success.
VornfileStatus report_bounds(const vorn::file::ParameterSpec *spec, VornfileParamBounds *bounds) noexcept {
    if (bounds == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    *bounds = VornfileParamBounds{spec->lower, spec->upper, spec->default_value};
    return VORNFILE_OK;
}

}  // namespace

extern "C" {

// Returns string literals, which live as long as the program: the caller must not free or change
// them. A new status code needs a case here, or it is named as unknown.
VORNFILE_API const char *vornfile_error_name(VornfileStatus status) {
    switch (status) {
        case VORNFILE_OK:
            return "no error";
        case VORNFILE_ERROR_INVALID_ARGUMENT:
            return "invalid argument";
        case VORNFILE_ERROR_UNKNOWN_PARAMETER:
            return "unknown parameter";
        case VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE:
            return "parameter out of range";
        case VORNFILE_ERROR_WRONG_STAGE:
            return "parameters cannot change in the middle of a stream";
        case VORNFILE_ERROR_OUTPUT_TOO_SMALL:
            return "output buffer too small";
        case VORNFILE_ERROR_NOT_VRN:
            return "not a .vrn stream (unknown magic)";
        case VORNFILE_ERROR_UNSUPPORTED_VERSION:
            return "unsupported .vrn format version";
        case VORNFILE_ERROR_CORRUPT:
            return "corrupt data";
        case VORNFILE_ERROR_TRUNCATED:
            return "truncated data (the stream ends early)";
        case VORNFILE_ERROR_TRAILING_DATA:
            return "unexpected bytes after the end of the stream";
        case VORNFILE_ERROR_BLOCK_TOO_LARGE:
            return "block larger than the reader's limit";
        case VORNFILE_ERROR_COMPRESSION_FAILED:
            return "compression failed";
        case VORNFILE_ERROR_OUT_OF_MEMORY:
            return "not enough memory for what the data holds";
        case VORNFILE_ERROR_READ_FAILED:
            return "the input could not be read";
        case VORNFILE_ERROR_WRITE_FAILED:
            return "the output could not be written";
        // Catches numbers outside the enumeration too, since a C caller can pass any integer as a
        // status; the result is never null.
        default:
            return "unknown status";
    }
}

VORNFILE_API VornfileStatus vornfile_cparam_get_bounds(VornfileCParameter parameter,
                                                       VornfileParamBounds *bounds) {
    return report_bounds(vorn::file::compression_parameter(parameter), bounds);
}

VORNFILE_API VornfileStatus vornfile_dparam_get_bounds(VornfileDParameter parameter,
                                                       VornfileParamBounds *bounds) {
    return report_bounds(vorn::file::decompression_parameter(parameter), bounds);
}

// Returns 0 for a level that the parameter table does not accept. The level is checked before it
// is passed on to the lookup.
VORNFILE_API size_t vornfile_default_block_size(int level) {
    const vorn::file::ParameterSpec &levels = *vorn::file::compression_parameter(VORNFILE_C_LEVEL);
    if (!vorn::file::accepts(levels, level)) return 0;
    return vorn::file::default_block_size(level);
}

VORNFILE_API const char *vornfile_form_name(int form) { return vorn::file::form_name(form); }

VORNFILE_API VornfileCCtx *vornfile_cctx_create(void) { return create_object<VornfileCCtx>(); }

VORNFILE_API void vornfile_cctx_free(VornfileCCtx *cctx) { free_object(cctx); }

// Range and stage are judged by the context, whose status comes back unchanged; only the null
// handle is caught here.
VORNFILE_API VornfileStatus vornfile_cctx_set_parameter(VornfileCCtx *cctx, VornfileCParameter parameter,
                                                        int64_t value) {
    if (cctx == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    return cctx->context.set_parameter(parameter, value);
}

VORNFILE_API VornfileStatus vornfile_cctx_reset(VornfileCCtx *cctx) {
    if (cctx == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    cctx->context.reset();
    return VORNFILE_OK;
}

// Checks both buffers and the directive before the context is touched, so a refused call leaves
// the stream's state and both positions alone. 'pending' is passed on without a check.
VORNFILE_API VornfileStatus vornfile_compress_stream(VornfileCCtx *cctx, VornOutBuffer *output,
                                                     VornInBuffer *input, VornfileDirective directive,
                                                     size_t *pending) {
    // The directive is compared with each known value because a C caller can pass any integer in
    // an enum parameter.
    if (cctx == nullptr || !valid(output) || !valid(input) ||
        (directive != VORNFILE_CONTINUE && directive != VORNFILE_FLUSH && directive != VORNFILE_END)) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    return cctx->context.compress_stream(*output, *input, directive, pending);
}

VORNFILE_API VornfileDCtx *vornfile_dctx_create(void) { return create_object<VornfileDCtx>(); }

VORNFILE_API void vornfile_dctx_free(VornfileDCtx *dctx) { free_object(dctx); }

VORNFILE_API VornfileStatus vornfile_dctx_set_parameter(VornfileDCtx *dctx, VornfileDParameter parameter,
                                                        int64_t value) {
    if (dctx == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    return dctx->context.set_parameter(parameter, value);
}

// A null handle gives 0, since the return type has no room for an error.
VORNFILE_API uint64_t vornfile_dctx_refused_block_len(const VornfileDCtx *dctx) {
    return dctx == nullptr ? 0 : dctx->context.refused_block_len();
}

VORNFILE_API VornfileStatus vornfile_dctx_reset(VornfileDCtx *dctx) {
    if (dctx == nullptr) return VORNFILE_ERROR_INVALID_ARGUMENT;
    dctx->context.reset();
    return VORNFILE_OK;
}

// Follows the same buffer rules as compression but takes no directive. Arguments refused here do
// not reach the context, so no input is consumed.
VORNFILE_API VornfileStatus vornfile_decompress_stream(VornfileDCtx *dctx, VornOutBuffer *output,
                                                       VornInBuffer *input, size_t *pending) {
    if (dctx == nullptr || !valid(output) || !valid(input)) return VORNFILE_ERROR_INVALID_ARGUMENT;
    return dctx->context.decompress_stream(*output, *input, pending);
}

// Both callbacks are required, because the context both pulls the text and pushes the result by
// itself; they are checked before any byte is read.
VORNFILE_API VornfileStatus vornfile_compress_io(VornfileCCtx *cctx, const VornfileIO *io) {
    if (cctx == nullptr || io == nullptr || io->read == nullptr || io->write == nullptr) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    return cctx->context.compress_io(*io);
}

VORNFILE_API VornfileStatus vornfile_decompress_io(VornfileDCtx *dctx, const VornfileIO *io) {
    if (dctx == nullptr || io == nullptr || io->read == nullptr || io->write == nullptr) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    return dctx->context.decompress_io(*io);
}

// Gives an upper limit, not an estimate: each block is counted at its largest possible size, and
// the stream's fixed parts are added once.
VORNFILE_API size_t vornfile_compress_bound(size_t text_len, size_t block_size) {
    using namespace vorn::file;
    // Zero stands for the default size. It must be replaced before the division below.
    if (block_size == 0) block_size = VORNFILE_DEFAULT_BLOCK_SIZE;
    // A size under the minimum is raised to it, which also keeps the divisor away from tiny
    // values.
    if (block_size < VORNFILE_MIN_BLOCK_SIZE) block_size = VORNFILE_MIN_BLOCK_SIZE;
    // The largest block any form can store: the channel form of a container
    // twice the text's length, in two frames; and its index entry.
    const std::uint64_t blocks = text_len / block_size + 1;
    // The count above is the quotient plus one, so a partial last block is covered: a text of 2.5
    // block sizes gives 2 + 1 = 3. A text of exactly 2 also gives 3, one more than it fills, and
    // an empty text gives 1.
    const std::uint64_t per_block =
        BLOCK_HEADER_LEN + 2 * max_frame_len(max_container_len(block_size)) + INDEX_ENTRY_LEN;
    const std::uint64_t fixed = STREAM_HEADER_LEN + index_record_len(0) + END_RECORD_LEN;
    // Divides instead of multiplying, so the test itself cannot overflow. With a limit of 1000,
    // fixed 100 and 200 per block, 900 / 200 allows 4 blocks (900 bytes in all), while a fifth
    // would need 1100. The answer then saturates at SIZE_MAX.
    if (blocks > (SIZE_MAX - fixed) / per_block) return SIZE_MAX;
    return static_cast<size_t>(fixed + blocks * per_block);
}

// Null text with length zero is valid and compresses an empty text; null output with capacity zero
// is passed on likewise.
VORNFILE_API VornfileStatus vornfile_cctx_compress(VornfileCCtx *cctx, uint8_t *output,
                                                   size_t output_capacity, const uint8_t *text,
                                                   size_t text_len, size_t *output_len) {
    if (cctx == nullptr || (output == nullptr && output_capacity != 0) ||
        (text == nullptr && text_len != 0) || output_len == nullptr) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    return cctx->context.compress_whole(output, output_capacity, text, text_len, *output_len);
}

VORNFILE_API VornfileStatus vornfile_compress(uint8_t *output, size_t output_capacity, const uint8_t *text,
                                              size_t text_len, int level, size_t *output_len) {
    if ((output == nullptr && output_capacity != 0) || (text == nullptr && text_len != 0) ||
        output_len == nullptr) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    // The context lives on the stack for this one call, so no parameter carries over from an
    // earlier one and every return cleans it up.
    VornfileCCtx cctx;
    const VornfileStatus status = cctx.context.set_parameter(VORNFILE_C_LEVEL, level);
    // A refused level ends the call before anything is written to the output or to *output_len.
    if (status != VORNFILE_OK) return status;
    return cctx.context.compress_whole(output, output_capacity, text, text_len, *output_len);
}

VORNFILE_API VornfileStatus vornfile_dctx_decompress(VornfileDCtx *dctx, uint8_t *output,
                                                     size_t output_capacity, const uint8_t *data,
                                                     size_t data_len, size_t *output_len) {
    if (dctx == nullptr || (output == nullptr && output_capacity != 0) ||
        (data == nullptr && data_len != 0) || output_len == nullptr) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    return dctx->context.decompress_whole(output, output_capacity, data, data_len, *output_len);
}

// Works like the call with a context, but on a temporary one with default parameters, apart from
// the thread count chosen below.
VORNFILE_API VornfileStatus vornfile_decompress(uint8_t *output, size_t output_capacity, const uint8_t *data,
                                                size_t data_len, size_t *output_len) {
    if ((output == nullptr && output_capacity != 0) || (data == nullptr && data_len != 0) ||
        output_len == nullptr) {
        return VORNFILE_ERROR_INVALID_ARGUMENT;
    }
    VornfileDCtx dctx;
    // A stream of one block gains nothing from threads: it is decoded on
    // this thread (the headers' walk costs little beside the decoding, and
    // data it refuses goes on to the decoder, which names the fault).
    vorn::file::StreamInfo info;
    // The test also takes a stream without blocks. Data whose headers cannot be read keeps the
    // default thread setting.
    if (vorn::file::read_info(data, data_len, info) == VORNFILE_OK && info.block_count <= 1) {
        dctx.context.set_parameter(VORNFILE_D_THREADS, 1);
    }
    return dctx.context.decompress_whole(output, output_capacity, data, data_len, *output_len);
}

}  // extern "C"
