// libvornfile round trips: every form and policy, block boundaries, thread
// counts, whole buffers against pieces, flushing, concatenated streams,
// version 1 files and the sample corpus.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

// The smallest block the library accepts keeps the texts short while still splitting them: 3 *
// SMALL_BLOCK + 5 bytes take four blocks, the last one holding 5 bytes.
constexpr std::int64_t SMALL_BLOCK = VORNFILE_MIN_BLOCK_SIZE;

// One input text, described by how its bytes are made and its exact length. The kind is matched by
// string in make_text.
struct Shape {
    const char *kind;
    std::size_t size;
};

// Delimited rows or log lines of numbers, dates and words, cut to 'size'.
Bytes lines_of(const std::string &kind, std::mt19937_64 &rng, std::size_t size) {
    std::string out;
    char line[160];
    for (unsigned i = 0; out.size() < size; ++i) {
        const auto r = static_cast<unsigned>(rng());
        if (kind == "table") {
            std::snprintf(line, sizeof line, "%u,\"w%u, x\",2025-06-%02u,%u.%02u,%04X\r\n", i, r % 7,
                          1 + i / 500 % 28, r % 1000, r / 1000 % 100, 0x1000 + i);
        } else {
            std::snprintf(line, sizeof line, "2025-06-24 14:%02u:%02u host app[%u]: took %u ms id=%x\n",
                          i / 600 % 60, i / 10 % 60, 100 + r % 5, r % 900, r);
        }
        out += line;
    }
    out.resize(size);
    return Bytes(out.begin(), out.end());
}

Bytes make_text(const Shape &shape, std::mt19937_64 &rng) {
    const std::string kind = shape.kind;
    if (kind == "json") return json_records(rng, shape.size);
    if (kind == "table" || kind == "log") return lines_of(kind, rng, shape.size);
    if (kind == "ints") {
        Bytes table = integer_table(shape.size / 4 + 1);
        table.resize(shape.size);
        return table;
    }
    return random_bytes(rng, shape.size);
}

// Lengths around the block size and its multiples, for each kind of text.
const Shape SHAPES[] = {
    {"json", 0},
    {"json", 1},
    {"json", SMALL_BLOCK - 1},
    {"json", SMALL_BLOCK},
    {"json", SMALL_BLOCK + 1},
    {"json", 3 * SMALL_BLOCK + 5},
    {"ints", 2 * SMALL_BLOCK - 3},
    {"ints", 4 * SMALL_BLOCK},
    {"random", SMALL_BLOCK + 17},
    {"table", 2 * SMALL_BLOCK + 11},
    {"log", SMALL_BLOCK + 33},
};

const int POLICIES[] = {VORNFILE_POLICY_AUTO,      VORNFILE_POLICY_EXHAUSTIVE, VORNFILE_POLICY_PLAIN,
                        VORNFILE_POLICY_CONTAINER, VORNFILE_POLICY_CHANNELS,   VORNFILE_POLICY_NUMERIC,
                        VORNFILE_POLICY_FIELDS};

