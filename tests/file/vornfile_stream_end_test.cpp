// Where a stream ends in the streaming call: stopping there on request
// (VORNFILE_D_STOP_AT_STREAM_END), and bytes after a stream that are not a
// stream refused only once the stream's text is out, with the input left
// at them.
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "file/crafted_streams.hpp"
#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

constexpr std::int64_t SMALL_BLOCK = VORNFILE_MIN_BLOCK_SIZE;

struct Read {
    VornfileStatus status = VORNFILE_OK;
    Bytes text;
    std::size_t taken = 0;  // input bytes the context took
    bool ended = false;     // a call left '*pending' 0
};

// Feeds 'data' in pieces of 'in_piece' bytes with 'out_room' bytes of room
// per call until an error, the input is used up, or (with 'until_end') a
// call leaves '*pending' 0.
Read read_stream(VornfileDCtx *dctx, const Bytes &data, std::size_t in_piece, std::size_t out_room,
                 bool until_end) {
    Read read;
    Bytes out(out_room);
    for (int calls = 0; calls < 10'000'000; ++calls) {
        const std::size_t n = std::min(in_piece, data.size() - read.taken);
        VornInBuffer in{data.data() + read.taken, n, 0};
        VornOutBuffer output{out.data(), out.size(), 0};
        std::size_t pending = 1;
        read.status = vornfile_decompress_stream(dctx, &output, &in, &pending);
        read.text.insert(read.text.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(output.pos));
        read.taken += in.pos;
        read.ended = pending == 0;
        if (read.status != VORNFILE_OK || (until_end && read.ended)) break;
        if (n == 0 && output.pos < output.size) break;  // every block delivered, no input left
    }
    return read;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Piece {
    const char *name;
    std::size_t in_piece;  // 0: the first stream exactly, then the rest
    std::size_t out_room;
};

// The end inside one call, at a call's edge, byte by byte, and with little
// room for text (the stream's text then comes out over several calls).
const Piece PIECES[] = {
    {"all in one call", SIZE_MAX, 1 << 22},
    {"the end at a call's edge", 0, 1 << 22},
    {"byte by byte", 1, 1 << 22},
    {"odd pieces, little room", 7777, 1000},
};

struct Follower {
    const char *name;
    Bytes bytes;
};

TEST(VornfileStreamEnd, StoppingModeEndsEachCallAtTheStreamsEndAndLeavesWhatFollows) {
    std::mt19937_64 rng(34);
    const Bytes text = json_records(rng, 5 * SMALL_BLOCK + 321);
    const Bytes short_text = json_records(rng, 900);
    const Bytes other = integer_table(20000);
    const Bytes streams[] = {compress_whole(text, {1, 1, VORNFILE_POLICY_AUTO, SMALL_BLOCK}),
                             compress_whole(short_text, {}), compress_whole({}, {}),
                             legacy_plain_file(short_text)};
    const Bytes texts[] = {text, short_text, {}, short_text};
    const Bytes next = compress_whole(other, {});
    const Follower followers[] = {
        {"garbage", Bytes{'n', 'o', 't', ' ', 'v', 'r', 'n'}},
        {"a second stream", next},
        {"nothing", {}},
    };
    for (std::size_t s = 0; s < std::size(streams); ++s) {
        for (const Follower &follower : followers) {
            for (const Piece &piece : PIECES) {
                for (const int threads : {1, 4}) {
                    SCOPED_TRACE("stream " + std::to_string(s) + ", then " + follower.name + ", " +
                                 piece.name + ", threads " + std::to_string(threads));
                    VornfileDCtx *dctx = vornfile_dctx_create();
                    ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
                    ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_STOP_AT_STREAM_END, 1),
                              VORNFILE_OK);
                    const Bytes data = join({streams[s], follower.bytes});
                    const std::size_t in_piece = piece.in_piece == 0 ? streams[s].size() : piece.in_piece;
                    const Read first = read_stream(dctx, data, in_piece, piece.out_room, true);
                    EXPECT_EQ(first.status, VORNFILE_OK);
                    EXPECT_TRUE(first.ended);
                    EXPECT_EQ(first.taken, streams[s].size());
                    EXPECT_TRUE(first.text == texts[s]) << first.text.size() << " of " << texts[s].size();
                    // A next call reads what follows as the next stream.
                    if (follower.bytes == next) {
                        const Bytes rest(data.begin() + static_cast<std::ptrdiff_t>(first.taken), data.end());
                        const Read second = read_stream(dctx, rest, in_piece, piece.out_room, true);
                        EXPECT_EQ(second.status, VORNFILE_OK);
                        EXPECT_EQ(second.taken, next.size());
                        EXPECT_TRUE(second.text == other);
                    }
                    vornfile_dctx_free(dctx);
                }
            }
        }
    }
    // The whole-buffer call reads every stream whatever the mode.
    VornfileDCtx *dctx = vornfile_dctx_create();
    ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_STOP_AT_STREAM_END, 1), VORNFILE_OK);
    const Bytes data = join({streams[1], next});
    Bytes out(short_text.size() + other.size());
    std::size_t len = 0;
    EXPECT_EQ(vornfile_dctx_decompress(dctx, out.data(), out.size(), data.data(), data.size(), &len),
              VORNFILE_OK);
    EXPECT_TRUE(out == join({short_text, other}));
    vornfile_dctx_free(dctx);
}

TEST(VornfileStreamEnd, ForeignBytesAfterAStreamComeAfterItsTextWithTheInputLeftAtThem) {
    std::mt19937_64 rng(35);
    const Bytes a = json_records(rng, 4 * SMALL_BLOCK + 99);
    const Bytes b = json_records(rng, 3000);
    const Bytes data =
        join({compress_whole(a, {1, 1, VORNFILE_POLICY_AUTO, SMALL_BLOCK}), compress_whole(b, {})});
    const Bytes both = join({a, b});
    const Follower foreign[] = {
        {"a zero byte", Bytes{0}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"a cut magic", Bytes{data[0], data[1], 'x'}},
    };
    for (const Follower &follower : foreign) {
        for (const Piece &piece : PIECES) {
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(std::string(follower.name) + ", " + piece.name + ", threads " +
                             std::to_string(threads));
                VornfileDCtx *dctx = vornfile_dctx_create();
                ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
                const std::size_t in_piece = piece.in_piece == 0 ? data.size() : piece.in_piece;
                const Read read =
                    read_stream(dctx, join({data, follower.bytes}), in_piece, piece.out_room, false);
                EXPECT_EQ(read.status, VORNFILE_ERROR_TRAILING_DATA);
                EXPECT_TRUE(read.text == both) << read.text.size() << " of " << both.size();
                // Bytes of a partial magic taken in an earlier call stay taken.
                const std::size_t magic_taken = follower.bytes.size() == 3 ? 2 : 0;
                EXPECT_GE(read.taken, data.size());
                EXPECT_LE(read.taken, data.size() + magic_taken);
                vornfile_dctx_free(dctx);
            }
        }
    }
}

}  // namespace
}  // namespace vorn_test
