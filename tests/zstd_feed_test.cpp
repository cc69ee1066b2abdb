/*
 * Tests vorn_structured_text_zstd_decode, which pulls a Zstandard frame through codec functions
 * supplied by the caller and decodes the container inside it piece by piece. The ZstdFeedReal
 * tests pass in the real library and compare text and status for matching and mismatched lengths.
 * The ZstdFeedScripted tests pass in fakes that play back a list of steps and log their calls,
 * which pins down call order, error handling and the response to a misbehaving codec. The fakes
 * reach their script through the global g_script, so the fixture must set it before the decoder
 * runs.
 */
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

// The largest chunk_size the decoder accepts; ArgumentChecksCallNothing shows that one more is an
// invalid argument.
constexpr std::size_t MAX_CHUNK = 16777216;
// From single bytes, where an escape and its code always arrive in different pieces, up to the
// accepted limit.
const std::size_t CHUNK_SIZES[] = {1, 7, 4096, 65536, MAX_CHUNK};

// Two words of 4 and 5 bytes fill the first 17 bytes; the other 9 are tokens. 0xFF 0x00 and 0xFF
// 0x01 expand to the words, 0xFF 0xFE gives a plain 0xFF, and 3D, 20 and 0A stand for themselves.
// That makes 26 container bytes and 4 + 1 + 5 + 1 + 1 + 1 = 13 text bytes, the lengths used
// throughout the tests below.
const Bytes EXAMPLE = hex("53 54 58 31 00 02 04 6E 61 6D 65 05 76 61 6C 75 65 FF 00 3D FF 01 20 FF FE 0A");
const Bytes EXAMPLE_TEXT = hex("6E 61 6D 65 3D 76 61 6C 75 65 20 FF 0A");

// ---------------------------------------------------------------------------
// The real Zstandard library, passed in as the public header's function types.

Bytes compress(const Bytes &data, int level) {
    // ZSTD_compressBound gives the worst-case size, so ZSTD_compress cannot run out of room; the
    // buffer is then cut to the real frame length.
    Bytes out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    out.resize(n);
    return out;
}

// 'output' must already hold at least output_len bytes. The casts work only while VornOutBuffer
// and VornInBuffer keep the layout of ZSTD_outBuffer and ZSTD_inBuffer: pointer, size, position.
StatusCode zstd_decode(const Bytes &compressed, std::size_t container_len, Bytes &output,
                       std::size_t output_len, std::size_t chunk_size) {
    // An empty vector may return null from data(), and a null input is an argument error even with
    // length 0. This byte gives empty input a real address, so that such a case reaches the codec.
    static const std::uint8_t empty = 0;
    return vorn_structured_text_zstd_decode(
        compressed.empty() ? &empty : compressed.data(), compressed.size(), container_len, output.data(),
        output_len, chunk_size, reinterpret_cast<VornCreateFn>(&ZSTD_createDStream),
        reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream), reinterpret_cast<VornInitFn>(&ZSTD_initDStream),
        reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream),
        reinterpret_cast<VornIsErrorFn>(&ZSTD_isError));
}

// Decodes with every chunk size and expects the text each time.
void expect_round_trip(const Bytes &container, const Bytes &text, int level,
                       const std::vector<std::size_t> &chunk_sizes) {
    // 'container' is what gets compressed and 'text' is what must come out. A failed ASSERT here
    // leaves only this helper; the calling test goes on with its next input.
    const Bytes compressed = compress(container, level);
    for (std::size_t chunk : chunk_sizes) {
        // The extra byte is a guard against writes past output_len, and it keeps data() non-null
        // when the text is empty.
        Bytes out(text.size() + 1, 0xA5);
        ASSERT_EQ(zstd_decode(compressed, container.size(), out, text.size(), chunk), STATUS_OK)
            << "level " << level << ", chunk " << chunk;
        ASSERT_EQ(out.back(), 0xA5) << "written past output_len";
        // The guard byte has to go before the comparison, which also compares lengths.
        out.pop_back();
        ASSERT_TRUE(out == text) << "level " << level << ", chunk " << chunk;
    }
}

