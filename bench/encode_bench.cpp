// Encoder speed on the corpus files, next to ZSTD_compress at level 1 and
// memcpy on the same bytes in the same process. Each benchmark reports
// bytes/s of input; compare BM_encode/<file> with BM_zstd_compress_level1/<file>.
//
// BM_encode_kept encodes with an encoder that keeps its working memory from
// call to call, as the file library's workers do; BM_encode takes memory for
// every call, as the exported function does (in this process the C heap
// keeps it mapped between calls, since loading the corpus has raised its
// thresholds; vorn_block_bench measures the page faults of a fresh process).
// The input "mixed-8MiB", one .vrn block of 64 KiB slices of the corpus's
// text files taken in turn, is the case the file library meets.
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

#include "encoder/encoder.hpp"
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

constexpr std::size_t SAMPLED_OVER = std::size_t{4} << 20;  // sampled encode on files above 4 MiB
constexpr std::size_t SAMPLE_BUDGET = std::size_t{1} << 20;
constexpr std::size_t BLOCK_BYTES = std::size_t{8} << 20;  // the file library's default block

void encode(benchmark::State &state, const CorpusFile *file, std::size_t sample_budget) {
    const std::vector<std::uint8_t> &in = file->bytes;
    std::vector<std::uint8_t> out(VORN_CONTAINER_BOUND(in.size()));
    std::size_t out_len = 0;
    for (auto _ : state) {
        const StatusCode status =
            vorn_structured_text_encode(in.data(), in.size(), VORN_MAX_DICTIONARY_ENTRIES, sample_budget,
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

// The same calls through one encoder that keeps its memory; the first call,
// which takes the memory, is made before the timing starts.
void encode_kept(benchmark::State &state, const CorpusFile *file, std::size_t sample_budget) {
    const std::vector<std::uint8_t> &in = file->bytes;
    std::vector<std::uint8_t> out(VORN_CONTAINER_BOUND(in.size()));
    std::size_t out_len = 0;
    vorn::Encoder encoder;
    if (encoder.encode(in.data(), in.size(), VORN_MAX_DICTIONARY_ENTRIES, sample_budget, out.data(),
                       out.size(), &out_len) != STATUS_OK) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        const StatusCode status = encoder.encode(in.data(), in.size(), VORN_MAX_DICTIONARY_ENTRIES,
                                                 sample_budget, out.data(), out.size(), &out_len);
        if (status != STATUS_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(out_len) / static_cast<double>(in.size());
}

// The same encode with a buffer exactly as large as the container: too small
// for the container to be known to fit in advance, so it is assembled in a
// working buffer and copied. Shows what writing straight into the output saves.
void encode_exact_capacity(benchmark::State &state, const CorpusFile *file) {
    const std::vector<std::uint8_t> &in = file->bytes;
    std::vector<std::uint8_t> out(2 * in.size() + 64 * 1024);
    std::size_t out_len = 0;
    if (vorn_structured_text_encode(in.data(), in.size(), VORN_MAX_DICTIONARY_ENTRIES, 0, out.data(),
                                    out.size(), &out_len) != STATUS_OK) {
        state.SkipWithError("encode failed");
        return;
    }
    out.resize(out_len);
    for (auto _ : state) {
        const StatusCode status = vorn_structured_text_encode(
            in.data(), in.size(), VORN_MAX_DICTIONARY_ENTRIES, 0, out.data(), out.size(), &out_len);
        if (status != STATUS_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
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

// BLOCK_BYTES bytes of text: 64 KiB slices of the text files (not .bin or .i32)
// in turn, each file read on from where its last slice ended. Empty with
// fewer than two text files.
CorpusFile mixed_block(const std::vector<CorpusFile> &files) {
    constexpr std::size_t SLICE = std::size_t{64} << 10;
    std::vector<const std::vector<std::uint8_t> *> texts;
    for (const CorpusFile &file : files) {
        const auto dot = file.name.rfind('.');
        const std::string suffix = dot == std::string::npos ? "" : file.name.substr(dot);
        if (suffix != ".bin" && suffix != ".i32" && !file.bytes.empty()) texts.push_back(&file.bytes);
    }
    CorpusFile mixed{"mixed-8MiB", {}};
    if (texts.size() < 2) return mixed;
    std::vector<std::size_t> position(texts.size(), 0);
    for (std::size_t k = 0; mixed.bytes.size() < BLOCK_BYTES; k = (k + 1) % texts.size()) {
        const std::vector<std::uint8_t> &text = *texts[k];
        if (position[k] >= text.size()) position[k] = 0;
        const std::size_t n = std::min({SLICE, text.size() - position[k], BLOCK_BYTES - mixed.bytes.size()});
        mixed.bytes.insert(mixed.bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(position[k]),
                           text.begin() + static_cast<std::ptrdiff_t>(position[k] + n));
        position[k] += n;
    }
    return mixed;
}

const std::vector<CorpusFile> &corpus() {
    static const std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> loaded = load_corpus();
        CorpusFile mixed = mixed_block(loaded);
        if (!mixed.bytes.empty()) loaded.push_back(std::move(mixed));
        return loaded;
    }();
    return files;
}

// Registered at load time, before main parses the filter, one set per file.
const bool registered = [] {
    for (const CorpusFile &file : corpus()) {
        benchmark::RegisterBenchmark(("BM_encode/" + file.name).c_str(), encode, &file, std::size_t{0});
        benchmark::RegisterBenchmark(("BM_encode_kept/" + file.name).c_str(), encode_kept, &file,
                                     std::size_t{0});
        if (file.bytes.size() > SAMPLED_OVER) {
            benchmark::RegisterBenchmark(("BM_encode_sampled_1MiB/" + file.name).c_str(), encode, &file,
                                         SAMPLE_BUDGET);
            benchmark::RegisterBenchmark(("BM_encode_kept_sampled_1MiB/" + file.name).c_str(), encode_kept,
                                         &file, SAMPLE_BUDGET);
        }
        benchmark::RegisterBenchmark(("BM_encode_exact_capacity/" + file.name).c_str(), encode_exact_capacity,
                                     &file);
        benchmark::RegisterBenchmark(("BM_zstd_compress_level1/" + file.name).c_str(), zstd_compress_level1,
                                     &file);
        benchmark::RegisterBenchmark(("BM_memcpy/" + file.name).c_str(), copy_memcpy, &file);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
