// Holds the replay build's input carving against clang's FuzzedDataProvider:
// random inputs, random sequences of the calls the targets make, identical
// results required. Built only with clang, where both are available.
#include <cstdio>
#include <random>

#include "support/provider.hpp"

#if !defined(VORN_FUZZ_HAS_LLVM_PROVIDER)
#error "this check needs clang's <fuzzer/FuzzedDataProvider.h>"
#endif

namespace {

// Counts every difference, including those not printed, and decides the exit status at the end.
int failures = 0;

// Compares with ==, so vectors are compared by length and content. Only the first ten differences
// are printed, to keep one early mismatch from flooding the output.
template <class A, class B>
void expect_same(const A &a, const B &b, unsigned round, unsigned step) {
    if (!(a == b)) {
        if (++failures <= 10) {
            std::fprintf(stderr, "round %u step %u: results differ\n", round, step);
        }
    }
}

}  // namespace

int main() {
    // The fixed seed makes every run draw the same inputs and calls, so a reported round and step
    // can be reached again.
    std::mt19937_64 rng(20240601);
    for (unsigned round = 0; round < 20000; ++round) {
        // Sizes run from 0 to 47 bytes. With 16 steps a round, many inputs run out on the way,
        // which also compares what both sides return once nothing is left.
        std::vector<std::uint8_t> data(rng() % 48);
        for (auto &b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        FuzzedDataProvider theirs(data.data(), data.size());
        vorn_fuzz::OwnProvider ours(data.data(), data.size());
        // Both providers keep their own position, so each step must make the same call on both;
        // otherwise all later results of the round would drift apart.
        for (unsigned step = 0; step < 16; ++step) {
            switch (rng() % 9) {
                case 0:
                    expect_same(theirs.ConsumeIntegral<std::uint8_t>(), ours.ConsumeIntegral<std::uint8_t>(),
                                round, step);
                    break;
                case 1:
                    expect_same(theirs.ConsumeIntegral<std::uint16_t>(),
                                ours.ConsumeIntegral<std::uint16_t>(), round, step);
                    break;
                case 2:
                    expect_same(theirs.ConsumeIntegral<std::uint32_t>(),
                                ours.ConsumeIntegral<std::uint32_t>(), round, step);
                    break;
                case 3:
                    expect_same(theirs.ConsumeIntegral<std::uint64_t>(),
                                ours.ConsumeIntegral<std::uint64_t>(), round, step);
                    break;
                case 4: {
                    const std::size_t a = rng() % 1000;
                    // Keeps b at or above a, as the call requires. The span is at most 299 or
                    // 99999, so ranges needing different numbers of input bytes are drawn, and a
                    // span of 0 can occur too.
                    const std::size_t b = a + rng() % (rng() % 2 ? 300 : 100000);
                    expect_same(theirs.ConsumeIntegralInRange<std::size_t>(a, b),
                                ours.ConsumeIntegralInRange<std::size_t>(a, b), round, step);
                    break;
                }
                case 5:
                    expect_same(theirs.ConsumeBool(), ours.ConsumeBool(), round, step);
                    break;
                case 6: {
                    // Up to 11 bytes are asked for, which may be more than remain.
                    const std::size_t n = rng() % 12;
                    expect_same(theirs.ConsumeBytes<std::uint8_t>(n), ours.ConsumeBytes<std::uint8_t>(n),
                                round, step);
                    break;
                }
                case 7:
                    expect_same(theirs.remaining_bytes(), ours.remaining_bytes(), round, step);
                    break;
                default:
                    // Taking everything leaves both sides empty for the rest of the round, so it
                    // is done in only a quarter of these draws.
                    if (rng() % 4 == 0) {
                        expect_same(theirs.ConsumeRemainingBytes<std::uint8_t>(),
                                    ours.ConsumeRemainingBytes<std::uint8_t>(), round, step);
                    }
                    break;
            }
        }
    }
    if (failures != 0) {
        std::fprintf(stderr, "%d differences\n", failures);
        return 1;
    }
    std::printf("input carving matches FuzzedDataProvider\n");
    return 0;
}
