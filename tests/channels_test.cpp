/*
 * Checks splitting a container into a literal and an index channel, and decoding text straight
 * from the two, with the one-shot decoder as the reference. In a container's token part, 0xFF is a
 * marker followed by an index byte; the split moves the index bytes out and leaves the header, the
 * markers and the plain bytes behind. Helpers wrap the calls in sentinel-filled buffers, so a
 * stray write shows up as a changed byte. Fixed examples come first, then seeded random containers
 * with damaged copies, then corpus texts. Merging the channels again lets damaged ones be judged
 * by the one-shot decoder.
 */
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "format/container.hpp"
#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

// Output buffers are filled with this value, so a byte that still holds it counts as not written.
constexpr std::uint8_t SENTINEL = 0xA5;
// Far larger than the capacities used with it, so a length left untouched cannot pass for a
// reported one.
constexpr std::size_t LENGTH_SENTINEL = 0x5A5A5A5A;

// An empty vector may hand out a null pointer, which the library rightly
// rejects; empty inputs are passed as a valid pointer with length 0.
const std::uint8_t *ptr(const Bytes &bytes) {
    // Static, so the address stays valid after the function returns.
    static const std::uint8_t empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

// Result of one split; after a failure both channels are empty.
struct Split {
    StatusCode status;
    Bytes literal;
    Bytes indices;
};

// Splits into sentinel-filled buffers larger than the capacities given and
// checks that nothing is written on failure and nothing past the channels on
// success.
Split split_checked(const Bytes &container, std::size_t literal_capacity, std::size_t indices_capacity) {
    // The eight extra bytes lie beyond the capacity passed to the call and reveal an overrun. They
    // also keep data() usable when the capacity is 0.
    Bytes literal(literal_capacity + 8, SENTINEL);
    Bytes indices(indices_capacity + 8, SENTINEL);
    std::size_t literal_len = LENGTH_SENTINEL;
    std::size_t indices_len = LENGTH_SENTINEL;
    const StatusCode status = vorn_structured_text_split_channels(
        ptr(container), container.size(), literal.data(), literal_capacity, &literal_len, indices.data(),
        indices_capacity, &indices_len);
    if (status != STATUS_OK) {
        // A failed split must leave both reported lengths alone, even if only one channel was too
        // small.
        EXPECT_EQ(literal_len, LENGTH_SENTINEL);
        EXPECT_EQ(indices_len, LENGTH_SENTINEL);
        // With both lengths at 0 the loops below check the entire buffers, and the channels
        // returned are empty.
        literal_len = 0;
        indices_len = 0;
    } else {
        EXPECT_LE(literal_len, literal_capacity);
        EXPECT_LE(indices_len, indices_capacity);
    }
    // Starts at the reported length, so unused capacity is checked as well as the extra bytes
    // behind it.
    for (std::size_t i = literal_len; i < literal.size(); ++i) {
        EXPECT_EQ(literal[i], SENTINEL) << "literal byte " << i << " written, status " << status;
    }
    for (std::size_t i = indices_len; i < indices.size(); ++i) {
        EXPECT_EQ(indices[i], SENTINEL) << "index byte " << i << " written, status " << status;
    }
    literal.resize(literal_len);
    indices.resize(indices_len);
    return {status, literal, indices};
}

// Each container byte goes to exactly one channel, so the container's own size is enough for
// either and this split cannot fail for lack of space.
Split split_roomy(const Bytes &container) {
    return split_checked(container, container.size(), container.size());
}

// Decodes the channels into a sentinel-filled buffer and checks that it is
// untouched unless the status is OK.
StatusCode decode_channels_checked(const Bytes &literal, const Bytes &indices, std::size_t output_len,
                                   Bytes *text = nullptr) {
    Bytes out(output_len + 8, SENTINEL);
    const StatusCode status = vorn_structured_text_decode_channels(ptr(literal), literal.size(), ptr(indices),
                                                                   indices.size(), out.data(), output_len);
    // On success only the eight bytes behind the text must be untouched; on any other status the
    // check starts at byte 0.
    for (std::size_t i = status == STATUS_OK ? output_len : 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], SENTINEL) << "byte " << i << " written with status " << status;
    }
    // Copied whatever the status, so after a failure the text is all sentinels and callers compare
    // it only when the status is OK.
    if (text) *text = Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(output_len));
    return status;
}

