// libvornfile on data it must refuse: every byte of a stream damaged, every
// cut, foreign data, streams that end too early or go on too long, limits,
// and every argument and parameter check.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include "file/crafted_streams.hpp"
#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

// Feeds libvornfile damaged, cut, foreign and oversized data and wrong arguments, and checks the
// status each call answers with. Streams are built from generators with constant seeds, then
// altered and read back through the whole-buffer, streaming and caller-I/O calls, so that the
// paths can be held against each other. Small callbacks stand in for a caller's read and write
// functions and can fail or lie at a chosen call. Several tests keep one context across a failure
// on purpose, because what a context accepts after an error, a reset or a finished stream is part
// of what they check. Blocks of the smallest permitted size give several blocks per stream from
// little text.
constexpr std::int64_t SMALL_BLOCK = VORNFILE_MIN_BLOCK_SIZE;

// Five small streams one after the other, each with its blocks in another
// form, so that every kind of header and frame is there to damage.
Bytes streams_of_every_form(Bytes &text) {
    // The constant seed gives the helpers the same generator sequence on each run, so a byte
    // position named in a failure can be looked up again.
    std::mt19937_64 rng(21);
    // Elements of a braced list are evaluated left to right, so the calls that draw on rng run in
    // a fixed order. Moving a part changes the bytes of those after it. The first part asks for
    // 500 bytes more than a block so that its stream needs a second block.
    const Bytes parts[] = {json_records(rng, SMALL_BLOCK + 500), integer_table(SMALL_BLOCK / 4),
                           json_records(rng, 20000), random_bytes(rng, 3000), json_records(rng, 9000)};
    // Paired with parts by index: parts[i] is written under policies[i]. The loop's bound of 5 has
    // to change together with both arrays.
    const int policies[] = {VORNFILE_POLICY_CONTAINER, VORNFILE_POLICY_NUMERIC, VORNFILE_POLICY_CHANNELS,
                            VORNFILE_POLICY_PLAIN, VORNFILE_POLICY_FIELDS};
    Bytes data;
    text.clear();
    for (int i = 0; i < 5; ++i) {
        // The settings read level, threads, form policy and block size, here level 1 with one
        // thread.
        const Bytes stream = compress_whole(parts[i], {1, 1, policies[i], SMALL_BLOCK});
        data.insert(data.end(), stream.begin(), stream.end());
        // The caller's text gets the parts in the order of their streams, so it is what decoding
        // the joined data must yield.
        text.insert(text.end(), parts[i].begin(), parts[i].end());
    }
    return data;
}

TEST(VornfileErrors, EveryDamagedByteIsRefused) {
    Bytes text;
    const Bytes data = streams_of_every_form(text);
    // Confirms that the joined bytes are seen as five separate streams before damage is done to
    // them.
    ASSERT_EQ(info_of(data).stream_count, 5u);
    std::mt19937_64 rng(2);
    // Every byte of the headers and a spread of frame bytes, one bit flipped
    // at a time: the header checksums and the frames checksum cover every
    // bit, also those a Zstandard decoder would ignore.
    for (std::size_t at = 0; at < data.size(); at += (at % 97 < 40 ? 1 : 13)) {
        Bytes damaged = data;
        // The flipped bit follows the position: byte 10 has bit 2 flipped, an XOR with 4.
        // Neighbouring bytes in a dense run thus go through all eight bit positions.
        damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        // The 100 spare bytes make room for a text that comes out slightly longer, so that a
        // refusal is not just a lack of output space.
        const Decoded whole = decompress_whole(damaged, text.size() + 100);
        EXPECT_NE(whole.status, VORNFILE_OK) << "damage at byte " << at << " went unnoticed";
        // Decoding in pieces is repeated only for positions divisible by 7, to limit the running
        // time.
        if (at % 7 == 0) {
            EXPECT_NE(decompress_pieces(damaged, 2, rng, 5000).status, VORNFILE_OK) << "byte " << at;
        }
    }
}

