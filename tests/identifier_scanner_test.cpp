#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/identifier_scanner.hpp"
#include "encoder/token_key.hpp"
#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

using Tokens = std::vector<std::pair<std::size_t, std::size_t>>;

Tokens scan(const Bytes &input, std::size_t begin, std::size_t end,
            vorn::CpuBuild build = vorn::BUILD_BASELINE) {
    Tokens tokens;
    vorn::scan_identifier_tokens(
        input.data(), begin, end,
        [&](std::size_t offset, std::size_t length) { tokens.emplace_back(offset, length); }, build);
    return tokens;
}

// The portable build of the block scanner, which the others are held to.
Tokens scan_portable(const Bytes &input, std::size_t begin, std::size_t end) {
    Tokens tokens;
    vorn::TokenBatch batch;
    auto collect = [&](const vorn::TokenBatch &b) {
        for (std::size_t i = 0; i < b.count; ++i) tokens.emplace_back(b.offsets[i], b.lengths[i]);
    };
    if (end > begin) vorn::scan_portable::scan_batches(input.data(), begin, end, batch, collect);
    collect(batch);
    return tokens;
}

// Every build this processor runs.
std::vector<vorn::CpuBuild> builds() {
    std::vector<vorn::CpuBuild> all;
    for (int b = vorn::BUILD_BASELINE; b <= vorn::widest_cpu_build(); ++b) {
        all.push_back(static_cast<vorn::CpuBuild>(b));
    }
    return all;
}

std::vector<std::string> scan_words(const std::string &text) {
    const Bytes input = bytes_of(text);
    std::vector<std::string> words;
    for (const auto &[offset, length] : scan(input, 0, input.size())) {
        words.push_back(text.substr(offset, length));
    }
    return words;
}

TEST(IdentifierScanner, TokenRule) {
    const std::string a64(64, 'a');
    const std::string b65(65, 'b');
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"9abc", {"abc"}},
        {"x9 ab", {}},
        {"__init__", {"__init__"}},
        {"foo.bar(baz_1)", {"foo", "bar", "baz_1"}},
        {"caf\xC3\xA9teria", {"caf", "teria"}},
        {"Name name NAME", {"Name", "name", "NAME"}},
        {"ab1 _12 a_", {"ab1", "_12"}},
        {"12345 x\xFF"
         "abc",
         {"abc"}},
        {a64 + "12x", {a64}},
        {std::string(70, 'a'), {a64, "aaaaaa"}},
        {b65 + "12", {std::string(64, 'b'), "b12"}},
        {std::string(66, 'c'), {std::string(64, 'c')}},
        {std::string(128, 'd'), {std::string(64, 'd'), std::string(64, 'd')}},
        {a64 + "9zz_", {a64, "zz_"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scan_words(c.text), c.words) << '"' << c.text << '"';
    }
}

TEST(IdentifierScanner, StaysInsideItsRange) {
    const Bytes input = bytes_of("abcdefgh ijk");
    // The bytes in front of 'begin' and behind 'end' are word bytes, yet the
    // token starts at 'begin' and stops at 'end'.
    EXPECT_EQ(scan(input, 2, 5), (Tokens{{2, 3}}));
    EXPECT_EQ(scan(input, 2, 4), Tokens{});
    EXPECT_EQ(scan(input, 9, 12), (Tokens{{9, 3}}));
    EXPECT_EQ(scan(input, 5, 5), Tokens{});
}

// The rule written out byte by byte, as plainly as possible, for comparison
// with the scanner (which finds tokens through bit masks where it can).
Tokens reference_scan(const Bytes &input, std::size_t begin, std::size_t end) {
    auto is_start = [](std::uint8_t b) {
        return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
    };
    auto is_word = [&](std::uint8_t b) { return is_start(b) || (b >= '0' && b <= '9'); };
    Tokens tokens;
    std::size_t i = begin;
    while (i < end) {
        if (!is_start(input[i])) {
            ++i;
            continue;
        }
        std::size_t n = 1;
        while (i + n < end && n < 64 && is_word(input[i + n])) ++n;
        if (n >= 3) tokens.emplace_back(i, n);
        i += n;
    }
    return tokens;
}