// The reference for the channel decoder. One spare byte keeps the output pointer valid when
// output_len is 0, a length the tests ask for.
StatusCode decode_oneshot(const Bytes &container, std::size_t output_len, Bytes *text) {
    Bytes out(output_len + 1, SENTINEL);
    const StatusCode status =
        vorn_structured_text_decode(ptr(container), container.size(), out.data(), output_len);
    *text = Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(output_len));
    return status;
}

// Puts a container back together from its channels: after each marker of the
// literal channel's token part the next index byte. Returns false when the
// header is invalid or the marker and index counts differ.
bool merge_channels(const Bytes &literal, const Bytes &indices, Bytes *container) {
    // The scan for markers must start behind the header, so the header is parsed first to find
    // where the token part begins.
    const auto header = vorn::parse_container_header(literal.data(), literal.size());
    if (!header) return false;
    Bytes out(literal.begin(), literal.begin() + static_cast<std::ptrdiff_t>(header->stream_offset));
    std::size_t next = 0;
    // For the worked example, 61 FF 62 FF with indices 00 FE becomes 61 FF 00 62 FF FE.
    for (std::size_t i = header->stream_offset; i < literal.size(); ++i) {
        out.push_back(literal[i]);
        if (literal[i] == 0xFF) {
            // A marker without an index byte. The result is built in a local vector, so the
            // caller's container is unchanged when false is returned.
            if (next == indices.size()) return false;
            out.push_back(indices[next++]);
        }
    }
    // Index bytes left over mean that there were fewer markers than indices.
    if (next != indices.size()) return false;
    *container = out;
    return true;
}

// One entry "foo"; the stream encodes 'a', entry 0, 'b' and a literal 0xFF.
const Bytes EXAMPLE = hex("53 54 58 31 00 01 03 66 6F 6F 61 FF 00 62 FF FE");
// The ten header bytes stay as they are, and of the six token bytes the four that are not indices
// follow: 14 bytes here and 2 in the index channel make up the container's 16.
const Bytes EXAMPLE_LITERAL = hex("53 54 58 31 00 01 03 66 6F 6F 61 FF 62 FF");
// The first marker takes 00, which selects entry 0; the second takes FE, which stands for a
// literal 0xFF.
const Bytes EXAMPLE_INDICES = hex("00 FE");
// No entries and no token part: six bytes that decode to an empty text.
const Bytes HEADER_ONLY = hex("53 54 58 31 00 00");

TEST(ChannelSplit, WorkedExample) {
    const Split split = split_roomy(EXAMPLE);
    ASSERT_EQ(split.status, STATUS_OK);
    EXPECT_EQ(to_hex(split.literal), to_hex(EXAMPLE_LITERAL));
    EXPECT_EQ(to_hex(split.indices), to_hex(EXAMPLE_INDICES));
}

TEST(ChannelSplit, CapacitiesFitExactlyOrFailWithoutReportingASize) {
    struct Case {
        std::size_t literal_capacity, indices_capacity;
        StatusCode status;
    };
    // The channels need exactly 14 and 2 bytes. One byte less on either side must fail, and room
    // to spare must not change the result.
    const Case cases[] = {
        {14, 2, STATUS_OK},
        {13, 2, STATUS_OUTPUT_TOO_SMALL},
        {14, 1, STATUS_OUTPUT_TOO_SMALL},
        {13, 1, STATUS_OUTPUT_TOO_SMALL},
        {0, 0, STATUS_OUTPUT_TOO_SMALL},
        {16, 16, STATUS_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.literal_capacity << "/" << c.indices_capacity);
        EXPECT_EQ(split_checked(EXAMPLE, c.literal_capacity, c.indices_capacity).status, c.status);
    }
}

TEST(ChannelSplit, HeaderOnlyContainerGivesEmptyIndexChannel) {
    // An index capacity of 0 is enough here because there is no marker to store an index for.
    const Split split = split_checked(HEADER_ONLY, 6, 0);
    ASSERT_EQ(split.status, STATUS_OK);
    EXPECT_EQ(split.literal, HEADER_ONLY);
    EXPECT_TRUE(split.indices.empty());
}