// The streaming, caller-I/O and whole-buffer calls run one grammar and one
// engine: on every damaged input they give the same status, whatever the
// pieces and the thread count. Header fields are also changed with their
// checksum resealed, so that the rules between records are reached.
TEST(VornfileErrors, EveryReadingCallGivesTheSameStatus) {
    Bytes text;
    Bytes data = streams_of_every_form(text);
    // Streams from the fixture directories for the older formats are appended, so that the damage
    // below also reaches their records.
    const Bytes v1 = read_file(VORN_SOURCE_DIR "/tests/fixtures/v1/text.md.channels.vrn");
    const Bytes v2 = read_file(VORN_SOURCE_DIR "/tests/fixtures/v2/joined.vrn");
    data.insert(data.end(), v1.begin(), v1.end());
    data.insert(data.end(), v2.begin(), v2.end());
    std::vector<Bytes> damaged;
    // The first and last 200 bytes are damaged one by one, the middle at every 61st byte. Since 61
    // is 5 modulo 8, the flipped bit still changes from one step to the next in the middle.
    for (std::size_t at = 0; at < data.size(); at += (at < 200 || data.size() - at < 200 ? 1 : 61)) {
        damaged.push_back(data);
        damaged.back()[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    }
    // The reader looks at the undamaged data only to learn where the blocks start. The loop below
    // alters copies, so the buffer it was opened on stays as it is until the reader is freed.
    VornfileReader *reader = vornfile_reader_create();
    ASSERT_EQ(vornfile_reader_open_memory(reader, data.data(), data.size()), VORNFILE_OK);
    for (std::uint64_t i = 0; i < vornfile_reader_block_count(reader); ++i) {
        VornfileBlockEntry entry{};
        ASSERT_EQ(vornfile_reader_get_block(reader, i, &entry), VORNFILE_OK);
        // Only blocks that report format version 3 have their fields changed and their header
        // resealed; other versions are passed over.
        if (entry.format_version != 3) continue;
        for (std::size_t field = 0; field < 52; ++field) {
            damaged.push_back(data);
            // Adding 1 to a byte gives a different value even at 255, which wraps to 0. Resealing
            // afterwards makes the checksum match the changed field, so the input has to be judged
            // by the field's value instead of by the checksum. The order matters: the seal must
            // cover the change.
            damaged.back()[entry.data_offset + field] += 1;
            reseal_block_header(damaged.back(), static_cast<std::size_t>(entry.data_offset));
        }
    }
    vornfile_reader_free(reader);
    std::mt19937_64 rng(40);
    for (std::size_t k = 0; k < damaged.size(); ++k) {
        const Bytes &d = damaged[k];
        const std::size_t room = 2 * text.size();  // more than every stream holds
        // The whole-buffer result is the reference for the other calls. It is not required to be
        // an error, because the rule tested here is agreement between the calls, whatever the
        // status is.
        const VornfileStatus whole = decompress_whole(d, room).status;
        EXPECT_EQ(decompress_whole(d, room, 3).status, whole) << "input " << k;
        EXPECT_EQ(decompress_pieces(d, 1, rng, 3000).status, whole) << "input " << k;
        EXPECT_EQ(decompress_io(d, 1, rng, 4000).status, whole) << "input " << k;
        // Pieces this small mean very many calls per input, so only one input in sixteen is read
        // this way.
        if (k % 16 == 0) {
            EXPECT_EQ(decompress_pieces(d, 2, rng, 7).status, whole) << "input " << k;
        }
    }
}

TEST(VornfileErrors, EveryCutIsReportedAsTruncated) {
    std::mt19937_64 rng(4);
    const Bytes text = json_records(rng, 2 * SMALL_BLOCK + 999);
    const Bytes data = compress_whole(text, {1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    // The cut runs from 0, an empty input, to data.size() - 1, a stream lacking just its last
    // byte. Within 200 bytes of either end each length is tried, between them every 101st.
    for (std::size_t cut = 0; cut < data.size(); cut += (cut < 200 || data.size() - cut < 200 ? 1 : 101)) {
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
        // The room is exactly that of the full text, so a lack of output space cannot be what
        // stops a shortened stream.
        EXPECT_EQ(decompress_whole(part, text.size()).status, VORNFILE_ERROR_TRUNCATED) << "cut at " << cut;
        EXPECT_EQ(decompress_pieces(part, 2, rng, 4000).status, VORNFILE_ERROR_TRUNCATED) << "cut at " << cut;
        if (cut > 4) {
            VornfileInfo info;
            EXPECT_EQ(vornfile_get_info(part.data(), part.size(), &info), VORNFILE_ERROR_TRUNCATED);
        }
    }
}

TEST(VornfileErrors, ForeignTrailingAndFutureDataAreNamed) {
    std::mt19937_64 rng(6);
    const Bytes text = json_records(rng, 1000);
    const Bytes data = compress_whole(text, {});
    struct Case {
        const char *name;
        Bytes data;
        VornfileStatus status;
    };
    // One zero byte after a complete stream is enough to make it trailing data; it must not be
    // skipped as padding.
    Bytes trailing = data;
    trailing.push_back(0);
    Bytes future = data;
    future[4] = 7;  // after every version this library reads
    Bytes zstd_frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00};
    const Case cases[] = {
        {"not vrn", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, VORNFILE_ERROR_NOT_VRN},
        {"zstd frame", zstd_frame, VORNFILE_ERROR_NOT_VRN},
        {"trailing byte", trailing, VORNFILE_ERROR_TRAILING_DATA},
        {"a later version", future, VORNFILE_ERROR_UNSUPPORTED_VERSION},
        {"empty", Bytes{}, VORNFILE_ERROR_TRUNCATED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ten bytes more than the original text needs, so that the expected status is not hidden
        // by an output that is too small.
        EXPECT_EQ(decompress_whole(c.data, text.size() + 10).status, c.status);
        EXPECT_EQ(decompress_pieces(c.data, 1, rng, 3).status, c.status);
        VornfileInfo info;
        // In the empty case the vector's data() may be null. The expected status is still the one
        // for truncated input, so a zero length must not be answered as an invalid argument.
        EXPECT_EQ(vornfile_get_info(c.data.data(), c.data.size(), &info), c.status);
    }
}

// The three ways a decompression context reads, each with its own limit.
enum class Path { Whole, Stream, Io };

// A cursor over bytes it does not own, handed to read_some as the opaque pointer. The bytes must
// outlive the call that reads them.
struct IoBytes {
    const Bytes *data;
    std::size_t read = 0;
};

// Hands out at most 1000 bytes a call even when more is asked for, so the library has to cope with
// short reads. An input of 2500 bytes is given as 1000, 1000, 500 and then 0, which marks the end.
std::int64_t read_some(void *opaque, std::uint8_t *dst, std::size_t size) {
    auto &io = *static_cast<IoBytes *>(opaque);
    const std::size_t n = std::min<std::size_t>({size, 1000, io.data->size() - io.read});
    // Skipped at the end of the input: memcpy must not be given a null pointer even for a length
    // of zero, and an empty vector may have one.
    if (n != 0) std::memcpy(dst, io.data->data() + io.read, n);
    io.read += n;
    return static_cast<std::int64_t>(n);
}

// Answers 0, which means success, and drops the text, so the caller-I/O path is judged by its
// status alone.
int write_nothing(void *, const std::uint8_t *, std::size_t) { return 0; }

// Reads data with the given context by one of the three paths and returns the status; the decoded
// text is thrown away. The context is not reset here, so the caller can still ask it for the
// refused block length afterwards.
VornfileStatus decompress_by(VornfileDCtx *dctx, Path path, const Bytes &data) {
    Bytes out(1 << 20);
    switch (path) {
        case Path::Whole: {
            std::size_t len = 0;
            return vornfile_dctx_decompress(dctx, out.data(), out.size(), data.data(), data.size(), &len);
        }
        case Path::Stream: {
            VornInBuffer in{data.data(), data.size(), 0};
            std::size_t pending = 1;
            // Each call gets a fresh output window over the same buffer while the input position
            // carries on. The bound of 1000 calls turns a context that makes no progress into a
            // failed check instead of an endless test.
            for (int calls = 0; calls < 1000; ++calls) {
                VornOutBuffer output{out.data(), out.size(), 0};
                const VornfileStatus status = vornfile_decompress_stream(dctx, &output, &in, &pending);
                if (status != VORNFILE_OK) return status;
                // Both conditions are needed. With the input used up, text can still be waiting
                // for output space, and with nothing pending, further input may still have to be
                // read.
                if (in.pos == in.size && pending == 0) return VORNFILE_OK;
            }
            return VORNFILE_ERROR_TRUNCATED;
        }
        case Path::Io: {
            IoBytes source{&data};
            const VornfileIO io{&source, read_some, write_nothing};
            return vornfile_decompress_io(dctx, &io);
        }
    }
    // Reached only for a value outside the three enumerators, as each case above returns.
    return VORNFILE_ERROR_INVALID_ARGUMENT;
}

// Each block is judged by the text it holds, before anything is reserved
// for it, and the refusal names that text's length until the context is
// reset.
TEST(VornfileErrors, BlocksAreJudgedByTheirTextAgainstTheReadersLimit) {
    for (const LimitCase &c : block_limit_cases()) {
        for (const Path path : {Path::Whole, Path::Stream, Path::Io}) {
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(c.name + ", path " + std::to_string(static_cast<int>(path)) + ", threads " +
                             std::to_string(threads));
                VornfileDCtx *dctx = vornfile_dctx_create();
                ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
                ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, c.limit), VORNFILE_OK);
                EXPECT_EQ(decompress_by(dctx, path, c.data), c.status);
                // Must be asked before the reset, which is expected to bring the value back to 0.
                EXPECT_EQ(vornfile_dctx_refused_block_len(dctx), c.refused);
                ASSERT_EQ(vornfile_dctx_reset(dctx), VORNFILE_OK);
                EXPECT_EQ(vornfile_dctx_refused_block_len(dctx), 0u);
                if (c.status != VORNFILE_OK) {
                    // The limit is set to exactly the length that was named, and the same data
                    // must then pass. That makes the limit inclusive, and the named length has to
                    // be enough for all blocks of the stream, not just for the one refused.
                    ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE,
                                                          static_cast<std::int64_t>(c.refused)),
                              VORNFILE_OK);
                    EXPECT_EQ(decompress_by(dctx, path, c.data), VORNFILE_OK) << "under the limit named";
                }
                vornfile_dctx_free(dctx);
            }
        }
    }
    // Without a context the answer is 0, the same as for a context that has refused nothing since
    // its reset.
    EXPECT_EQ(vornfile_dctx_refused_block_len(nullptr), 0u);
}