TEST(ZstdFeedReal, GeneratedContainersRoundTripWithEveryChunkSize) {
    // The fixed seed makes each run use the same containers, so a failure can be repeated.
    std::mt19937_64 rng(5);
    const std::vector<std::size_t> sizes(std::begin(CHUNK_SIZES), std::end(CHUNK_SIZES));
    for (int round = 0; round < 30; ++round) {
        const GeneratedContainer generated = generate_container(rng, 3000);
        for (int level : {1, 19}) {
            expect_round_trip(generated.container, generated.text, level, sizes);
        }
    }
    expect_round_trip(EXAMPLE, EXAMPLE_TEXT, 3, sizes);
}

TEST(ZstdFeedReal, CorpusRoundTrip) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes text = read_file(file);
        const Bytes container = encode(text);
        // The frame is decoded once per chunk size, so the smallest sizes dominate the run time;
        // the slower compression level below gets just the two largest.
        expect_round_trip(container, text, 1, {7, 4096, 65536, MAX_CHUNK});
        expect_round_trip(container, text, 9, {65536, MAX_CHUNK});
        // Byte-sized chunks on a prefix keep the run affordable.
        const Bytes prefix(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min<std::size_t>(text.size(), 20000)));
        // The cut is made in the text, which is then encoded again, because a container cut at
        // some byte need not be a valid container.
        expect_round_trip(encode(prefix), prefix, 3, {1, 7, 4096, 65536, MAX_CHUNK});
    }
}

// One frame with the lengths the caller claims for it. container_len is the size after
// decompression, not the size of 'compressed', and either length may deliberately be wrong.
struct RealCase {
    const char *name;
    Bytes compressed;
    std::size_t container_len;
    std::size_t output_len;
    StatusCode status;
};

TEST(ZstdFeedReal, StreamsThatDoNotMatchTheLengths) {
    const Bytes frame = compress(EXAMPLE, 3);
    // Two complete frames back to back. Decoding must end with the first one and reject the bytes
    // left over, even when container_len is the sum of both contents.
    Bytes two_frames = frame;
    two_frames.insert(two_frames.end(), frame.begin(), frame.end());
    Bytes trailing = frame;
    trailing.push_back(0x00);
    Bytes longer_content = EXAMPLE;
    longer_content.push_back(0x0A);  // a valid container one byte longer
    // Without its last token the container is still valid and decodes to 12 bytes. Its row
    // therefore claims output_len 12, which leaves container_len, 26 against a real 25, as the
    // only mismatch.
    Bytes shorter_content(EXAMPLE.begin(), EXAMPLE.end() - 1);
    const std::size_t len = EXAMPLE.size();

    std::vector<RealCase> cases = {
        {"exact", frame, len, 13, STATUS_OK},
        {"two concatenated frames", two_frames, len, 13, STATUS_INVALID_DATA},
        {"two frames, lengths of both", two_frames, 2 * len, 13, STATUS_INVALID_DATA},
        {"trailing byte", trailing, len, 13, STATUS_INVALID_DATA},
        {"content one byte longer than container_len", compress(longer_content, 3), len, 13,
         STATUS_INVALID_DATA},
        {"content one byte shorter than container_len", compress(shorter_content, 3), len, 12,
         STATUS_INVALID_DATA},
        {"container_len one too small", frame, len - 1, 13, STATUS_INVALID_DATA},
        {"container_len one too large", frame, len + 1, 13, STATUS_INVALID_DATA},
        {"output_len one too small", frame, len, 12, STATUS_INVALID_DATA},
        {"output_len one too large", frame, len, 14, STATUS_INVALID_DATA},
        {"container_len 0 with content", frame, 0, 13, STATUS_INVALID_DATA},
        {"empty frame is not a container", compress({}, 3), 0, 0, STATUS_INVALID_DATA},
        {"empty input", {}, len, 13, STATUS_INVALID_DATA},
    };
    // A frame cut anywhere ends in the no-progress test, not in a codec error.
    for (std::size_t cut = 1; cut < frame.size(); cut += 3) {
        // The loop stops before the cut reaches the whole frame, so at least one byte is left; the
        // row for empty input covers the rest.
        cases.push_back({"truncated frame",
                         Bytes(frame.begin(), frame.end() - static_cast<std::ptrdiff_t>(cut)), len, 13,
                         STATUS_INVALID_DATA});
    }
    for (const RealCase &c : cases) {
        for (std::size_t chunk : CHUNK_SIZES) {
            // One guard byte past the claimed length, also checked when decoding fails, since a
            // rejected stream must not write beyond output_len either.
            Bytes out(c.output_len + 1, 0xA5);
            EXPECT_EQ(zstd_decode(c.compressed, c.container_len, out, c.output_len, chunk), c.status)
                << c.name << ", chunk " << chunk;
            EXPECT_EQ(out.back(), 0xA5) << c.name << ": written past output_len";
        }
    }
}