TEST(ChannelSplit, EscapePairsKeepTheirMarkers) {
    struct Case {
        Bytes stream;
        const char *literal_stream;
        const char *indices;
    };
    // With two entries, the valid index bytes are 00, 01 and FE. Each expected literal stream is
    // the input with the byte after every 0xFF taken out.
    const Case cases[] = {
        {hex("FF 00 FF 00"), "FF FF", "00 00"},        // two pairs in a row
        {hex("FF FE"), "FF", "FE"},                    // literal 0xFF
        {hex("FE 41 FF 01 FE"), "FE 41 FF FE", "01"},  // lone 0xFE is text
        {hex("41 42"), "41 42", ""},
    };
    for (const Case &c : cases) {
        const Bytes container = make_container({"foo", "bar"}, c.stream);
        const Split split = split_roomy(container);
        ASSERT_EQ(split.status, STATUS_OK) << to_hex(c.stream);
        EXPECT_EQ(split.literal, make_container({"foo", "bar"}, hex(c.literal_stream)));
        EXPECT_EQ(to_hex(split.indices), c.indices);
    }
}

TEST(ChannelSplit, InvalidContainerIsInvalidWhateverTheCapacities) {
    // Besides damaged headers and bad index bytes, the dictionary itself is refused when an entry
    // repeats, when one is "9ab" and when one has just two bytes.
    const Bytes cases[] = {
        {},
        hex("53 54 58"),
        hex("53 54 58 31 00"),
        hex("53 54 58 32 00 00"),
        hex("53 54 58 31 00 FF"),
        hex("53 54 58 31 FE 00"),
        make_container({"foo", "foo"}, {}),
        make_container({"9ab"}, {}),
        make_container({"ab"}, {}),
        hex("53 54 58 31 00 02 03 66 6F 6F"),   // second entry missing
        make_container({"foo"}, hex("41 FF")),  // lone trailing escape
        make_container({"foo"}, hex("FF 01")),  // code equal to the count
        make_container({"foo"}, hex("FF FF")),  // code 0xFF
        make_container({}, hex("FF 00")),       // no entries: only 0xFE
        make_container({"foo"}, hex("FF 00 FF")),
    };
    for (const Bytes &container : cases) {
        SCOPED_TRACE(to_hex(container));
        // With no room at all the status must still be invalid data rather than output too small,
        // so the container's validity decides before the capacities do.
        EXPECT_EQ(split_checked(container, 0, 0).status, STATUS_INVALID_DATA);
        EXPECT_EQ(split_checked(container, 64, 64).status, STATUS_INVALID_DATA);
    }
}

TEST(ChannelSplit, NullPointersAreInvalidArguments) {
    std::uint8_t byte = 0;
    std::size_t len = LENGTH_SENTINEL;
    const std::uint8_t *c = HEADER_ONLY.data();
    // Each call passes null for one pointer and valid addresses for the rest. Here the container
    // length is 0, which does not excuse a null pointer.
    EXPECT_EQ(vorn_structured_text_split_channels(nullptr, 0, &byte, 1, &len, &byte, 1, &len),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_split_channels(c, 6, nullptr, 6, &len, &byte, 1, &len),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_split_channels(c, 6, &byte, 6, nullptr, &byte, 1, &len),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_split_channels(c, 6, &byte, 6, &len, nullptr, 1, &len),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_split_channels(c, 6, &byte, 6, &len, &byte, 1, nullptr),
              STATUS_INVALID_ARGUMENT);
    // One variable serves as both length outputs, so a write through either would show here.
    EXPECT_EQ(len, LENGTH_SENTINEL);
    EXPECT_EQ(byte, 0);
}

TEST(ChannelDecode, WorkedExampleDecodesOnlyWithExactLength) {
    Bytes text;
    // The parts add up as 'a' 1, "foo" 3, 'b' 1 and the literal 0xFF 1, which gives 6. The decoder
    // has to refuse both a shorter and a longer expected length.
    EXPECT_EQ(decode_channels_checked(EXAMPLE_LITERAL, EXAMPLE_INDICES, 6, &text), STATUS_OK);
    EXPECT_EQ(to_hex(text), "61 66 6F 6F 62 FF");
    EXPECT_EQ(decode_channels_checked(EXAMPLE_LITERAL, EXAMPLE_INDICES, 5), STATUS_INVALID_DATA);
    EXPECT_EQ(decode_channels_checked(EXAMPLE_LITERAL, EXAMPLE_INDICES, 7), STATUS_INVALID_DATA);
    EXPECT_EQ(decode_channels_checked(EXAMPLE_LITERAL, EXAMPLE_INDICES, 0), STATUS_INVALID_DATA);
}