// A decompression context takes parameters whenever no stream is in
// progress, between the streams it reads included, and they hold for the
// next stream; inside a stream, or after an error until reset, it refuses.
TEST(VornfileErrors, DecompressionParametersChangeBetweenStreams) {
    std::mt19937_64 rng(31);
    const Bytes first = compress_whole(json_records(rng, 5000), {});
    const Bytes second_text = json_records(rng, 300000);
    // Written with a block size of twice SMALL_BLOCK, so the stream is refused under a limit of
    // SMALL_BLOCK and read under one of 2 * SMALL_BLOCK. The cases and the closing loop rest on
    // that difference.
    const Bytes second = compress_whole(second_text, {1, 1, VORNFILE_POLICY_PLAIN, 2 * SMALL_BLOCK});
    Bytes out(1 << 20);
    // Feeds 'len' bytes of 'data' from 'from' and delivers what it can.
    const auto feed = [&](VornfileDCtx *dctx, const Bytes &data, std::size_t from, std::size_t len,
                          std::size_t *pending) {
        // After the first call the helper goes on with empty input to fetch text still waiting, as
        // long as the status is good, all input was taken and output space is left. The shared
        // output buffer is overwritten by each use, so a caller can rely on the status and pending
        // only.
        VornInBuffer in{data.data() + from, len, 0};
        VornOutBuffer output{out.data(), out.size(), 0};
        VornfileStatus status = vornfile_decompress_stream(dctx, &output, &in, pending);
        VornInBuffer none{nullptr, 0, 0};
        while (status == VORNFILE_OK && *pending != 0 && in.pos == in.size && output.pos < output.size) {
            const std::size_t before = output.pos;
            status = vornfile_decompress_stream(dctx, &output, &none, pending);
            // Inside an unfinished stream, pending can stay nonzero although nothing more can come
            // out. Leaving when the output position stands still keeps that from looping forever.
            if (output.pos == before) break;
        }
        return status;
    };
    struct Case {
        const char *name;
        // Brings a new context into the state named. It returns nothing because the ASSERT macros
        // need a void function; a failed one leaves only this function, and the checks in the loop
        // below still run.
        std::function<void(VornfileDCtx *)> before;
        VornfileStatus status;
    };
    std::size_t pending = 0;
    const Case cases[] = {
        {"new context", [](VornfileDCtx *) {}, VORNFILE_OK},
        {"a whole stream delivered",
         [&](VornfileDCtx *d) {
             ASSERT_EQ(feed(d, first, 0, first.size(), &pending), VORNFILE_OK);
             ASSERT_EQ(pending, 0u);
         },
         VORNFILE_OK},
        {"started without input",
         [&](VornfileDCtx *d) { ASSERT_EQ(feed(d, first, 0, 0, &pending), VORNFILE_OK); }, VORNFILE_OK},
        {"after a one-shot call",
         [&](VornfileDCtx *d) {
             std::size_t len = 0;
             // A one-shot call must leave no stream in progress behind, so parameters are accepted
             // right after it.
             ASSERT_EQ(vornfile_dctx_decompress(d, out.data(), out.size(), first.data(), first.size(), &len),
                       VORNFILE_OK);
         },
         VORNFILE_OK},
        {"inside a stream",
         [&](VornfileDCtx *d) { ASSERT_EQ(feed(d, first, 0, 100, &pending), VORNFILE_OK); },
         VORNFILE_ERROR_WRONG_STAGE},
        {"the next stream's magic begun",
         [&](VornfileDCtx *d) {
             ASSERT_EQ(feed(d, first, 0, first.size(), &pending), VORNFILE_OK);
             // Two bytes of the next stream are enough for it to count as in progress. The
             // completed stream before them makes no difference.
             ASSERT_EQ(feed(d, first, 0, 2, &pending), VORNFILE_OK);
         },
         VORNFILE_ERROR_WRONG_STAGE},
        {"after an error",
         [&](VornfileDCtx *d) {
             const Bytes foreign = {'h', 'e', 'l', 'l', 'o'};
             // The error itself is expected here; what the case tests is that the context then
             // refuses parameters until it is reset.
             ASSERT_EQ(feed(d, foreign, 0, foreign.size(), &pending), VORNFILE_ERROR_NOT_VRN);
         },
         VORNFILE_ERROR_WRONG_STAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VornfileDCtx *dctx = vornfile_dctx_create();
        c.before(dctx);
        // Both parameters are tried in each state, since acceptance depends on the state of the
        // context and not on which parameter is set.
        EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 2), c.status);
        EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, SMALL_BLOCK), c.status);
        if (c.status == VORNFILE_OK) {
            // The new limit holds for the next stream.
            EXPECT_EQ(feed(dctx, second, 0, second.size(), &pending), VORNFILE_ERROR_BLOCK_TOO_LARGE);
        }
        // Whatever state the case left behind, a reset must make the context take parameters
        // again.
        ASSERT_EQ(vornfile_dctx_reset(dctx), VORNFILE_OK);
        EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, 2 * SMALL_BLOCK), VORNFILE_OK);
        vornfile_dctx_free(dctx);
    }

    // Stream after stream with other threads and limits, all text delivered.
    VornfileDCtx *dctx = vornfile_dctx_create();
    Bytes restored;
    for (const int threads : {1, 4, 2}) {
        ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
        // The limits come out as 2, 8 and 4 times SMALL_BLOCK for 1, 4 and 2 threads, none of them
        // below the stream's block size, so each round must succeed. From the second round on,
        // setting them works without a reset only because the stream before has been read to its
        // end.
        ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, 2 * SMALL_BLOCK * threads),
                  VORNFILE_OK);
        restored.clear();
        VornInBuffer in{second.data(), second.size(), 0};
        // Starting at 1 makes the first call happen; the loop then ends when the library reports
        // nothing pending. An error status leaves the test at the ASSERT, so a failing stream
        // cannot keep it running.
        for (pending = 1; pending != 0;) {
            VornOutBuffer output{out.data(), out.size(), 0};
            ASSERT_EQ(vornfile_decompress_stream(dctx, &output, &in, &pending), VORNFILE_OK);
            restored.insert(restored.end(), out.begin(),
                            out.begin() + static_cast<std::ptrdiff_t>(output.pos));
        }
        EXPECT_TRUE(restored == second_text) << threads;
    }
    vornfile_dctx_free(dctx);
}

