// The parameters a level takes for an input of a given size come from the
// part of the interface that Zstandard keeps for static linking; the
// parameters are then set through the stable one.
#define ZSTD_STATIC_LINKING_ONLY
#include "file/format/zstd_frames.hpp"

#include <utility>

namespace vorn::file {
namespace {

// Skippable Zstandard frames start with other bytes, so check_frame() refuses them.
constexpr std::uint8_t FRAME_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::uint8_t CHECKSUM_FLAG = 0x04;  // in the frame header descriptor

// The reset drops explicit parameters as well as the session: without it, those that a trial set
// through set_parameters_for() would still hold for the next real frame on the same context. It
// also has to come first, since it would undo the settings made below.
bool set_level(ZSTD_CCtx *cctx, int level, int checksum) noexcept {
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level)) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum)) &&
           !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1));
}

// Must follow set_level(), whose reset would clear these values; set explicitly, they take
// precedence over what the level would choose from the sample's own size. A 64 KiB sample judged
// as 8 MiB thus starts from the 8 MiB parameters.
bool set_parameters_for(ZSTD_CCtx *cctx, int level, std::size_t judged_size) noexcept {
    const ZSTD_compressionParameters p = ZSTD_getCParams(level, judged_size, 0);
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_windowLog, static_cast<int>(p.windowLog)},
        {ZSTD_c_chainLog, static_cast<int>(p.chainLog)},
        {ZSTD_c_hashLog, static_cast<int>(p.hashLog)},
        {ZSTD_c_searchLog, static_cast<int>(p.searchLog)},
        {ZSTD_c_minMatch, static_cast<int>(p.minMatch)},
        {ZSTD_c_targetLength, static_cast<int>(p.targetLength)},
        {ZSTD_c_strategy, static_cast<int>(p.strategy)},
    };
    for (const auto &[parameter, value] : settings) {
        if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx, parameter, value))) return false;
    }
    return true;
}

// Compresses the pieces into out[0 .. capacity) as one frame, ending a
// Zstandard block after each piece that asks for it; returns its length or 0.
std::size_t compress_pieces(ZSTD_CCtx *cctx, const FramePiece *pieces, std::size_t count, std::uint8_t *out,
                            std::size_t capacity) noexcept {
    ZSTD_outBuffer output{out, capacity, 0};
    for (std::size_t i = 0; i < count; ++i) {
        ZSTD_inBuffer in{pieces[i].data, pieces[i].size, 0};
        // The last piece ends the frame whether or not it asks for a block end. 'count' must be at
        // least 1: with no pieces nothing is written, and the result 0 reads as failure.
        const ZSTD_EndDirective directive = i + 1 == count         ? ZSTD_e_end
                                            : pieces[i].ends_block ? ZSTD_e_flush
                                                                   : ZSTD_e_continue;
        std::size_t left;
        // A piece that merely continues is finished once its input is taken, as the compressor may
        // hold its output back. A flush or an end must also repeat until nothing is left to write,
        // or the block or frame would be cut short. Output that is full with bytes still waiting
        // counts as failure.
        do {
            left = ZSTD_compressStream2(cctx, &output, &in, directive);
            if (ZSTD_isError(left) || (left != 0 && output.pos == output.size)) return 0;
        } while (in.pos < in.size || (directive != ZSTD_e_continue && left != 0));
    }
    return output.pos;
}

// Besides the total, counts the early block ends, from which the callers work out the extra room
// for output.
std::size_t pieces_size(const FramePiece *pieces, std::size_t count, std::size_t &ends) noexcept {
    std::size_t size = 0;
    ends = 0;
    for (std::size_t i = 0; i < count; ++i) {
        size += pieces[i].size;
        ends += pieces[i].ends_block ? 1 : 0;
    }
    return size;
}

}  // namespace

std::size_t append_frame(ZSTD_CCtx *cctx, int level, bool checksum, const FramePiece *pieces,
                         std::size_t count, Bytes &out) noexcept {
    std::size_t ends = 0;
    // The sum is needed before compression starts, because it is pledged as the frame's content
    // size. The pieces must then deliver exactly that many bytes, or Zstandard reports an error
    // when the frame ends.
    const std::size_t size = pieces_size(pieces, count, ends);
    // Streamed input: the frame declares its content size only when told.
    if (!set_level(cctx, level, checksum ? 1 : 0) || ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx, size)))
        return 0;
    const std::size_t start = out.size();
    // Each block that an end makes early costs at most its 3-byte header more.
    out.reserve_keep(start + ZSTD_compressBound(size) + 8 * (ends + 1));
    const std::size_t written =
        compress_pieces(cctx, pieces, count, out.data() + start, out.capacity() - start);
    // The size of 'out' has not moved yet, so a failed frame leaves its earlier contents as they
    // were, and whatever was written after them does not count.
    if (written == 0) return 0;
    out.set_size(start + written);
    return written;
}