TEST(VornfileRoundTrip, EveryPolicyShapeAndThreadCountGivesOneStreamThatRestoresTheText) {
    std::mt19937_64 rng(7);
    for (const Shape &shape : SHAPES) {
        const Bytes text = make_text(shape, rng);
        for (int policy : POLICIES) {
            SCOPED_TRACE(std::string(shape.kind) + " " + std::to_string(shape.size) + " bytes, policy " +
                         std::to_string(policy));
            Settings settings{3, 1, policy, SMALL_BLOCK};
            const Bytes reference = compress_whole(text, settings);
            // The bytes depend on nothing but the text and the settings.
            for (int threads : {2, 3}) {
                settings.threads = threads;
                EXPECT_EQ(compress_whole(text, settings), reference) << threads << " threads";
            }
            EXPECT_EQ(compress_pieces(text, settings, rng, 70000), reference) << "in pieces";
            const IoRun written = compress_io(text, settings, rng, 90000);
            EXPECT_EQ(written.status, VORNFILE_OK);
            EXPECT_EQ(written.written, reference) << "through read and write functions";

            const VornfileInfo info = info_of(reference);
            // The compressor's own account of the stream equals the reader's.
            VornfileCCtx *cctx = make_cctx(settings);
            Bytes again(reference.size());
            std::size_t again_len = 0;
            ASSERT_EQ(vornfile_cctx_compress(cctx, again.data(), again.size(), text.data(), text.size(),
                                             &again_len),
                      VORNFILE_OK);
            VornfileInfo told{};
            ASSERT_EQ(vornfile_cctx_get_info(cctx, &told), VORNFILE_OK);
            EXPECT_EQ(std::memcmp(&told, &info, sizeof info), 0);
            vornfile_cctx_free(cctx);
            // A stream of one block or none takes the short framing.
            EXPECT_EQ(info.format_version, text.size() <= SMALL_BLOCK ? 5u : 6u);
            EXPECT_EQ(info.text_len, text.size());
            EXPECT_EQ(info.block_count, (text.size() + SMALL_BLOCK - 1) / SMALL_BLOCK);
            EXPECT_EQ(info.data_len, reference.size());
            if (policy >= VORNFILE_POLICY_PLAIN && !text.empty()) {
                VornfileFormCount counts[VORNFILE_FORMS];
                ASSERT_EQ(
                    vornfile_get_form_counts(reference.data(), reference.size(), counts, VORNFILE_FORMS),
                    VORNFILE_OK);
                const int form = policy - VORNFILE_POLICY_PLAIN;
                // The fields form leaves text it cannot hold plain.
                const std::uint64_t plain =
                    form == VORNFILE_FORM_FIELDS ? counts[VORNFILE_FORM_PLAIN].blocks : 0;
                EXPECT_EQ(counts[form].blocks + plain, info.block_count);
            }

            const Decoded whole = decompress_whole(reference, text.size(), 2);
            EXPECT_EQ(whole.status, VORNFILE_OK);
            EXPECT_TRUE(whole.text == text);
            for (int threads : {1, 3}) {
                const Decoded pieces = decompress_pieces(reference, threads, rng, 50000);
                EXPECT_EQ(pieces.status, VORNFILE_OK);
                EXPECT_TRUE(pieces.text == text) << threads << " threads";
                const IoRun read = decompress_io(reference, threads, rng, threads == 1 ? 7 : 200000);
                EXPECT_EQ(read.status, VORNFILE_OK);
                EXPECT_TRUE(read.written == text) << threads << " threads, through read and write functions";
            }
        }
    }
}

// Two full blocks and a third of 100 bytes pass through in single bytes, so every position in the
// text and in the stream becomes a place where a call may stop and the context must carry its
// state over.
TEST(VornfileRoundTrip, TinyPiecesOneByteAtATime) {
    std::mt19937_64 rng(11);
    const Bytes text = json_records(rng, 2 * SMALL_BLOCK + 100);
    const Settings settings{1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK};
    const Bytes reference = compress_whole(text, settings);
    EXPECT_EQ(compress_pieces(text, settings, rng, 1), reference);
    const Decoded pieces = decompress_pieces(reference, 2, rng, 1);
    EXPECT_EQ(pieces.status, VORNFILE_OK);
    EXPECT_TRUE(pieces.text == text);
}

TEST(VornfileRoundTrip, AutoChoosesTheFormThatSuitsTheData) {
    std::mt19937_64 rng(3);
    struct Case {
        Bytes text;
        int form;
    };
    const Case cases[] = {
        {json_records(rng, 400000), VORNFILE_FORM_FIELDS},
        {integer_table(100000), VORNFILE_FORM_NUMERIC},
        {random_bytes(rng, 300000), VORNFILE_FORM_PLAIN},
    };
    for (const Case &c : cases) {
        const Bytes auto_stream = compress_whole(c.text, {3, 1, VORNFILE_POLICY_AUTO, 0});
        VornfileFormCount counts[VORNFILE_FORMS];
        ASSERT_EQ(vornfile_get_form_counts(auto_stream.data(), auto_stream.size(), counts, VORNFILE_FORMS),
                  VORNFILE_OK);
        EXPECT_EQ(counts[c.form].blocks, 1u) << "expected form " << c.form;
        // Never larger than the plain form.
        const Bytes plain = compress_whole(c.text, {3, 1, VORNFILE_POLICY_PLAIN, 0});
        EXPECT_LE(auto_stream.size(), plain.size());
    }
}

