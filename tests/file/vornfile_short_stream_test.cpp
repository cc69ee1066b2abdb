// Streams of no block or one, which the writer frames short (version 5):
// every reader restores them, alone and among streams of other versions;
// their framing costs about what zstd's does; damage, cuts and a trailer
// that lies are refused as every reader refuses them.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "file/crafted_streams.hpp"
#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

constexpr std::size_t SIZES[] = {0, 1, 100, 4096, 65536};
const int POLICIES[] = {VORNFILE_POLICY_PLAIN, VORNFILE_POLICY_CONTAINER, VORNFILE_POLICY_CHANNELS,
                        VORNFILE_POLICY_NUMERIC, VORNFILE_POLICY_FIELDS};

// Real text where the corpus is there, records of JSON otherwise.
Bytes text_of(std::size_t size) {
    static const Bytes source = [] {
        const auto files = corpus_files();
        std::mt19937_64 rng(21);
        return files.empty() ? json_records(rng, 70000) : read_file(files.front());
    }();
    // The source over and over (the corpus may be cut short, as under valgrind).
    Bytes text;
    while (text.size() < size) {
        text.insert(
            text.end(), source.begin(),
            source.begin() + static_cast<std::ptrdiff_t>(std::min(source.size(), size - text.size())));
    }
    return text;
}

// The seekable reader over all of 'data': the status of opening or
// reading, and the text.
Decoded seek_all(const Bytes &data, std::int64_t max_block = 0, std::uint64_t *refused = nullptr) {
    VornfileReader *reader = vornfile_reader_create();
    if (max_block != 0) vornfile_reader_set_parameter(reader, VORNFILE_D_MAX_BLOCK_SIZE, max_block);
    Decoded result;
    result.status = vornfile_reader_open_memory(reader, data.data(), data.size());
    if (result.status == VORNFILE_OK) {
        result.text.resize(vornfile_reader_text_len(reader));
        std::size_t n = 0;
        result.status = vornfile_reader_read(reader, 0, result.text.data(), result.text.size(), &n);
        EXPECT_TRUE(result.status != VORNFILE_OK || n == result.text.size());
    }
    if (refused != nullptr) *refused = vornfile_reader_refused_block_len(reader);
    vornfile_reader_free(reader);
    return result;
}

VornfileStatus info_status(const Bytes &data) {
    VornfileInfo info;
    return vornfile_get_info(data.data(), data.size(), &info);
}

// Every reader restores 'text' from 'data'.
void expect_every_reader_restores(const Bytes &data, const Bytes &text) {
    std::mt19937_64 rng(text.size());
    const Decoded whole = decompress_whole(data, text.size());
    EXPECT_EQ(whole.status, VORNFILE_OK);
    EXPECT_TRUE(whole.text == text);
    const Decoded bytewise = decompress_pieces(data, 1, rng, 1);
    EXPECT_EQ(bytewise.status, VORNFILE_OK);
    EXPECT_TRUE(bytewise.text == text) << "byte by byte";
    const IoRun io = decompress_io(data, 2, rng, 7);
    EXPECT_EQ(io.status, VORNFILE_OK);
    EXPECT_TRUE(io.written == text) << "through read and write functions";
    const Decoded seek = seek_all(data);
    EXPECT_EQ(seek.status, VORNFILE_OK);
    EXPECT_TRUE(seek.text == text) << "seeking";
}

// The status every reader gives 'data'; each must give the same one.
VornfileStatus common_status(const Bytes &data, std::size_t capacity) {
    std::mt19937_64 rng(data.size());
    const VornfileStatus whole = decompress_whole(data, capacity).status;
    EXPECT_EQ(decompress_pieces(data, 1, rng, 1).status, whole);
    EXPECT_EQ(seek_all(data).status, whole);
    return whole;
}

struct Written {
    std::string name;
    Bytes text;
    Bytes data;
};

std::vector<Written> short_streams() {
    std::vector<Written> streams;
    for (const std::size_t size : SIZES) {
        for (const int policy : POLICIES) {
            const Bytes text = text_of(size);
            Settings settings{3, 1, policy, 0};
            if (policy == VORNFILE_POLICY_NUMERIC) settings.element_size = 4;
            streams.push_back({std::to_string(size) + " bytes, policy " + std::to_string(policy), text,
                               compress_whole(text, settings)});
        }
    }
    return streams;
}

