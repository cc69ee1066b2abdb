#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/dictionary.hpp"
#include "encoder/encoder.hpp"
#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

constexpr std::size_t NO_ENTRY_LIMIT = static_cast<std::size_t>(-1);

std::vector<std::string> dictionary_of(const std::string &text, std::size_t max_entries,
                                       std::size_t sample_budget = 0) {
    const Bytes input = bytes_of(text);
    vorn::RankedWordList list;
    vorn::DictionaryMemory memory;
    vorn::choose_dictionary(input.data(), input.size(), max_entries, sample_budget, list, memory);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < list.size; ++i) {
        words.emplace_back(reinterpret_cast<const char *>(list.word(i)), list.length(i));
    }
    return words;
}

// The words of a container's header, in code order.
std::vector<std::string> entries_of(const Bytes &container) {
    std::vector<std::string> words;
    const std::size_t count = std::size_t{container.at(4)} << 8 | container.at(5);
    std::size_t pos = 6;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = container.at(pos);
        words.emplace_back(reinterpret_cast<const char *>(&container.at(pos + 1)), length);
        pos += 1 + length;
    }
    return words;
}

Bytes decode(const Bytes &container, std::size_t text_len) {
    Bytes out(text_len + 1);
    EXPECT_EQ(vorn_structured_text_decode(container.data(), container.size(), out.data(), text_len),
              STATUS_OK);
    out.resize(text_len);
    return out;
}

std::string repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A plain, slow model of the whole encoder: a different way of writing the
// same rules, to compare the fast one against.
bool model_start(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; }
bool model_word(std::uint8_t b) { return model_start(b) || (b >= '0' && b <= '9'); }

std::vector<std::pair<std::size_t, std::size_t>> model_tokens(const Bytes &in, std::size_t begin,
                                                              std::size_t end) {
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    for (std::size_t i = begin; i < end;) {
        if (!model_start(in[i])) {
            ++i;
            continue;
        }
        std::size_t n = 1;
        while (i + n < end && n < 64 && model_word(in[i + n])) ++n;
        if (n >= 3) tokens.emplace_back(i, n);
        i += n;
    }
    return tokens;
}

// The counted ranges: the whole input, or head, middle and tail with their
// edges moved off runs of word bytes.
std::vector<std::pair<std::size_t, std::size_t>> model_windows(const Bytes &in, std::size_t budget) {
    const std::size_t n = in.size();
    if (budget == 0 || budget >= n) return {{0, n}};
    const std::size_t width = std::max<std::size_t>(budget / 3, 1);
    const std::size_t tail = std::max<std::size_t>(budget > 2 * width ? budget - 2 * width : 0, 1);
    const std::size_t middle = n / 2 - width / 2;
    auto splits = [&](std::size_t p) { return p > 0 && p < n && model_word(in[p - 1]) && model_word(in[p]); };
    std::size_t head_end = width;
    while (head_end > 0 && splits(head_end)) --head_end;
    std::size_t mid_start = middle;
    while (splits(mid_start)) ++mid_start;
    std::size_t mid_end = std::min(middle + width, n);
    while (mid_end > mid_start && splits(mid_end)) --mid_end;
    std::size_t tail_start = n - tail;
    while (splits(tail_start)) ++tail_start;
    return {{0, head_end}, {mid_start, mid_end}, {tail_start, n}};
}

