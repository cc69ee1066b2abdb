// The decode kernels exist in up to three builds (16-, 32- and 64-byte
// registers), chosen by what the processor supports. Each build available
// on this machine must give the portable build's result: the same decoded
// length or the same failure from the measure pass, and the same bytes from
// the decode pass, for inline code bytes and for an index channel.
#include <gtest/gtest.h>

#include <random>

#include "decoder/token_kernels.hpp"
#include "format/container.hpp"
#include "support/test_support.hpp"
#include "support/token_walk.hpp"

using namespace vorn_test;

namespace {

struct Stream {
    vorn::ExpansionTable table;
    Bytes bytes;
};

// A dictionary of 'count' words and a random stream that uses it, sometimes
// with damage: invalid codes, a trailing escape.
void make_stream(std::mt19937_64 &rng, Stream &s) {
    const std::size_t count = rng() % 4 == 0 ? 254 : rng() % 20;
    std::memset(s.table.length, 0, sizeof s.table.length);
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t len = 3 + rng() % 62;
        s.table.length[c] = static_cast<std::uint8_t>(len);
        for (std::size_t i = 0; i < vorn::MAX_ENTRY_LEN; ++i) {
            s.table.slot[c][i] = static_cast<std::uint8_t>('a' + (c + i) % 26);
        }
    }
    s.table.length[vorn::LITERAL_FF_CODE] = 1;
    s.table.slot[vorn::LITERAL_FF_CODE][0] = 0xFF;
    s.bytes.clear();
    const std::size_t target = 1000 + rng() % 40000;
    // Mostly dense streams, as from text; some sparse ones, fewer than one
    // escape per 64 bytes, which the kernels list and check another way.
    const unsigned density =
        rng() % 4 == 0 ? 64 + static_cast<unsigned>(rng() % 400) : 2 + static_cast<unsigned>(rng() % 30);
    while (s.bytes.size() < target) {
        if (rng() % density == 0) {
            s.bytes.push_back(0xFF);
            const std::size_t pick = rng() % (count + 1);
            s.bytes.push_back(pick == count ? vorn::LITERAL_FF_CODE : static_cast<std::uint8_t>(pick));
        } else {
            s.bytes.push_back(static_cast<std::uint8_t>(rng() % 0xFF));
        }
    }
    switch (rng() % 6) {
        case 0:
            s.bytes[rng() % s.bytes.size()] = 0xFF;
            break;
        case 1:
            s.bytes.push_back(0xFF);
            break;
        default:
            break;
    }
}

}  // namespace

TEST(TokenKernels, EveryBuildMatchesThePortableOne) {
    const int level = vorn::widest_cpu_build();
    std::mt19937_64 rng(31337);
    Stream s;
    for (int round = 0; round < 200; ++round) {
        make_stream(rng, s);
        const std::uint8_t *p = s.bytes.data();
        const std::uint8_t *end = p + s.bytes.size();
        SCOPED_TRACE(testing::Message() << "round " << round << ", level " << level);

        std::size_t want = 0;
        const bool ok = vorn::measure_tokens<vorn::CodeSource::inline_pair>(
            vorn::BUILD_BASELINE, p, end, nullptr, nullptr, s.table.length, &want);
        Bytes expected(ok ? want : 0);
        if (ok) {
            vorn::fill_tokens<vorn::CodeSource::inline_pair>(vorn::BUILD_BASELINE, p, end, nullptr, s.table,
                                                             expected.data(), expected.data() + want);
        }
        for (int l = 1; l <= level; ++l) {
            std::size_t got = 0;
            ASSERT_EQ(vorn::measure_tokens<vorn::CodeSource::inline_pair>(
                          static_cast<vorn::CpuBuild>(l), p, end, nullptr, nullptr, s.table.length, &got),
                      ok);
            if (!ok) continue;
            ASSERT_EQ(got, want);
            Bytes out(want + 64, 0xA5);
            vorn::fill_tokens<vorn::CodeSource::inline_pair>(static_cast<vorn::CpuBuild>(l), p, end, nullptr,
                                                             s.table, out.data(), out.data() + want);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(want), out.end(),
                                    [](std::uint8_t b) { return b == 0xA5; }));
        }

        // The same stream as an index channel: every 0xFF is a marker and
        // takes the next index byte.
        Bytes index;
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            if (s.bytes[i] == 0xFF)
                index.push_back(static_cast<std::uint8_t>(rng() % 256 == 0 ? 0xFF : rng() % 8));
        }
        if (rng() % 8 == 0) index.push_back(0);
        index.reserve(1);
        std::size_t want_ch = 0;
        const bool ok_ch = vorn::measure_tokens<vorn::CodeSource::index_channel>(
            vorn::BUILD_BASELINE, p, end, index.data(), index.data() + index.size(), s.table.length,
            &want_ch);
        Bytes expected_ch(ok_ch ? want_ch : 0);
        if (ok_ch) {
            vorn::fill_tokens<vorn::CodeSource::index_channel>(vorn::BUILD_BASELINE, p, end, index.data(),
                                                               s.table, expected_ch.data(),
                                                               expected_ch.data() + want_ch);
        }
        for (int l = 1; l <= level; ++l) {
            std::size_t got = 0;
            ASSERT_EQ(vorn::measure_tokens<vorn::CodeSource::index_channel>(
                          static_cast<vorn::CpuBuild>(l), p, end, index.data(), index.data() + index.size(),
                          s.table.length, &got),
                      ok_ch);
            if (!ok_ch) continue;
            ASSERT_EQ(got, want_ch);
            Bytes out(want_ch, 0xA5);
            vorn::fill_tokens<vorn::CodeSource::index_channel>(static_cast<vorn::CpuBuild>(l), p, end,
                                                               index.data(), s.table, out.data(),
                                                               out.data() + want_ch);
            EXPECT_EQ(out, expected_ch);
        }
    }
}

