// How well libvornfile's cheap form choice does against storing every form
// in full, and what the block size costs against one block for the whole
// file, on real files at several levels. Sizes are whole .vrn streams;
// "zstd" is one Zstandard frame of the whole file with its checksum, as the
// zstd tool writes it; "framing" is the .vrn stream's own bytes (headers,
// end record, and one frame more per channel-form block).
//   vorn_forms_bench [--levels 1,3,19] [--blocks 1M,4M] [--exhaustive-blocks] FILE...
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/format/stream_format.hpp"
#include "vornfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Since it never returns, callers need no error path after it. std::exit does not destroy the
// callers' local objects; their memory goes with the process.
[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "vorn_forms_bench: %s\n", message.c_str());
    std::exit(1);
}

// Reads numbers one after another, with std::stol telling how many characters each took. "1M,64K"
// gives 1048576 and 65536; levels pass through here too, without a suffix. Text that does not
// begin with a number makes std::stol throw.
std::vector<long> parse_list(const std::string &text) {
    std::vector<long> values;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t used = 0;
        long value = std::stol(text.substr(pos), &used);
        pos += used;
        // The suffix is a single capital letter: K shifts by 10 bits and M by 20, so 4M becomes
        // 4194304.
        if (pos < text.size() && (text[pos] == 'K' || text[pos] == 'M')) {
            value <<= text[pos] == 'K' ? 10 : 20;
            ++pos;
        }
        values.push_back(value);
        if (pos < text.size() && text[pos] == ',') ++pos;
    }
    return values;
}

// The size of the whole stream, the time of the compression call alone, and the counts read back
// from the stream's own records.
struct Result {
    std::size_t size = 0;
    double seconds = 0;
    VornfileInfo info{};
};

// Compresses once under the given policy and block size, then proves the stream by restoring it.
// Any failure after the clock stops ends the program, so a returned size belongs to a stream that
// gave back the same text.
Result compress(const Bytes &text, int level, int policy, long block_size) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, level);
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, policy);
    // One thread keeps the times comparable between policies, whatever the number of cores.
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, 1);
    // The size may come from the command line, and the library is what decides its range, so a
    // refusal ends the run with the value named.
    if (vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE, block_size) != VORNFILE_OK) {
        die("block size out of range: " + std::to_string(block_size));
    }
    // The bound depends on the block size as well as the text, so it is taken with the same size
    // the context was given. The vector fills itself with zeros here, which touches its pages
    // before the clock starts.
    Bytes out(vornfile_compress_bound(text.size(), static_cast<std::size_t>(block_size)));
    Result result;
    const auto start = std::chrono::steady_clock::now();
    const VornfileStatus status =
        vornfile_cctx_compress(cctx, out.data(), out.size(), text.data(), text.size(), &result.size);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != VORNFILE_OK) die(std::string("compress: ") + vornfile_error_name(status));
    vornfile_get_info(out.data(), result.size, &result.info);
    Bytes back(text.size());
    std::size_t back_len = 0;
    // The status, the length and the bytes must all agree; the restore is not part of the measured
    // time.
    if (vornfile_decompress(back.data(), back.size(), out.data(), result.size, &back_len) != VORNFILE_OK ||
        back_len != text.size() || back != text) {
        die("round trip failed");
    }
    vornfile_cctx_free(cctx);
    return result;
}

// Uses ZSTD_compress2 because the checksum flag is a context parameter, which the one-shot call
// taking just a level does not offer.
std::size_t zstd_size(const Bytes &text, int level) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    Bytes out(ZSTD_compressBound(text.size()));
    const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), text.data(), text.size());
    ZSTD_freeCCtx(cctx);
    return size;
}

std::size_t framing(const VornfileInfo &info) {
    // Per stream its header, index record and end record; per block its
    // header and index entry; and the frame header of the second frame of
    // each channel-form block.
    using namespace vorn::file;
    // The index record is counted with no entries here, because its entries are added once per
    // block in the next line.
    const std::uint64_t per_stream = STREAM_HEADER_LEN + index_record_len(0) + END_RECORD_LEN;
    const std::uint64_t per_block = BLOCK_HEADER_LEN + INDEX_ENTRY_LEN;
    // The last term is zero without channel-form blocks; three of them add 39 bytes.
    return static_cast<std::size_t>(per_stream * info.stream_count + per_block * info.block_count +
                                    13 * info.form_blocks[VORNFILE_FORM_CHANNELS]);
}

