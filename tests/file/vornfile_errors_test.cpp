// libvornfile on data it must refuse: every byte of a stream damaged, every
// cut, foreign data, streams that end too early or go on too long, limits,
// and every argument and parameter check.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

constexpr std::int64_t SMALL_BLOCK = VORNFILE_MIN_BLOCK_SIZE;

// Four small streams one after the other, each with its blocks in another
// form, so that every kind of header and frame is there to damage.
Bytes streams_of_every_form(Bytes &text) {
    std::mt19937_64 rng(21);
    const Bytes parts[] = {json_records(rng, SMALL_BLOCK + 500), integer_table(SMALL_BLOCK / 4),
                           json_records(rng, 20000), random_bytes(rng, 3000)};
    const int policies[] = {VORNFILE_POLICY_CONTAINER, VORNFILE_POLICY_DELTA,
                            VORNFILE_POLICY_CHANNELS, VORNFILE_POLICY_PLAIN};
    Bytes data;
    text.clear();
    for (int i = 0; i < 4; ++i) {
        const Bytes stream = compress_whole(parts[i], {1, 1, policies[i], SMALL_BLOCK});
        data.insert(data.end(), stream.begin(), stream.end());
        text.insert(text.end(), parts[i].begin(), parts[i].end());
    }
    return data;
}

TEST(VornfileErrors, EveryDamagedByteIsRefused) {
    Bytes text;
    const Bytes data = streams_of_every_form(text);
    ASSERT_EQ(info_of(data).stream_count, 4u);
    std::mt19937_64 rng(2);
    // Every byte of the headers and a spread of frame bytes, one bit flipped
    // at a time: the header checksums and the frames checksum cover every
    // bit, also those a Zstandard decoder would ignore.
    for (std::size_t at = 0; at < data.size(); at += (at % 97 < 40 ? 1 : 13)) {
        Bytes damaged = data;
        damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        const Decoded whole = decompress_whole(damaged, text.size() + 100);
        EXPECT_NE(whole.status, VORNFILE_OK) << "damage at byte " << at << " went unnoticed";
        if (at % 7 == 0) {
            EXPECT_NE(decompress_pieces(damaged, 2, rng, 5000).status, VORNFILE_OK) << "byte " << at;
        }
    }
}

TEST(VornfileErrors, EveryCutIsReportedAsTruncated) {
    std::mt19937_64 rng(4);
    const Bytes text = json_records(rng, 2 * SMALL_BLOCK + 999);
    const Bytes data = compress_whole(text, {1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    for (std::size_t cut = 0; cut < data.size(); cut += (cut < 200 || data.size() - cut < 200 ? 1 : 101)) {
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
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
    Bytes trailing = data;
    trailing.push_back(0);
    Bytes future = data;
    future[4] = 3;
    Bytes zstd_frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00};
    const Case cases[] = {
        {"not vrn", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, VORNFILE_ERROR_NOT_VRN},
        {"zstd frame", zstd_frame, VORNFILE_ERROR_NOT_VRN},
        {"trailing byte", trailing, VORNFILE_ERROR_TRAILING_DATA},
        {"version 3", future, VORNFILE_ERROR_UNSUPPORTED_VERSION},
        {"empty", Bytes{}, VORNFILE_ERROR_TRUNCATED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decompress_whole(c.data, text.size() + 10).status, c.status);
        EXPECT_EQ(decompress_pieces(c.data, 1, rng, 3).status, c.status);
        VornfileInfo info;
        EXPECT_EQ(vornfile_get_info(c.data.data(), c.data.size(), &info), c.status);
    }
}

TEST(VornfileErrors, BlocksAboveTheReadersLimitAreRefusedBeforeAnythingIsReserved) {
    std::mt19937_64 rng(8);
    const Bytes text = json_records(rng, 3 * SMALL_BLOCK);
    const Bytes data = compress_whole(text, {1, 1, VORNFILE_POLICY_PLAIN, 2 * SMALL_BLOCK});
    VornfileDCtx *dctx = vornfile_dctx_create();
    ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, SMALL_BLOCK), VORNFILE_OK);
    Bytes out(text.size());
    std::size_t len = 0;
    EXPECT_EQ(vornfile_dctx_decompress(dctx, out.data(), out.size(), data.data(), data.size(), &len),
              VORNFILE_ERROR_BLOCK_TOO_LARGE);
    ASSERT_EQ(vornfile_dctx_reset(dctx), VORNFILE_OK);
    ASSERT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, 2 * SMALL_BLOCK), VORNFILE_OK);
    EXPECT_EQ(vornfile_dctx_decompress(dctx, out.data(), out.size(), data.data(), data.size(), &len), VORNFILE_OK);
    EXPECT_EQ(len, text.size());
    vornfile_dctx_free(dctx);
}

