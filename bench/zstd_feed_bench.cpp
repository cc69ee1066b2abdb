// Zstandard-fed decode against ZSTD_decompress of the same frame, on every
// corpus file; bytes/s of text for both.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include "bench_inputs.hpp"

namespace {

using vorn_bench::Sample;

// Compresses the container, not the text, at level 3. The buffer starts at zstd's worst-case bound
// and is then cut to the length ZSTD_compress returns, so frame.size() is the exact frame length
// both benchmarks pass on.
std::vector<std::uint8_t> frame_of(const Sample &s) {
    std::vector<std::uint8_t> frame(ZSTD_compressBound(s.container.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), s.container.data(), s.container.size(), 3));
    return frame;
}

void zstd_fed(benchmark::State &state, const Sample *s) {
    const std::vector<std::uint8_t> frame = frame_of(*s);
    // The extra byte keeps the allocation non-empty for an empty text; the decoder is still told
    // the exact text length.
    std::vector<std::uint8_t> out(s->text.size() + 1);
    for (auto _ : state) {
        const StatusCode status = vorn_structured_text_zstd_decode(
            frame.data(), frame.size(), s->container.size(), out.data(), s->text.size(),
            static_cast<std::size_t>(state.range(0)), reinterpret_cast<VornCreateFn>(&ZSTD_createDStream),
            reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream), reinterpret_cast<VornInitFn>(&ZSTD_initDStream),
            reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream),
            reinterpret_cast<VornIsErrorFn>(&ZSTD_isError));
        if (status != STATUS_OK) {
            state.SkipWithError("zstd-fed decode failed");
            // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->text.size()));
}

// The baseline stops at the container and never turns it into text. Its rate is still counted in
// text bytes, so the gap between the two results is the added time for the same text.
void zstd_decompress(benchmark::State &state, const Sample *s) {
    const std::vector<std::uint8_t> frame = frame_of(*s);
    std::vector<std::uint8_t> out(s->container.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->text.size()));
}

// Runs during static initialization, so the benchmarks are registered before main starts them. The
// address of each sample is kept until its benchmark runs, so the samples must outlive this loop.
const bool registered = [] {
    for (const Sample &s : vorn_bench::samples()) {
        benchmark::RegisterBenchmark(("BM_zstd_decode/" + s.name).c_str(), zstd_fed, &s)->Arg(65536);
        benchmark::RegisterBenchmark(("BM_ZSTD_decompress/" + s.name).c_str(), zstd_decompress, &s);
    }
    return true;
}();

}  // namespace
