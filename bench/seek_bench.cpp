// What random access costs and saves, as ratios against the whole-stream
// decompressors measured in the same run on the same .vrn data (the files
// given, joined and repeated to at least 64 MiB, compressed at level 3 with
// the default 8 MiB blocks; best of five runs each):
//
//   whole text    the reader restoring everything in one call, against the
//                 one-shot decompressor;
//   64 KiB reads  the reader read front to back 64 KiB at a time, against
//                 the streaming decompressor drained 64 KiB at a time;
//   last MiB      opening a callback source and reading its last MiB,
//                 against the one-shot decompressor of the whole text (and
//                 the bytes read from the source against its size);
//   4 KiB at random  each read from a fresh reader (open included), against
//                 decompressing the whole text.
//
//   vorn_seek_bench [--threads N] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vornfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "vorn_seek_bench: %s\n", message.c_str());
    std::exit(1);
}

void check(VornfileStatus status, const char *what) {
    if (status != VORNFILE_OK) die(std::string(what) + ": " + vornfile_error_name(status));
}

double best_of_five(const std::function<void()> &run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Counted {
    const Bytes *data;
    std::uint64_t bytes = 0;
    static std::int64_t read(void *opaque, std::uint64_t offset, void *dst, std::size_t size) {
        auto &self = *static_cast<Counted *>(opaque);
        std::memcpy(dst, self.data->data() + offset, size);
        self.bytes += size;
        return static_cast<std::int64_t>(size);
    }
};

}  // namespace

int main(int argc, char **argv) {
    int threads = 1;
    Bytes text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            continue;
        }
        std::ifstream in(arg, std::ios::binary);
        if (!in) die("cannot read " + arg);
        text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty()) die("usage: vorn_seek_bench [--threads N] FILE...");
    const std::size_t one = text.size();
    while (text.size() < (64u << 20))
        text.insert(text.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(one));

    VornfileCCtx *cctx = vornfile_cctx_create();
    check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, 0), "threads");
    Bytes data(vornfile_compress_bound(text.size(), 0));
    std::size_t data_len = 0;
    check(vornfile_cctx_compress(cctx, data.data(), data.size(), text.data(), text.size(), &data_len),
          "compress");
    data.resize(data_len);
    vornfile_cctx_free(cctx);

    VornfileDCtx *dctx = vornfile_dctx_create();
    check(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), "threads");
    VornfileReader *reader = vornfile_reader_create();
    check(vornfile_reader_set_parameter(reader, VORNFILE_D_THREADS, threads), "threads");
    check(vornfile_reader_open_memory(reader, data.data(), data.size()), "open");
    Bytes out(text.size());
    std::size_t n = 0;

    const double one_shot = best_of_five([&] {
        check(vornfile_dctx_decompress(dctx, out.data(), out.size(), data.data(), data.size(), &n),
              "decompress");
    });
    const double whole =
        best_of_five([&] { check(vornfile_reader_read(reader, 0, out.data(), out.size(), &n), "read"); });
    if (n != text.size() || out != text) die("the reader restored other bytes");

    constexpr std::size_t PIECE = 64 << 10;
    const double streamed = best_of_five([&] {
        check(vornfile_dctx_reset(dctx), "reset");
        VornInBuffer in{data.data(), data.size(), 0};
        std::size_t pos = 0;
        std::size_t pending = 1;
        while (pending != 0 || in.pos < in.size) {
            VornOutBuffer piece{out.data() + pos, std::min(PIECE, out.size() - pos), 0};
            check(vornfile_decompress_stream(dctx, &piece, &in, &pending), "stream");
            pos += piece.pos;
        }
    });
    const double pieces = best_of_five([&] {
        for (std::size_t pos = 0; pos < out.size(); pos += PIECE) {
            check(vornfile_reader_read(reader, pos, out.data() + pos, std::min(PIECE, out.size() - pos), &n),
                  "read");
        }
    });

    Counted counted{&data};
    const double last_mib = best_of_five([&] {
        counted.bytes = 0;
        VornfileReader *fresh = vornfile_reader_create();
        check(vornfile_reader_set_parameter(fresh, VORNFILE_D_THREADS, threads), "threads");
        const VornfileSource source{&counted, &Counted::read, data.size()};
        check(vornfile_reader_open(fresh, &source), "open");
        check(vornfile_reader_read(fresh, text.size() - (1 << 20), out.data(), 1 << 20, &n), "read");
        vornfile_reader_free(fresh);
    });

    std::mt19937_64 rng(1);
    constexpr int RANDOM_READS = 20;
    const double random_reads = best_of_five([&] {
        for (int i = 0; i < RANDOM_READS; ++i) {
            VornfileReader *fresh = vornfile_reader_create();
            check(vornfile_reader_set_parameter(fresh, VORNFILE_D_THREADS, threads), "threads");
            check(vornfile_reader_open_memory(fresh, data.data(), data.size()), "open");
            check(vornfile_reader_read(fresh, rng() % (text.size() - 4096), out.data(), 4096, &n), "read");
            vornfile_reader_free(fresh);
        }
    });

    std::printf("text %.1f MiB in %llu blocks, %d thread(s); ratios of the same run, best of five\n",
                static_cast<double>(text.size()) / (1 << 20),
                static_cast<unsigned long long>(vornfile_reader_block_count(reader)), threads);
    std::printf("whole text        reader / one-shot            %.2f\n", whole / one_shot);
    std::printf("64 KiB reads      reader / streaming           %.2f\n", pieces / streamed);
    std::printf("last MiB          reader / one-shot of all     %.3f  (bytes read / data: %.3f)\n",
                last_mib / one_shot, static_cast<double>(counted.bytes) / static_cast<double>(data.size()));
    std::printf("4 KiB at random   one read / one-shot of all   %.3f\n",
                random_reads / RANDOM_READS / one_shot);
    vornfile_reader_free(reader);
    vornfile_dctx_free(dctx);
    return 0;
}
