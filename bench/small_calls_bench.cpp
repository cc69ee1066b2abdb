// Small whole-buffer calls, the way a codec makes them (a chunk at a time,
// a fresh context per call): vornfile_compress() and vornfile_decompress()
// at the default thread count against the same calls on one thread
// (vornfile_cctx_compress()/vornfile_dctx_decompress() with threads = 1),
// and that one thread against Zstandard's one-shot calls at the same level,
// all in the same run. The rounds alternate the order of the calls; each
// figure is the median of the rounds' time per call.
//
//   vorn_small_calls_bench [--level N] [--rounds N] FILE
//
// The chunks are the file's first 64 KiB, 256 KiB and 1 MiB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <zstd.h>

#include "vornfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Ends the process with status 1, so the callers need no path for carrying on after a failure.
[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "vorn_small_calls_bench: %s\n", message.c_str());
    std::exit(1);
}

void check(VornfileStatus status, const char *what) {
    if (status != VORNFILE_OK) die(std::string(what) + ": " + vornfile_error_name(status));
}

// Takes its values by copy, so the sort leaves the caller's order alone. The vector must not be
// empty. For an even count the upper of the two middle values is returned: with 4 values, index 2
// of the sorted list.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Inputs and output buffers shared by the six timed calls. The text is borrowed and must outlive
// the chunk. Both packed inputs are filled before timing starts, so decompression does not depend
// on what the compression calls last left in the output buffer.
struct Chunk {
    const Bytes *text;
    int level;
    Bytes packed;       // the chunk's .vrn stream
    Bytes zstd_packed;  // its Zstandard frame
    // Both codecs write here, so it needs the larger of their two worst-case bounds.
    Bytes room;         // output of every compression
    Bytes back;         // output of every decompression
};

void vorn_compress_default(Chunk &c) {
    std::size_t len = 0;
    check(vornfile_compress(c.room.data(), c.room.size(), c.text->data(), c.text->size(), c.level, &len),
          "vornfile_compress");
}

// Creating, configuring and freeing the context happen inside the timed function, so the figure
// includes the cost of a fresh context, not just the compression.
void vorn_compress_one_thread(Chunk &c) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, c.level), "level");
    check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, 1), "threads");
    std::size_t len = 0;
    check(vornfile_cctx_compress(cctx, c.room.data(), c.room.size(), c.text->data(), c.text->size(), &len),
          "vornfile_cctx_compress");
    vornfile_cctx_free(cctx);
}

void zstd_compress(Chunk &c) {
    // ZSTD_compress returns either a size or an error code in the same integer, which is why the
    // result has to go through ZSTD_isError.
    if (ZSTD_isError(ZSTD_compress(c.room.data(), c.room.size(), c.text->data(), c.text->size(), c.level))) {
        die("ZSTD_compress");
    }
}

void vorn_decompress_default(Chunk &c) {
    std::size_t len = 0;
    check(vornfile_decompress(c.back.data(), c.back.size(), c.packed.data(), c.packed.size(), &len),
          "vornfile_decompress");
}

void vorn_decompress_one_thread(Chunk &c) {
    VornfileDCtx *dctx = vornfile_dctx_create();
    check(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 1), "threads");
    std::size_t len = 0;
    check(
        vornfile_dctx_decompress(dctx, c.back.data(), c.back.size(), c.packed.data(), c.packed.size(), &len),
        "vornfile_dctx_decompress");
    vornfile_dctx_free(dctx);
}

void zstd_decompress(Chunk &c) {
    if (ZSTD_isError(
            ZSTD_decompress(c.back.data(), c.back.size(), c.zstd_packed.data(), c.zstd_packed.size()))) {
        die("ZSTD_decompress");
    }
}

struct Call {
    const char *name;
    void (*run)(Chunk &);
};

// The position in this table matters: main divides the medians by index (0 by 1, 1 by 2, 3 by 4, 4
// by 5), so moving an entry changes what the printed columns mean.
const Call CALLS[] = {
    {"compress default", vorn_compress_default},
    {"compress 1 thread", vorn_compress_one_thread},
    {"zstd compress", zstd_compress},
    {"decompress default", vorn_decompress_default},
    {"decompress 1 thread", vorn_decompress_one_thread},
    {"zstd decompress", zstd_decompress},
};
constexpr std::size_t CALL_COUNT = sizeof CALLS / sizeof CALLS[0];

}  // namespace

int main(int argc, char **argv) {
    int level = 3;
    int rounds = 15;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (arg == "--rounds" && i + 1 < argc) {
            // Zero, negative or non-numeric counts become 1, which keeps the median from being
            // taken over an empty vector.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) die("usage: vorn_small_calls_bench [--level N] [--rounds N] FILE");
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // could not be opened reads as empty and is then caught by the size check below.
    const Bytes whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    std::printf(
        "| chunk | default / 1 thread, compress | 1 thread / zstd, compress | default / 1 thread, decompress "
        "| 1 thread / zstd, decompress |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (std::size_t size : {std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20}) {
        // Checked per size, so a 300 KiB file still gets its 64 KiB and 256 KiB rows before the
        // run ends with an error.
        if (whole.size() < size) die(std::string(path) + " is shorter than a chunk");
        const Bytes text(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        Chunk chunk{&text, level, {}, {}, {}, Bytes(size)};
        chunk.room.resize(std::max(vornfile_compress_bound(size, 0), ZSTD_compressBound(size)));
        std::size_t len = 0;
        check(vornfile_compress(chunk.room.data(), chunk.room.size(), text.data(), size, level, &len),
              "compress");
        // Keeps only the bytes produced, since the output buffer is larger and is overwritten by
        // the next compression.
        chunk.packed.assign(chunk.room.begin(), chunk.room.begin() + static_cast<std::ptrdiff_t>(len));
        const std::size_t zlen =
            ZSTD_compress(chunk.room.data(), chunk.room.size(), text.data(), size, level);
        chunk.zstd_packed.assign(chunk.room.begin(), chunk.room.begin() + static_cast<std::ptrdiff_t>(zlen));

        // More repetitions for small chunks lengthen their timed span: 20 calls cover 1.25 MiB at
        // 64 KiB and 5 MiB at 256 KiB, 6 calls cover 6 MiB at 1 MiB.
        const int calls = size <= (std::size_t{256} << 10) ? 20 : 6;
        std::vector<double> times[CALL_COUNT];
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < CALL_COUNT; ++k) {
                // Even rounds run entries 0 to 5 and odd rounds 5 to 0, so a steady drift in
                // machine speed does not favour the same entry each time.
                const std::size_t which = round % 2 == 0 ? k : CALL_COUNT - 1 - k;
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < calls; ++i) CALLS[which].run(chunk);
                const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
                times[which].push_back(spent.count() / calls);
            }
            // Compared after the timed spans, so the check adds nothing to the figures.
            if (chunk.back != text) die("a decompression did not restore the chunk");
        }
        double m[CALL_COUNT];
        for (std::size_t k = 0; k < CALL_COUNT; ++k) m[k] = median(times[k]);
        // Each ratio is the first named time over the second, so below 1 means the first is
        // faster: 2 ms against 4 ms prints 0.500.
        std::printf("| %zu KiB | %.3f | %.2f | %.3f | %.2f |\n", size >> 10, m[0] / m[1], m[1] / m[2],
                    m[3] / m[4], m[4] / m[5]);
    }
    return 0;
}