// Zstandard's fast levels, below 1, are faster than encoding a container:
// the automatic choice never makes one there, though numbers still get
// their layout and a policy may still ask for the container. Level 0 is the
// default level, as in Zstandard.
TEST(VornfileRoundTrip, FastLevelsTakeNoContainerAndLevelZeroIsTheDefault) {
    std::mt19937_64 rng(4);
    const Bytes text = json_records(rng, 1200000);
    const Bytes numbers = integer_table(100000);
    for (const int level : {-1, -5, -1000}) {
        SCOPED_TRACE(level);
        const Bytes chosen = compress_whole(text, {level, 2, VORNFILE_POLICY_AUTO, 256 << 10});
        const VornfileInfo info = info_of(chosen);
        EXPECT_EQ(info.form_blocks[VORNFILE_FORM_CONTAINER] + info.form_blocks[VORNFILE_FORM_CHANNELS], 0u);
        EXPECT_EQ(chosen, compress_whole(text, {level, 2, VORNFILE_POLICY_PLAIN, 256 << 10}));
        EXPECT_EQ(decompress_whole(chosen, text.size()).text, text);
        const Bytes forced = compress_whole(text, {level, 1, VORNFILE_POLICY_CONTAINER, 0});
        EXPECT_EQ(info_of(forced).form_blocks[VORNFILE_FORM_CONTAINER], 1u);
        EXPECT_EQ(decompress_whole(forced, text.size()).text, text);
        EXPECT_EQ(info_of(compress_whole(numbers, {level, 1, VORNFILE_POLICY_AUTO, 0}))
                      .form_blocks[VORNFILE_FORM_NUMERIC],
                  1u);
    }
    // Larger as the level falls, where level 1 takes the structured forms.
    const Bytes at_level_1 = compress_whole(text, {1, 2, VORNFILE_POLICY_AUTO, 256 << 10});
    EXPECT_GT(blocks_in_form(at_level_1, VORNFILE_FORM_CONTAINER) +
                  blocks_in_form(at_level_1, VORNFILE_FORM_CHANNELS) +
                  blocks_in_form(at_level_1, VORNFILE_FORM_FIELDS),
              0u);
    EXPECT_LT(compress_whole(text, {-1, 1, VORNFILE_POLICY_PLAIN, 0}).size(),
              compress_whole(text, {-50, 1, VORNFILE_POLICY_PLAIN, 0}).size());
    EXPECT_EQ(compress_whole(text, {0, 1, VORNFILE_POLICY_AUTO, 0}),
              compress_whole(text, {3, 1, VORNFILE_POLICY_AUTO, 0}));
}

TEST(VornfileRoundTrip, FlushDeliversEverythingSoFarAndTheStreamGoesOn) {
    std::mt19937_64 rng(5);
    const Bytes first = json_records(rng, 10000);
    const Bytes second = json_records(rng, 20000);
    VornfileCCtx *cctx = make_cctx({3, 2, VORNFILE_POLICY_AUTO, 0});
    // Both compression calls write into this one buffer. output.pos carries over between them, so
    // the second call appends to what the flush delivered.
    Bytes out(vornfile_compress_bound(first.size() + second.size(), 0));
    VornOutBuffer output{out.data(), out.size(), 0};
    VornInBuffer in{first.data(), first.size(), 0};
    // Starts at a nonzero value so that the check for 0 shows the call has set it.
    std::size_t pending = 1;
    ASSERT_EQ(vornfile_compress_stream(cctx, &output, &in, VORNFILE_FLUSH, &pending), VORNFILE_OK);
    EXPECT_EQ(pending, 0u);
    // Marks where the flushed part ends; the decoder below sees only the bytes before it.
    const std::size_t flushed = output.pos;

    // What was flushed decodes to the first text, with the stream still open.
    VornfileDCtx *dctx = vornfile_dctx_create();
    // The spare byte means the decoder stops for lack of input and not for lack of room, so a
    // decoded length equal to first.size() shows that nothing extra came out.
    Bytes text(first.size() + 1);
    VornOutBuffer decoded{text.data(), text.size(), 0};
    VornInBuffer part{out.data(), flushed, 0};
    ASSERT_EQ(vornfile_decompress_stream(dctx, &decoded, &part, &pending), VORNFILE_OK);
    // A call without new input gives the decoder another chance to hand over text it still holds
    // from the first call.
    VornInBuffer nothing{out.data(), 0, 0};
    ASSERT_EQ(vornfile_decompress_stream(dctx, &decoded, &nothing, &pending), VORNFILE_OK);
    EXPECT_EQ(decoded.pos, first.size());
    // All the text so far is out, but the end of the stream has not been seen, so the decoder must
    // still report that it expects more.
    EXPECT_NE(pending, 0u);
    EXPECT_EQ(std::memcmp(text.data(), first.data(), first.size()), 0);

    in = {second.data(), second.size(), 0};
    ASSERT_EQ(vornfile_compress_stream(cctx, &output, &in, VORNFILE_END, &pending), VORNFILE_OK);
    EXPECT_EQ(pending, 0u);
    // Cuts off the unused rest of the buffer, since the readers below take the whole vector as the
    // stream.
    out.resize(output.pos);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    const Decoded whole = decompress_whole(out, both.size());
    EXPECT_EQ(whole.status, VORNFILE_OK);
    EXPECT_TRUE(whole.text == both);
    // The flush closes its block early. Without it the 30000 bytes would share one block, as the
    // 400000-byte text does in the test of the automatic choice.
    EXPECT_EQ(info_of(out).block_count, 2u);
    vornfile_cctx_free(cctx);
    vornfile_dctx_free(dctx);
}

