/*
 * Streams one input through the compression library into a sink, in either direction, and turns
 * library statuses into the tool's error messages. A compressor or decompressor object configures
 * its context once, when it is constructed, and uses it for each run(). Every run() builds a
 * Transfer on its stack and passes it as the opaque pointer with which the library calls back for
 * input and output. The callbacks park exceptions in that Transfer, so run() has to look there
 * before it looks at the status.
 */
#include "stream_codec.hpp"

#include <algorithm>
#include <exception>

#include "errors.hpp"
#include "library_limits.hpp"
#include "messages.hpp"
#include "processors.hpp"

namespace vorn_cli {
namespace {

// Generic over the context, so that both configure() functions share it. 'what' is the option or
// setting that the usage error names when the library refuses the value.
template <class Context, class Parameter, class Setter>
void set(Setter setter, Context *context, Parameter parameter, std::int64_t value, const char *what) {
    const VornfileStatus status = setter(context, parameter, value);
    if (status != VORNFILE_OK) usage_error(std::string(what) + ": " + vornfile_error_name(status));
}

}  // namespace

std::string status_message(VornfileStatus status) {
    switch (status) {
        case VORNFILE_ERROR_NOT_VRN:
            return "not a .vrn file (unknown magic)";
        case VORNFILE_ERROR_UNSUPPORTED_VERSION:
            return "unsupported .vrn format version (written by a newer vorn?)";
        case VORNFILE_ERROR_CORRUPT:
            return "corrupt data: a checksum or header field is wrong";
        case VORNFILE_ERROR_TRUNCATED:
            return "truncated: the data ends inside a stream";
        case VORNFILE_ERROR_TRAILING_DATA:
            return "unexpected bytes after the end of the stream";
        case VORNFILE_ERROR_BLOCK_TOO_LARGE:
            return "corrupt data: a block is larger than the format allows";
        case VORNFILE_ERROR_COMPRESSION_FAILED:
            return "compression failed";
        case VORNFILE_ERROR_OUT_OF_MEMORY:
            return "not enough memory for a block of this stream";
        case VORNFILE_ERROR_READ_FAILED:
            return "cannot read: the file ended before its index said (changed while read?)";
        default:
            return std::string("internal error: ") + vornfile_error_name(status);
    }
}

// Only a block refused under -M needs its own words. Without a limit the same status means that
// the block breaks the format, and status_message() reports corrupt data.
std::string decompress_message(VornfileStatus status, std::uint64_t memory_limit, std::uint64_t block_len) {
    if (status == VORNFILE_ERROR_BLOCK_TOO_LARGE && memory_limit != 0) {
        // A length of 0 means that the refused size is not known, so the message cannot say how
        // far to raise -M.
        if (block_len == 0) {
            return "a block holds more than the " + short_size(memory_limit) +
                   " of text that -M allows; refused (raise -M to restore it)";
        }
        return "a block holds " + short_size(block_len) + " of text, more than the " +
               short_size(memory_limit) + " that -M allows; refused (raise -M to at least " +
               short_size(block_len) + ")";
    }
    return status_message(status);
}

// A positive count is passed on unclamped, so that the library can refuse it with a usage error.
// Zero and negative values count the machine instead, and that is cut to what the library takes:
// 300 usable processors with an upper bound of 256 give 256. Decompression uses the same bound.
int thread_count(const Settings &settings) {
    if (settings.threads > 0) return settings.threads;
    const std::int64_t most = compression_bounds(VORNFILE_C_THREADS).upper;
    const unsigned usable = settings.physical_cores ? usable_cores() : usable_processors();
    return static_cast<int>(std::min<std::int64_t>(usable, most));
}

// Level and policy are arguments of their own, so a caller can try others than those in
// 'settings'. A level or block size of 0 and a negative entry count are not passed at all, which
// leaves the library's defaults; the remaining values are set even when they are 0.
void configure(VornfileCCtx *cctx, const Settings &settings, int level, int policy) {
    const auto setter = vornfile_cctx_set_parameter;
    if (level != 0) set(setter, cctx, VORNFILE_C_LEVEL, level, "level");
    set(setter, cctx, VORNFILE_C_THREADS, thread_count(settings), "-T");
    if (settings.block_size != 0) {
        set(setter, cctx, VORNFILE_C_BLOCK_SIZE, static_cast<std::int64_t>(settings.block_size),
            "--block-size");
    }
    set(setter, cctx, VORNFILE_C_FORM_POLICY, policy, "form");
    if (settings.max_entries >= 0)
        set(setter, cctx, VORNFILE_C_MAX_ENTRIES, settings.max_entries, "--entries");
    set(setter, cctx, VORNFILE_C_SAMPLE_BUDGET, static_cast<std::int64_t>(settings.sample_budget),
        "--budget");
    set(setter, cctx, VORNFILE_C_ELEMENT_SIZE, settings.element_size, "--element-size");
}

void configure(VornfileDCtx *dctx, const Settings &settings) {
    const auto setter = vornfile_dctx_set_parameter;
    set(setter, dctx, VORNFILE_D_THREADS, thread_count(settings), "-T");
    if (settings.memory_limit != 0) {
        set(setter, dctx, VORNFILE_D_MAX_BLOCK_SIZE, static_cast<std::int64_t>(settings.memory_limit), "-M");
    }
}

// ---------------------------------------------------------------------------

namespace {

// The read and write functions that a context calls: they hand the tool's
// files to the library, count the bytes and keep progress, and keep any
// exception of the tool's (a file error, with its message) to be thrown
// again once the library has returned: none may cross the C interface.
struct Transfer {
    InputFile *input;
    ByteSink *output;
    Progress *progress;
    VornfileCCtx *cctx = nullptr;  // compression: progress counts finished blocks
    StreamTotals totals;
    std::exception_ptr failure;
    TextRange range;              // decompression: the part of the text written
    std::uint64_t text_seen = 0;  // text handed to 'write' so far
    bool range_written = false;   // the run stopped because the range is complete