// Repeats the truncation with a larger generated container, cut to one byte short, to half and to
// four bytes. Only the status is checked, not what was written to 'out' before the failure.
TEST(ZstdFeedReal, TruncatedLargeFrameIsInvalidData) {
    std::mt19937_64 rng(11);
    const GeneratedContainer generated = generate_container(rng, 20000);
    const Bytes frame = compress(generated.container, 5);
    for (std::size_t keep : {frame.size() - 1, frame.size() / 2, std::size_t{4}}) {
        const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(keep));
        for (std::size_t chunk : {std::size_t{7}, std::size_t{65536}}) {
            Bytes out(generated.text.size() + 1);
            EXPECT_EQ(zstd_decode(cut, generated.container.size(), out, generated.text.size(), chunk),
                      STATUS_INVALID_DATA)
                << "kept " << keep << ", chunk " << chunk;
        }
    }
}

// ---------------------------------------------------------------------------
// Scripted decompressor: plain functions that record every call.

constexpr std::size_t ERROR_CODE = static_cast<std::size_t>(-1);
// Only its address matters: fake_create hands it out as the handle, and the other fakes compare
// against it to show that the decoder passes the handle on unchanged.
int g_handle_object;

// What one call of fake_decompress does. A default step takes and writes nothing and returns 1,
// which is neither the end of the frame nor an error.
struct Step {
    std::size_t consume = 0;                   // input bytes to take
    Bytes produce;                             // bytes to write at the output position
    std::size_t code = 1;                      // return code (0: frame done)
    // When set, these replace the reported positions after the step has done its normal work.
    std::optional<std::size_t> force_out_pos;  // contract breaches
    std::optional<std::size_t> force_in_pos;
};

// Both the plan for the fakes and the record of what they saw. Assigning a fresh Script resets
// both halves, which tests with several rows do before each run.
struct Script {
    bool create_null = false;
    std::size_t init_code = 0;
    std::size_t free_code = 0;
    std::deque<Step> steps;  // when empty, decompress makes no progress
    std::vector<std::string> log;
    std::vector<std::size_t> out_sizes;  // size of the output descriptor per call
    bool chunk_was_zeroed = true;        // the chunk buffer's content at the first call
    bool descriptors_ok = true;          // out position 0 and the input descriptor intact
    // The first decompress call stores the chunk buffer's address here, and later calls must
    // present the same one.
    const std::uint8_t *chunk = nullptr;
    // Set by run() from the fixture's input; fake_decompress expects them unchanged in the input
    // descriptor.
    const std::uint8_t *compressed = nullptr;
    std::size_t compressed_len = 0;
};
// The codec function types carry no user data, so the fakes find their script here. It is null
// outside a test of the fixture.
Script *g_script = nullptr;

void *fake_create() {
    g_script->log.push_back("create");
    return g_script->create_null ? nullptr : &g_handle_object;
}

std::size_t fake_free(void *handle) {
    g_script->log.push_back(handle == &g_handle_object ? "free" : "free(bad handle)");
    return g_script->free_code;
}

std::size_t fake_init(void *handle) {
    g_script->log.push_back(handle == &g_handle_object ? "init" : "init(bad handle)");
    return g_script->init_code;
}