TEST(ChannelDecode, IndexChannelMustMatchTheMarkers) {
    struct Case {
        Bytes literal;
        const char *indices;
        std::size_t output_len;
        StatusCode status;
        const char *text;
    };
    const Bytes foo_bar = make_container({"foo", "bar"}, hex("FF FF 2E"));
    // Where an index byte is wrong, the expected length is often the one it would give if it were
    // accepted: 00 01 with a second three-byte entry would make 1 + 3 + 1 + 3 = 8. The refusal
    // then comes from the index and not from the length. Swapping the indices to FE 00 is valid
    // and moves "foo" to the end.
    const Case cases[] = {
        {EXAMPLE_LITERAL, "00 FE 00", 6, STATUS_INVALID_DATA, ""},  // one too many
        {EXAMPLE_LITERAL, "00", 6, STATUS_INVALID_DATA, ""},        // one too few
        {EXAMPLE_LITERAL, "", 6, STATUS_INVALID_DATA, ""},
        {EXAMPLE_LITERAL, "FE 00", 6, STATUS_OK, "61 FF 62 66 6F 6F"},
        {EXAMPLE_LITERAL, "00 01", 8, STATUS_INVALID_DATA, ""},  // equal to the count
        {EXAMPLE_LITERAL, "00 FF", 6, STATUS_INVALID_DATA, ""},
        {EXAMPLE_LITERAL, "00 FD", 8, STATUS_INVALID_DATA, ""},
        {foo_bar, "01 00", 7, STATUS_OK, "62 61 72 66 6F 6F 2E"},  // two markers in a row
        {foo_bar, "FE FE", 3, STATUS_OK, "FF FF 2E"},
        {HEADER_ONLY, "", 0, STATUS_OK, ""},
        {HEADER_ONLY, "FE", 0, STATUS_INVALID_DATA, ""},
        {HEADER_ONLY, "", 1, STATUS_INVALID_DATA, ""},
        {make_container({}, hex("FE 00 FE")), "", 3, STATUS_OK, "FE 00 FE"},
        {make_container({}, hex("FF")), "00", 3, STATUS_INVALID_DATA, ""},    // no entries
        {hex("53 54 58 31 00 01 03 66 6F"), "", 0, STATUS_INVALID_DATA, ""},  // truncated header
        {hex("53 54 58 31 01 00"), "", 0, STATUS_INVALID_DATA, ""},
        {hex("53 54 58"), "", 0, STATUS_INVALID_DATA, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << to_hex(c.literal) << " / " << c.indices << " / " << c.output_len);
        Bytes text;
        EXPECT_EQ(decode_channels_checked(c.literal, hex(c.indices), c.output_len, &text), c.status);
        // The text is meaningful only after success; the failing cases leave it empty in the
        // table.
        if (c.status == STATUS_OK) {
            EXPECT_EQ(to_hex(text), c.text);
        }
    }
}

TEST(ChannelDecode, UnreachableLengthsAreRefusedBeforeReserving) {
    // One 64-byte entry and a token part of a single marker: exactly 64 bytes
    // is the most these channels can produce.
    const std::string word(64, 'w');
    const Bytes literal = make_container({word}, hex("FF"));
    const Bytes indices = hex("00");
    Bytes text;
    EXPECT_EQ(decode_channels_checked(literal, indices, 64, &text), STATUS_OK);
    EXPECT_EQ(text, bytes_of(word));
    // One byte more than the single 64-byte entry can yield.
    EXPECT_EQ(decode_channels_checked(literal, indices, 65), STATUS_INVALID_DATA);

    // Lengths no heap can provide: must fail cleanly instead of aborting.
    std::uint8_t out = SENTINEL;
    // With a 64-bit size these lengths sit at the top bit and at the upper end of the range, where
    // careless arithmetic wraps: the largest value minus 63, plus 64, is 0.
    for (const std::size_t huge :
         {std::size_t{1} << 63, (std::size_t{1} << 63) + 64, std::numeric_limits<std::size_t>::max(),
          std::numeric_limits<std::size_t>::max() - 63}) {
        // The output is a single byte, so this call is only permissible because the length must be
        // refused before anything is written.
        EXPECT_EQ(vorn_structured_text_decode_channels(literal.data(), literal.size(), indices.data(),
                                                       indices.size(), &out, huge),
                  STATUS_INVALID_DATA)
            << huge;
        // Without a token part no text can come out, whatever length is asked for.
        EXPECT_EQ(vorn_structured_text_decode_channels(HEADER_ONLY.data(), 6, indices.data(), 0, &out, huge),
                  STATUS_INVALID_DATA)
            << huge;
    }
    EXPECT_EQ(out, SENTINEL);
}