Bytes model_encode(const Bytes &in, std::size_t max_entries, std::size_t sample_budget = 0) {
    std::map<std::string, std::uint64_t> counts;
    for (auto [begin, end] : model_windows(in, sample_budget)) {
        if (begin >= end) continue;
        for (auto [t, n] : model_tokens(in, begin, end)) {
            ++counts[std::string(in.begin() + static_cast<std::ptrdiff_t>(t),
                                 in.begin() + static_cast<std::ptrdiff_t>(t + n))];
        }
    }
    struct C {
        std::uint64_t savings, count;
        std::string word;
    };
    std::vector<C> cands;
    for (auto &[w, c] : counts) {
        const std::uint64_t gross = (w.size() - 2) * c;
        if (c >= 2 && gross > w.size() + 1) cands.push_back({gross - w.size() - 1, c, w});
    }
    std::sort(cands.begin(), cands.end(), [](const C &a, const C &b) {
        if (a.savings != b.savings) return a.savings > b.savings;
        if (a.count != b.count) return a.count > b.count;
        return a.word < b.word;
    });
    cands.resize(std::min({cands.size(), max_entries, std::size_t{254}}));
    std::map<std::string, std::size_t> code_of;
    std::vector<std::string> words;
    for (auto &c : cands) {
        code_of[c.word] = words.size();
        words.push_back(c.word);
    }

    Bytes stream;
    auto literal = [&](std::uint8_t b) {
        stream.push_back(b);
        if (b == 0xFF) stream.push_back(0xFE);
    };
    std::size_t p = 0;
    for (auto [t, n] : model_tokens(in, 0, in.size())) {
        while (p < t) literal(in[p++]);
        const std::string w(in.begin() + static_cast<std::ptrdiff_t>(t),
                            in.begin() + static_cast<std::ptrdiff_t>(t + n));
        const auto it = code_of.find(w);
        if (it != code_of.end()) {
            stream.push_back(0xFF);
            stream.push_back(static_cast<std::uint8_t>(it->second));
        } else {
            stream.insert(stream.end(), w.begin(), w.end());
        }
        p = t + n;
    }
    while (p < in.size()) literal(in[p++]);
    return make_container(words, stream);
}

// The container from every scanner build this processor runs (the entry
// point uses the widest one only for inputs of WIDE_BUILD_FROM bytes or more).
std::vector<Bytes> encode_every_build(const Bytes &input, std::size_t max_entries, std::size_t budget) {
    std::vector<Bytes> containers;
    static const std::uint8_t NOTHING = 0;
    for (int b = vorn::BUILD_BASELINE; b <= vorn::widest_cpu_build(); ++b) {
        Bytes out(VORN_CONTAINER_BOUND(input.size()));
        std::size_t out_len = 0;
        EXPECT_EQ(vorn::encode_structured_text_with(static_cast<vorn::CpuBuild>(b),
                                                    input.empty() ? &NOTHING : input.data(), input.size(),
                                                    max_entries, budget, out.data(), out.size(), &out_len),
                  STATUS_OK);
        out.resize(out_len);
        containers.push_back(std::move(out));
    }
    return containers;
}

// --- Dictionary choice -----------------------------------------------------

const std::string RANKING_TEXT = repeat("alpha beta gamma ", 3) + repeat("delta ", 5) + repeat("foo ", 5) +
                                 repeat("bar ", 4) + repeat("Gamma ", 3);