TEST(VornfileShortStream, EveryFormAndLengthRestoresThroughEveryReader) {
    Bytes joined, joined_text;
    for (const Written &w : short_streams()) {
        SCOPED_TRACE(w.name);
        const VornfileInfo info = info_of(w.data);
        EXPECT_EQ(info.format_version, 5u);
        EXPECT_EQ(info.block_count, w.text.empty() ? 0u : 1u);
        EXPECT_EQ(info.block_size, 0u);
        EXPECT_EQ(info.text_len, w.text.size());
        EXPECT_EQ(info.data_len, w.data.size());
        expect_every_reader_restores(w.data, w.text);
        joined.insert(joined.end(), w.data.begin(), w.data.end());
        joined_text.insert(joined_text.end(), w.text.begin(), w.text.end());
    }
    // Among streams of the other versions, each found from its end or
    // walked from the start, as it comes.
    std::mt19937_64 rng(3);
    const Bytes records = json_records(rng, 3 * VORNFILE_MIN_BLOCK_SIZE);
    const Bytes several = compress_whole(records, {3, 2, VORNFILE_POLICY_AUTO, VORNFILE_MIN_BLOCK_SIZE});
    const Bytes indexed_one = compress_indexed(text_of(100), {});
    const Bytes v2 = read_file(VORN_SOURCE_DIR "/tests/fixtures/v2/text.md.vrn");
    const Bytes v2_text = read_file(VORN_SOURCE_DIR "/tests/fixtures/v2/text.md");
    const Bytes tiny = compress_whole(text_of(1), {});
    Bytes mixed = v2, mixed_text = v2_text;
    for (const auto &[data, text] : {std::pair{tiny, text_of(1)}, std::pair{several, records},
                                     std::pair{indexed_one, text_of(100)}, std::pair{joined, joined_text}}) {
        mixed.insert(mixed.end(), data.begin(), data.end());
        mixed_text.insert(mixed_text.end(), text.begin(), text.end());
    }
    EXPECT_EQ(info_of(indexed_one).format_version, 6u);
    // And a stream of the version 4 writer.
    const Bytes v4 = read_file(VORN_SOURCE_DIR "/tests/fixtures/v4/text.json.vrn");
    const Bytes v4_text = read_file(VORN_SOURCE_DIR "/tests/fixtures/v4/text.json");
    mixed.insert(mixed.end(), v4.begin(), v4.end());
    mixed_text.insert(mixed_text.end(), v4_text.begin(), v4_text.end());
    expect_every_reader_restores(mixed, mixed_text);
}

// Opening finds each short stream from its end: three small reads a stream
// (where a version 4 end record would be, the trailer, the header), none
// that walks the streams from the start.
TEST(VornfileShortStream, ASeekingReaderFindsEachStreamFromItsEnd) {
    constexpr int STREAMS = 40;
    Bytes data, text;
    for (int i = 0; i < STREAMS; ++i) {
        const Bytes part = text_of(static_cast<std::size_t>(50 + 97 * i));
        const Bytes stream = compress_whole(part, {});
        data.insert(data.end(), stream.begin(), stream.end());
        text.insert(text.end(), part.begin(), part.end());
    }
    struct Counted {
        const Bytes *data;
        int reads = 0;
        std::uint64_t bytes = 0;
    } counted{&data};
    const auto read = [](void *opaque, std::uint64_t offset, void *dst, std::size_t size) -> std::int64_t {
        auto &c = *static_cast<Counted *>(opaque);
        ++c.reads;
        c.bytes += size;
        std::memcpy(dst, c.data->data() + offset, size);
        return static_cast<std::int64_t>(size);
    };
    const VornfileSource source{&counted, read, data.size()};
    VornfileReader *reader = vornfile_reader_create();
    ASSERT_EQ(vornfile_reader_open(reader, &source), VORNFILE_OK);
    EXPECT_EQ(counted.reads, 3 * STREAMS);
    EXPECT_LE(counted.bytes, std::uint64_t{STREAMS} * (32 + 5 + 38));
    EXPECT_EQ(vornfile_reader_block_count(reader), std::uint64_t{STREAMS});
    Bytes back(text.size());
    std::size_t n = 0;
    EXPECT_EQ(vornfile_reader_read(reader, 0, back.data(), back.size(), &n), VORNFILE_OK);
    EXPECT_TRUE(back == text);
    vornfile_reader_free(reader);
}

