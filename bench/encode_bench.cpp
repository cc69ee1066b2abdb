// Encoder speed on the corpus files, next to ZSTD_compress at level 1 and
// memcpy on the same bytes in the same process. Each benchmark reports
// bytes/s of input; compare BM_encode/<file> with BM_zstd_compress_level1/<file>.
//
// Set VORN_CORPUS to another folder to measure other files.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorn.h"

namespace {

struct CorpusFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<CorpusFile> load_corpus() {
    const char *env = std::getenv("VORN_CORPUS");
    const std::filesystem::path dir = env != nullptr ? env : VORN_CORPUS_DIR;
    std::vector<CorpusFile> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.md") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        CorpusFile file{entry.path().filename().string(),
                        std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(),
              [](const CorpusFile &a, const CorpusFile &b) { return a.name < b.name; });
    return files;
}

constexpr std::size_t kSampledOver = std::size_t{4} << 20;  // sampled encode on files above 4 MiB
constexpr std::size_t kSampleBudget = std::size_t{1} << 20;

void encode(benchmark::State &state, const CorpusFile *file, std::size_t sample_budget) {
    const std::vector<std::uint8_t> &in = file->bytes;
    std::vector<std::uint8_t> out(2 * in.size() + 64 * 1024);
    std::size_t out_len = 0;
    for (auto _ : state) {
        const StatusCode status = vorn_structured_text_encode(in.data(), in.size(), 254, sample_budget,
                                                              out.data(), out.size(), &out_len);
        if (status != STATUS_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(out_len) / static_cast<double>(in.size());
}

void zstd_compress_level1(benchmark::State &state, const CorpusFile *file) {
    const std::vector<std::uint8_t> &in = file->bytes;
    std::vector<std::uint8_t> out(ZSTD_compressBound(in.size()));
    ZSTD_CCtx *context = ZSTD_createCCtx();
    std::size_t out_len = 0;
    for (auto _ : state) {
        out_len = ZSTD_compressCCtx(context, out.data(), out.size(), in.data(), in.size(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    ZSTD_freeCCtx(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(out_len) / static_cast<double>(in.size());
}

void copy_memcpy(benchmark::State &state, const CorpusFile *file) {
    const std::vector<std::uint8_t> &in = file->bytes;
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

const std::vector<CorpusFile> &corpus() {
    static const std::vector<CorpusFile> files = load_corpus();
    return files;
}

// Registered at load time, before main parses the filter, one set per file.
const bool registered = [] {
    for (const CorpusFile &file : corpus()) {
        benchmark::RegisterBenchmark(("BM_encode/" + file.name).c_str(), encode, &file,
                                     std::size_t{0});
        if (file.bytes.size() > kSampledOver) {
            benchmark::RegisterBenchmark(("BM_encode_sampled_1MiB/" + file.name).c_str(), encode,
                                         &file, kSampleBudget);
        }
        benchmark::RegisterBenchmark(("BM_zstd_compress_level1/" + file.name).c_str(),
                                     zstd_compress_level1, &file);
        benchmark::RegisterBenchmark(("BM_memcpy/" + file.name).c_str(), copy_memcpy, &file);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