// Records and checks the descriptors as the decoder passed them before the step changes anything,
// then plays the next step.
std::size_t fake_decompress(void *handle, VornOutBuffer *out, VornInBuffer *in) {
    Script &s = *g_script;
    s.log.push_back(handle == &g_handle_object ? "decompress" : "decompress(bad handle)");
    s.out_sizes.push_back(out->size);
    if (s.chunk == nullptr) {
        s.chunk = out->dst;
        // Tested on the first call only, because later the buffer holds bytes from earlier steps.
        // It reads the full advertised size, so the buffer must really be that large.
        for (std::size_t i = 0; i < out->size; ++i) s.chunk_was_zeroed &= out->dst[i] == 0;
    }
    // An output position of 0 on entry means that the decoder takes each piece out of the buffer
    // before it asks for the next one.
    s.descriptors_ok &=
        out->dst == s.chunk && out->pos == 0 && in->src == s.compressed && in->size == s.compressed_len;
    // An exhausted script consumes and produces nothing, and its code is no error, so the decoder
    // has to notice the lack of progress by itself.
    if (s.steps.empty()) return 1;
    const Step step = s.steps.front();
    s.steps.pop_front();
    // The input position adds up over the calls, unlike the output position, which the decoder
    // resets.
    in->pos += step.consume;
    const std::size_t room = out->size - out->pos;
    // A step never writes past the buffer; bytes of 'produce' that do not fit are dropped, so
    // pieces must be planned to fit the chunk size.
    const std::size_t n = std::min(room, step.produce.size());
    if (n) std::memcpy(out->dst + out->pos, step.produce.data(), n);
    out->pos += n;
    // Applied after the copy, so a breach is only a false report and the fake itself stays within
    // the buffer.
    if (step.force_out_pos) out->pos = *step.force_out_pos;
    if (step.force_in_pos) in->pos = *step.force_in_pos;
    return step.code;
}

std::uint32_t fake_is_error(std::size_t code) {
    // Logs the tested code as well, so a test can tell which result was checked and which was
    // ignored. ERROR_CODE is shortened to E.
    g_script->log.push_back("is_error(" + std::string(code == ERROR_CODE ? "E" : std::to_string(code)) + ")");
    return code == ERROR_CODE ? 1u : 0u;
}

// Owns the script, the input and the output of one test. A test fills 'script' and 'compressed',
// calls run() and then inspects 'script' and 'output'.
class ZstdFeedScripted : public testing::Test {
protected:
    // The pointer stays valid when a test assigns a new Script, since the member is overwritten in
    // place.
    void SetUp() override { g_script = &script; }
    void TearDown() override { g_script = nullptr; }

    StatusCode run(std::size_t container_len, std::size_t output_len, std::size_t chunk_size = 4096) {
        // Taken at each run because a test may have resized 'compressed', which can move its
        // storage.
        script.compressed = compressed.data();
        script.compressed_len = compressed.size();
        // Four guard bytes follow the text. With output_len 13 the vector has 17 bytes, which is
        // why the failure tests compare against Bytes(17, 0xA5).
        output.assign(output_len + 4, 0xA5);
        return vorn_structured_text_zstd_decode(compressed.data(), compressed.size(), container_len,
                                                output.data(), output_len, chunk_size, fake_create, fake_free,
                                                fake_init, fake_decompress, fake_is_error);
    }

    // A stream that yields the worked example in 'pieces', consuming 'compressed'.
    void script_example(std::initializer_list<std::size_t> pieces) {
        // Each piece takes one input byte and 'compressed' gets one byte per piece, so the input
        // is used up exactly when the last step reports the end of the frame. The sizes may add up
        // to at most 26, and at least one is needed.
        std::size_t at = 0;
        for (std::size_t size : pieces) {
            Step step;
            step.consume = 1;
            step.produce = Bytes(EXAMPLE.begin() + static_cast<std::ptrdiff_t>(at),
                                 EXAMPLE.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
            script.steps.push_back(step);
        }
        script.steps.back().code = 0;
        // The value is arbitrary, as the fakes look only at the address and length of the input.
        compressed.assign(pieces.size(), 0x28);
    }

    using Log = std::vector<std::string>;
    Script script;
    Bytes compressed = Bytes(8, 0x28);
    Bytes output;
};

TEST_F(ZstdFeedScripted, SuccessCallsEveryFunctionInOrder) {
    script_example({10, 0, 16});  // the empty middle piece consumes input only
    EXPECT_EQ(run(26, 13), STATUS_OK);
    // Each code returned by init, decompress and a free after success goes through is_error before
    // the decoder acts on it. The 1 is a step's default code and the 0 after the third decompress
    // is the end of the frame.
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "decompress",
                               "is_error(1)", "decompress", "is_error(0)", "free", "is_error(0)"}));
    // Drops the guard bytes so that only the text is compared.
    output.resize(13);
    EXPECT_EQ(output, EXAMPLE_TEXT);
    EXPECT_TRUE(script.descriptors_ok);
    EXPECT_TRUE(script.chunk_was_zeroed);
}