TEST(VornfileErrors, OneShotOutputsThatDoNotFitAreRefused) {
    std::mt19937_64 rng(10);
    const Bytes text = json_records(rng, SMALL_BLOCK + 10);
    const Bytes data = compress_whole(text, {1, 1, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    // Together with the next line this fixes the edge: one byte less than the text is refused,
    // exactly its length is enough.
    EXPECT_EQ(decompress_whole(data, text.size() - 1).status, VORNFILE_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(decompress_whole(data, text.size()).status, VORNFILE_OK);
    // The size at level 1 with threads and block size left at 0. It has to match what the one-shot
    // call below writes at that level, since needed - 1 is meant to be one byte short.
    const std::size_t needed = compress_whole(text, {1, 0, VORNFILE_POLICY_AUTO, 0}).size();
    for (std::size_t capacity : {std::size_t{0}, std::size_t{15}, std::size_t{16}, needed - 1}) {
        // One byte more than the capacity that is passed on, so that even at capacity 0 the
        // pointer is not null and the refusal is about room and not about the argument.
        Bytes out(capacity + 1);
        // A marker value: finding it unchanged after the call shows that a refused compression
        // leaves the length alone.
        std::size_t len = 12345;
        EXPECT_EQ(vornfile_compress(out.data(), capacity, text.data(), text.size(), 1, &len),
                  VORNFILE_ERROR_OUTPUT_TOO_SMALL)
            << capacity;
        EXPECT_EQ(len, 12345u);
    }
}

TEST(VornfileErrors, ArgumentsAndParametersAreChecked) {
    std::uint8_t byte = 0;
    std::size_t len = 0;
    // These calls get one wrong thing at a time with the rest valid, so the status can only come
    // from that argument. Level 23, for instance, is one above the highest accepted, and only then
    // does the status speak of a range.
    EXPECT_EQ(vornfile_compress(nullptr, 10, &byte, 1, 3, &len), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress(&byte, 1, nullptr, 1, 3, &len), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress(&byte, 1, &byte, 1, 3, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress(&byte, 1, &byte, 1, 23, &len), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_decompress(&byte, 1, nullptr, 5, &len), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_get_info(&byte, 1, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_cctx_set_parameter(nullptr, VORNFILE_C_LEVEL, 3), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress_stream(nullptr, nullptr, nullptr, VORNFILE_END, nullptr),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    // Freeing null must do nothing; there is no result to check, only that the call returns.
    vornfile_cctx_free(nullptr);
    vornfile_dctx_free(nullptr);

    VornfileCCtx *cctx = vornfile_cctx_create();
    // Both ends are inclusive. The loop sets the two ends, then the values one below and one
    // above, which must be refused.
    struct Range {
        VornfileCParameter parameter;
        std::int64_t low, high;
    };
    const Range ranges[] = {
        {VORNFILE_C_LEVEL, ZSTD_minCLevel(), 22},
        {VORNFILE_C_THREADS, 0, 256},
        {VORNFILE_C_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE},
        {VORNFILE_C_FORM_POLICY, VORNFILE_POLICY_AUTO, VORNFILE_POLICY_FIELDS},
        {VORNFILE_C_MAX_ENTRIES, 0, 254},
    };
    for (const Range &r : ranges) {
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.low), VORNFILE_OK);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.high), VORNFILE_OK);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.low - 1),
                  VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.high + 1),
                  VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    }
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, static_cast<VornfileCParameter>(99), 1),
              VORNFILE_ERROR_UNKNOWN_PARAMETER);
    // In the middle of a stream the parameters stay as they are.
    Bytes out(1000);
    VornOutBuffer output{out.data(), out.size(), 0};
    VornInBuffer in{&byte, 1, 0};
    // The loop above set the level to its highest value, so it is put back to 1 before compression
    // starts.
    ASSERT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 1), VORNFILE_OK);
    // A single byte given with the continue directive is enough to open a stream, and from then on
    // the level can no longer be changed.
    ASSERT_EQ(vornfile_compress_stream(cctx, &output, &in, VORNFILE_CONTINUE, nullptr), VORNFILE_OK);
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 5), VORNFILE_ERROR_WRONG_STAGE);
    // Position 11 lies beyond the stated size of 10. The buffer behind it holds 1000 bytes, so
    // only the inconsistent fields can be the reason for the refusal.
    VornOutBuffer bad{out.data(), 10, 11};
    EXPECT_EQ(vornfile_compress_stream(cctx, &bad, &in, VORNFILE_CONTINUE, nullptr),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress_stream(cctx, &output, &in, static_cast<VornfileDirective>(7), nullptr),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(vornfile_cctx_reset(cctx), VORNFILE_OK);
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 5), VORNFILE_OK);
    vornfile_cctx_free(cctx);

    VornfileDCtx *dctx = vornfile_dctx_create();
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 257),
              VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE - 1),
              VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, static_cast<VornfileDParameter>(0), 1),
              VORNFILE_ERROR_UNKNOWN_PARAMETER);
    vornfile_dctx_free(dctx);

    // Walks the statuses from 0 up to the write failure, taking that one as the highest. A status
    // numbered after it is checked only if this bound moves along.
    for (VornfileStatus status = 0; status <= VORNFILE_ERROR_WRITE_FAILED; ++status) {
        EXPECT_STRNE(vornfile_error_name(status), "unknown status") << status;
    }
    EXPECT_STREQ(vornfile_error_name(-1), "unknown status");
}