TEST(ChooseDictionary, RankingExample) {
    ASSERT_EQ(RANKING_TEXT.size(), 135u);
    const std::vector<std::string> full = {"delta", "Gamma", "alpha", "gamma", "foo", "beta"};
    struct Case {
        std::size_t max_entries;
        std::vector<std::string> words;
    } cases[] = {
        {10, full},
        {6, full},
        {254, full},
        {1000, full},
        {NO_ENTRY_LIMIT, full},
        {3, {"delta", "Gamma", "alpha"}},
        {1, {"delta"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dictionary_of(RANKING_TEXT, c.max_entries), c.words) << c.max_entries;
    }
    EXPECT_EQ(entries_of(encode(bytes_of(RANKING_TEXT), 10)), full);
}

TEST(ChooseDictionary, SelectionThresholds) {
    struct Case {
        std::string word;
        int count;
        bool chosen;
    } cases[] = {
        {"abc", 4, false},
        {"abc", 5, true},
        {"abcd", 2, false},
        {"abcd", 3, true},
        {"abcde", 2, false},
        {"abcde", 3, true},
        {"abcdef", 1, false},
        {"abcdef", 2, true},
        {std::string(64, 'w'), 2, true},
        {std::string(64, 'w'), 1, false},
    };
    for (const Case &c : cases) {
        const auto words = dictionary_of(repeat(c.word + " ", c.count) + "ab 12 x", 254);
        EXPECT_EQ(words.size(), c.chosen ? 1u : 0u) << c.word << " x" << c.count;
    }
    EXPECT_TRUE(dictionary_of("", 254).empty());
    EXPECT_TRUE(dictionary_of("ab ab ab ab ab ab 12 12 12 12", 254).empty());
}

TEST(ChooseDictionary, OrderIndependentOfFirstOccurrence) {
    // Many words with tied savings and counts: their order must come from the
    // bytes alone, whatever order the text presents them in.
    std::vector<std::string> words;
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b : {'A', 'z', '_', '0'}) words.push_back(std::string("w") + a + b + "xy");
    }
    std::mt19937_64 rng(11);
    std::vector<std::string> occurrences;
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (int k = 0; k < 3 + static_cast<int>(i % 4); ++k) occurrences.push_back(words[i]);
    }
    std::vector<std::string> first;
    for (int round = 0; round < 5; ++round) {
        std::shuffle(occurrences.begin(), occurrences.end(), rng);
        std::string text;
        for (const auto &w : occurrences) text += w + ",";
        const auto chosen = dictionary_of(text, 50);
        ASSERT_EQ(chosen.size(), 50u);
        if (round == 0) first = chosen;
        EXPECT_EQ(chosen, first) << "round " << round;
    }
}

TEST(ChooseDictionary, SamplingCountsOnlyTheWindows) {
    EXPECT_TRUE(
        dictionary_of("let value = 1; if (count_ok) { value = value + 1; }else { co", 254, 24).empty());

    // 1350 bytes, budget 270: head [0, 90) and tail [1260, 1350) hold only
    // spaces, the middle [630, 720) lies inside the "seen" stretch. "away" is
    // far more frequent but never counted; "seen" is chosen and replaced
    // everywhere, also outside the middle window.
    const std::string text = repeat("  ", 50) + repeat("away ", 100) + repeat("seen ", 30) +
                             repeat("away ", 100) + repeat("  ", 50);
    const Bytes input = bytes_of(text);
    const Bytes container = encode(input, 254, 270);
    EXPECT_EQ(entries_of(container), std::vector<std::string>{"seen"});
    EXPECT_EQ(std::count(container.begin(), container.end(), 0xFF), 30);
    EXPECT_EQ(decode(container, input.size()), input);
    // Without sampling both words are chosen.
    EXPECT_EQ(entries_of(encode(input, 254, 0)), (std::vector<std::string>{"away", "seen"}));
    // Budgets of 1 or 2 bytes count nothing.
    EXPECT_TRUE(dictionary_of(text, 254, 1).empty());
    EXPECT_TRUE(dictionary_of(text, 254, 2).empty());
}

TEST(ChooseDictionary, MoreThan254QualifyingWords) {
    // 300 words, word i seen 2 + i / 10 times: the best 254 are chosen, and
    // the container uses codes up to 0xFD.
    std::string text;
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "word_%03d", i);
        words.push_back(word);
        text += repeat(std::string(word) + " ", 2 + i / 10);
    }
    const Bytes input = bytes_of(text);
    for (std::size_t max_entries : {std::size_t{254}, std::size_t{255}, std::size_t{1000}, NO_ENTRY_LIMIT}) {
        const Bytes container = encode(input, max_entries);
        EXPECT_EQ(container.at(4), 0x00);
        EXPECT_EQ(container.at(5), 0xFE);
        EXPECT_EQ(container, model_encode(input, max_entries));
        const auto entries = entries_of(container);
        ASSERT_EQ(entries.size(), 254u);
        // The list runs from the highest count down, equal counts in byte
        // order. Words 50..299 take 250 places (050..059 last); the last four go to the
        // lowest words of the count-6 group 40..49.
        EXPECT_EQ(entries.front(), "word_290");
        EXPECT_EQ(entries[249], "word_059");
        EXPECT_EQ(entries.back(), "word_043");
        EXPECT_NE(std::find(container.begin() + 6, container.end(), 0xFD), container.end());
        EXPECT_EQ(decode(container, input.size()), input);
    }
}

