#include "zstd_frames.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "errors.hpp"

namespace vorn_cli {
namespace {

constexpr std::uint8_t FRAME_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::uint8_t CHECKSUM_FLAG = 0x04;  // in the frame header descriptor
// A block has a header of at least 3 bytes and holds at most 128 KiB.
constexpr std::uint64_t MAX_BLOCK = 128 * 1024;

struct CCtxFree {
    void operator()(ZSTD_CCtx *c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx *d) const { ZSTD_freeDCtx(d); }
};

void check_code(size_t code, const char *doing) {
    if (ZSTD_isError(code)) {
        throw ToolError(EXIT_DATA, std::string(doing) + ": " + ZSTD_getErrorName(code));
    }
}

}  // namespace

Buffer zstd_compress(ByteView source, int level, Progress *progress, const char *phase) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) throw ToolError(EXIT_DATA, "out of memory: cannot create a compression context");
    check_code(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level), "zstd level");
    check_code(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1), "zstd checksum");
    check_code(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1), "zstd content size");

    // One call over the whole input: fed in pieces, the streaming interface
    // makes larger frames on inputs of a few MiB (it sees less of the input
    // at once), and the plain frame must match what the zstd tool writes
    // for the size guarantee to hold. So progress shows the phase only.
    if (progress != nullptr) progress->update(phase);
    Buffer out(ZSTD_compressBound(source.size), "compressed data");
    const size_t written =
        ZSTD_compress2(cctx.get(), out.data(), out.size(), source.data, source.size);
    check_code(written, "zstd compression");
    out.truncate(written);
    return out;
}

void check_frame(ByteView frame, std::uint64_t content_len, const std::string &file,
                 const char *what) {
    const std::string name = std::string("corrupt data (") + what + " frame: ";
    if (frame.size < 6 || !std::equal(FRAME_MAGIC, FRAME_MAGIC + 4, frame.data)) {
        data_error(file, name + "not a Zstandard frame)");
    }
    if ((frame.data[4] & CHECKSUM_FLAG) == 0) {
        data_error(file, name + "no content checksum)");
    }
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data, frame.size);
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
        data_error(file, name + "no valid content size)");
    }
    if (declared != content_len) {
        data_error(file, name + "content size " + std::to_string(declared) +
                             " differs from the " + std::to_string(content_len) +
                             " bytes in the header)");
    }
    if (content_len > (frame.size / 3 + 1) * MAX_BLOCK) {
        data_error(file, name + "declares more content than its size can hold)");
    }
}

void zstd_decompress_exact(ByteView frame, std::uint8_t *out, std::size_t out_len,
                           const std::string &file, const char *what) {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx) throw ToolError(EXIT_DATA, "out of memory: cannot create a decompression context");
    const size_t result = ZSTD_decompressDCtx(dctx.get(), out, out_len, frame.data, frame.size);
    if (ZSTD_isError(result)) {
        data_error(file, std::string("corrupt data (") + what + " frame: " +
                             ZSTD_getErrorName(result) + ")");
    }
    if (result != out_len) {
        data_error(file, std::string("corrupt data (") + what + " frame: wrong content length)");
    }
}

}  // namespace vorn_cli