// What the library reports of its parameters is what its contexts accept,
// so that the tool and the Python package can ask instead of copying.
TEST(VornfileErrors, TheReportedBoundsAreWhatTheContextsAccept) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    VornfileDCtx *dctx = vornfile_dctx_create();
    // Serves both kinds of context: the setter and the parameter's type are passed in, the bounds
    // come from the library. Each end and the default must be accepted and the neighbours outside
    // the range refused.
    const auto check = [](auto set, auto parameter, const VornfileParamBounds &b) {
        EXPECT_LE(b.lower, b.upper);
        EXPECT_EQ(set(parameter, b.lower), VORNFILE_OK) << parameter;
        EXPECT_EQ(set(parameter, b.upper), VORNFILE_OK) << parameter;
        EXPECT_EQ(set(parameter, b.default_value), VORNFILE_OK) << parameter;
        EXPECT_EQ(set(parameter, b.lower - 1), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE) << parameter;
        // An upper bound of INT64_MAX has no neighbour above it, and adding 1 would be signed
        // overflow, which is undefined.
        if (b.upper < INT64_MAX) {
            EXPECT_EQ(set(parameter, b.upper + 1), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE) << parameter;
        }
    };
    int known = 0;
    for (int p = 0; p < 16; ++p) {
        // Zeroed first, so that there is a defined default value to pass to the setter even when
        // the query refuses the parameter.
        VornfileParamBounds bounds{};
        const auto parameter = static_cast<VornfileCParameter>(p);
        const VornfileStatus status = vornfile_cparam_get_bounds(parameter, &bounds);
        // The query and the setter must agree on which numbers are parameters: if the setter calls
        // one unknown, so must the query, and otherwise the query must succeed.
        EXPECT_EQ(status, vornfile_cctx_set_parameter(cctx, parameter, bounds.default_value) ==
                                  VORNFILE_ERROR_UNKNOWN_PARAMETER
                              ? VORNFILE_ERROR_UNKNOWN_PARAMETER
                              : VORNFILE_OK);
        if (status != VORNFILE_OK) continue;
        ++known;
        check(
            [cctx](VornfileCParameter q, std::int64_t v) { return vornfile_cctx_set_parameter(cctx, q, v); },
            parameter, bounds);
    }
    // Without this count the loop would also pass if both calls knew no parameter at all. Adding a
    // compression parameter means changing the number.
    EXPECT_EQ(known, 7);
    for (int p = 0; p < 16; ++p) {
        VornfileParamBounds bounds{};
        const auto parameter = static_cast<VornfileDParameter>(p);
        if (vornfile_dparam_get_bounds(parameter, &bounds) != VORNFILE_OK) {
            // The bounds are of no use for an unknown parameter, so any value will do; 1 is tried,
            // and the number itself must be what is refused.
            EXPECT_EQ(vornfile_dctx_set_parameter(dctx, parameter, 1), VORNFILE_ERROR_UNKNOWN_PARAMETER);
            continue;
        }
        check(
            [dctx](VornfileDParameter q, std::int64_t v) { return vornfile_dctx_set_parameter(dctx, q, v); },
            parameter, bounds);
    }
    EXPECT_EQ(vornfile_cparam_get_bounds(VORNFILE_C_LEVEL, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    // The block size also takes 0: by the level.
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE, 0), VORNFILE_OK);
    // The element size takes sizes of numbers only.
    for (const std::int64_t size : {3, 5, 6, 7}) {
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_ELEMENT_SIZE, size),
                  VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE)
            << size;
    }
    vornfile_cctx_free(cctx);
    vornfile_dctx_free(dctx);

    // A stream written with the block size left at 0 declares the level's default.
    VornfileParamBounds levels{};
    ASSERT_EQ(vornfile_cparam_get_bounds(VORNFILE_C_LEVEL, &levels), VORNFILE_OK);
    // Zero stands for a level outside the range, here one below the lowest and one above the
    // highest level reported.
    EXPECT_EQ(vornfile_default_block_size(static_cast<int>(levels.lower) - 1), 0u);
    EXPECT_EQ(vornfile_default_block_size(static_cast<int>(levels.upper) + 1), 0u);
    for (const int level : {-7, 0, 1, 3, 16, 17, 19}) {
        // A hundred equal bytes are enough, because the block size compared below is the one the
        // stream declares, not the length of a block it holds.
        const Bytes stream = compress_indexed(Bytes(100, 'a'), {level, 1, VORNFILE_POLICY_AUTO, 0});
        EXPECT_EQ(info_of(stream).block_size, vornfile_default_block_size(level)) << level;
    }

    // Every form has a name of its own; other values have none.
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        ASSERT_NE(vornfile_form_name(form), nullptr) << form;
        // Comparing each form only with those before it covers each pair once. For form 2 these
        // are 0 and 1.
        for (int other = 0; other < form; ++other) {
            EXPECT_STRNE(vornfile_form_name(form), vornfile_form_name(other));
        }
    }
    // The forms are numbered from 0, so their count is the first value past the last form.
    EXPECT_EQ(vornfile_form_name(VORNFILE_FORMS), nullptr);
    EXPECT_EQ(vornfile_form_name(-1), nullptr);
}