// --- Container output -----------------------------------------------------

const Bytes EXAMPLE_INPUT = [] {
    Bytes b = bytes_of("alpha beta alpha beta alpha beta xy alphabet");
    b.push_back(0xFF);
    return b;
}();

// Calls the encoder with a sentinel-filled output and checks that nothing is
// written unless the result is STATUS_OK.
StatusCode encode_into(const Bytes &input, std::size_t max_entries, std::size_t capacity, Bytes *container) {
    Bytes out(capacity + 8, 0xA5);
    std::size_t out_len = 12345;
    static const std::uint8_t NOTHING = 0;
    const StatusCode status =
        vorn_structured_text_encode(input.empty() ? &NOTHING : input.data(), input.size(), max_entries, 0,
                                    out.data(), capacity, &out_len);
    const std::size_t written = status == STATUS_OK ? out_len : 0;
    if (status != STATUS_OK) {
        EXPECT_EQ(out_len, 12345u);
    }
    for (std::size_t i = written; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xA5) << "byte " << i << " written with status " << status;
    }
    if (container) *container = Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    return status;
}

TEST(Encoder, WorkedExample) {
    const std::string header = "53 54 58 31 00 02 05 61 6C 70 68 61 04 62 65 74 61 ";
    const std::string stream =
        "FF 00 20 FF 01 20 FF 00 20 FF 01 20 FF 00 20 FF 01 20 78 79 20 61 6C 70 68 61 62 65 74 FF FE";
    const std::string one_entry =
        "53 54 58 31 00 01 05 61 6C 70 68 61 FF 00 20 62 65 74 61 20 FF 00 20 62 65 74 61 20 FF 00 "
        "20 62 65 74 61 20 78 79 20 61 6C 70 68 61 62 65 74 FF FE";
    const std::string no_entry =
        "53 54 58 31 00 00 61 6C 70 68 61 20 62 65 74 61 20 61 6C 70 68 61 20 62 65 74 61 20 61 6C "
        "70 68 61 20 62 65 74 61 20 78 79 20 61 6C 70 68 61 62 65 74 FF FE";
    struct Case {
        std::size_t max_entries;
        std::size_t capacity;
        StatusCode status;
        std::string container;
    } cases[] = {
        {254, 48, STATUS_OK, header + stream},  {254, 1000, STATUS_OK, header + stream},
        {254, 47, STATUS_OUTPUT_TOO_SMALL, ""}, {254, 0, STATUS_OUTPUT_TOO_SMALL, ""},
        {1, 49, STATUS_OK, one_entry},          {1, 48, STATUS_OUTPUT_TOO_SMALL, ""},
        {0, 52, STATUS_OK, no_entry},           {0, 51, STATUS_OUTPUT_TOO_SMALL, ""},
    };
    ASSERT_EQ(EXAMPLE_INPUT.size(), 45u);
    for (const Case &c : cases) {
        Bytes container;
        EXPECT_EQ(encode_into(EXAMPLE_INPUT, c.max_entries, c.capacity, &container), c.status)
            << c.max_entries << "/" << c.capacity;
        EXPECT_EQ(to_hex(container), c.container) << c.max_entries << "/" << c.capacity;
    }
}