// Inputs long enough for the mask-based path, with every byte class, runs
// around and beyond 64 bytes, digits in front of words, pieces of 1 and 2
// bytes, and ranges that start and end anywhere.
TEST(IdentifierScanner, MatchesPlainRuleOnGeneratedInputs) {
    std::mt19937_64 rng(99);
    const std::string alphabets[] = {"aZ_9 .",
                                     "ab ",
                                     "a1",
                                     "x",
                                     "9a_ ",
                                     "\xFF\x80"
                                     "a0_z{"};
    for (int round = 0; round < 3000; ++round) {
        Bytes input(rng() % (round % 8 == 0 ? 6000 : 700));  // some long enough to fill batches
        const std::string &alphabet = alphabets[rng() % 6];
        const std::size_t word_len = 1 + rng() % 80;
        for (std::size_t i = 0; i < input.size(); ++i) {
            // Mostly runs of word_len bytes from the alphabet between separators.
            input[i] = (rng() % (word_len + 1) == 0)
                           ? static_cast<std::uint8_t>(" ,\n9"[rng() % 4])
                           : static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
            if (rng() % 50 == 0) input[i] = static_cast<std::uint8_t>(rng());
        }
        std::size_t begin = input.empty() ? 0 : rng() % (input.size() + 1);
        std::size_t end = input.empty() ? 0 : begin + rng() % (input.size() - begin + 1);
        if (rng() % 2 == 0) {
            begin = 0;
            end = input.size();
        }
        const Tokens expected = reference_scan(input, begin, end);
        ASSERT_EQ(scan_portable(input, begin, end), expected) << "round " << round;
        for (const vorn::CpuBuild build : builds()) {
            ASSERT_EQ(scan(input, begin, end, build), expected)
                << "build " << build << " round " << round << " range " << begin << ".." << end;
        }
    }
}

// What the scanner says about 0xFF bytes, which spares the emission pass a
// search of its own: each batch's stretch lies in the range and holds none,
// and on a text without them it runs from the start of the range to within
// 128 bytes of its end.
TEST(IdentifierScanner, StretchesWithoutEscapesHoldNone) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        Bytes input(rng() % 20000);
        const std::size_t escape_every = round % 4 == 0 ? 0 : 1 + rng() % 3000;
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<std::uint8_t>("ab_9 ,\x80"[rng() % 7]);
            if (escape_every != 0 && rng() % escape_every == 0) input[i] = 0xFF;
        }
        const std::size_t begin = input.empty() ? 0 : rng() % (input.size() / 2 + 1);
        const std::size_t end = input.size() - (input.empty() ? 0 : rng() % (input.size() - begin + 1) / 2);
        for (const vorn::CpuBuild build : builds()) {
            vorn::TokenBatch batch;
            vorn::scan_token_batches(
                input.data(), begin, end, batch,
                [&](const vorn::TokenBatch &b) {
                    if (b.clear_from >= b.clear_to) return;
                    ASSERT_GE(b.clear_from, begin);
                    ASSERT_LE(b.clear_to, end);
                    for (std::size_t i = b.clear_from; i < b.clear_to; ++i) {
                        ASSERT_NE(input[i], 0xFF) << "build " << build << " round " << round << " at " << i;
                    }
                },
                build);
            // The stretch as it stood when the scan ended.
            if (escape_every == 0 && end - begin >= 128) {
                EXPECT_EQ(batch.clear_from, begin) << "build " << build << " round " << round;
                EXPECT_GE(batch.clear_to + 128, end) << "build " << build << " round " << round;
            }
        }
    }
}

TEST(IdentifierScanner, MatchesPlainRuleOnCorpus) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    for (const auto &file : files) {
        const Bytes input = read_file(file);
        const Tokens whole = reference_scan(input, 0, input.size());
        const Tokens part = reference_scan(input, 1001, input.size() / 2);
        EXPECT_TRUE(scan_portable(input, 0, input.size()) == whole) << file;
        for (const vorn::CpuBuild build : builds()) {
            EXPECT_TRUE(scan(input, 0, input.size(), build) == whole) << file << " build " << build;
            EXPECT_TRUE(scan(input, 1001, input.size() / 2, build) == part) << file << " build " << build;
        }
    }
}

TEST(TokenKey, CheckValues) {
    const Bytes abc = bytes_of("abc");
    const Bytes name = bytes_of("name");
    const vorn::TokenKey k1 = vorn::token_key_of(abc.data(), abc.size());
    const vorn::TokenKey k2 = vorn::token_key_of(name.data(), name.size());
    EXPECT_EQ(k1.fnv, 0xe71fa2190541574bULL);
    EXPECT_EQ(k1.mix, 0x9af93f2891bc101eULL);
    EXPECT_EQ(k2.fnv, 0xc4bcadba8e631b86ULL);
    EXPECT_EQ(k2.mix, 0x6a43fdac0e32a4a0ULL);
}

struct WindowCase {
    std::string label;
    Bytes input;
    std::size_t budget;
    std::vector<std::pair<std::size_t, std::size_t>> windows;
};

