// Many threads at once through every exported function, on the very same input
// buffers: each thread's results must equal those of a single-threaded run.
// Built with ThreadSanitizer in CI, where any shared mutable state in the
// library shows up as a data race.
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <zstd.h>

#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

// Everything the library produces from one text.
struct Results {
    // The spare last byte that several of these vectors carry, from sizes such as n + 1, belongs
    // to the comparison too.
    Bytes container;
    Bytes decoded;
    Bytes streamed;
    Bytes literal;
    Bytes indices;
    Bytes from_channels;
    Bytes from_zstd;
    Bytes delta;
    Bytes delta_back;
    Bytes inverse;

    bool operator==(const Results &) const = default;
};

// All threads read the same Case objects by const reference, so nothing in them may change once
// the threads run.
struct Case {
    Bytes text;
    std::size_t max_entries;
    std::size_t sample_budget;
    Bytes compressed;  // the single-threaded container, compressed once
};

// data() of an empty vector may be null. This byte gives a zero-length text a real address, and it
// is never read as text.
const std::uint8_t NOTHING = 0;
const std::uint8_t *data_of(const Bytes &bytes) { return bytes.empty() ? &NOTHING : bytes.data(); }

// The container made in the first step feeds the one-shot decoder, the streaming decoder and the
// channel split; only the zstd step starts from c.compressed. Output buffers and the decoder are
// local to the call, so concurrent calls share nothing but the Case. The checks are EXPECT because
// the fatal ASSERT macros cannot be used in a function that returns a value.
Results run_everything(const Case &c) {
    Results r;
    const std::size_t n = c.text.size();

    r.container.resize(VORN_CONTAINER_BOUND(n));
    std::size_t container_len = 0;
    EXPECT_EQ(vorn_structured_text_encode(data_of(c.text), n, c.max_entries, c.sample_budget,
                                          r.container.data(), r.container.size(), &container_len),
              STATUS_OK);
    // Cut from the worst-case bound to the bytes written, so that the comparison covers the
    // container alone.
    r.container.resize(container_len);

    // One byte more than the text keeps data() non-null for the empty text: the decoder refuses a
    // null output even when the length is 0.
    r.decoded.resize(n + 1);
    EXPECT_EQ(vorn_structured_text_decode(r.container.data(), container_len, r.decoded.data(), n), STATUS_OK);

    r.streamed.resize(n + 1);
    StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(n);
    // Pieces end at arbitrary places, inside entries or between an escape and its code. A
    // container of 2000 bytes goes in as 997, 997 and 6. The output pointer stays at the start
    // each time, since the decoder keeps its own write position.
    for (std::size_t pos = 0; pos < container_len; pos += 997) {
        EXPECT_EQ(vorn_structured_text_decoder_update(decoder, r.container.data() + pos,
                                                      std::min<std::size_t>(997, container_len - pos),
                                                      r.streamed.data(), n),
                  STATUS_OK);
    }
    // A successful update speaks only for the bytes seen so far; finish also requires that the
    // text is complete. It has to come before the free.
    EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_OK);
    vorn_structured_text_decoder_free(decoder);

    r.literal.resize(container_len);
    r.indices.resize(container_len + 1);
    std::size_t literal_len = 0, indices_len = 0;
    EXPECT_EQ(vorn_structured_text_split_channels(r.container.data(), container_len, r.literal.data(),
                                                  container_len, &literal_len, r.indices.data(),
                                                  container_len, &indices_len),
              STATUS_OK);
    r.literal.resize(literal_len);
    // The extra byte keeps the vector non-empty when the container holds no codes. The decoder is
    // given indices_len, not size().
    r.indices.resize(indices_len + 1);
    r.from_channels.resize(n + 1);
    EXPECT_EQ(vorn_structured_text_decode_channels(r.literal.data(), literal_len, r.indices.data(),
                                                   indices_len, r.from_channels.data(), n),
              STATUS_OK);

    r.from_zstd.resize(n + 1);
    // container_len comes from this call's own encode while the compressed bytes come from the
    // single-threaded one, so the two containers must agree in length. The zstd functions are
    // passed as pointers, cast to the library's own function types.
    EXPECT_EQ(vorn_structured_text_zstd_decode(c.compressed.data(), c.compressed.size(), container_len,
                                               r.from_zstd.data(), n, 4096,
                                               reinterpret_cast<VornCreateFn>(&ZSTD_createDStream),
                                               reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream),
                                               reinterpret_cast<VornInitFn>(&ZSTD_initDStream),
                                               reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream),
                                               reinterpret_cast<VornIsErrorFn>(&ZSTD_isError)),
              STATUS_OK);

    r.delta.resize(n + 1);
    r.delta_back.resize(n + 1);
    r.inverse.resize(n + 1);
    EXPECT_EQ(vorn_delta_transpose(data_of(c.text), n, r.delta.data()), STATUS_OK);
    EXPECT_EQ(vorn_inverse_delta_transpose(r.delta.data(), n, r.delta_back.data()), STATUS_OK);
    // Here the inverse runs on the raw text rather than on the output of the forward transform, so
    // it also meets input that was never transposed.
    EXPECT_EQ(vorn_inverse_delta_transpose(data_of(c.text), n, r.inverse.data()), STATUS_OK);
    return r;
}

std::vector<Case> make_cases() {
    std::vector<Bytes> texts;
    for (const auto &file : corpus_files()) {
        Bytes bytes = read_file(file);
        // The min keeps resize from growing a short file with zeros; longer ones are cut to 24576
        // bytes.
        bytes.resize(std::min<std::size_t>(bytes.size(), 24 << 10));
        texts.push_back(bytes);
        if (texts.size() == 4) break;
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < 3; ++i) {
        texts.push_back(generate_container(rng, 4000).text);
    }
    texts.push_back({});

    std::vector<Case> cases;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The two remainders vary independently, so the first six texts cover all four
        // combinations: text 2 gets 7 entries and budget 0, text 5 gets 7 entries and a third of
        // its size.
        Case c{texts[i], i % 3 == 2 ? std::size_t{7} : std::size_t{254}, i % 2 ? texts[i].size() / 3 : 0, {}};
        // Compress the container that a plain encode gives; the threads must
        // reproduce that very container.
        const Bytes container = encode(c.text, c.max_entries, c.sample_budget);
        c.compressed.resize(ZSTD_compressBound(container.size()));
        c.compressed.resize(
            ZSTD_compress(c.compressed.data(), c.compressed.size(), container.data(), container.size(), 3));
        cases.push_back(c);
    }
    return cases;
}

TEST(Concurrency, EveryFunctionOnSharedInputsMatchesASingleThread) {
    const std::vector<Case> cases = make_cases();
    std::vector<Results> expected;
    for (const Case &c : cases) {
        expected.push_back(run_everything(c));
        // Ties the expected results to the input before any thread starts. The range ends with the
        // text, which leaves out the spare byte of decoded.
        ASSERT_TRUE(std::equal(c.text.begin(), c.text.end(), expected.back().decoded.begin()));
    }

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 3;
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Start together, so that the calls really overlap.
            ready.fetch_add(1);
            while (ready.load() < THREADS) std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round) {
                for (std::size_t k = 0; k < cases.size(); ++k) {
                    // Each thread starts at a different case but still visits them all: with 8
                    // cases, thread 3 begins at case 3 and at k = 6 reaches (6 + 3) % 8 = 1.
                    const std::size_t i = (k + static_cast<std::size_t>(t)) % cases.size();
                    if (!(run_everything(cases[i]) == expected[i])) mismatches.fetch_add(1);
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    // Read after the joins, so every increment is included.
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