// An empty stream stands between the two others. It must add no text and must not make a reader
// stop before the stream that follows it.
TEST(VornfileRoundTrip, ConcatenatedStreamsDecodeToTheConcatenatedTexts) {
    std::mt19937_64 rng(9);
    const Bytes a = json_records(rng, 70000);
    const Bytes b = integer_table(30000);
    Bytes data = compress_whole(a, {});
    const Bytes second = compress_whole(b, {});
    const Bytes empty = compress_whole({}, {});
    data.insert(data.end(), empty.begin(), empty.end());
    data.insert(data.end(), second.begin(), second.end());
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    const Decoded whole = decompress_whole(data, both.size());
    EXPECT_EQ(whole.status, VORNFILE_OK);
    EXPECT_TRUE(whole.text == both);
    const Decoded pieces = decompress_pieces(data, 2, rng, 9000);
    EXPECT_EQ(pieces.status, VORNFILE_OK);
    EXPECT_TRUE(pieces.text == both);
    // The empty stream counts too, although it holds no text.
    EXPECT_EQ(info_of(data).stream_count, 3u);
}

TEST(VornfileRoundTrip, ContextsAreReusableAfterAStreamEnds) {
    std::mt19937_64 rng(13);
    const Bytes a = json_records(rng, 5000);
    VornfileCCtx *cctx = make_cctx({3, 0, VORNFILE_POLICY_AUTO, 0});
    for (int round = 0; round < 3; ++round) {
        Bytes out(vornfile_compress_bound(a.size(), 0));
        std::size_t len = 0;
        ASSERT_EQ(vornfile_cctx_compress(cctx, out.data(), out.size(), a.data(), a.size(), &len),
                  VORNFILE_OK);
        out.resize(len);
        EXPECT_EQ(out, compress_whole(a, {3 + round, 0, VORNFILE_POLICY_AUTO, 0}));
        // Parameters may change between streams.
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 4 + round), VORNFILE_OK);
    }
    vornfile_cctx_free(cctx);
}

