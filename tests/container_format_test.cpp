// Container validity rules, applied by the header parser and the one-shot
// decoder alike.
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "format/container.hpp"
#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

const Bytes EXAMPLE = hex("53 54 58 31 00 02 04 6E 61 6D 65 05 76 61 6C 75 65 FF 00 3D FF 01 20 FF FE 0A");

StatusCode decode_status(const Bytes &container, std::size_t output_len) {
    Bytes out(output_len + 8, 0xA5);
    static const std::uint8_t empty = 0;  // a valid pointer for the empty container
    const StatusCode status = vorn_structured_text_decode(container.empty() ? &empty : container.data(),
                                                          container.size(), out.data(), output_len);
    for (std::size_t i = status == STATUS_OK ? output_len : 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xA5) << "output byte " << i << " written with status " << status;
    }
    return status;
}

// One row per header rule, in the order the rules are applied.
struct HeaderCase {
    const char *name;
    Bytes container;
    bool valid;
    std::size_t entry_count;
    std::size_t stream_offset;
};

std::string word_of(std::size_t length, char fill = 'a') { return std::string(length, fill); }

std::vector<HeaderCase> header_cases() {
    std::vector<HeaderCase> cases = {
        {"empty", {}, false, 0, 0},
        {"five_bytes_of_magic_prefix", hex("53 54 58 31 00"), false, 0, 0},
        {"wrong_magic", hex("53 54 58 32 00 00"), false, 0, 0},
        {"count_254_but_no_entries", hex("53 54 58 31 00 FE"), false, 0, 0},
        {"count_255", hex("53 54 58 31 00 FF"), false, 0, 0},
        {"count_256", hex("53 54 58 31 01 00"), false, 0, 0},
        {"count_is_big_endian", hex("53 54 58 31 FE 00"), false, 0, 0},
        {"header_only", hex("53 54 58 31 00 00"), true, 0, 6},
        {"count_0_then_entry_like_bytes", hex("53 54 58 31 00 00 03 61 62 63"), true, 0, 6},
        {"missing_second_entry", make_container({"abc"}, {}), false, 0, 0},
        {"entry_runs_past_end", hex("53 54 58 31 00 01 05 61 62 63"), false, 0, 0},
        {"length_0", hex("53 54 58 31 00 01 00"), false, 0, 0},
        {"length_1", make_container({"a"}, {}), false, 0, 0},
        {"length_2", make_container({"ab"}, {}), false, 0, 0},
        {"length_3", make_container({"abc"}, {}), true, 1, 10},
        {"length_64", make_container({word_of(64)}, {}), true, 1, 71},
        {"length_65", make_container({word_of(65)}, {}), false, 0, 0},
        {"leading_digit", make_container({"9ab"}, {}), false, 0, 0},
        {"leading_underscore", make_container({"_ab"}, hex("20")), true, 1, 10},
        {"dash", make_container({"a-b"}, {}), false, 0, 0},
        {"space", make_container({"a b"}, {}), false, 0, 0},
        {"dot", make_container({"a.b"}, {}), false, 0, 0},
        {"high_byte", make_container({"ab\xC3"}, {}), false, 0, 0},
        {"case_differs", make_container({"Name", "name"}, {}), true, 2, 16},
        {"duplicate", make_container({"name", "name"}, {}), false, 0, 0},
        {"prefix_is_not_duplicate", make_container({"name", "names"}, {}), true, 2, 17},
    };
    // "missing_second_entry" declares two entries but carries one.
    cases[9].container[5] = 2;
    return cases;
}

// The limits that the public header states for hosts are the container's.
static_assert(VORN_MAX_DICTIONARY_ENTRIES == 254 && VORN_CONTAINER_HEADER_LEN == 6);
static_assert(VORN_MIN_ENTRY_LEN == 3 && VORN_MAX_ENTRY_LEN == 64);
static_assert(VORN_ESCAPE_BYTE == 0xFF && VORN_LITERAL_FF_CODE == 0xFE);
static_assert(VORN_MAX_TEXT_PER_CONTAINER_BYTE == 32 && VORN_MAX_TEXT_PER_LITERAL_BYTE == 64);