// Through the caller's read and write functions: each failure is reported
// as its own status, and what comes before it is what the other readers
// give; the context serves the next stream afterwards.
TEST(VornfileErrors, ReadAndWriteFunctionsReportEveryFailure) {
    std::mt19937_64 rng(14);
    const Bytes text = json_records(rng, 3 * SMALL_BLOCK + 5);
    const Settings settings{1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK};
    const Bytes data = compress_whole(text, settings);
    // The last argument is the offset at which reading fails: at the start, just after it, at a
    // block boundary and at the last byte.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{SMALL_BLOCK}, text.size() - 1}) {
        EXPECT_EQ(compress_io(text, settings, rng, 5000, at).status, VORNFILE_ERROR_READ_FAILED) << at;
    }
    for (std::size_t at : {std::size_t{0}, std::size_t{16}, data.size() / 2, data.size() - 1}) {
        // SIZE_MAX in the place of the read offset puts a read failure out of reach, so that
        // writing is what fails.
        EXPECT_EQ(compress_io(text, settings, rng, 5000, SIZE_MAX, at).status, VORNFILE_ERROR_WRITE_FAILED)
            << at;
        EXPECT_EQ(decompress_io(data, 2, rng, 5000, at).status, VORNFILE_ERROR_READ_FAILED) << at;
    }
    for (std::size_t at : {std::size_t{0}, std::size_t{SMALL_BLOCK}, text.size() - 1}) {
        const IoRun run = decompress_io(data, 2, rng, 5000, SIZE_MAX, at);
        EXPECT_EQ(run.status, VORNFILE_ERROR_WRITE_FAILED) << at;
        // Whole blocks only, each checked before it was written.
        EXPECT_EQ(run.written.size() % SMALL_BLOCK, 0u) << at;
        // Compares only as much as was written, so it asks for a correct beginning of the text. It
        // also holds when the failure came before the first block went out.
        EXPECT_TRUE(std::equal(run.written.begin(), run.written.end(), text.begin())) << at;
    }
    Bytes damaged = data;
    damaged[data.size() / 2] ^= 4;
    EXPECT_EQ(decompress_io(damaged, 1, rng, 5000).status, VORNFILE_ERROR_CORRUPT);
    EXPECT_EQ(decompress_io(Bytes(data.begin(), data.end() - 1), 1, rng, 5000).status,
              VORNFILE_ERROR_TRUNCATED);
    EXPECT_EQ(decompress_io(Bytes{}, 1, rng, 5000).status, VORNFILE_ERROR_TRUNCATED);
    EXPECT_EQ(decompress_io(Bytes{'h', 'i'}, 1, rng, 5000).status, VORNFILE_ERROR_NOT_VRN);
    Bytes trailing = data;
    trailing.push_back(0);
    EXPECT_EQ(decompress_io(trailing, 1, rng, 5000).status, VORNFILE_ERROR_TRAILING_DATA);

    VornfileCCtx *cctx = vornfile_cctx_create();
    VornfileDCtx *dctx = vornfile_dctx_create();
    // A structure without functions is refused just like a missing one, so the pointers inside it
    // must be checked before they are called.
    const VornfileIO none{nullptr, nullptr, nullptr};
    EXPECT_EQ(vornfile_compress_io(cctx, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress_io(cctx, &none), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_decompress_io(dctx, &none), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_decompress_io(nullptr, &none), VORNFILE_ERROR_INVALID_ARGUMENT);
    vornfile_cctx_free(cctx);
    vornfile_dctx_free(dctx);
}