void expect_windows(const WindowCase &c) {
    const vorn::SampleWindows got = vorn::compute_sample_windows(c.input.data(), c.input.size(), c.budget);
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    for (std::size_t i = 0; i < got.count; ++i) {
        windows.emplace_back(got.windows[i].start, got.windows[i].end);
    }
    EXPECT_EQ(windows, c.windows) << c.label;
}

TEST(SampleWindows, Table) {
    // Filled with spaces: no edge splits a run, so nothing moves.
    const Bytes spaces1000(1000, ' ');
    const WindowCase cases[] = {
        {"1000/300", spaces1000, 300, {{0, 100}, {450, 550}, {900, 1000}}},
        {"1000/299", spaces1000, 299, {{0, 99}, {451, 550}, {899, 1000}}},
        {"10/9", Bytes(10, ' '), 9, {{0, 3}, {4, 7}, {7, 10}}},
        {"6/5", Bytes(6, ' '), 5, {{0, 1}, {3, 4}, {3, 6}}},
        {"1000/2", spaces1000, 2, {{0, 1}, {500, 501}, {999, 1000}}},
        {"1000/1", spaces1000, 1, {{0, 1}, {500, 501}, {999, 1000}}},
        {"budget 0", spaces1000, 0, {{0, 1000}}},
        {"budget = len", spaces1000, 1000, {{0, 1000}}},
        {"budget > len", spaces1000, 5000, {{0, 1000}}},
        {"empty input", Bytes{}, 0, {{0, 0}}},
        {"empty input with budget", Bytes{}, 7, {{0, 0}}},
        // Every edge sits inside one long run: all three windows come out empty.
        {"all letters", Bytes(1000, 'a'), 300, {{0, 0}, {1000, 550}, {1000, 1000}}},
        {"moves",
         bytes_of("let value = 1; if (count_ok) { value = value + 1; }else { co"),
         24,
         {{0, 4}, {27, 31}, {55, 60}}},
    };
    for (const WindowCase &c : cases) expect_windows(c);
}

TEST(SampleWindows, MiddleEdgesInsideRuns) {
    // First only the raw middle end lies inside a run and moves back to its
    // first byte; then the raw start splits the same run, moves past it and
    // beyond the raw end, leaving the middle window empty.
    std::string text(40, ' ');
    text.replace(18, 6, "xyzuvw");  // run 18..24, middle raw [17,23) for budget 18
    const Bytes input = bytes_of(text);
    const vorn::SampleWindows w = vorn::compute_sample_windows(input.data(), input.size(), 18);
    ASSERT_EQ(w.count, 3u);
    EXPECT_EQ(w.windows[1].start, 17u);
    EXPECT_EQ(w.windows[1].end, 18u);
    text.replace(16, 2, "ab");  // now the run 16..24 is split by the raw start 17
    const Bytes input2 = bytes_of(text);
    const vorn::SampleWindows w2 = vorn::compute_sample_windows(input2.data(), input2.size(), 18);
    EXPECT_EQ(w2.windows[1].start, 24u);
    EXPECT_TRUE(w2.windows[1].empty());
}

// Every token found inside a window is a token of the whole-input scan, at the
// same place and with the same length; windows shrink, never grow.
TEST(SampleWindows, WindowTokensAreWholeInputTokens) {
    std::mt19937_64 rng(7);
    const char alphabet[] = "ab_9 .Z";
    for (int round = 0; round < 400; ++round) {
        Bytes input(rng() % 300);
        for (auto &b : input) b = static_cast<std::uint8_t>(alphabet[rng() % 7]);
        if (rng() % 3 == 0) {  // long runs cross the edges more often
            for (auto &b : input) b = rng() % 10 ? 'q' : ' ';
        }
        const Tokens all = scan(input, 0, input.size());
        const std::size_t budget = input.empty() ? 0 : rng() % (input.size() + 2);
        const vorn::SampleWindows windows = vorn::compute_sample_windows(input.data(), input.size(), budget);
        std::size_t total = 0;
        for (std::size_t i = 0; i < windows.count; ++i) {
            const auto &w = windows.windows[i];
            if (w.empty()) continue;
            ASSERT_LE(w.end, input.size());
            total += w.end - w.start;
            for (const auto &token : scan(input, w.start, w.end)) {
                EXPECT_NE(std::find(all.begin(), all.end(), token), all.end())
                    << "round " << round << " window " << i;
            }
        }
        if (budget != 0 && budget < input.size()) {
            EXPECT_LE(total, budget < 3 ? 3 : budget);
        }
    }
}

}  // namespace