TEST(ChannelDecode, NullPointersAreInvalidArguments) {
    std::uint8_t byte = SENTINEL;
    const std::uint8_t *l = HEADER_ONLY.data();
    // All three pointers are required even where the length beside them is 0.
    EXPECT_EQ(vorn_structured_text_decode_channels(nullptr, 0, &byte, 0, &byte, 0), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decode_channels(l, 6, nullptr, 0, &byte, 0), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decode_channels(l, 6, &byte, 0, nullptr, 0), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(byte, SENTINEL);
}

// Splits 'container' and checks the channels against the one-shot decoder for
// several expected lengths: same status, and on success the same text.
void check_equivalence(const Bytes &container, std::size_t text_len, std::mt19937_64 &rng) {
    const Split split = split_roomy(container);
    // The given length, its two neighbours, zero, and a random one up to twice the length plus
    // one. The guard keeps an empty text from wrapping to a huge length.
    const std::size_t lengths[] = {text_len, text_len + 1, text_len ? text_len - 1 : 0, 0,
                                   static_cast<std::size_t>(rng() % (2 * text_len + 2))};
    if (split.status != STATUS_OK) {
        // The split had enough room, so invalid data is the only failure that makes sense here.
        ASSERT_EQ(split.status, STATUS_INVALID_DATA);
        // Whatever the split rejects, the one-shot decoder rejects for every length.
        for (std::size_t len : lengths) {
            Bytes text;
            EXPECT_EQ(decode_oneshot(container, len, &text), STATUS_INVALID_DATA) << len;
        }
        return;
    }
    // No byte may be lost or duplicated; merging then shows that each one also went to the right
    // channel in the right order.
    ASSERT_EQ(split.literal.size() + split.indices.size(), container.size());
    Bytes merged;
    ASSERT_TRUE(merge_channels(split.literal, split.indices, &merged));
    ASSERT_EQ(merged, container);
    for (std::size_t len : lengths) {
        SCOPED_TRACE(len);
        Bytes expected, actual;
        const StatusCode oneshot = decode_oneshot(container, len, &expected);
        // The statuses must agree for wrong lengths too, not only for the one that decodes.
        EXPECT_EQ(decode_channels_checked(split.literal, split.indices, len, &actual), oneshot);
        if (oneshot == STATUS_OK) {
            EXPECT_EQ(actual, expected);
        }
    }
}

// Returns a copy with one random change: a byte overwritten, the tail cut off or a byte inserted.
// An overwrite may happen to store the old value, so the result is not certain to differ or to be
// invalid.
Bytes mutate(Bytes bytes, std::mt19937_64 &rng) {
    const std::size_t kind = rng() % 5;
    const std::size_t at = bytes.empty() ? 0 : rng() % bytes.size();
    if (kind == 0 && !bytes.empty()) {
        bytes[at] = static_cast<std::uint8_t>(rng());
    } else if (kind == 4 && !bytes.empty()) {
        bytes[at] = static_cast<std::uint8_t>(rng() % 8);  // near small entry counts
    } else if (kind == 1 && !bytes.empty()) {
        // Marker and literal-0xFF code, the two values most likely to upset the pairing of markers
        // and index bytes.
        bytes[at] = rng() % 2 ? 0xFF : 0xFE;
    } else if (kind == 2) {
        // The position is below the size, so at least one byte goes unless the input was empty
        // already.
        bytes.resize(at);
    } else {
        // Also reached by the overwriting kinds when the input is empty, since there is nothing to
        // overwrite; the position is then 0, which is a valid place to insert.
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     rng() % 2 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(rng()));
    }
    return bytes;
}