// The caller's functions held to their contract. A read that claims more
// than it was asked for would make text of whatever the block's buffer
// held: it fails as a read error does, at the first call and inside a
// block, and a write's every nonzero answer is a failure. Meanwhile the
// library asks for at least one byte, reads no more after the input ended
// or failed, writes no empty piece, and serves the next stream afterwards.
struct ContractIo {
    // Keeps a pointer to the text, which must outlive this object; a temporary would not do.
    explicit ContractIo(const Bytes &text) : input(&text) {}
    const Bytes *input;
    std::size_t read = 0;
    int reads = 0;
    int writes = 0;
    // The calls are counted from 0 upwards, so -1 matches none of them and the object behaves
    // honestly by default.
    int breach_read = -1;  // the read call that returns 'read_answer'
    // Zero does not mean an end of input here: contract_read replaces it with one more than the
    // size asked for, which is known only during the call.
    std::int64_t read_answer = 0;
    int breach_write = -1;  // the write call that returns 'write_answer'
    int write_answer = 0;
    bool finished = false;  // a read returned 0 or a failure
    // Set by the callbacks and checked once compression has returned, so a single breach by the
    // library at any call is kept.
    bool misused = false;
    Bytes written;
};

// Copies honestly first and only then decides what to claim. On the chosen call the buffer holds n
// real bytes while the answer says something else, and the library has nothing but that answer to
// go by.
std::int64_t contract_read(void *opaque, std::uint8_t *dst, std::size_t size) {
    auto &io = *static_cast<ContractIo *>(opaque);
    if (size == 0 || io.finished) io.misused = true;
    const std::size_t n = std::min<std::size_t>({size, 1000, io.input->size() - io.read});
    std::memcpy(dst, io.input->data() + io.read, n);
    io.read += n;
    std::int64_t answer = static_cast<std::int64_t>(n);
    // The counter is compared before it is raised, so breach_read = 5 picks the sixth call.
    if (io.reads++ == io.breach_read)
        answer = io.read_answer == 0 ? static_cast<std::int64_t>(size) + 1 : io.read_answer;
    // An answer of 0 or below arms the check at the top: any read after it marks the run as
    // misuse.
    if (answer <= 0) io.finished = true;
    return answer;
}

int contract_write(void *opaque, const std::uint8_t *src, std::size_t size) {
    auto &io = *static_cast<ContractIo *>(opaque);
    if (size == 0) io.misused = true;
    // Returns before the bytes are stored, so written holds only pieces that were accepted.
    // Returning 0 from the chosen call would count as success and lose the piece, so write_answer
    // has to be nonzero.
    if (io.writes++ == io.breach_write) return io.write_answer;
    io.written.insert(io.written.end(), src, src + size);
    return 0;
}

TEST(VornfileErrors, ReadAndWriteFunctionsAreHeldToTheirContract) {
    std::mt19937_64 rng(29);
    const Bytes text = json_records(rng, 3 * SMALL_BLOCK + 5);
    const std::int64_t huge[] = {0 /* size + 1 */, std::int64_t{1} << 40, INT64_MAX, -1, -7, INT64_MIN};
    // Positive and negative values up to both ends of the range, because a test for negative
    // answers alone would miss half of them.
    const int writes[] = {-1, 2, INT32_MAX, INT32_MIN};
    for (int threads : {1, 3}) {
        const Settings settings{1, threads, VORNFILE_POLICY_AUTO, SMALL_BLOCK};
        const Bytes expected = compress_whole(text, settings);
        // One context serves all runs of this thread count and is not reset between them. That is
        // how the test shows that a failed run does not spoil the next.
        VornfileCCtx *cctx = make_cctx(settings);
        const auto run = [&](ContractIo &io) {
            const VornfileIO callbacks{&io, contract_read, contract_write};
            const VornfileStatus status = vornfile_compress_io(cctx, &callbacks);
            EXPECT_FALSE(io.misused);
            return status;
        };
        ContractIo first(text);
        EXPECT_EQ(run(first), VORNFILE_OK);
        EXPECT_EQ(first.written, expected);
        // reads counts the final call that returned 0 as well. With 5 calls, numbered 0 to 4,
        // number 4 ends the input and number 3 is the last to give bytes, which is 5 - 2.
        const int last = first.reads - 2;  // the last read that gives bytes, before the one that ends
        for (std::int64_t answer : huge) {
            for (int at : {0, 5, last}) {  // the first read, inside the first block, the last block
                ContractIo io(text);
                io.breach_read = at;
                io.read_answer = answer;
                EXPECT_EQ(run(io), VORNFILE_ERROR_READ_FAILED) << threads << " " << answer << " " << at;
                // After each broken read an honest run on the same context must give exactly the
                // expected stream, so nothing of the failed input may be left over.
                ContractIo honest(text);
                EXPECT_EQ(run(honest), VORNFILE_OK);
                EXPECT_EQ(honest.written, expected);
            }
        }
        for (int answer : writes) {
            // Breaking the second and fourth write needs the earlier ones to succeed, and the run
            // starts on the context that the previous failure left.
            for (int at : {0, 1, 3}) {
                ContractIo io(text);
                io.breach_write = at;
                io.write_answer = answer;
                EXPECT_EQ(run(io), VORNFILE_ERROR_WRITE_FAILED) << threads << " " << answer << " " << at;
            }
        }
        vornfile_cctx_free(cctx);
    }
}