TEST(VornfileErrors, OneShotOutputsThatDoNotFitAreRefused) {
    std::mt19937_64 rng(10);
    const Bytes text = json_records(rng, SMALL_BLOCK + 10);
    const Bytes data = compress_whole(text, {1, 1, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    EXPECT_EQ(decompress_whole(data, text.size() - 1).status, VORNFILE_ERROR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(decompress_whole(data, text.size()).status, VORNFILE_OK);
    const std::size_t needed = compress_whole(text, {1, 0, VORNFILE_POLICY_AUTO, 0}).size();
    for (std::size_t capacity : {std::size_t{0}, std::size_t{15}, std::size_t{16}, needed - 1}) {
        Bytes out(capacity + 1);
        std::size_t len = 12345;
        EXPECT_EQ(vornfile_compress(out.data(), capacity, text.data(), text.size(), 1, &len),
                  VORNFILE_ERROR_OUTPUT_TOO_SMALL) << capacity;
        EXPECT_EQ(len, 12345u);
    }
}

TEST(VornfileErrors, ArgumentsAndParametersAreChecked) {
    std::uint8_t byte = 0;
    std::size_t len = 0;
    EXPECT_EQ(vornfile_compress(nullptr, 10, &byte, 1, 3, &len), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress(&byte, 1, nullptr, 1, 3, &len), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress(&byte, 1, &byte, 1, 3, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress(&byte, 1, &byte, 1, 0, &len), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_decompress(&byte, 1, nullptr, 5, &len), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_get_info(&byte, 1, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_cctx_set_parameter(nullptr, VORNFILE_C_LEVEL, 3), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress_stream(nullptr, nullptr, nullptr, VORNFILE_END, nullptr),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    vornfile_cctx_free(nullptr);
    vornfile_dctx_free(nullptr);

    VornfileCCtx *cctx = vornfile_cctx_create();
    struct Range {
        VornfileCParameter parameter;
        std::int64_t low, high;
    };
    const Range ranges[] = {
        {VORNFILE_C_LEVEL, 1, 22},
        {VORNFILE_C_THREADS, 0, 256},
        {VORNFILE_C_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE, VORNFILE_MAX_BLOCK_SIZE},
        {VORNFILE_C_FORM_POLICY, VORNFILE_POLICY_AUTO, VORNFILE_POLICY_DELTA},
        {VORNFILE_C_MAX_ENTRIES, 0, 254},
    };
    for (const Range &r : ranges) {
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.low), VORNFILE_OK);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.high), VORNFILE_OK);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.low - 1), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, r.parameter, r.high + 1), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    }
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, static_cast<VornfileCParameter>(99), 1),
              VORNFILE_ERROR_UNKNOWN_PARAMETER);
    // In the middle of a stream the parameters stay as they are.
    Bytes out(1000);
    VornOutBuffer output{out.data(), out.size(), 0};
    VornInBuffer in{&byte, 1, 0};
    ASSERT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 1), VORNFILE_OK);
    ASSERT_EQ(vornfile_compress_stream(cctx, &output, &in, VORNFILE_CONTINUE, nullptr), VORNFILE_OK);
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 5), VORNFILE_ERROR_WRONG_STAGE);
    VornOutBuffer bad{out.data(), 10, 11};
    EXPECT_EQ(vornfile_compress_stream(cctx, &bad, &in, VORNFILE_CONTINUE, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_compress_stream(cctx, &output, &in, static_cast<VornfileDirective>(7), nullptr),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(vornfile_cctx_reset(cctx), VORNFILE_OK);
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 5), VORNFILE_OK);
    vornfile_cctx_free(cctx);

    VornfileDCtx *dctx = vornfile_dctx_create();
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, 257), VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE - 1),
              VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, static_cast<VornfileDParameter>(0), 1),
              VORNFILE_ERROR_UNKNOWN_PARAMETER);
    vornfile_dctx_free(dctx);

    for (VornfileStatus status = 0; status <= VORNFILE_ERROR_COMPRESSION_FAILED; ++status) {
        EXPECT_STRNE(vornfile_error_name(status), "unknown status") << status;
    }
    EXPECT_STREQ(vornfile_error_name(-1), "unknown status");
}

TEST(VornfileErrors, AStreamErrorSticksUntilReset) {
    std::mt19937_64 rng(12);
    const Bytes text = json_records(rng, 5000);
    const Bytes good = compress_whole(text, {});
    VornfileDCtx *dctx = vornfile_dctx_create();
    Bytes out(text.size());
    const Bytes junk = {'j', 'u', 'n', 'k', '!'};
    VornOutBuffer output{out.data(), out.size(), 0};
    VornInBuffer in{junk.data(), junk.size(), 0};
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &in, nullptr), VORNFILE_ERROR_NOT_VRN);
    in = {good.data(), good.size(), 0};
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &in, nullptr), VORNFILE_ERROR_NOT_VRN);
    ASSERT_EQ(vornfile_dctx_reset(dctx), VORNFILE_OK);
    std::size_t pending = 1;
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &in, &pending), VORNFILE_OK);
    VornInBuffer nothing{good.data(), 0, 0};
    EXPECT_EQ(vornfile_decompress_stream(dctx, &output, &nothing, &pending), VORNFILE_OK);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(output.pos, text.size());
    vornfile_dctx_free(dctx);
}

}  // namespace
}  // namespace vorn_test