// The streaming decoder's kernel (widest build only) checks each segment
// before it decodes the one before it. Whatever the damage or the room, it
// must stop at a token boundary the plain walk reaches, having written
// exactly the walk's text up to there and nothing past it, and it must reach
// the end of every stream that is valid and fits.
TEST(TokenKernels, CheckedSegmentsStopAtABoundaryWithExactlyTheTextBeforeIt) {
    if (vorn::widest_cpu_build() < vorn::BUILD_AVX512) GTEST_SKIP() << "no AVX-512 VBMI2 on this processor";
#if defined(VORN_WIDE_BUILDS)
    std::mt19937_64 rng(4711);
    Stream s;
    for (int round = 0; round < 300; ++round) {
        make_stream(rng, s);
        // The streaming decoder leaves a final escape byte for the next
        // piece; the byte after the range is then still readable.
        const std::size_t end = s.bytes.back() == 0xFF ? s.bytes.size() - 1 : s.bytes.size();
        const PlainWalk whole = plain_walk(s.bytes, end, s.table, SIZE_MAX);
        const std::size_t full = whole.text.size();
        std::size_t room = SIZE_MAX;
        switch (round % 4) {
            case 1:
                room = full;
                break;
            case 2:
                room = full == 0 ? 0 : rng() % full;
                break;
            case 3:
                room = full + rng() % 3;
                break;
            default:
                break;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", room " << room << " of " << full);
        const PlainWalk walk = plain_walk(s.bytes, end, s.table, room);

        Bytes out(walk.text.size() + (walk.complete ? 0 : 4096) + 64, 0xA5);
        std::uint8_t *o = out.data();
        const std::uint8_t *p = s.bytes.data();
        const std::uint8_t *reached = vorn::kernels_avx512::decode_checked(p, p + end, s.table, o, room);
        const auto stop = static_cast<std::size_t>(reached - p);
        const auto written = static_cast<std::size_t>(o - out.data());
        const auto at = std::find_if(walk.boundaries.begin(), walk.boundaries.end(),
                                     [&](const auto &b) { return b.first == stop; });
        ASSERT_NE(at, walk.boundaries.end()) << "stopped at " << stop << ", not a boundary the walk reaches";
        ASSERT_EQ(written, at->second);
        EXPECT_TRUE(std::equal(walk.text.begin(), walk.text.begin() + static_cast<std::ptrdiff_t>(written),
                               out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(written), out.end(),
                                [](std::uint8_t b) { return b == 0xA5; }));
        if (walk.complete) {
            EXPECT_EQ(stop, end);
        } else {
            // It stops at the segment holding the failing token, no sooner.
            EXPECT_LT(walk.boundaries.back().first, stop + vorn::SEGMENT);
        }
    }
#endif
}