TEST(ContainerHeader, RulesInOrder) {
    for (const auto &c : header_cases()) {
        SCOPED_TRACE(c.name);
        vorn::EntryTable table;
        const auto header = vorn::parse_container_header(c.container.data(), c.container.size(), &table);
        ASSERT_EQ(header.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(header->entry_count, c.entry_count);
            EXPECT_EQ(header->stream_offset, c.stream_offset);
            // The unchecked reading of a valid header (what the file library
            // uses on the encoder's containers) finds the same.
            EXPECT_EQ(vorn::read_entry_count(c.container.data()), c.entry_count);
            std::size_t walked = 0;
            const std::size_t offset = vorn::walk_valid_entries(
                c.container.data(), [&](std::size_t code, const std::uint8_t *word, std::size_t length) {
                    EXPECT_EQ(code, walked++);
                    EXPECT_EQ(word, table.entries[code].word);
                    EXPECT_EQ(length, table.entries[code].length);
                });
            EXPECT_EQ(walked, c.entry_count);
            EXPECT_EQ(offset, c.stream_offset);
            EXPECT_EQ(vorn::valid_stream_offset(c.container.data()), c.stream_offset);
        }
        // The one-shot decoder applies the same rules; a valid header with an
        // empty stream decodes to nothing.
        const std::size_t stream_len = c.valid ? c.container.size() - c.stream_offset : 0;
        EXPECT_EQ(decode_status(c.container, stream_len), c.valid ? STATUS_OK : STATUS_INVALID_DATA);
    }
}

TEST(ContainerHeader, TwoHundredFiftyFourEntriesUseCodeFD) {
    std::vector<std::string> words;
    for (int i = 0; i < 254; ++i) words.push_back("w" + std::to_string(1000 + i));
    const Bytes container = make_container(words, hex("FF FD"));
    const auto header = vorn::parse_container_header(container.data(), container.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->entry_count, 254u);
    Bytes out(5);
    ASSERT_EQ(vorn_structured_text_decode(container.data(), container.size(), out.data(), 5), STATUS_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), "w1253");
}

// Dictionaries full of near-duplicates: words from a two-letter alphabet, so
// that many share a length, a prefix or a hash slot, with an exact repeat
// placed somewhere or nowhere. The header parser, the one-shot decoder and
// the streaming decoder must all find the first repeat where a plain
// comparison with every earlier entry finds it.
TEST(ContainerHeader, DuplicatesFoundWhereAPairwiseComparisonFindsThem) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 300; ++round) {
        // Short words come from 3- to 8-letter strings of 'a' and 'b' (504
        // of them), long ones from up to 64 letters.
        const std::size_t count = 1 + rng() % 254;
        std::vector<std::string> words;
        while (words.size() < count) {
            std::string word(3 + rng() % (round % 2 == 0 ? 6 : 62), 'a');
            for (char &c : word) c = "ab"[rng() % 2];
            if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
        }
        if (rng() % 4 != 0) {
            words[rng() % count] = words[rng() % count];  // may repeat a word, or rewrite it in place
        }
        std::size_t first_repeat = count;  // index of the first entry equal to an earlier one
        for (std::size_t i = 0; i < count && first_repeat == count; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (words[i] == words[j]) {
                    first_repeat = i;
                    break;
                }
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", first repeat " << first_repeat);
        const Bytes container = make_container(words, {});
        const bool valid = first_repeat == count;
        EXPECT_EQ(vorn::parse_container_header(container.data(), container.size()).has_value(), valid);
        EXPECT_EQ(decode_status(container, 0), valid ? STATUS_OK : STATUS_INVALID_DATA);

        // Byte by byte, the streaming decoder fails with the last byte of the
        // first repeated entry.
        std::size_t fail_at = container.size();
        if (!valid) {
            fail_at = 6;
            for (std::size_t i = 0; i <= first_repeat; ++i) fail_at += 1 + words[i].size();
            fail_at -= 1;
        }
        StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(0);
        std::uint8_t out = 0;
        std::size_t failed = container.size();
        for (std::size_t i = 0; i < container.size(); ++i) {
            if (vorn_structured_text_decoder_update(decoder, &container[i], 1, &out, 0) != STATUS_OK) {
                failed = i;
                break;
            }
        }
        EXPECT_EQ(failed, fail_at);
        EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), valid ? STATUS_OK : STATUS_INVALID_DATA);
        vorn_structured_text_decoder_free(decoder);
    }
}

TEST(ContainerHeader, WorkedExampleHeader) {
    const auto header = vorn::parse_container_header(EXAMPLE.data(), EXAMPLE.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->entry_count, 2u);
    EXPECT_EQ(header->stream_offset, 17u);
}

// Token-stream rules: (entries, stream, expected length, valid, decoded text).
struct StreamCase {
    const char *name;
    std::vector<std::string> words;
    Bytes stream;
    std::size_t output_len;
    bool valid;
    Bytes text;
};

