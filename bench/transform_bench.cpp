// Delta transpose and its inverse against memcpy, on generated 32-bit values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vorn.h"

namespace {

// Builds the same input on every run from a fixed seed. The top ten bits of the generator state
// give steps of 0 to 1023, so after the first value each 32-bit delta has its two upper bytes
// zero, even where the sum wraps past 2^32. Bytes beyond the last whole group of four stay zero.
std::vector<std::uint8_t> values(std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    std::uint32_t value = 1700000000u, state = 1u;
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        state = state * 1664525u + 1013904223u;
        value += state >> 22;
        std::memcpy(out.data() + i, &value, 4);
    }
    return out;
}

void BM_delta_transpose(benchmark::State &state) {
    const auto in = values(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        vorn_delta_transpose(in.data(), in.size(), out.data());
        benchmark::ClobberMemory();
    }
    // Counts input bytes, as the other two benchmarks do, so the three rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_inverse_delta_transpose(benchmark::State &state) {
    const auto in = values(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> planes(in.size()), out(in.size());
    // Prepared once outside the timed loop, so only the inverse is measured.
    vorn_delta_transpose(in.data(), in.size(), planes.data());
    for (auto _ : state) {
        vorn_inverse_delta_transpose(planes.data(), planes.size(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_transform_memcpy(benchmark::State &state) {
    const auto in = values(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Each Arg is the buffer length in bytes that state.range(0) returns: 65536 and 67108864.
BENCHMARK(BM_delta_transpose)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK(BM_inverse_delta_transpose)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK(BM_transform_memcpy)->Arg(64 << 10)->Arg(64 << 20);

}  // namespace