TEST(ChannelEquivalence, SplitThenDecodeMatchesOneShotOnGeneratedContainers) {
    // A fixed seed repeats the same containers on every run, so the round number in the trace is
    // enough to find a failing case again.
    std::mt19937_64 rng(20240501);
    for (int round = 0; round < 600; ++round) {
        const GeneratedContainer generated = generate_container(rng, 200);
        SCOPED_TRACE(round);
        check_equivalence(generated.container, generated.text.size(), rng);
        for (int m = 0; m < 4; ++m) {
            // The damaged copy is tested with the length of the undamaged text, which may no
            // longer fit it; the two decoders just have to agree.
            check_equivalence(mutate(generated.container, rng), generated.text.size(), rng);
        }
    }
}

TEST(ChannelEquivalence, MutatedChannelsDecodeLikeTheMergedContainer) {
    // Damage the channels themselves: when markers and index bytes still pair
    // up, the channels must decode like the container they stand for;
    // otherwise they are invalid for every length.
    std::mt19937_64 rng(77);
    for (int round = 0; round < 600; ++round) {
        const GeneratedContainer generated = generate_container(rng, 100);
        const Split split = split_roomy(generated.container);
        ASSERT_EQ(split.status, STATUS_OK);
        Bytes literal = split.literal;
        Bytes indices = split.indices;
        // One channel is damaged per round and the other stays intact, so a mismatch can come from
        // either side.
        if (rng() % 2) {
            literal = mutate(literal, rng);
        } else {
            indices = mutate(indices, rng);
        }
        Bytes merged;
        // Also false when the damage broke the header in the literal channel, which must make the
        // decoding fail just the same.
        const bool pairs_up = merge_channels(literal, indices, &merged);
        for (std::size_t len : {generated.text.size(), generated.text.size() + 1,
                                static_cast<std::size_t>(rng() % (generated.text.size() + 3))}) {
            SCOPED_TRACE(testing::Message() << round << " / " << len);
            Bytes expected, actual;
            const StatusCode status = decode_channels_checked(literal, indices, len, &actual);
            if (!pairs_up) {
                EXPECT_EQ(status, STATUS_INVALID_DATA);
                continue;
            }
            // The merged container is filled in only when the channels pair up, so it may be used
            // from here on and not before.
            EXPECT_EQ(status, decode_oneshot(merged, len, &expected));
            if (status == STATUS_OK) {
                EXPECT_EQ(actual, expected);
            }
        }
    }
}

TEST(ChannelCorpus, EncodedFilesSplitAndDecodeBack) {
    const auto files = corpus_files();
    // The corpus is optional; without it the test is reported as skipped rather than passed.
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    struct Setting {
        std::size_t max_entries, sample_budget;
    };
    // A full dictionary over the whole text, a small one from sample windows,
    // and none at all (every 0xFF still escaped).
    const Setting settings[] = {{254, 0}, {16, 65536}, {0, 0}};
    for (const auto &path : files) {
        const Bytes text = read_file(path);
        for (const Setting &setting : settings) {
            SCOPED_TRACE(testing::Message()
                         << path.filename().string() << " / " << setting.max_entries << " entries");
            const Bytes container = encode(text, setting.max_entries, setting.sample_budget);
            // Even a container without entries or tokens has a six-byte header, so an empty result
            // means that encoding failed.
            ASSERT_FALSE(container.empty());
            const Split split = split_roomy(container);
            ASSERT_EQ(split.status, STATUS_OK);
            EXPECT_EQ(split.literal.size() + split.indices.size(), container.size());
            Bytes decoded;
            ASSERT_EQ(decode_channels_checked(split.literal, split.indices, text.size(), &decoded),
                      STATUS_OK);
            // Compared as a plain condition so that a mismatch does not print two whole files.
            EXPECT_TRUE(decoded == text);
            EXPECT_EQ(decode_channels_checked(split.literal, split.indices, text.size() + 1),
                      STATUS_INVALID_DATA);
            // An empty text has no shorter length to try, and subtracting 1 from its size would
            // wrap around.
            if (!text.empty()) {
                EXPECT_EQ(decode_channels_checked(split.literal, split.indices, text.size() - 1),
                          STATUS_INVALID_DATA);
            }
        }
    }
}

}  // namespace