TEST(TokenStream, Rules) {
    const std::vector<StreamCase> cases = {
        {"lone_FE_is_literal", {}, hex("FE"), 1, true, hex("FE")},
        {"escaped_FF", {}, hex("FF FE"), 1, true, hex("FF")},
        {"code_equal_to_count", {"abc"}, hex("FF 01"), 3, false, {}},
        {"code_FD_below_254_entries", {"abc"}, hex("FF FD"), 3, false, {}},
        {"code_FF", {"abc"}, hex("FF FF"), 3, false, {}},
        {"code_without_entries", {}, hex("FF 00"), 3, false, {}},
        {"trailing_escape", {"abc"}, hex("61 FF"), 1, false, {}},
        {"trailing_escape_after_full_output", {}, hex("61 FF"), 1, false, {}},
        {"entry_code", {"abc", "Xyz"}, hex("FF 01 2E FF 00"), 7, true, bytes_of("Xyz.abc")},
        {"unused_entries_and_literal_spelling", {"abc", "def"}, bytes_of("abc"), 3, true, bytes_of("abc")},
        {"expansion_overflows", {"abcd"}, hex("FF 00"), 3, false, {}},
        {"literal_after_full_output", {}, bytes_of("ab"), 1, false, {}},
        {"stream_too_short", {}, bytes_of("ab"), 3, false, {}},
        {"nothing_expected_nothing_given", {}, {}, 0, true, {}},
        {"count_0_plain_bytes", {}, hex("00 01 7F 80 FE"), 5, true, hex("00 01 7F 80 FE")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes container = make_container(c.words, c.stream);
        Bytes out(c.output_len + 1, 0xA5);
        const StatusCode status =
            vorn_structured_text_decode(container.data(), container.size(), out.data(), c.output_len);
        ASSERT_EQ(status, c.valid ? STATUS_OK : STATUS_INVALID_DATA);
        if (c.valid) {
            out.resize(c.output_len);
            EXPECT_EQ(out, c.text);
        } else {
            EXPECT_EQ(out, Bytes(c.output_len + 1, 0xA5));
        }
    }
}

TEST(OneShotDecoder, NullArguments) {
    std::uint8_t out[16];
    const std::uint8_t *container = EXAMPLE.data();
    EXPECT_EQ(vorn_structured_text_decode(nullptr, 0, out, 0), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decode(nullptr, EXAMPLE.size(), out, 13), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decode(container, EXAMPLE.size(), nullptr, 13), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decode(container, EXAMPLE.size(), nullptr, 0), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decode(container, 0, out, 0), STATUS_INVALID_DATA);
}

// A length the stream can never produce is refused without reserving it; the
// largest reachable one is still decoded normally.
TEST(OneShotDecoder, UnreachableLengthsAreInvalidWithoutAllocating) {
    const std::string word(64, 'z');
    const Bytes container = make_container({word}, hex("FF 00 FF 00"));  // 4 stream bytes -> 128
    for (std::size_t len : {std::size_t{129}, std::size_t{1} << 63, std::numeric_limits<std::size_t>::max(),
                            std::numeric_limits<std::size_t>::max() - 31}) {
        SCOPED_TRACE(len);
        std::uint8_t out[4] = {1, 2, 3, 4};
        EXPECT_EQ(vorn_structured_text_decode(container.data(), container.size(), out, len),
                  STATUS_INVALID_DATA);
        EXPECT_EQ(out[0], 1);
    }
    Bytes out(128);
    EXPECT_EQ(vorn_structured_text_decode(container.data(), container.size(), out.data(), 128), STATUS_OK);
    EXPECT_EQ(out, Bytes(128, 'z'));
    // The header-only container produces nothing at all.
    const Bytes empty = hex("53 54 58 31 00 00");
    std::uint8_t one = 7;
    EXPECT_EQ(vorn_structured_text_decode(empty.data(), empty.size(), &one, 1), STATUS_INVALID_DATA);
    EXPECT_EQ(one, 7);
}

TEST(OneShotDecoder, OutputMayOverlapContainer) {
    Bytes buffer = EXAMPLE;
    ASSERT_EQ(vorn_structured_text_decode(buffer.data(), buffer.size(), buffer.data(), 13), STATUS_OK);
    EXPECT_EQ(to_hex(Bytes(buffer.begin(), buffer.begin() + 13)), "6E 61 6D 65 3D 76 61 6C 75 65 20 FF 0A");
}

// Containers built from random parts decode to exactly the text they were
// built from, and to nothing else one byte shorter or longer.
TEST(OneShotDecoder, GeneratedContainersRoundTrip) {
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 2000; ++i) {
        const auto generated = generate_container(rng, 300);
        const Bytes &container = generated.container;
        const std::size_t n = generated.text.size();
        Bytes out(n + 1, 0);
        ASSERT_EQ(vorn_structured_text_decode(container.data(), container.size(), out.data(), n), STATUS_OK);
        out.resize(n);
        ASSERT_EQ(out, generated.text);
        EXPECT_EQ(decode_status(container, n + 1), STATUS_INVALID_DATA);
        if (n > 0) {
            EXPECT_EQ(decode_status(container, n - 1), STATUS_INVALID_DATA);
        }
    }
}

}  // namespace