// Lists the forms in use by form number, each as a count and a name, joined by a plus sign. Forms
// with a count of zero are left out, and a stream without any blocks gives a dash.
std::string forms(const VornfileInfo &info) {
    std::string text;
    for (int f = 0; f < VORNFILE_INFO_FORMS; ++f) {
        if (info.form_blocks[f] == 0) continue;
        if (!text.empty()) text += "+";
        text += std::to_string(info.form_blocks[f]) + " " + vornfile_form_name(f);
    }
    return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> levels{1, 3, 9, 19};
    std::vector<long> blocks{1 << 20, 2 << 20, 4 << 20, 8 << 20};
    bool exhaustive_blocks = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last, with no value after it, does not match here and is taken as a
        // file name.
        if (arg == "--levels" && i + 1 < argc) {
            levels = parse_list(argv[++i]);
        } else if (arg == "--blocks" && i + 1 < argc) {
            blocks = parse_list(argv[++i]);
        } else if (arg == "--exhaustive-blocks") {
            exhaustive_blocks = true;
        } else {
            files.push_back(arg);
        }
    }
    std::printf("%-30s %3s %10s | %10s %6s %-8s | %10s %-8s %7s | %7s %7s", "file", "lvl", "zstd", "auto",
                "time", "forms", "exhaust", "forms", "time", "a/z-fr", "a/exh");
    // One column per block size, labelled in KiB, so 1 MiB reads 1024K. The rows below walk the
    // same list in the same order, which keeps the columns aligned.
    for (long b : blocks) std::printf(" %7s", (std::to_string(b >> 10) + "K").c_str());
    std::printf("\n");
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) die("cannot read " + path);
        const Bytes text((std::istreambuf_iterator<char>(in)), {});
        // The block size that puts the whole file in one block, brought into the range the library
        // accepts. A file above the maximum is therefore still cut into several blocks in the auto
        // and exhaustive columns.
        long whole = static_cast<long>(text.size());
        if (whole < VORNFILE_MIN_BLOCK_SIZE) whole = VORNFILE_MIN_BLOCK_SIZE;
        if (whole > VORNFILE_MAX_BLOCK_SIZE) whole = VORNFILE_MAX_BLOCK_SIZE;
        // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
        // kept.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (long level : levels) {
            const int lv = static_cast<int>(level);
            const std::size_t z = zstd_size(text, lv);
            const Result a = compress(text, lv, VORNFILE_POLICY_AUTO, whole);
            const Result e = compress(text, lv, VORNFILE_POLICY_EXHAUSTIVE, whole);
            // The first ratio takes the framing off the auto size, so it compares the contents
            // with Zstandard's frame. The second keeps both sizes whole; 1.0000 means the cheap
            // choice came out as small as the exhaustive one.
            std::printf("%-30.30s %3d %10zu | %10zu %6.3f %-8s | %10zu %-8s %7.3f | %7.4f %7.4f",
                        name.c_str(), lv, z, a.size, a.seconds, forms(a.info).c_str(), e.size,
                        forms(e.info).c_str(), e.seconds,
                        static_cast<double>(a.size - framing(a.info)) / static_cast<double>(z),
                        static_cast<double>(a.size) / static_cast<double>(e.size));
            // Each size is divided by the whole-file result of the same policy, so the column
            // shows the cost of the block size and not of the policy: 1.0200 is two percent
            // larger.
            for (long b : blocks) {
                const int policy = exhaustive_blocks ? VORNFILE_POLICY_EXHAUSTIVE : VORNFILE_POLICY_AUTO;
                const Result r = compress(text, lv, policy, b);
                std::printf(" %7.4f", static_cast<double>(r.size) /
                                          static_cast<double>(exhaustive_blocks ? e.size : a.size));
            }
            std::printf("\n");
            // Shows each row as soon as it is done, also when the output goes to a pipe or a file.
            std::fflush(stdout);
        }
    }
    return 0;
}