TEST(VornfileShortStream, PlainFramingIsWithinSixteenBytesOfZstd) {
    for (const std::size_t size : SIZES) {
        for (const int level : {1, 3, 19}) {
            const Bytes text = text_of(size);
            const Bytes data = compress_whole(text, {level, 1, VORNFILE_POLICY_PLAIN, 0});
            Bytes frame(ZSTD_compressBound(size));
            const std::size_t frame_len = ZSTD_compress(frame.data(), frame.size(), text.data(), size, level);
            ASSERT_FALSE(ZSTD_isError(frame_len));
            // zstd's own file carries a 4-byte content checksum.
            EXPECT_LE(data.size(), frame_len + 4 + 16) << size << " bytes at level " << level;
            // And the writer's choice is never larger than the plain form.
            EXPECT_LE(compress_whole(text, {level, 1, VORNFILE_POLICY_AUTO, 0}).size(), data.size());
        }
    }
}

TEST(VornfileShortStream, EveryChangedByteAndEveryCutIsRefused) {
    for (const Written &w : short_streams()) {
        if (w.text.size() > 4096) continue;  // every byte of the smaller ones is enough
        SCOPED_TRACE(w.name);
        for (std::size_t at = 0; at < w.data.size(); ++at) {
            Bytes changed = w.data;
            changed[at] ^= static_cast<std::uint8_t>(at % 2 ? 0x01 : 0x40);
            const VornfileStatus status = common_status(changed, w.text.size() + 1);
            if (at < 4) {
                EXPECT_EQ(status, VORNFILE_ERROR_NOT_VRN) << at;
            } else if (at == 4) {
                EXPECT_TRUE(status == VORNFILE_ERROR_UNSUPPORTED_VERSION || status == VORNFILE_ERROR_CORRUPT);
            } else {
                // A header made longer than an empty stream's data is cut short.
                EXPECT_TRUE(status == VORNFILE_ERROR_CORRUPT ||
                            (w.text.empty() && status == VORNFILE_ERROR_TRUNCATED))
                    << "byte " << at << ": " << status;
            }
        }
        for (std::size_t len = 0; len < w.data.size(); ++len) {
            const Bytes cut(w.data.begin(), w.data.begin() + static_cast<std::ptrdiff_t>(len));
            EXPECT_EQ(common_status(cut, w.text.size()), VORNFILE_ERROR_TRUNCATED) << "cut at " << len;
            EXPECT_EQ(info_status(cut), VORNFILE_ERROR_TRUNCATED) << "cut at " << len;
        }
    }
}

// A trailer rewritten, whole and well formed, to claim a length the stream
// does not have: no reader trusts it; the seeking one walks the data from
// the start instead and refuses it there, as the others do.
TEST(VornfileShortStream, ATrailerThatLiesIsRefused) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{4096}}) {
        const Bytes text = text_of(size);
        const Bytes data = compress_whole(text, {});
        const std::size_t trailer = data.size() < 127 ? 1 : 2;
        const Bytes body(data.begin(), data.end() - static_cast<std::ptrdiff_t>(trailer));
        for (const std::int64_t lie : {-1, 1, 100}) {
            Bytes lying = body;
            const std::uint64_t claimed = data.size() + static_cast<std::uint64_t>(lie);
            if (trailer == 1) {
                lying.push_back(static_cast<std::uint8_t>(claimed));
            } else {
                lying.push_back(static_cast<std::uint8_t>(claimed >> 7));
                lying.push_back(static_cast<std::uint8_t>(0x80 | (claimed & 0x7F)));
            }
            EXPECT_EQ(common_status(lying, size), VORNFILE_ERROR_CORRUPT) << size << " " << lie;
            EXPECT_EQ(info_status(lying), VORNFILE_ERROR_CORRUPT);
        }
        // After another stream, a trailer claiming both cannot pass for the first's.
        if (trailer != 1) continue;
        Bytes two = compress_whole(text_of(50), {});
        two.insert(two.end(), body.begin(), body.end());
        two.push_back(static_cast<std::uint8_t>(two.size() + 1));
        EXPECT_EQ(common_status(two, 50 + size), VORNFILE_ERROR_CORRUPT);
    }
}