// The buffer is the smaller of container_len and chunk_size, but at least one byte. Length 0 thus
// gives 1, length 26 with chunk 7 gives 7, and a length of 2 to the 40th is held to MAX_CHUNK, so
// a huge claimed length does not lead to a huge buffer.
TEST_F(ZstdFeedScripted, ChunkBufferSize) {
    struct Row {
        std::size_t container_len, chunk_size, expected;
    } rows[] = {{0, 4096, 1}, {26, 4096, 26}, {26, 7, 7},
                {26, 1, 1},   {26, 26, 26},   {std::size_t{1} << 40, MAX_CHUNK, MAX_CHUNK}};
    for (const Row &row : rows) {
        // Also clears the remembered chunk address, without which the zero check would not run for
        // this row.
        script = Script{};
        run(row.container_len, 0, row.chunk_size);  // makes no progress
        // One recorded size means one decompress call: the decoder gives up at the first call
        // without progress.
        ASSERT_EQ(script.out_sizes.size(), 1u);
        EXPECT_EQ(script.out_sizes[0], row.expected)
            << "container_len " << row.container_len << ", chunk_size " << row.chunk_size;
        EXPECT_TRUE(script.chunk_was_zeroed);
    }
}

TEST_F(ZstdFeedScripted, ArgumentChecksCallNothing) {
    const VornCreateFn create = fake_create;
    const VornFreeFn free_fn = fake_free;
    const VornInitFn init = fake_init;
    const VornDecompressFn decompress = fake_decompress;
    const VornIsErrorFn is_error = fake_is_error;
    const std::uint8_t *in = compressed.data();
    Bytes out(16);
    // Varies one argument at a time from a valid call. A null input is passed with length 0, so
    // the null pointer alone must cause the rejection.
    auto call = [&](const std::uint8_t *c, std::uint8_t *o, std::size_t chunk, VornCreateFn cf, VornFreeFn ff,
                    VornInitFn inf, VornDecompressFn df, VornIsErrorFn ef) {
        return vorn_structured_text_zstd_decode(c, c ? compressed.size() : 0, 26, o, 13, chunk, cf, ff, inf,
                                                df, ef);
    };
    EXPECT_EQ(call(nullptr, out.data(), 7, create, free_fn, init, decompress, is_error),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, nullptr, 7, create, free_fn, init, decompress, is_error), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), 0, create, free_fn, init, decompress, is_error), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), MAX_CHUNK + 1, create, free_fn, init, decompress, is_error),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), 7, nullptr, free_fn, init, decompress, is_error), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), 7, create, nullptr, init, decompress, is_error), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), 7, create, free_fn, nullptr, decompress, is_error),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), 7, create, free_fn, init, nullptr, is_error), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(call(in, out.data(), 7, create, free_fn, init, decompress, nullptr), STATUS_INVALID_ARGUMENT);
    // A rejected call must not even create a handle, and the output must stay as it was.
    EXPECT_TRUE(script.log.empty());
    EXPECT_EQ(out, Bytes(16, 0));

    // The limits themselves pass the argument test.
    for (std::size_t chunk : {std::size_t{1}, MAX_CHUNK}) {
        script = Script{};
        // A null handle ends the call right after the argument test, so STATUS_CODEC_CREATE_FAILED
        // proves that the chunk size was accepted.
        script.create_null = true;
        EXPECT_EQ(call(in, out.data(), chunk, create, free_fn, init, decompress, is_error),
                  STATUS_CODEC_CREATE_FAILED);
        EXPECT_EQ(script.log, Log{"create"});
    }
}

TEST_F(ZstdFeedScripted, CreateReturningNull) {
    script.create_null = true;
    EXPECT_EQ(run(26, 13), STATUS_CODEC_CREATE_FAILED);
    // Without a handle there is nothing to initialise or free.
    EXPECT_EQ(script.log, Log{"create"});
}

