#include "stream_codec.hpp"

#include "errors.hpp"
#include "messages.hpp"

namespace vorn_cli {
namespace {

template <class Context, class Parameter, class Setter>
void set(Setter setter, Context *context, Parameter parameter, std::int64_t value, const char *what) {
    const VornfileStatus status = setter(context, parameter, value);
    if (status != VORNFILE_OK) usage_error(std::string(what) + ": " + vornfile_error_name(status));
}

}  // namespace

std::string status_message(VornfileStatus status) {
    switch (status) {
        case VORNFILE_ERROR_NOT_VRN: return "not a .vrn file (unknown magic)";
        case VORNFILE_ERROR_UNSUPPORTED_VERSION:
            return "unsupported .vrn format version (written by a newer vorn?)";
        case VORNFILE_ERROR_CORRUPT: return "corrupt data: a checksum or header field is wrong";
        case VORNFILE_ERROR_TRUNCATED: return "truncated: the data ends inside a stream";
        case VORNFILE_ERROR_TRAILING_DATA: return "unexpected bytes after the end of the stream";
        case VORNFILE_ERROR_BLOCK_TOO_LARGE: return "corrupt data: a block is larger than the format allows";
        case VORNFILE_ERROR_COMPRESSION_FAILED: return "compression failed";
        case VORNFILE_ERROR_OUT_OF_MEMORY: return "not enough memory for a block of this stream";
        default: return std::string("internal error: ") + vornfile_error_name(status);
    }
}

void configure(VornfileCCtx *cctx, const Settings &settings, int level, int policy) {
    const auto setter = vornfile_cctx_set_parameter;
    if (level != 0) set(setter, cctx, VORNFILE_C_LEVEL, level, "level");
    if (settings.threads >= 0) set(setter, cctx, VORNFILE_C_THREADS, settings.threads, "-T");
    if (settings.block_size != 0) {
        set(setter, cctx, VORNFILE_C_BLOCK_SIZE, static_cast<std::int64_t>(settings.block_size), "--block-size");
    }
    set(setter, cctx, VORNFILE_C_FORM_POLICY, policy, "form");
    if (settings.max_entries >= 0) set(setter, cctx, VORNFILE_C_MAX_ENTRIES, settings.max_entries, "--entries");
    set(setter, cctx, VORNFILE_C_SAMPLE_BUDGET, static_cast<std::int64_t>(settings.sample_budget), "--budget");
    set(setter, cctx, VORNFILE_C_ELEMENT_SIZE, settings.element_size, "--element-size");
}

void configure(VornfileDCtx *dctx, const Settings &settings) {
    const auto setter = vornfile_dctx_set_parameter;
    if (settings.threads >= 0) set(setter, dctx, VORNFILE_D_THREADS, settings.threads, "-T");
    if (settings.memory_limit != 0) {
        set(setter, dctx, VORNFILE_D_MAX_BLOCK_SIZE, static_cast<std::int64_t>(settings.memory_limit), "-M");
    }
}

// ---------------------------------------------------------------------------

StreamCompressor::StreamCompressor(const Settings &settings)
    : cctx_(vornfile_cctx_create()),
      in_buffer_(new std::uint8_t[IO_BUFFER_SIZE]),
      out_buffer_(new std::uint8_t[IO_BUFFER_SIZE]) {
    try {
        configure(cctx_, settings, settings.level, settings.policy);
    } catch (...) {
        vornfile_cctx_free(cctx_);
        throw;
    }
}

StreamCompressor::~StreamCompressor() { vornfile_cctx_free(cctx_); }

StreamTotals StreamCompressor::run(InputFile &input, ByteSink &output) {
    StreamTotals totals;
    Progress progress(input.name(), input.size());
    VornOutBuffer out{out_buffer_.get(), IO_BUFFER_SIZE, 0};
    auto flush = [&] {
        output.write(out.dst, out.pos);
        totals.out += out.pos;
        out.pos = 0;
    };
    auto fail = [&](VornfileStatus status) {
        vornfile_cctx_reset(cctx_);
        data_error(input.name(), status_message(status));
    };
    // Progress counts the text of the blocks written, not what was read:
    // several blocks are read before the first one is done.
    auto report = [&] {
        VornfileInfo info{};
        vornfile_cctx_get_info(cctx_, &info);
        progress.update(info.text_len, totals.out, totals.in);
    };
    try {
        for (;;) {
            const std::size_t n = input.read(in_buffer_.get(), IO_BUFFER_SIZE);
            if (n == 0) break;
            totals.in += n;
            VornInBuffer in{in_buffer_.get(), n, 0};
            // The call returns when the input is consumed or the output is full.
            while (in.pos < in.size) {
                const VornfileStatus status =
                    vornfile_compress_stream(cctx_, &out, &in, VORNFILE_CONTINUE, nullptr);
                if (status != VORNFILE_OK) fail(status);
                if (out.pos == out.size || in.pos < in.size) flush();
            }
            if (out.pos != 0) flush();
            report();
        }
        VornInBuffer none{in_buffer_.get(), 0, 0};
        for (;;) {
            std::size_t pending = 0;
            const VornfileStatus status = vornfile_compress_stream(cctx_, &out, &none, VORNFILE_END, &pending);
            if (status != VORNFILE_OK) fail(status);
            flush();
            report();
            if (pending == 0) break;
        }
    } catch (...) {
        // The stream is abandoned; the context serves the next input.
        vornfile_cctx_reset(cctx_);
        throw;
    }
    vornfile_cctx_get_info(cctx_, &totals.info);
    return totals;
}

// ---------------------------------------------------------------------------

StreamDecompressor::StreamDecompressor(const Settings &settings)
    : dctx_(vornfile_dctx_create()),
      memory_limit_(settings.memory_limit),
      in_buffer_(new std::uint8_t[IO_BUFFER_SIZE]),
      out_buffer_(new std::uint8_t[IO_BUFFER_SIZE]) {
    try {
        configure(dctx_, settings);
    } catch (...) {
        vornfile_dctx_free(dctx_);
        throw;
    }
}

StreamDecompressor::~StreamDecompressor() { vornfile_dctx_free(dctx_); }

std::string StreamDecompressor::message(VornfileStatus status) const {
    if (status == VORNFILE_ERROR_BLOCK_TOO_LARGE && memory_limit_ != 0) {
        return "a block holds more than the " + short_size(memory_limit_) +
               " of text that -M allows; refused (raise -M to restore it)";
    }
    return status_message(status);
}

StreamTotals StreamDecompressor::run(InputFile &input, ByteSink &output) {
    StreamTotals totals;
    Progress progress(input.name(), input.size());
    VornOutBuffer out{out_buffer_.get(), IO_BUFFER_SIZE, 0};
    auto flush = [&] {
        output.write(out.dst, out.pos);
        totals.out += out.pos;
        out.pos = 0;
    };
    // Each input is read on its own: a fresh stream state, no error carried.
    vornfile_dctx_reset(dctx_);
    try {
        std::size_t pending = 1;
        for (;;) {
            const std::size_t n = input.read(in_buffer_.get(), IO_BUFFER_SIZE);
            if (n == 0) break;
            totals.in += n;
            VornInBuffer in{in_buffer_.get(), n, 0};
            while (in.pos < in.size) {
                const VornfileStatus status = vornfile_decompress_stream(dctx_, &out, &in, &pending);
                if (status != VORNFILE_OK) data_error(input.name(), message(status));
                if (out.pos == out.size || in.pos < in.size) flush();
            }
            if (out.pos != 0) flush();
            progress.update(totals.in, totals.out, totals.in);
        }
        // The input has ended: a call without input waits for the blocks in
        // flight and delivers their text, as long as there is room for it.
        for (;;) {
            VornInBuffer none{in_buffer_.get(), 0, 0};
            const VornfileStatus status = vornfile_decompress_stream(dctx_, &out, &none, &pending);
            if (status != VORNFILE_OK) data_error(input.name(), message(status));
            const bool progressed = out.pos != 0;
            flush();
            if (pending == 0) break;
            if (!progressed) {
                data_error(input.name(), totals.in == 0 ? "empty input: not a .vrn file"
                                                        : status_message(VORNFILE_ERROR_TRUNCATED));
            }
        }
    } catch (...) {
        vornfile_dctx_reset(dctx_);
        throw;
    }
    return totals;
}

}  // namespace vorn_cli
