// The fields form's parsers on whole files, against Zstandard at the same
// level in the same run: each file as blocks of at most 8 MiB, split by
// the parser asked for (json, table, log, templates), both contents compressed with a
// Zstandard block ended at each stream group as the writer does, and
// restored. Prints size and times over Zstandard's, and the medians.
//   vorn_fields_parsers_bench PARSER LEVEL FILE...
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/fields/fields_block.hpp"

namespace fields = vorn::file::fields;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a time cannot come out negative when the system time
// is changed during a run.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One frame of the pieces, with a Zstandard block ended where a piece says
// so, as the writer makes it.
std::size_t compress_pieces(ZSTD_CCtx *cctx, int level, const fields::ContentPieces &pieces,
                            std::vector<char> &out) {
    // The total is needed before the first byte goes in, for both the output bound and the pledged
    // size.
    std::size_t size = 0;
    for (const fields::ContentPiece &piece : pieces) size += piece.size;
    // ZSTD_compressBound covers one frame with blocks of normal size. Each forced block end adds
    // bytes of its own, so every piece brings 1024 bytes of extra room. The loops below end only
    // when Zstandard has nothing left to write, so the buffer has to hold the whole frame from the
    // start.
    out.resize(ZSTD_compressBound(size) + 1024 * (pieces.size() + 1));
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    // The reset above also clears a pledged size, so this must come after it and before the first
    // compression call. The sum must match the bytes fed in exactly, or Zstandard fails the frame
    // at its end.
    ZSTD_CCtx_setPledgedSrcSize(cctx, size);
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // An empty input for the flush and end calls, which push out what is buffered and add no new
    // bytes.
    ZSTD_inBuffer none{nullptr, 0, 0};
    for (const fields::ContentPiece &piece : pieces) {
        ZSTD_inBuffer in{piece.data, piece.size, 0};
        while (in.pos < in.size) ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue);
        // A flush closes the current Zstandard block, so the next piece starts a block with
        // statistics of its own, while matches may still reach back across the border.
        if (piece.ends_block) {
            while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_flush) != 0) {
            }
        }
    }
    while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end) != 0) {
    }
    // The frame is the first o.pos bytes of out; the vector itself stays longer.
    return o.pos;
}

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the two middle
// values: 1, 2, 4, 8 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s json|table|log LEVEL FILE...\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    // A name that matches none of the three compared here picks the JSON parser, as json does.
    const fields::Parser parser = name == "table"       ? fields::TABLE_PARSER
                                  : name == "log"       ? fields::LOG_PARSER
                                  : name == "templates" ? fields::TEMPLATE_PARSER
                                                        : fields::JSON_PARSER;
    const int level = std::atoi(argv[2]);
    constexpr std::size_t BLOCK = 8u << 20;
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    // One work object serves all blocks and files. build_fields fills it, the pieces compressed
    // below are read from it, and restore_fields is handed it again, so each block must be
    // finished before the next is built.
    fields::FieldsWork work;
    std::vector<double> sizes, compress_times, decompress_times;
    // frame holds the plain Zstandard frame first and the first content's frame afterwards; frame2
    // holds the second content's frame.
    std::vector<char> frame, frame2;
    std::printf("%-34s %10s %8s %8s %8s %7s\n", "file", "bytes", "size", "comp", "decomp", "streams");
    for (int f = 3; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        const std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        std::size_t vorn_size = 0, zstd_size = 0, streams = 0;
        double vorn_c = 0, zstd_c = 0, vorn_d = 0, zstd_d = 0;
        std::vector<std::uint8_t> restored(std::min(text.size(), BLOCK)), first, second;
        // A file of 20 MiB gives blocks of 8, 8 and 4 MiB.
        for (std::size_t at = 0; at < text.size(); at += BLOCK) {
            const std::size_t size = std::min(BLOCK, text.size() - at);
            const std::uint8_t *block = text.data() + at;
            frame.resize(ZSTD_compressBound(size));
            auto start = Clock::now();
            const std::size_t z = ZSTD_compressCCtx(cctx, frame.data(), frame.size(), block, size, level);
            zstd_c += seconds_since(start);
            zstd_size += z;
            // The plain frame must be decompressed here, since frame is overwritten by the first
            // content below.
            start = Clock::now();
            ZSTD_decompressDCtx(dctx, restored.data(), size, frame.data(), z);
            zstd_d += seconds_since(start);

            // This time covers parsing as well as both compressions, so the ratio charges the
            // parser's work to the fields form.
            start = Clock::now();
            if (!fields::build_fields(block, size, work, parser)) {
                std::fprintf(stderr, "%s: not buildable\n", argv[f]);
                return 1;
            }
            const std::size_t a = compress_pieces(cctx, level, work.first_pieces, frame);
            const std::size_t b = compress_pieces(cctx, level, work.second_pieces, frame2);
            vorn_c += seconds_since(start);
            vorn_size += a + b;
            streams += work.streams.used;
            // The buffers are sized before the clock starts, so their allocation is not counted as
            // decompression.
            first.resize(work.first_len);
            second.resize(work.second.size());
            start = Clock::now();
            ZSTD_decompressDCtx(dctx, first.data(), first.size(), frame.data(), a);
            ZSTD_decompressDCtx(dctx, second.data(), second.size(), frame2.data(), b);
            const VornfileStatus status = fields::restore_fields(
                {first.data(), first.size()}, {second.data(), second.size()}, restored.data(), size, work);
            vorn_d += seconds_since(start);
            // The comparison is made after the clock has stopped. A block that does not come back
            // byte for byte ends the run, so no ratio is printed for that file.
            if (status != VORNFILE_OK || std::memcmp(restored.data(), block, size) != 0) {
                std::fprintf(stderr, "%s: does not restore\n", argv[f]);
                return 1;
            }
        }
        // Sums over the file's blocks are divided, not ratios averaged, so a short last block
        // weighs little. A value of 0.900 means ten percent smaller than Zstandard.
        const double ratio = double(vorn_size) / double(zstd_size);
        sizes.push_back(ratio);
        compress_times.push_back(vorn_c / zstd_c);
        decompress_times.push_back(vorn_d / zstd_d);
        const char *base = std::strrchr(argv[f], '/');
        std::printf("%-34s %10zu %8.3f %8.2f %8.2f %7zu\n", base ? base + 1 : argv[f], text.size(), ratio,
                    vorn_c / zstd_c, vorn_d / zstd_d, streams);
    }
    std::printf("%-34s %10s %8.3f %8.2f %8.2f\n", "median", "", median(sizes), median(compress_times),
                median(decompress_times));
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
    return 0;
}