    // Both callbacks call this inside their try blocks, so an exception from the progress display
    // is parked too. When compressing, bytes read may still be waiting for a worker, so the
    // context is asked how much text is done.
    void report() {
        std::uint64_t done = totals.in;
        if (cctx != nullptr) {
            VornfileInfo info{};
            vornfile_cctx_get_info(cctx, &info);
            done = info.text_len;
        }
        progress->update(done, totals.out, totals.in);
    }

    static std::int64_t read(void *opaque, std::uint8_t *dst, std::size_t size) {
        auto &t = *static_cast<Transfer *>(opaque);
        try {
            const std::size_t n = t.input->read(dst, size);
            t.totals.in += n;
            t.report();
            return static_cast<std::int64_t>(n);
        } catch (...) {
            t.failure = std::current_exception();
            return -1;
        }
    }

    static int write(void *opaque, const std::uint8_t *src, std::size_t size) {
        auto &t = *static_cast<Transfer *>(opaque);
        try {
            // Only what lies inside the range goes out.
            const std::uint64_t begin = t.text_seen;
            // Counts all text, also what the range leaves out, so that it stays a position in the
            // whole text.
            t.text_seen += size;
            const std::uint64_t from = std::max(begin, t.range.offset);
            const std::uint64_t to = std::min(t.text_seen, t.range.end());
            // For a range from 100 to 250, a chunk covering 80 to 160 gives from 100 and to 160:
            // 60 bytes go out, starting at src + 20. A chunk that ends before 100 writes nothing.
            if (from < to) {
                t.output->write(src + (from - begin), static_cast<std::size_t>(to - from));
                t.totals.out += to - from;
            }
            t.report();
            // UINT64_MAX stands for a range without an end, which must run on to the end of the
            // stream. Otherwise the nonzero return makes the library stop as if the write had
            // failed, and the flag tells run() that it had not.
            if (t.range.end() != UINT64_MAX && t.text_seen >= t.range.end()) {
                // Nothing after the range is wanted: stop reading here.
                t.range_written = true;
                return 1;
            }
            return 0;
        } catch (...) {
            t.failure = std::current_exception();
            return 1;
        }
    }
};

}  // namespace

StreamCompressor::StreamCompressor(const Settings &settings) : cctx_(vornfile_cctx_create()) {
    try {
        configure(cctx_, settings, settings.level, settings.policy);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the context is
        // freed here.
        vornfile_cctx_free(cctx_);
        throw;
    }
}

StreamCompressor::~StreamCompressor() { vornfile_cctx_free(cctx_); }

StreamTotals StreamCompressor::run(InputFile &input, ByteSink &output) {
    Progress progress(input.name(), input.size());
    Transfer transfer{&input, &output, &progress, cctx_, {}, nullptr, {}};
    const VornfileIO io{&transfer, Transfer::read, Transfer::write};
    // The library reads straight into its blocks and writes straight from
    // them; this thread does the reading and writing while workers compress.
    const VornfileStatus status = vornfile_compress_io(cctx_, &io);
    // The parked exception goes first: it holds the real cause and its message, while the status
    // can only say that a callback failed.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (status != VORNFILE_OK) data_error(input.name(), status_message(status));
    // Asked for only after success, when the figures cover the whole input.
    vornfile_cctx_get_info(cctx_, &transfer.totals.info);
    transfer.totals.forms = form_counts_of(cctx_);
    return transfer.totals;
}

// ---------------------------------------------------------------------------

StreamDecompressor::StreamDecompressor(const Settings &settings)
    : dctx_(vornfile_dctx_create()), memory_limit_(settings.memory_limit) {
    try {
        configure(dctx_, settings);
    } catch (...) {
        vornfile_dctx_free(dctx_);
        throw;
    }
}

StreamDecompressor::~StreamDecompressor() { vornfile_dctx_free(dctx_); }

StreamTotals StreamDecompressor::run(InputFile &input, ByteSink &output, const TextRange &range) {
    Progress progress(input.name(), input.size());
    Transfer transfer{&input, &output, &progress, nullptr, {}, nullptr, range};
    const VornfileIO io{&transfer, Transfer::read, Transfer::write};
    // Each input is read on its own: a fresh stream state, no error carried.
    const VornfileStatus status = vornfile_decompress_io(dctx_, &io);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    // A stop that write() asked for is success. Both conditions are needed, since the status alone
    // would also fit a real write failure.
    if (status == VORNFILE_ERROR_WRITE_FAILED && transfer.range_written) return transfer.totals;
    // Not one byte was read, so the input is empty rather than cut off.
    if (status == VORNFILE_ERROR_TRUNCATED && transfer.totals.in == 0) {
        data_error(input.name(), "empty input: not a .vrn file");
    }
    if (status != VORNFILE_OK) {
        // Blocks are delivered in order and whole: the text handed out is
        // what lies before the damaged block, and names where it is.
        std::string where;
        // Only these statuses concern a place in the data. The position is text_seen, not the
        // bytes written, so it holds for a range as well: damage met before the range begins is
        // still reported at its place in the text.
        if (status == VORNFILE_ERROR_CORRUPT || status == VORNFILE_ERROR_TRUNCATED ||
            status == VORNFILE_ERROR_BLOCK_TOO_LARGE || status == VORNFILE_ERROR_TRAILING_DATA) {
            where = "; found after " + std::to_string(transfer.text_seen) + " bytes of intact text (" +
                    std::to_string(transfer.totals.in) + " bytes of the input read)";
        }
        data_error(input.name(),
                   decompress_message(status, memory_limit_, vornfile_dctx_refused_block_len(dctx_)) + where);
    }
    return transfer.totals;
}

}  // namespace vorn_cli