TEST(Encoder, SmallInputs) {
    struct Case {
        Bytes input;
        std::string container;
    } cases[] = {
        {{}, "53 54 58 31 00 00"},
        {{0x61, 0xFF, 0x62}, "53 54 58 31 00 00 61 FF FE 62"},
        {{0xFE, 0xFF, 0xFF, 0x00}, "53 54 58 31 00 00 FE FF FE FF FE 00"},
        {bytes_of("ab ab ab ab ab ab"),
         "53 54 58 31 00 00 61 62 20 61 62 20 61 62 20 61 62 20 61 62 20 61 62"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(to_hex(encode(c.input)), c.container);
    }
    Bytes container;
    EXPECT_EQ(encode_into({}, 254, 6, &container), STATUS_OK);
    EXPECT_EQ(container.size(), 6u);
    EXPECT_EQ(encode_into({}, 254, 5, nullptr), STATUS_OUTPUT_TOO_SMALL);
}

TEST(Encoder, NullArguments) {
    std::uint8_t in = 'a';
    std::uint8_t out[64] = {};
    std::size_t out_len = 7;
    EXPECT_EQ(vorn_structured_text_encode(nullptr, 0, 254, 0, out, sizeof out, &out_len),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_encode(&in, 1, 254, 0, nullptr, 0, &out_len), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_encode(&in, 1, 254, 0, out, sizeof out, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out_len, 7u);
    EXPECT_EQ(out[0], 0);
}

TEST(Encoder, ReplacesOnlyWholeTokens) {
    // "alpha" is in the dictionary (seen 3 times as a whole token).
    const std::string text = "alpha alpha alpha alphabet alpha_1 my_alpha 9alpha .alpha Alpha";
    const Bytes container = encode(bytes_of(text));
    ASSERT_EQ(entries_of(container), std::vector<std::string>{"alpha"});
    const Bytes stream(container.begin() + 12, container.end());
    EXPECT_EQ(
        std::string(stream.begin(), stream.end()),
        std::string("\xFF\x00 \xFF\x00 \xFF\x00 alphabet alpha_1 my_alpha 9\xFF\x00 .\xFF\x00 Alpha", 48));
}

TEST(Encoder, LongRuns) {
    // A 64-letter word followed by 6 more letters: the first 64 bytes are one
    // token, the rest another. Both recur and become entries.
    const std::string w64 = std::string(60, 'k') + "wxyz";
    const std::string text = repeat(w64 + "tailzz " + w64 + "12ab+", 3);
    const Bytes input = bytes_of(text);
    const Bytes container = encode(input);
    EXPECT_EQ(entries_of(container), (std::vector<std::string>{w64, "tailzz"}));
    const std::string expected_stream = repeat(std::string("\xFF\x00\xFF\x01 \xFF\x00"
                                                           "12ab+",
                                                           12),
                                               3);
    const std::size_t stream_offset = 6 + 65 + 7;
    EXPECT_EQ(std::string(container.begin() + static_cast<std::ptrdiff_t>(stream_offset), container.end()),
              expected_stream);
    EXPECT_EQ(container, model_encode(input, 254));
    EXPECT_EQ(decode(container, input.size()), input);
}

TEST(Encoder, OutputMayOverlapInput) {
    std::mt19937_64 rng(5);
    std::string text;
    for (int i = 0; i < 400; ++i) text += (rng() % 2 ? "key_one" : "\xFF value");
    const Bytes input = bytes_of(text);
    const Bytes expected = encode(input);
    for (std::size_t shift : {0, 1, 7}) {
        Bytes buffer(shift + VORN_CONTAINER_BOUND(input.size()), 0);
        std::copy(input.begin(), input.end(), buffer.begin() + static_cast<std::ptrdiff_t>(shift));
        std::size_t out_len = 0;
        ASSERT_EQ(vorn_structured_text_encode(buffer.data() + shift, input.size(), 254, 0, buffer.data(),
                                              buffer.size(), &out_len),
                  STATUS_OK);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out_len)), expected)
            << shift;
    }
}

TEST(Encoder, SameContainerFromConcurrentCalls) {
    std::mt19937_64 rng(3);
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "field" + std::to_string(rng() % 400) + "=" + std::to_string(rng() % 50) + ";";
    }
    const Bytes input = bytes_of(text);
    const Bytes single = encode(input);
    ASSERT_GT(entries_of(single).size(), 100u);
    Bytes results[2];
    {
        std::thread a([&] { results[0] = encode(input); });
        std::thread b([&] { results[1] = encode(input); });
        a.join();
        b.join();
    }
    EXPECT_EQ(results[0], single);
    EXPECT_EQ(results[1], single);
}

