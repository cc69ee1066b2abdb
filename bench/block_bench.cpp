// One .vrn block encoded again and again in a fresh process, as a worker of
// the file library meets it: with memory taken for every call (what the
// exported function does) and with an encoder that keeps its memory (what
// the workers do), next to ZSTD_compress -1 on the same block. The three take
// turns, round after round; each reports its median and best thread CPU time
// per call (which includes the kernel's work on page faults) and its page
// faults per call, and the medians are set against Zstandard's.
//
//   vorn_block_bench [--reps N] [--budget BYTES] [FILE]
//
// The block is FILE's first 8 MiB, or without FILE 8 MiB of 64 KiB slices
// of the corpus's text files taken in turn. Nothing is freed before the
// rounds, so that the C heap starts with the thresholds of a fresh process.
#include <sys/resource.h>
#include <time.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/encoder.hpp"
#include "vorn.h"

namespace {

constexpr std::size_t BLOCK_BYTES = std::size_t{8} << 20;
constexpr std::size_t SLICE = std::size_t{64} << 10;

using Bytes = std::vector<std::uint8_t>;

long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The first 'limit' bytes of a file, read into memory of exactly that size.
Bytes read_prefix(const std::filesystem::path &path, std::size_t limit) {
    Bytes bytes(std::min<std::size_t>(limit, std::filesystem::file_size(path)));
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
    return bytes;
}

// 64 KiB slices of the text files in turn (see encode_bench.cpp). The files
// stay loaded: freeing them would move the heap's thresholds.
Bytes mixed_block(std::vector<Bytes> &files) {
    Bytes block;
    block.reserve(BLOCK_BYTES);
    std::vector<std::size_t> position(files.size(), 0);
    for (std::size_t k = 0; block.size() < BLOCK_BYTES; k = (k + 1) % files.size()) {
        const Bytes &text = files[k];
        if (position[k] >= text.size()) position[k] = 0;
        const std::size_t n = std::min({SLICE, text.size() - position[k], BLOCK_BYTES - block.size()});
        block.insert(block.end(), text.begin() + static_cast<std::ptrdiff_t>(position[k]),
                     text.begin() + static_cast<std::ptrdiff_t>(position[k] + n));
        position[k] += n;
    }
    return block;
}

struct Series {
    const char *name;
    std::vector<double> ms;
    long faults = 0;

    double median() {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
};

}  // namespace

int main(int argc, char **argv) {
    int reps = 15;
    std::size_t budget = 0;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(2, std::atoi(argv[++i]));
        } else if (arg == "--budget" && i + 1 < argc) {
            budget = std::strtoull(argv[++i], nullptr, 10);
        } else {
            path = arg;
        }
    }
    std::vector<Bytes> files;
    Bytes block;
    if (!path.empty()) {
        block = read_prefix(path, BLOCK_BYTES);
    } else {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(VORN_CORPUS_DIR, error)) {
            const std::string suffix = entry.path().extension().string();
            if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.md" || suffix == ".bin" ||
                suffix == ".i32") {
                continue;
            }
            files.push_back(read_prefix(entry.path(), SIZE_MAX));
        }
        if (files.size() < 2) {
            std::fprintf(stderr, "no corpus at %s: name a FILE\n", VORN_CORPUS_DIR);
            return 1;
        }
        block = mixed_block(files);
        path = "mixed-8MiB";
    }

    Bytes out(VORN_CONTAINER_BOUND(block.size()));
    Bytes kept_out(out.size());
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    vorn::Encoder kept;
    std::size_t len = 0;
    std::size_t kept_len = 0;
    Series series[3] = {
        {"ZSTD_compress -1", {}}, {"encode, memory per call", {}}, {"encode, memory kept", {}}};
    // Round 0 warms up (the kept encoder takes its memory there) and is not
    // counted.
    for (int round = 0; round <= reps; ++round) {
        for (int k = 0; k < 3; ++k) {
            const long faults = page_faults();
            const double start = cpu_ms();
            bool ok = true;
            if (k == 0) {
                ok = !ZSTD_isError(
                    ZSTD_compressCCtx(cctx, out.data(), out.size(), block.data(), block.size(), 1));
            } else if (k == 1) {
                ok = vorn_structured_text_encode(block.data(), block.size(), VORN_MAX_DICTIONARY_ENTRIES,
                                                 budget, out.data(), out.size(), &len) == STATUS_OK;
            } else {
                ok = kept.encode(block.data(), block.size(), VORN_MAX_DICTIONARY_ENTRIES, budget,
                                 kept_out.data(), kept_out.size(), &kept_len) == STATUS_OK;
            }
            const double ms = cpu_ms() - start;
            if (!ok) {
                std::fprintf(stderr, "%s failed\n", series[k].name);
                return 1;
            }
            if (round > 0) {
                series[k].ms.push_back(ms);
                series[k].faults += page_faults() - faults;
            }
        }
        if (kept_len != len || std::memcmp(out.data(), kept_out.data(), len) != 0) {
            std::fprintf(stderr, "the kept encoder's container differs\n");
            return 1;
        }
    }
    ZSTD_freeCCtx(cctx);

    std::printf("%s, %zu bytes, sample budget %zu, %d rounds (thread CPU time per call)\n", path.c_str(),
                block.size(), budget, reps);
    const double reference = series[0].median();
    for (Series &s : series) {
        const double median = s.median();
        std::printf("  %-26s median %8.2f ms  best %8.2f ms  faults/call %7.0f  / zstd-1 %.2f\n", s.name,
                    median, s.ms.front(), static_cast<double>(s.faults) / reps, median / reference);
    }
    return 0;
}