std::size_t running_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Workers follow the work: a context starts no more of them than its
// stream has blocks, none for a whole text of one block (a thread costs
// more there than it can save), and keeps those it has from stream to
// stream; the bytes are those of one thread.
TEST(VornfileRoundTrip, ContextsStartNoMoreWorkersThanTheStreamHasBlocks) {
    if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task";
    std::mt19937_64 rng(33);
    const Bytes one = json_records(rng, SMALL_BLOCK - 100);
    const Bytes three = json_records(rng, 3 * SMALL_BLOCK - 100);
    const Settings many{1, 16, VORNFILE_POLICY_AUTO, SMALL_BLOCK};
    const Settings single{1, 1, VORNFILE_POLICY_AUTO, SMALL_BLOCK};
    const std::size_t before = running_threads();

    VornfileCCtx *cctx = make_cctx(many);
    const auto whole = [&](const Bytes &text) {
        Bytes out(vornfile_compress_bound(text.size(), SMALL_BLOCK));
        std::size_t len = 0;
        EXPECT_EQ(vornfile_cctx_compress(cctx, out.data(), out.size(), text.data(), text.size(), &len),
                  VORNFILE_OK);
        out.resize(len);
        return out;
    };
    EXPECT_EQ(whole(one), compress_whole(one, single));
    EXPECT_EQ(running_threads(), before);
    EXPECT_EQ(whole(three), compress_whole(three, single));
    const std::size_t workers = running_threads() - before;
    EXPECT_GE(workers, 1u);
    EXPECT_LE(workers, 3u);
    // Kept, and used again for a text of one block or of several.
    EXPECT_EQ(whole(one), compress_whole(one, single));
    EXPECT_EQ(whole(three), compress_whole(three, single));
    EXPECT_LE(running_threads() - before, 3u);
    vornfile_cctx_free(cctx);
    EXPECT_EQ(running_threads(), before);

    const Bytes data = compress_whole(three, single);
    VornfileDCtx *dctx = vornfile_dctx_create();
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 16), VORNFILE_OK);
    Bytes text(three.size());
    std::size_t len = 0;
    EXPECT_EQ(vornfile_dctx_decompress(dctx, text.data(), text.size(), data.data(), data.size(), &len),
              VORNFILE_OK);
    EXPECT_EQ(text, three);
    EXPECT_LE(running_threads() - before, 3u);
    vornfile_dctx_free(dctx);
}

// Workers start as blocks come: a stream of three blocks starts at most
// three, whatever the thread count, in every call (each one's workers stay
// until the context is freed, so they are counted while it lives).
TEST(VornfileRoundTrip, DecompressionStartsNoMoreWorkersThanTheStreamHasBlocks) {
    if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task";
    std::mt19937_64 rng(21);
    const Bytes text = json_records(rng, 3 * SMALL_BLOCK);
    const Bytes data = compress_whole(text, {3, 1, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    ASSERT_EQ(info_of(data).block_count, 3u);
    // A sanitizer starts a thread of its own along with the first: let it
    // be there before counting.
    std::thread([] {}).join();
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const std::size_t before = running_threads();
        VornfileDCtx *dctx = vornfile_dctx_create();
        ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 12), VORNFILE_OK);
        Bytes back(text.size());
        VornOutBuffer out{back.data(), back.size(), 0};
        VornInBuffer in{data.data(), data.size(), 0};
        if (call == 0) {
            std::size_t len = 0;
            ASSERT_EQ(
                vornfile_dctx_decompress(dctx, back.data(), back.size(), data.data(), data.size(), &len),
                VORNFILE_OK);
            out.pos = len;
        } else {
            // All of the input at once, then calls without input until the
            // text is out; the second time the context decodes it again.
            for (int pass = 0; pass < call; ++pass) {
                out.pos = 0;
                in.pos = 0;
                std::size_t pending = 1;
                ASSERT_EQ(vornfile_decompress_stream(dctx, &out, &in, &pending), VORNFILE_OK);
                VornInBuffer none{nullptr, 0, 0};
                while (pending != 0)
                    ASSERT_EQ(vornfile_decompress_stream(dctx, &out, &none, &pending), VORNFILE_OK);
            }
        }
        EXPECT_EQ(out.pos, text.size());
        EXPECT_EQ(back, text);
        EXPECT_LE(running_threads(), before + 3);
        vornfile_dctx_free(dctx);
    }
}