// --- Round trips ------------------------------------------------------------

Bytes generate_text(std::mt19937_64 &rng) {
    static const std::string vocabulary[] = {
        "name", "value", "id", "type", "_meta", "Name", "x1", "description", "items_0", std::string(64, 'L'),
    };
    static const std::string long_word(70, 'q');
    Bytes text;
    const std::size_t kind = rng() % 3;
    const std::size_t pieces = rng() % 400;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (kind == 0) {  // random bytes
            text.push_back(static_cast<std::uint8_t>(rng()));
        } else if (kind == 1) {  // text with escape-like bytes
            const std::size_t r = rng() % 8;
            if (r == 0)
                text.push_back(0xFF);
            else if (r == 1)
                text.push_back(0xFE);
            else if (r == 2)
                text.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
            else
                text.push_back(static_cast<std::uint8_t>("abc_ XY"[rng() % 7]));
        } else {  // structured text with a small vocabulary
            const std::size_t r = rng() % 14;
            std::string piece;
            if (r < 10)
                piece = vocabulary[r];
            else if (r == 10)
                piece = long_word;
            else if (r == 11)
                piece = "\xFF";
            else
                piece = std::to_string(rng() % 100);
            piece += "\": {,\n"[rng() % 6];
            text.insert(text.end(), piece.begin(), piece.end());
        }
    }
    return text;
}

TEST(EncoderRoundTrip, GeneratedInputs) {
    std::mt19937_64 rng(2024);
    const std::size_t entry_limits[] = {0, 1, 2, 5, 254, 1000};
    for (int round = 0; round < 600; ++round) {
        const Bytes input = generate_text(rng);
        const std::size_t max_entries = entry_limits[rng() % 6];
        const std::size_t budget = rng() % 3 == 0 ? 0 : rng() % (input.size() + 10);
        const Bytes container = encode(input, max_entries, budget);
        ASSERT_EQ(decode(container, input.size()), input) << "round " << round;
        ASSERT_EQ(container, model_encode(input, max_entries, budget)) << "round " << round;
    }
}

// Whatever path the encoder takes for a given capacity (straight into the
// caller's buffer, or through a buffer of its own), the container is the same,
// the caller's bytes after it keep their contents, and a capacity one byte
// short leaves the buffer and the length untouched.
TEST(EncoderRoundTrip, CapacityDoesNotChangeTheContainer) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 60; ++round) {
        // Several generated texts back to back, so that the inputs run from a
        // few bytes to tens of kilobytes.
        Bytes input;
        const std::size_t parts = rng() % 30;
        for (std::size_t i = 0; i < parts; ++i) {
            const Bytes part = generate_text(rng);
            input.insert(input.end(), part.begin(), part.end());
        }
        if (round % 4 == 0) input.insert(input.end(), 5, 0xFF);  // escapes at the very end
        const Bytes expected = model_encode(input, 254);
        const std::size_t len = expected.size();
        std::size_t ff = 0;
        for (std::uint8_t b : input) ff += b == 0xFF;
        const std::size_t capacities[] = {len, len + 1, len + 100, input.size() + ff + 6 + 65 * 254,
                                          VORN_CONTAINER_BOUND(input.size()) + 1000};
        const std::uint8_t *data = input.empty() ? expected.data() : input.data();
        for (std::size_t capacity : capacities) {
            Bytes out(capacity, 0xA5);
            std::size_t out_len = 0;
            ASSERT_EQ(vorn_structured_text_encode(data, input.size(), 254, 0, out.data(), capacity, &out_len),
                      STATUS_OK);
            ASSERT_EQ(out_len, len);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << round;
            ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(len), out.end(),
                                    [](std::uint8_t b) { return b == 0xA5; }))
                << "round " << round << " capacity " << capacity;
        }
        Bytes short_out(len - 1, 0x5A);
        std::size_t out_len = 12345;
        ASSERT_EQ(
            vorn_structured_text_encode(data, input.size(), 254, 0, short_out.data(), len - 1, &out_len),
            STATUS_OUTPUT_TOO_SMALL);
        EXPECT_EQ(out_len, 12345u);
        EXPECT_TRUE(
            std::all_of(short_out.begin(), short_out.end(), [](std::uint8_t b) { return b == 0x5A; }));
    }
}