// A stream of one block is framed once END has closed it: input after
// that cannot join it, whatever the output room had let out.
TEST(VornfileShortStream, InputAfterTheEndFramedTheStreamIsRefused) {
    const Bytes text = text_of(4096);
    const Bytes expected = compress_whole(text, {});
    VornfileCCtx *cctx = make_cctx({});
    std::uint8_t room[7];
    Bytes stream;
    VornInBuffer in{text.data(), text.size(), 0};
    VornOutBuffer out{room, sizeof room, 0};
    std::size_t pending = 0;
    ASSERT_EQ(vornfile_compress_stream(cctx, &out, &in, VORNFILE_END, &pending), VORNFILE_OK);
    stream.insert(stream.end(), room, room + out.pos);
    ASSERT_NE(pending, 0u);
    VornInBuffer more{text.data(), 10, 0};
    out = {room, sizeof room, 0};
    EXPECT_EQ(vornfile_compress_stream(cctx, &out, &more, VORNFILE_CONTINUE, &pending),
              VORNFILE_ERROR_WRONG_STAGE);
    EXPECT_EQ(more.pos, 0u);
    for (int calls = 0; pending != 0 && calls < 10000; ++calls) {
        VornInBuffer none{nullptr, 0, 0};
        out = {room, sizeof room, 0};
        ASSERT_EQ(vornfile_compress_stream(cctx, &out, &none, VORNFILE_CONTINUE, &pending), VORNFILE_OK);
        stream.insert(stream.end(), room, room + out.pos);
    }
    EXPECT_TRUE(stream == expected);
    vornfile_cctx_free(cctx);
}

// Crafted headers with checksums that match: what they announce is judged
// before anything is reserved for it.
TEST(VornfileShortStream, AnnouncedTextIsJudgedBeforeItIsReserved) {
    struct Case {
        const char *name;
        std::uint32_t text_len;
        Bytes frame;
        std::int64_t limit;
        VornfileStatus status;
    };
    const Bytes zeros_1m = zero_run_frame(1 << 20);
    const Case cases[] = {
        {"1 MiB of zeros", 1 << 20, zeros_1m, 0, VORNFILE_OK},
        {"1 MiB of zeros under a 64 KiB limit", 1 << 20, zeros_1m, 64 << 10, VORNFILE_ERROR_BLOCK_TOO_LARGE},
        {"64 MiB behind 40 bytes", 64 << 20, Bytes(40, 0x5A), 0, VORNFILE_ERROR_CORRUPT},
        {"more than the largest block", VORNFILE_MAX_BLOCK_SIZE + 1, zero_run_frame(VORNFILE_MAX_BLOCK_SIZE),
         0, VORNFILE_ERROR_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawBlock block;
        block.text_len = c.text_len;
        block.first_frame_len = static_cast<std::uint32_t>(c.frame.size());
        block.frames = c.frame;
        block.text_checksum = xxh3_of_zeros(c.text_len);
        Bytes data;
        put_short_stream(data, &block);
        VornfileDCtx *dctx = vornfile_dctx_create();
        if (c.limit != 0) vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, c.limit);
        Bytes out(c.status == VORNFILE_OK ? c.text_len : 1);
        std::size_t len = 0;
        EXPECT_EQ(vornfile_dctx_decompress(dctx, out.data(), out.size(), data.data(), data.size(), &len),
                  c.status);
        if (c.status == VORNFILE_ERROR_BLOCK_TOO_LARGE) {
            EXPECT_EQ(vornfile_dctx_refused_block_len(dctx), c.text_len);
        }
        vornfile_dctx_free(dctx);
        std::uint64_t refused = 0;
        EXPECT_EQ(seek_all(data, c.limit, &refused).status, c.status);
        EXPECT_EQ(refused, c.status == VORNFILE_ERROR_BLOCK_TOO_LARGE ? c.text_len : 0u);
        if (c.status == VORNFILE_OK) {
            EXPECT_TRUE(out == Bytes(c.text_len, 0));
        }
    }
    // A crafted empty stream is the writer's.
    Bytes empty;
    put_short_stream(empty, nullptr);
    EXPECT_TRUE(empty == compress_whole({}, {}));
}

}  // namespace
}  // namespace vorn_test
