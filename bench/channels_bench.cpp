// Channel split and channel decode on every corpus file; bytes/s of text.
#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"

namespace {

using vorn_bench::Sample;

// Times splitting a container into its literal and index channels, and decoding text from those
// channels. Both benchmarks are registered per sample before main runs, and the decode benchmark
// gets its input from one split made ahead of its timed loop.
struct Channels {
    std::vector<std::uint8_t> literal, indices;
};

Channels split(const Sample &s) {
    Channels c{std::vector<std::uint8_t>(s.container.size() + 1),
               std::vector<std::uint8_t>(s.container.size() + 1)};
    std::size_t literal_len = 0, indices_len = 0;
    vorn_structured_text_split_channels(s.container.data(), s.container.size(), c.literal.data(),
                                        c.literal.size(), &literal_len, c.indices.data(), c.indices.size(),
                                        &indices_len);
    c.literal.resize(literal_len);
    c.indices.resize(indices_len);
    c.indices.reserve(1);
    return c;
}

void split_channels(benchmark::State &state, const Sample *s) {
    // The extra byte gives data() real storage even for an empty container; allocating here keeps
    // it out of the timing.
    std::vector<std::uint8_t> literal(s->container.size() + 1), indices(s->container.size() + 1);
    for (auto _ : state) {
        std::size_t a = 0, b = 0;
        if (vorn_structured_text_split_channels(s->container.data(), s->container.size(), literal.data(),
                                                literal.size(), &a, indices.data(), indices.size(),
                                                &b) != STATUS_OK) {
            state.SkipWithError("split failed");
            // SkipWithError does not leave the loop by itself, hence the break.
            break;
        }
        benchmark::ClobberMemory();
    }
    // Counts text bytes, not container bytes, so both benchmarks' rates share one basis: 10
    // iterations over a 1000-byte text report 10000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->text.size()));
}

void decode_channels(benchmark::State &state, const Sample *s) {
    const Channels c = split(*s);
    std::vector<std::uint8_t> out(s->text.size() + 1);
    for (auto _ : state) {
        if (vorn_structured_text_decode_channels(c.literal.data(), c.literal.size(), c.indices.data(),
                                                 c.indices.size(), out.data(), s->text.size()) != STATUS_OK) {
            state.SkipWithError("channel decode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->text.size()));
}

// Initialising this constant runs the registration. The pointers to samples stay valid because the
// list is a function-local static that is never changed after loading.
const bool registered = [] {
    for (const Sample &s : vorn_bench::samples()) {
        benchmark::RegisterBenchmark(("BM_split_channels/" + s.name).c_str(), split_channels, &s);
        benchmark::RegisterBenchmark(("BM_decode_channels/" + s.name).c_str(), decode_channels, &s);
    }
    return true;
}();

}  // namespace
