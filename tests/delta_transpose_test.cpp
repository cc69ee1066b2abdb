/*
 * Checks a reversible transform on little-endian 32-bit values: each value becomes its wrapping
 * difference from the one before, then the bytes are regrouped into four planes, lowest byte of
 * every value first, and a tail of one to three bytes is kept as it is. Hand-written vectors fix
 * the format through the status-returning entry points, by way of a helper that also watches for
 * writes past the end. Random and corpus data then tie the faster implementations to the scalar
 * one, so a change of format has to show up in the fixed vectors.
 */
#include <algorithm>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "transform/delta_transpose.hpp"

using namespace vorn_test;

namespace {

// Fill for output bytes that must stay untouched. A stray write goes unnoticed only if it happens
// to store this same value.
constexpr std::uint8_t SENTINEL = 0xA5;

using Transform = StatusCode (*)(const uint8_t *, size_t, uint8_t *);
using Internal = void (*)(const std::uint8_t *, std::size_t, std::uint8_t *) noexcept;

// Runs 'transform' into a sentinel-padded buffer and checks that no byte
// beyond 'input.size()' is written.
Bytes run(Transform transform, const Bytes &input) {
    // An empty vector's data() may be null, and the entry points reject null even for length 0, so
    // empty input needs a real address.
    static const std::uint8_t empty = 0;
    Bytes out(input.size() + 32, SENTINEL);
    EXPECT_EQ(transform(input.empty() ? &empty : input.data(), input.size(), out.data()), STATUS_OK);
    for (std::size_t i = input.size(); i < out.size(); ++i) {
        EXPECT_EQ(out[i], SENTINEL) << "byte " << i << " written past the end";
    }
    // Drops the padding, so callers compare only the transformed bytes.
    out.resize(input.size());
    return out;
}

Bytes forward(const Bytes &input) { return run(vorn_delta_transpose, input); }
Bytes inverse(const Bytes &input) { return run(vorn_inverse_delta_transpose, input); }

Bytes random_bytes(std::mt19937_64 &rng, std::size_t n) {
    Bytes out(n);
    // Keeps the low byte of each 64-bit draw; with the fixed seeds used below, a failing input
    // comes back on the next run.
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

TEST(DeltaTranspose, WorkedExampleBothWays) {
    const Bytes input = hex("10 00 00 00 15 00 00 00 0F 00 00 00 00 00 01 00 AA BB");
    const Bytes planes = hex("10 05 FA F1 00 00 FF FF 00 00 FF 00 00 00 FF 00 AA BB");
    EXPECT_EQ(to_hex(forward(input)), to_hex(planes));
    EXPECT_EQ(to_hex(inverse(planes)), to_hex(input));
}

TEST(DeltaTranspose, ShortInputs) {
    struct Case {
        const char *input, *planes;
    };
    // In the last row the values are 0x04030201 and 0x08070605. Their delta is 0x04040404, so each
    // plane holds one byte of the first value followed by 04.
    const Case cases[] = {
        {"", ""},
        {"AB", "AB"},
        {"01 02 03", "01 02 03"},
        {"01 00 00 00", "01 00 00 00"},        // one value: its delta is itself
        {"11 22 33 44 55", "11 22 33 44 55"},  // one value and a tail byte
        {"01 02 03 04 05 06 07 08", "01 04 02 04 03 04 04 04"},
    };
    for (const Case &c : cases) {
        // The table strings are compared with to_hex output, so they must be spelled exactly as it
        // prints them.
        EXPECT_EQ(to_hex(forward(hex(c.input))), c.planes) << c.input;
        EXPECT_EQ(to_hex(inverse(hex(c.planes))), c.input) << c.planes;
    }
}

TEST(DeltaTranspose, ConstantArrayLeavesOnlyTheFirstValue) {
    // Here n counts 32-bit values, not bytes, so plane k starts at offset k * n. With n = 17 the
    // value 0x12345678 leaves its bytes at 0, 17, 34 and 51, and all deltas after it are zero.
    for (std::size_t n : {2u, 16u, 17u, 100u}) {
        Bytes input;
        for (std::size_t i = 0; i < n; ++i) input.insert(input.end(), {0x78, 0x56, 0x34, 0x12});
        Bytes expected(4 * n, 0);
        expected[0] = 0x78;
        expected[n] = 0x56;
        expected[2 * n] = 0x34;
        expected[3 * n] = 0x12;
        EXPECT_EQ(forward(input), expected) << n;
        EXPECT_EQ(inverse(expected), input) << n;
    }
}

TEST(DeltaTranspose, DifferencesWrapAroundBothWays) {
    // 0x0F after 0x15 goes below zero; 0x10 after 0xFFFFFFF0 passes 2^32 when
    // the inverse sums the deltas back up.
    const Bytes input = hex("15 00 00 00 0F 00 00 00 F0 FF FF FF 10 00 00 00");
    // deltas: 0x15, 0xFFFFFFFA, 0xFFFFFFE1, 0x20
    const Bytes planes = hex("15 FA E1 20 00 FF FF 00 00 FF FF 00 00 FF FF 00");
    EXPECT_EQ(to_hex(forward(input)), to_hex(planes));
    EXPECT_EQ(to_hex(inverse(planes)), to_hex(input));
}

TEST(DeltaTranspose, NullPointersAreInvalidArguments) {
    std::uint8_t byte = SENTINEL;
    for (Transform t : {Transform{vorn_delta_transpose}, Transform{vorn_inverse_delta_transpose}}) {
        // A null pointer is an error even when there is nothing to read or write.
        EXPECT_EQ(t(nullptr, 0, &byte), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(t(&byte, 0, nullptr), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(t(nullptr, 1, nullptr), STATUS_INVALID_ARGUMENT);
    }
    EXPECT_EQ(byte, SENTINEL);
}

TEST(DeltaTranspose, ForwardAndInverseAreEachOthersIdentity) {
    std::mt19937_64 rng(5);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 64; ++n) lengths.push_back(n);
    // 4099 and 1048579 both leave three tail bytes after the last whole value; the other two
    // lengths are multiples of 4.
    for (std::size_t n : {1000u, 4099u, 65536u, 1048579u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        for (int round = 0; round < 3; ++round) {
            const Bytes x = random_bytes(rng, n);
            ASSERT_TRUE(inverse(forward(x)) == x) << n;
            // Any byte string is also a valid set of planes, so the inverse can run first on
            // random data.
            ASSERT_TRUE(forward(inverse(x)) == x) << n;
        }
    }
}

// Every fast path this build and processor have (the entry points use the
// last) must agree with the one-value-at-a-time reference on every length, at
// any alignment.
void expect_same_as_scalar(Internal fast, Internal scalar, const std::string &name) {
    std::mt19937_64 rng(11);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int i = 0; i < 40; ++i) lengths.push_back(static_cast<std::size_t>(rng() % 200000));
    for (std::size_t n : lengths) {
        // Any alignment of the input, and of the output's 32-byte units.
        const std::size_t in_offset = rng() % 16;
        const std::size_t out_offset = rng() % 32;
        const Bytes buffer = random_bytes(rng, n + in_offset);
        // Both buffers share the same offset and fill, so comparing them whole also catches a
        // write by one side before or after its n bytes.
        Bytes a(n + out_offset + 32, SENTINEL);
        Bytes b(n + out_offset + 32, SENTINEL);
        fast(buffer.data() + in_offset, n, a.data() + out_offset);
        scalar(buffer.data() + in_offset, n, b.data() + out_offset);
        // A failed assertion leaves only this helper; the calling test goes on to its next path.
        ASSERT_TRUE(a == b) << name << ", length " << n << ", offsets " << in_offset << "/" << out_offset;
    }
}

TEST(DeltaTranspose, EveryFastPathMatchesScalarReference) {
    const vorn::DeltaTransposePath *paths = nullptr;
    const std::size_t count = vorn::delta_transpose_paths(&paths);
    // Must stop the test here, because paths[0] and paths[count - 1] are read below.
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(paths[0].name, "scalar");
    // Starts at 1 because path 0 is the scalar one, which serves as the reference.
    for (std::size_t i = 1; i < count; ++i) {
        expect_same_as_scalar(paths[i].forward, vorn::delta_transpose_scalar,
                              std::string(paths[i].name) + " forward");
        expect_same_as_scalar(paths[i].inverse, vorn::inverse_delta_transpose_scalar,
                              std::string(paths[i].name) + " inverse");
    }
    // The entry points run the last path.
    expect_same_as_scalar(vorn::delta_transpose, paths[count - 1].forward, "entry forward");
    // The last path was compared with the scalar one above, so a match here ties the entry point
    // to that reference too.
    expect_same_as_scalar(vorn::inverse_delta_transpose, paths[count - 1].inverse, "entry inverse");
    std::cout << "delta transpose paths checked:";
    for (std::size_t i = 0; i < count; ++i) std::cout << ' ' << paths[i].name;
    std::cout << '\n';
}

// Outputs too large for the caches take another store path at the entry
// points: both sides of that size, with a partial value at the end and an
// unaligned output.
TEST(DeltaTranspose, EntryMatchesReferenceAroundTheStreamingSize) {
    std::mt19937_64 rng(13);
    // The two lengths differ by 4100, a multiple of 4, so both leave the same number of tail
    // bytes.
    for (const std::size_t n : {vorn::DELTA_STREAMING_MINIMUM - 1, vorn::DELTA_STREAMING_MINIMUM + 4099}) {
        const Bytes input = random_bytes(rng, n);
        // The 40 spare bytes are 7 before the output and 33 after it, and the comparison covers
        // them all.
        Bytes fast(n + 40, SENTINEL);
        Bytes reference(n + 40, SENTINEL);
        vorn::delta_transpose(input.data(), n, fast.data() + 7);
        vorn::delta_transpose_scalar(input.data(), n, reference.data() + 7);
        ASSERT_TRUE(fast == reference) << "length " << n;
    }
}

TEST(DeltaTranspose, CorpusFilesRoundTripOnEveryPath) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    const vorn::DeltaTransposePath *paths = nullptr;
    const std::size_t count = vorn::delta_transpose_paths(&paths);
    for (const auto &path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes data = read_file(path);
        const Bytes planes = forward(data);
        EXPECT_TRUE(inverse(planes) == data);
        // The extra byte gives an empty file a non-null output pointer; the comparison below stops
        // at the end of planes and ignores it.
        Bytes other(data.size() + 1);
        for (std::size_t i = 0; i < count; ++i) {
            paths[i].forward(data.data(), data.size(), other.data());
            EXPECT_TRUE(std::equal(planes.begin(), planes.end(), other.begin())) << paths[i].name;
        }
    }
}

}  // namespace