// Input given while a stream's end record is still being handed out would
// land behind it, where every reader refuses it: it is refused and not
// taken, under every directive, and the stream stays whole.
TEST(VornfileErrors, InputWhileTheEndRecordGoesOutIsRefused) {
    std::mt19937_64 rng(17);
    // Blocks enough for an index and an end record.
    const Bytes text = json_records(rng, 2 * SMALL_BLOCK + 5000);
    const Bytes more = json_records(rng, 3000);
    // The reference stream serves twice: its length tells when the end is near, and its bytes are
    // what the interrupted stream must still become.
    const Bytes expected = compress_whole(text, {1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    for (VornfileDirective directive : {VORNFILE_CONTINUE, VORNFILE_FLUSH, VORNFILE_END}) {
        VornfileCCtx *cctx = make_cctx({1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
        Bytes stream;
        // Seven bytes of output a call spread the end of the stream over several calls, which
        // leaves a moment at which it is only partly delivered.
        std::uint8_t room[7];
        std::size_t pending = 1;
        VornInBuffer in{text.data(), text.size(), 0};
        // END in small pieces of output, until the end record is on its way.
        while (pending != 0 && stream.size() + 20 < expected.size()) {
            // The loop stops once at most 20 bytes are missing. A call adds at most 7, so between
            // 14 and 20 are left, more than one further call could deliver.
            VornOutBuffer out{room, sizeof room, 0};
            ASSERT_EQ(vornfile_compress_stream(cctx, &out, &in, VORNFILE_END, &pending), VORNFILE_OK);
            stream.insert(stream.end(), room, room + out.pos);
        }
        ASSERT_NE(pending, 0u);
        VornInBuffer extra{more.data(), more.size(), 0};
        VornOutBuffer out{room, sizeof room, 0};
        EXPECT_EQ(vornfile_compress_stream(cctx, &out, &extra, directive, &pending),
                  VORNFILE_ERROR_WRONG_STAGE)
            << directive;
        // Neither position may move: the input stays with the caller, and the refused call hands
        // out none of the bytes still due.
        EXPECT_EQ(extra.pos, 0u);
        EXPECT_EQ(out.pos, 0u);
        // Calls without input deliver the rest, whatever their directive.
        for (int calls = 0; pending != 0 && calls < 100; ++calls) {
            // The 14 to 20 bytes left need two or three calls of 7 bytes; the limit of 100 is
            // there only so that a stream that does not finish fails the check below instead of
            // hanging.
            VornInBuffer none{nullptr, 0, 0};
            out = {room, sizeof room, 0};
            ASSERT_EQ(vornfile_compress_stream(cctx, &out, &none, directive, &pending), VORNFILE_OK);
            stream.insert(stream.end(), room, room + out.pos);
        }
        EXPECT_EQ(pending, 0u) << directive;
        // Equality with the reference shows that the refused call neither lost nor added a byte.
        EXPECT_TRUE(stream == expected) << directive;
        // The stream has ended: the next input starts a new one.
        Bytes second(vornfile_compress_bound(more.size(), 0));
        out = {second.data(), second.size(), 0};
        extra = {more.data(), more.size(), 0};
        ASSERT_EQ(vornfile_compress_stream(cctx, &out, &extra, VORNFILE_END, &pending), VORNFILE_OK);
        EXPECT_EQ(pending, 0u);
        // Cut to the bytes written. The unused rest of the bound would otherwise follow the stream
        // as trailing data and make the decoder refuse it.
        second.resize(out.pos);
        EXPECT_TRUE(decompress_whole(second, more.size()).text == more);
        vornfile_cctx_free(cctx);
    }
}

TEST(VornfileErrors, AStreamErrorSticksUntilReset) {
    std::mt19937_64 rng(12);
    const Bytes text = json_records(rng, 5000);
    const Bytes good = compress_whole(text, {});
    VornfileDCtx *dctx = vornfile_dctx_create();
    Bytes out(text.size());
    const Bytes junk = {'j', 'u', 'n', 'k', '!'};
    // The same output buffer is used through the whole test and has exactly the room of the text,
    // so the failed calls must not use up any of it.
    VornOutBuffer output{out.data(), out.size(), 0};
    VornInBuffer in{junk.data(), junk.size(), 0};
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &in, nullptr), VORNFILE_ERROR_NOT_VRN);
    in = {good.data(), good.size(), 0};
    // The input is valid now, yet the first error is repeated: the context does not look for a new
    // start by itself.
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &in, nullptr), VORNFILE_ERROR_NOT_VRN);
    ASSERT_EQ(vornfile_dctx_reset(dctx), VORNFILE_OK);
    std::size_t pending = 1;
    // The input buffer is used as the refused call left it. Decoding can succeed only if that call
    // took nothing from it.
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &in, &pending), VORNFILE_OK);
    // An empty input lets the context hand out what it still holds and report that nothing is
    // pending.
    VornInBuffer nothing{good.data(), 0, 0};
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &nothing, &pending), VORNFILE_OK);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(output.pos, text.size());
    vornfile_dctx_free(dctx);
}

}  // namespace
}  // namespace vorn_test