// Memory that follows the work and stays: a context that decodes a stream
// a second time through the caller's read and write functions takes no
// fresh pages for it (its blocks' buffers and its workers' states serve
// again), for plain blocks and for containers decoded in pieces alike.
TEST(VornfileRoundTrip, DecompressionKeepsItsMemoryFromStreamToStream) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory back";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory back";
#endif
#endif
    struct Memory {
        const Bytes *data;
        std::size_t read = 0;
        Bytes *text;
        std::size_t written = 0;
        static std::int64_t on_read(void *opaque, std::uint8_t *dst, std::size_t size) {
            auto &m = *static_cast<Memory *>(opaque);
            const std::size_t n = std::min(size, m.data->size() - m.read);
            std::memcpy(dst, m.data->data() + m.read, n);
            m.read += n;
            return static_cast<std::int64_t>(n);
        }
        static int on_write(void *opaque, const std::uint8_t *src, std::size_t size) {
            auto &m = *static_cast<Memory *>(opaque);
            if (size > m.text->size() - m.written) return 1;
            std::memcpy(m.text->data() + m.written, src, size);
            m.written += size;
            return 0;
        }
    };
    // Valgrind faults in pages of its own for every page the test touches.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
        GTEST_SKIP() << "page faults are valgrind's own under it";
    }
    const auto minor_faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    std::mt19937_64 rng(35);
    const Bytes text = json_records(rng, 6 << 20);
    for (int policy : {VORNFILE_POLICY_PLAIN, VORNFILE_POLICY_CONTAINER}) {
        SCOPED_TRACE(policy);
        const Bytes data = compress_whole(text, {3, 1, policy, 1 << 20});
        VornfileDCtx *dctx = vornfile_dctx_create();
        ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 2), VORNFILE_OK);
        Bytes back(text.size());
        long faults[2] = {};
        for (long &fresh : faults) {
            Memory m{&data, 0, &back, 0};
            const VornfileIO io{&m, Memory::on_read, Memory::on_write};
            const long before = minor_faults();
            ASSERT_EQ(vornfile_decompress_io(dctx, &io), VORNFILE_OK);
            fresh = minor_faults() - before;
            EXPECT_EQ(back, text);
        }
        vornfile_dctx_free(dctx);
        // Not a quarter of one block's text (256 pages).
        EXPECT_LT(faults[1], 64) << faults[0] << " pages, then " << faults[1];
    }
}

// Files of every earlier layout, written by earlier releases, restore byte
// for byte through every reader.
TEST(VornfileRoundTrip, FilesOfEarlierVersionsStillDecode) {
    struct Fixture {
        unsigned version;
        const char *compressed;
        const char *original;
    };
    const Fixture files[] = {
        {1, "text.json.plain.vrn", "text.json"},
        {1, "text.json.single.vrn", "text.json"},
        {1, "text.json.channels.vrn", "text.json"},
        {1, "text.md.plain.vrn", "text.md"},
        {1, "text.md.single.vrn", "text.md"},
        {1, "text.md.channels.vrn", "text.md"},
        {1, "binary.bin.vrn", "binary.bin"},
        {1, "binary.bin.single.vrn", "binary.bin"},
        {1, "empty.txt.vrn", "empty.txt"},
        {2, "text.json.plain.vrn", "text.json"},
        {2, "text.json.container.vrn", "text.json"},
        {2, "text.json.channels.vrn", "text.json"},
        {2, "text.md.vrn", "text.md"},
        {2, "integers.i32.vrn", "integers.i32"},
        {2, "binary.bin.vrn", "binary.bin"},
        {2, "empty.txt.vrn", "empty.txt"},
        {2, "blocks.json.vrn", "blocks.json"},
        {2, "joined.vrn", "joined.txt"},
        {4, "text.json.vrn", "text.json"},
        {4, "text.json.plain.vrn", "text.json"},
        {4, "empty.txt.vrn", "empty.txt"},
    };
    std::mt19937_64 rng(1);
    for (const Fixture &file : files) {
        const std::string dir =
            std::string(VORN_SOURCE_DIR "/tests/fixtures/v") + std::to_string(file.version) + "/";
        SCOPED_TRACE(dir + file.compressed);
        const Bytes data = read_file(dir + file.compressed);
        const Bytes text = read_file(dir + file.original);
        ASSERT_FALSE(data.empty());
        const Decoded whole = decompress_whole(data, text.size());
        EXPECT_EQ(whole.status, VORNFILE_OK);
        EXPECT_TRUE(whole.text == text);
        const Decoded pieces = decompress_pieces(data, 1, rng, 3);
        EXPECT_EQ(pieces.status, VORNFILE_OK);
        EXPECT_TRUE(pieces.text == text);
        const IoRun read = decompress_io(data, 2, rng, 5);
        EXPECT_EQ(read.status, VORNFILE_OK);
        EXPECT_TRUE(read.written == text);
        const VornfileInfo info = info_of(data);
        EXPECT_EQ(info.format_version, file.version);
        EXPECT_EQ(info.text_len, text.size());
        // One byte too few of output room is refused.
        if (!text.empty()) {
            EXPECT_EQ(decompress_whole(data, text.size() - 1).status, VORNFILE_ERROR_OUTPUT_TOO_SMALL);
        }
    }
}