std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size, const FramePiece *pieces,
                             std::size_t count, Bytes &scratch) noexcept {
    std::size_t ends = 0;
    const std::size_t size = pieces_size(pieces, count, ends);
    // A failure is reported as the uncompressed size, so that the form on trial shows no gain. A 0
    // would rank it as the smallest of all.
    if (!set_level(cctx, level, 0) || !set_parameters_for(cctx, level, judged_size)) return size;
    // Two pieces that ask for a block end add 8 * (2 + 1) = 24 bytes to the bound.
    scratch.resize(ZSTD_compressBound(size) + 8 * (ends + 1));
    const std::size_t written = compress_pieces(cctx, pieces, count, scratch.data(), scratch.size());
    return written == 0 ? size : written;
}

std::size_t append_frame(ZSTD_CCtx *cctx, int level, bool checksum, const std::uint8_t *source,
                         std::size_t size, Bytes &out) noexcept {
    // No size is pledged here: ZSTD_compress2() sees the whole input in one call and can declare
    // its length by itself.
    if (!set_level(cctx, level, checksum ? 1 : 0)) return 0;
    const std::size_t start = out.size();
    out.reserve_keep(start + ZSTD_compressBound(size));
    // One call over the whole block: the frame is then exactly what the
    // zstd tool makes of the same bytes.
    const std::size_t written =
        ZSTD_compress2(cctx, out.data() + start, out.capacity() - start, source, size);
    if (ZSTD_isError(written)) return 0;
    out.set_size(start + written);
    return written;
}

std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size, const std::uint8_t *source,
                             std::size_t size, Bytes &scratch) noexcept {
    if (!set_level(cctx, level, 0) || !set_parameters_for(cctx, level, judged_size)) return size;
    scratch.resize(ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compress2(cctx, scratch.data(), scratch.size(), source, size);
    return ZSTD_isError(written) ? size : written;
}

std::size_t trial_frame_size(ZSTD_CCtx *cctx, int level, std::size_t judged_size, const BrokenSource &source,
                             Bytes &scratch) noexcept {
    // Without breaks the one-call path serves, and 'breaks' is not read.
    if (source.break_count == 0) {
        return trial_frame_size(cctx, level, judged_size, source.data, source.size, scratch);
    }
    if (!set_level(cctx, level, 0) || !set_parameters_for(cctx, level, judged_size)) return source.size;
    scratch.resize(ZSTD_compressBound(source.size) + 8 * source.break_count);
    ZSTD_outBuffer out{scratch.data(), scratch.size(), 0};
    std::size_t from = 0;
    // There is one run more than there are breaks. With size 100 and breaks 40 and 70, the runs 0
    // to 40 and 40 to 70 are flushed, each closing a block, and 70 to 100 ends the frame.
    for (std::size_t i = 0; i <= source.break_count; ++i) {
        const std::size_t to = i < source.break_count ? source.breaks[i] : source.size;
        ZSTD_inBuffer in{source.data + from, to - from, 0};
        const ZSTD_EndDirective directive = i < source.break_count ? ZSTD_e_flush : ZSTD_e_end;
        std::size_t left;
        do {
            left = ZSTD_compressStream2(cctx, &out, &in, directive);
            if (ZSTD_isError(left)) return source.size;
        } while (left != 0 || in.pos < in.size);
        from = to;
    }
    return out.pos;
}

VornfileStatus check_frame(const std::uint8_t *frame, std::size_t frame_len, std::size_t content_len,
                           bool checksum) noexcept {
    // The length is tested first, so that the four bytes compared here and the descriptor at
    // frame[4] are known to exist.
    VORNFILE_CHECK(frame_len >= 6 && std::memcmp(frame, FRAME_MAGIC, 4) == 0);
    // This works one way only: a frame that carries a checksum nobody asked for passes too.
    VORNFILE_CHECK(!checksum || (frame[4] & CHECKSUM_FLAG) != 0);
    // Zstandard answers an unknown size or a bad header with special values near the top of the
    // 64-bit range, which match no real length, so such frames fail here as well.
    VORNFILE_CHECK(ZSTD_getFrameContentSize(frame, frame_len) == content_len);
    // Equality refuses both a frame that is cut off and one with further bytes behind it; an error
    // code does not match the length either.
    VORNFILE_CHECK(ZSTD_findFrameCompressedSize(frame, frame_len) == frame_len);
    return VORNFILE_OK;
}

VornfileStatus decompress_frame(ZSTD_DCtx *dctx, const std::uint8_t *frame, std::size_t frame_len,
                                std::uint8_t *out, std::size_t content_len) noexcept {
    // The capacity given is the declared length, so content that runs longer is an error instead
    // of a write past 'out', and shorter content fails the comparison below. ZSTD_decompressDCtx()
    // would also decode several frames in a row; check_frame() has ruled that out.
    const std::size_t result = ZSTD_decompressDCtx(dctx, out, content_len, frame, frame_len);
    VORNFILE_CHECK(!ZSTD_isError(result) && result == content_len);
    return VORNFILE_OK;
}

}  // namespace vorn::file