TEST_F(ZstdFeedScripted, InitErrorFreesOnceAndIgnoresFreeCode) {
    script.init_code = ERROR_CODE;
    script.free_code = ERROR_CODE;
    EXPECT_EQ(run(26, 13), STATUS_CODEC_ERROR);
    // The handle exists even though init failed, so it must still be freed. The log ends there
    // because the result of that free is not tested and cannot replace the first error.
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(E)", "free"}));
}

TEST_F(ZstdFeedScripted, DecompressErrorOnThirdCall) {
    script_example({6, 5, 15});
    // The step still writes its 15 bytes, but the error code must be acted on before they count as
    // the end of the stream.
    script.steps[2].code = ERROR_CODE;
    script.free_code = 7;
    EXPECT_EQ(run(26, 13), STATUS_CODEC_ERROR);
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "decompress",
                               "is_error(1)", "decompress", "is_error(E)", "free"}));
}

TEST_F(ZstdFeedScripted, InputWithoutOutputIsProgress) {
    // A frame header and skipped blocks: input consumed, nothing produced.
    for (int i = 0; i < 5; ++i) script.steps.push_back(Step{1, {}, 1, {}, {}});
    // The first five steps take five of the fixture's eight input bytes; this one takes the other
    // three, so no input is left when the frame ends.
    script.steps.push_back(Step{3, EXAMPLE, 0, {}, {}});
    EXPECT_EQ(run(26, 13), STATUS_OK);
    // Three calls up to the check of init, two for each of the six steps, and two for the free and
    // its check: 17 in all.
    EXPECT_EQ(script.log.size(), 3u + 2 * 6 + 2);
    output.resize(13);
    EXPECT_EQ(output, EXAMPLE_TEXT);
}

TEST_F(ZstdFeedScripted, OutputWithoutInputIsProgress) {
    script_example({9, 9, 8});
    // Only the first step takes input. The decoder must keep calling after the input is used up,
    // as a codec can still hold output it has not delivered.
    script.steps[1].consume = 0;
    script.steps[2].consume = 0;
    compressed.assign(1, 0x28);
    EXPECT_EQ(run(26, 13), STATUS_OK);
}

TEST_F(ZstdFeedScripted, NoProgressIsInvalidData) {
    script_example({6, 20});
    // One of the two input bytes is still unread here, so the test is about a lack of movement,
    // not about the end of the input.
    script.steps[1] = Step{0, {}, 1, {}, {}};
    script.free_code = ERROR_CODE;  // ignored after a failure
    EXPECT_EQ(run(26, 13), STATUS_INVALID_DATA);
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "decompress",
                               "is_error(1)", "free"}));
}

TEST_F(ZstdFeedScripted, EmptyInputEndsInNoProgress) {
    compressed.clear();
    // Keeps storage behind the empty vector, so that data() is not null and the call passes the
    // argument test.
    compressed.reserve(1);
    EXPECT_EQ(run(26, 13), STATUS_INVALID_DATA);
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "free"}));
}

// The text is complete by then, yet a failing free still turns the result into an error. Only
// after success does the code from free matter.
TEST_F(ZstdFeedScripted, FreeErrorAfterSuccessIsCodecError) {
    script_example({26});
    script.free_code = ERROR_CODE;
    EXPECT_EQ(run(26, 13), STATUS_CODEC_ERROR);
    EXPECT_EQ(script.log,
              (Log{"create", "init", "is_error(0)", "decompress", "is_error(0)", "free", "is_error(E)"}));
}

TEST_F(ZstdFeedScripted, PieceBeyondContainerLenIsNotFed) {
    // The second piece carries the total past container_len: its bytes would
    // have decoded (they are the start of the stream) but must not be fed.
    script_example({17, 9});
    // 17 + 9 = 26 bytes against a container_len of 25. The call itself succeeds and its code
    // passes is_error; the length check then rejects the piece.
    EXPECT_EQ(run(25, 13), STATUS_INVALID_DATA);
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "decompress",
                               "is_error(0)", "free"}));
    // The first 17 bytes hold just the words and yield no text, so a changed byte here could only
    // come from the second piece.
    EXPECT_EQ(output, Bytes(17, 0xA5));
}

