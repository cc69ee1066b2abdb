// One-shot and streaming decode on every corpus file; bytes/s of text.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_inputs.hpp"

namespace {

using vorn_bench::Sample;

void oneshot(benchmark::State &state, const Sample *s) {
    // The spare byte keeps out.data() a real pointer when a text is empty; the one-shot call is
    // still told a length of text.size().
    std::vector<std::uint8_t> out(s->text.size() + 1);
    for (auto _ : state) {
        // A failed decode ends this benchmark with an error instead of reporting a speed for work
        // that was not done.
        if (vorn_structured_text_decode(s->container.data(), s->container.size(), out.data(),
                                        s->text.size()) != STATUS_OK) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // The rate counts decoded text, not container bytes, so both decode paths can be compared
    // whatever the compression ratio.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->text.size()));
}

void streaming(benchmark::State &state, const Sample *s) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> out(s->text.size() + 1);
    for (auto _ : state) {
        StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(s->text.size());
        // The last piece is cut to what is left: a container of 10000 bytes with chunk 4096 goes
        // in as 4096, 4096 and 1808 bytes.
        for (std::size_t pos = 0; pos < s->container.size(); pos += chunk) {
            vorn_structured_text_decoder_update(decoder, s->container.data() + pos,
                                                std::min(chunk, s->container.size() - pos), out.data(),
                                                out.size());
        }
        // The status must be taken before the decoder is freed. Create and free are inside the
        // timed loop, so their cost counts here too.
        const StatusCode status = vorn_structured_text_decoder_finish(decoder);
        vorn_structured_text_decoder_free(decoder);
        if (status != STATUS_OK) {
            state.SkipWithError("streaming decode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->text.size()));
}

// Create and free alone: the fixed cost of a streaming decode.
void BM_decoder_create_free(benchmark::State &state) {
    for (auto _ : state) {
        StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(100);
        // Makes the pointer count as used, so that the create and free pair is not optimized away.
        benchmark::DoNotOptimize(decoder);
        vorn_structured_text_decoder_free(decoder);
    }
}
BENCHMARK(BM_decoder_create_free);

// Runs during static initialization. Each benchmark keeps the address of its sample, so the
// samples must outlive the run.
const bool registered = [] {
    for (const Sample &s : vorn_bench::samples()) {
        benchmark::RegisterBenchmark(("BM_decode/" + s.name).c_str(), oneshot, &s);
        benchmark::RegisterBenchmark(("BM_decoder_update/" + s.name).c_str(), streaming, &s)
            ->Arg(4096)
            ->Arg(65536);
    }
    return true;
}();

}  // namespace