// The bound that the public header states: the largest dictionary and every
// text byte escaped.
static_assert(VORN_CONTAINER_BOUND(10) == 6 + 65 * 254 + 2 * 10);

TEST(EncoderRoundTrip, CorpusFiles) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    for (const auto &file : files) {
        const Bytes input = read_file(file);
        for (std::size_t budget : {std::size_t{0}, std::size_t{1} << 16}) {
            const Bytes container = encode(input, 254, budget);
            EXPECT_LE(container.size(), VORN_CONTAINER_BOUND(input.size()));
            EXPECT_TRUE(decode(container, input.size()) == input) << file << " budget " << budget;
        }
    }
}

// Texts long enough for the block scanner, batches of tokens and the fast
// writes of the emission pass (which leave only the last 8 KiB to exact
// writes): generated texts back to back, counted whole or sampled. Every
// scanner build gives the plain model's container.
TEST(EncoderRoundTrip, LongTextsEveryBuildMatchesModel) {
    std::mt19937_64 rng(4242);
    for (int round = 0; round < 24; ++round) {
        Bytes input;
        const std::size_t parts = 20 + rng() % 200;
        for (std::size_t i = 0; i < parts; ++i) {
            const Bytes part = generate_text(rng);
            input.insert(input.end(), part.begin(), part.end());
        }
        const std::size_t budgets[] = {0, input.size() / 3, 4096};
        const std::size_t budget = budgets[round % 3];
        const Bytes expected = model_encode(input, 254, budget);
        for (const Bytes &container : encode_every_build(input, 254, budget)) {
            ASSERT_EQ(container, expected) << "round " << round << " budget " << budget;
        }
    }
}

// 0xFF bytes where the emission pass's bookkeeping changes: the text is
// searched for them a stretch at a time, the last 8 KiB are written exactly,
// and a batch with an escape is written token by token. Escapes right before
// and after replaced words, at stretch edges, alone or in runs, at the very
// start and end; every scanner build gives the model's container.
TEST(EncoderRoundTrip, EscapesAtEveryKindOfPlace) {
    std::mt19937_64 rng(99);
    std::string words;
    while (words.size() < 300000) words += "alpha beta_gamma delta " + std::to_string(rng() % 1000) + " ";
    const std::size_t STRETCH = std::size_t{64} << 10;
    const std::vector<std::vector<std::size_t>> placements = {
        {0},
        {STRETCH - 1, STRETCH, 2 * STRETCH + 1},
        {words.size() - 8192 - 1, words.size() - 8192, words.size() - 1},
        {100, 101, 102, 103, 5000, 5001},
    };
    for (const auto &places : placements) {
        Bytes input = bytes_of(words);
        for (std::size_t p : places) input[p] = 0xFF;
        for (std::size_t budget : {std::size_t{0}, std::size_t{30000}}) {
            const Bytes expected = model_encode(input, 254, budget);
            for (const Bytes &container : encode_every_build(input, 254, budget)) {
                ASSERT_EQ(container, expected) << "escape at " << places.front() << " budget " << budget;
            }
        }
    }
}

// Over 65535 distinct words: the counting pass gives the later ones no id of
// their own, so the emission pass finds a chosen word among them by its
// bytes, while the words with ids come from the counting pass's record.
TEST(EncoderRoundTrip, MoreThan65535DistinctWords) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "early_word ";
    for (int i = 0; i < 70000; ++i) text += "w" + std::to_string(i) + "x ";
    for (int i = 0; i < 500; ++i) text += "late_word early_word ";
    for (int i = 0; i < 70000; i += 7) text += "w" + std::to_string(i) + "x ";
    const Bytes input = bytes_of(text);
    const Bytes expected = model_encode(input, 254);
    const auto words = entries_of(expected);
    ASSERT_NE(std::find(words.begin(), words.end(), "late_word"), words.end());
    for (const Bytes &container : encode_every_build(input, 254, 0)) {
        EXPECT_EQ(container, expected);
    }
}