TEST_F(ZstdFeedScripted, FeedFailureStopsTheLoop) {
    Bytes bad = EXAMPLE;
    // Byte 18 is the code after the first escape. With two words, 0 and 1 are the word codes, so 5
    // names none. It lies in the first piece of 20 bytes, and the second step, which would end the
    // frame, must not be played.
    bad[18] = 0x05;  // code beyond the count
    script.steps.push_back(Step{1, Bytes(bad.begin(), bad.begin() + 20), 1, {}, {}});
    script.steps.push_back(Step{1, Bytes(bad.begin() + 20, bad.end()), 0, {}, {}});
    compressed.assign(2, 0x28);
    EXPECT_EQ(run(26, 13), STATUS_INVALID_DATA);
    EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "free"}));
}

// Each row reaches code 0, so the outcome depends on the checks at the end of the frame: input
// used up, container_len reached, container complete, output_len filled. The two steps consume two
// bytes, so a compressed_len of 3 leaves one over. Twenty-four bytes of the example stop right
// after the 0xFF of the last escape.
TEST_F(ZstdFeedScripted, FrameEndChecks) {
    struct Row {
        const char *name;
        std::size_t container_len, output_len, compressed_len;
        std::size_t pieces;  // of the worked example delivered before code 0
        StatusCode status;
    } rows[] = {
        {"complete", 26, 13, 2, 26, STATUS_OK},
        {"input left after the frame", 26, 13, 3, 26, STATUS_INVALID_DATA},
        {"stream shorter than container_len", 27, 13, 2, 26, STATUS_INVALID_DATA},
        {"container incomplete (escape without code)", 24, 13, 2, 24, STATUS_INVALID_DATA},
        {"text shorter than output_len", 26, 14, 2, 26, STATUS_INVALID_DATA},
    };
    for (const Row &row : rows) {
        script = Script{};
        script.steps.push_back(Step{1, Bytes(EXAMPLE.begin(), EXAMPLE.begin() + 10), 1, {}, {}});
        script.steps.push_back(
            Step{1,
                 Bytes(EXAMPLE.begin() + 10, EXAMPLE.begin() + static_cast<std::ptrdiff_t>(row.pieces)),
                 0,
                 {},
                 {}});
        compressed.assign(row.compressed_len, 0x28);
        EXPECT_EQ(run(row.container_len, row.output_len), row.status) << row.name;
        // On success the code from free is tested, so the log ends with that check; after a
        // failure it ends with the free itself.
        EXPECT_EQ(script.log.back(), row.status == STATUS_OK ? "is_error(0)" : "free") << row.name;
    }
}

TEST_F(ZstdFeedScripted, ContractBreachesAreCodecErrors) {
    struct Row {
        const char *name;
        // An empty value leaves the position that the step really reached.
        std::optional<std::size_t> out_pos, in_pos;
    } rows[] = {
        {"output position beyond the chunk buffer", 27, {}},
        {"output position far beyond", static_cast<std::size_t>(-2), {}},
        {"input position beyond compressed_len", {}, 9},
        {"input position moving backwards", {}, 0},
    };
    for (const Row &row : rows) {
        script = Script{};
        // Moves the input position to 2, so that the forced 0 in the last row is a step backwards.
        // The limits are just as tight: the chunk buffer has 26 bytes, so 27 is one too many, and
        // the input has 8, so 9 is. The value near the top of size_t would wrap if something were
        // added to it before the comparison.
        script.steps.push_back(Step{2, {}, 1, {}, {}});
        script.steps.push_back(Step{1, {}, 1, row.out_pos, row.in_pos});
        script.free_code = ERROR_CODE;
        EXPECT_EQ(run(26, 13, 4096), STATUS_CODEC_ERROR) << row.name;
        EXPECT_EQ(script.log, (Log{"create", "init", "is_error(0)", "decompress", "is_error(1)", "decompress",
                                   "is_error(1)", "free"}))
            << row.name;
        // Nothing may be decoded from a call whose reported positions are impossible.
        EXPECT_EQ(output, Bytes(17, 0xA5)) << row.name;
    }
}

}  // namespace