// A stream flushed before its end keeps the layout of a stream of blocks,
// byte for byte as the writer made it before short streams.
// A flushed stream is laid out as version 4 was, under version 6's number
// (the stream header's version byte and checksum are all that differ).
TEST(VornfileRoundTrip, AFlushKeepsTheVersion4Layout) {
    const std::string dir = VORN_SOURCE_DIR "/tests/fixtures/v4/";
    const auto as_v4_was = [](const Bytes &written, const Bytes &v4) {
        return written.size() == v4.size() && written.size() > 16 && written[4] == 6 && v4[4] == 4 &&
               std::equal(written.begin(), written.begin() + 4, v4.begin()) &&
               std::equal(written.begin() + 5, written.begin() + 12, v4.begin() + 5) &&
               std::equal(written.begin() + 16, written.end(), v4.begin() + 16);
    };
    const Bytes text = read_file(dir + "text.json");
    EXPECT_TRUE(as_v4_was(compress_indexed(text, {3, 1, VORNFILE_POLICY_PLAIN, 0}),
                          read_file(dir + "text.json.plain.vrn")));
    EXPECT_TRUE(as_v4_was(compress_indexed({}, {}), read_file(dir + "empty.txt.vrn")));
    EXPECT_EQ(info_of(compress_whole(text, {3, 1, VORNFILE_POLICY_PLAIN, 0})).format_version, 5u);
}

TEST(VornfileRoundTrip, CorpusFilesRoundTripAndAutoIsNeverWorseThanPlain) {
    const auto files = corpus_files();
    // The corpus is optional: without it the test is reported as skipped and not as failed.
    if (files.empty()) GTEST_SKIP() << "sample corpus not found";
    std::mt19937_64 rng(17);
    for (const auto &path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes text = read_file(path);
        const Bytes chosen = compress_whole(text, {3, 0, VORNFILE_POLICY_AUTO, 1 << 20});
        const Bytes plain = compress_whole(text, {3, 0, VORNFILE_POLICY_PLAIN, 1 << 20});
        EXPECT_LE(chosen.size(), plain.size());
        const Decoded whole = decompress_whole(chosen, text.size(), 0);
        EXPECT_EQ(whole.status, VORNFILE_OK);
        EXPECT_TRUE(whole.text == text);
        // Pieces reach at most 256 KiB, a quarter of the 1 MiB block, so a full block's text spans
        // several calls.
        const Decoded pieces = decompress_pieces(chosen, 2, rng, 1 << 18);
        EXPECT_EQ(pieces.status, VORNFILE_OK);
        EXPECT_TRUE(pieces.text == text);
    }
}

// The cheap choice against storing every form, on real text. At the fast
// levels the container forms are taken only where they gain enough to be
// worth their time, so a small gain may be left; a large one is not. From
// level 9 on, every gain is taken, and the samples must rank the forms as
// the blocks' own frames do.
TEST(VornfileFormChoice, AutoTakesTheGainsWorthTheirTimeOnCorpusText) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "sample corpus not found";
    for (const auto &path : files) {
        const std::string name = path.filename().string();
        if (name.ends_with(".i32") || name.ends_with(".bin")) continue;
        const Bytes text = read_file(path);
        if (text.size() < (std::size_t{1} << 20)) continue;
        for (const int level : {1, 3, 6, 9}) {
            SCOPED_TRACE(name + " at level " + std::to_string(level));
            const auto size_of = [&](int policy) {
                return static_cast<double>(compress_whole(text, {level, 0, policy, 1 << 20}).size());
            };
            const double chosen = size_of(VORNFILE_POLICY_AUTO);
            const double best = size_of(VORNFILE_POLICY_EXHAUSTIVE);
            const double plain = size_of(VORNFILE_POLICY_PLAIN);
            EXPECT_LE(chosen, plain);
            // Blocks gain by different amounts, so a file that gains much
            // may still have a block that gains too little at a fast level.
            if (level >= 9) {
                EXPECT_LE(chosen, best * 1.015);
            }
            // The fields form must gain twice the container's share (taking
            // a block apart costs more than encoding a container):
            // browser-compat-css.json leaves 4 % at level 1.
            if (best < 0.9 * plain) {
                EXPECT_LE(chosen, best * (level <= 2 ? 1.05 : 1.03));
            }
        }
    }
}

}  // namespace
}  // namespace vorn_test