// An encoder that keeps its memory meets inputs of every size in turn: the
// index, the record of the tokens, the emission's table and the staging
// buffer hold what earlier, larger or smaller, inputs left in them. Every
// call must give what a call with memory of its own gives, through every
// path (straight into the output, through the staging buffer, too small).
TEST(KeptEncoder, EveryCallGivesWhatAFreshCallGives) {
    std::mt19937_64 rng(515);
    std::vector<Bytes> inputs;
    std::string many;  // over 65535 distinct words, some over 16 bytes
    for (int i = 0; i < 70000; ++i) many += "w" + std::to_string(i) + (i % 5 ? "x " : "_a_rather_long_word ");
    for (int i = 0; i < 70000; i += 3) many += "w" + std::to_string(i) + "x ";
    inputs.push_back(bytes_of(many));
    for (int i = 0; i < 12; ++i) {
        Bytes input;
        const std::size_t parts = i % 3 == 0 ? 1 : 1 + rng() % 400;
        for (std::size_t k = 0; k < parts; ++k) {
            const Bytes part = generate_text(rng);
            input.insert(input.end(), part.begin(), part.end());
        }
        inputs.push_back(input);
    }
    for (const auto &file : corpus_files()) inputs.push_back(read_file(file));
    inputs.push_back({});

    vorn::Encoder kept;
    static const std::uint8_t NOTHING = 0;
    for (int round = 0; round < 60; ++round) {
        const Bytes &input = inputs[round < 3 ? 0 : rng() % inputs.size()];
        const std::uint8_t *data = input.empty() ? &NOTHING : input.data();
        const std::size_t max_entries = round % 5 == 4 ? rng() % 20 : 254;
        const std::size_t budget = round % 3 == 1 ? 1 + rng() % (input.size() + 1) : 0;
        Bytes fresh(VORN_CONTAINER_BOUND(input.size()));
        std::size_t fresh_len = 0;
        ASSERT_EQ(vorn_structured_text_encode(data, input.size(), max_entries, budget, fresh.data(),
                                              fresh.size(), &fresh_len),
                  STATUS_OK);
        const std::size_t capacities[] = {fresh.size(), fresh_len, fresh_len - 1};
        const std::size_t capacity = capacities[round % 3];
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << input.size() << " bytes, budget "
                                        << budget << ", capacity " << capacity);
        Bytes out(capacity + 16, 0xA5);
        std::size_t out_len = 12345;
        const StatusCode status =
            kept.encode(data, input.size(), max_entries, budget, out.data(), capacity, &out_len);
        if (capacity < fresh_len) {
            ASSERT_EQ(status, STATUS_OUTPUT_TOO_SMALL);
            EXPECT_EQ(out_len, 12345u);
            fresh_len = 0;  // nothing may be written
        } else {
            ASSERT_EQ(status, STATUS_OK);
            ASSERT_EQ(out_len, fresh_len);
            ASSERT_TRUE(std::equal(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(fresh_len),
                                   out.begin()));
        }
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(fresh_len), out.end(),
                                [](std::uint8_t b) { return b == 0xA5; }));
    }
}

TEST(EncoderRoundTrip, CorpusFilesEveryBuildMatchesModel) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    for (const auto &file : files) {
        const Bytes input = read_file(file);
        for (std::size_t budget : {std::size_t{0}, std::size_t{1} << 16}) {
            const Bytes expected = model_encode(input, 254, budget);
            for (const Bytes &container : encode_every_build(input, 254, budget)) {
                EXPECT_TRUE(container == expected) << file << " budget " << budget;
            }
        }
    }
}

}  // namespace
