/*
 * Drives a chunked text decoder through its exported C functions and checks status codes, output
 * bytes and untouched guard bytes. Fixed inputs come first: one example container cut in different
 * places, a table of edge cases, and tests for capacity, dictionary limits, null arguments and
 * release. Randomised tests follow, in which generated or mutated containers are cut into random
 * chunks and the outcome is compared with the one-shot decoder. A decoder takes its header, its
 * entries and then its token stream across successive updates, and finish reports whether the
 * promised text is complete. Output buffers are prefilled with a sentinel so that stray writes
 * show.
 */
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/streaming_decoder.hpp"
#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

// Fills output buffers before decoding. It does not occur in the fixed expected texts, so a byte
// still holding it there was not written.
constexpr std::uint8_t SENTINEL = 0xA5;

// The 26-byte worked example: entries "name" and "value", stream
// <name> '=' <value> ' ' 0xFF '\n'.
const Bytes EXAMPLE = hex("53 54 58 31 00 02 04 6E 61 6D 65 05 76 61 6C 75 65 FF 00 3D FF 01 20 FF FE 0A");
// 4 + 1 + 5 + 1 + 1 + 1 = 13 bytes, which is why the tests using EXAMPLE pass 13 as the expected
// length. The pair FF FE in the stream stands for the single literal byte FF here.
const Bytes EXAMPLE_TEXT = hex("6E 61 6D 65 3D 76 61 6C 75 65 20 FF 0A");

// Owns a decoder created through the exported functions.
struct Decoder {
    // The handle is not checked here. If creation returned null, the first update or finish would
    // show it as STATUS_INVALID_ARGUMENT.
    explicit Decoder(std::size_t expected_len) : handle(vorn_structured_text_decoder_create(expected_len)) {}
    ~Decoder() { vorn_structured_text_decoder_free(handle); }
    // The destructor frees the handle, so a copy would free the same decoder twice.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Each chunk is copied into its own heap block that dies right after the
    // call, so a decoder that kept a pointer into it would be caught by the
    // address sanitizer.
    StatusCode update(const Bytes &chunk, Bytes &output, std::size_t capacity) {
        // One spare byte keeps the pointer non-null for empty chunks.
        const auto copy = std::make_unique<std::uint8_t[]>(chunk.size() + 1);
        // An empty vector may return a null data(), and memcpy must not be given a null pointer
        // even for zero bytes.
        if (!chunk.empty()) std::memcpy(copy.get(), chunk.data(), chunk.size());
        // The capacity is passed apart from output.size(), so a test can declare less room than
        // the buffer really has and inspect the bytes behind it.
        return vorn_structured_text_decoder_update(handle, copy.get(), chunk.size(), output.data(), capacity);
    }
    // May be called repeatedly and between updates; several tests depend on finish leaving the
    // decoder's state alone.
    StatusCode finish() { return vorn_structured_text_decoder_finish(handle); }

    StructuredTextDecoder *handle;
};

// Copies the half-open range [from, to). The caller must keep from <= to <= bytes.size(), since
// nothing is checked here.
Bytes slice(const Bytes &bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(StreamingDecoder, WorkedExampleSplitAtEveryPoint) {
    // Both ends are included: split 0 makes the first update empty, and split 26 makes the second
    // one empty.
    for (std::size_t split = 0; split <= EXAMPLE.size(); ++split) {
        SCOPED_TRACE(testing::Message() << "split at " << split);
        Decoder decoder(13);
        // The eight extra bytes are not part of the declared capacity and must still hold the
        // sentinel at the end.
        Bytes out(13 + 8, SENTINEL);
        ASSERT_EQ(decoder.update(slice(EXAMPLE, 0, split), out, 13), STATUS_OK);
        // Finish in the middle of the stream fails and changes nothing.
        const StatusCode early = split == EXAMPLE.size() ? STATUS_OK : STATUS_INVALID_DATA;
        // For any split below 26 at least the final 0A is still to come, so the text is short of
        // 13 bytes and finish must refuse it.
        EXPECT_EQ(decoder.finish(), early);
        EXPECT_EQ(decoder.finish(), early);
        // This succeeds only if the two early finish calls did not poison the decoder, unlike a
        // failed update, which is permanent.
        ASSERT_EQ(decoder.update(slice(EXAMPLE, split, EXAMPLE.size()), out, 13), STATUS_OK);
        EXPECT_EQ(decoder.finish(), STATUS_OK);
        EXPECT_EQ(decoder.finish(), STATUS_OK);
        EXPECT_EQ(to_hex(out), to_hex(EXAMPLE_TEXT) + " A5 A5 A5 A5 A5 A5 A5 A5");
    }
}

TEST(StreamingDecoder, WorkedExampleByteByByteWithEmptyUpdates) {
    Decoder decoder(13);
    Bytes out(13, SENTINEL);
    for (std::size_t i = 0; i < EXAMPLE.size(); ++i) {
        // An empty update before each byte puts a zero-length chunk at each parser position,
        // including between a length byte and its word and between an escape and its code.
        ASSERT_EQ(decoder.update({}, out, 13), STATUS_OK) << i;
        ASSERT_EQ(decoder.update({EXAMPLE[i]}, out, 13), STATUS_OK) << i;
        // Finish turns OK only after the 26th byte, when the header and entries are complete, no
        // escape is pending and 13 text bytes exist.
        ASSERT_EQ(decoder.finish(), i + 1 == EXAMPLE.size() ? STATUS_OK : STATUS_INVALID_DATA);
    }
    EXPECT_EQ(out, EXAMPLE_TEXT);
}

// The output pointer is not remembered: a later call with another buffer
// receives its bytes at the same running offsets.
TEST(StreamingDecoder, OutputIsAddressedByRunningOffsetOnly) {
    Decoder decoder(13);
    Bytes first(13, SENTINEL), second(13, SENTINEL);
    // 17 bytes of header and entries plus FF 00 3D make 20, so this chunk yields "name=" and
    // leaves the running offset at 5.
    ASSERT_EQ(decoder.update(slice(EXAMPLE, 0, 20), first, 13), STATUS_OK);  // name '='
    // The remaining six stream bytes expand to eight text bytes, which land at offsets 5 to 12 of
    // the second buffer. Its first five bytes stay untouched.
    ASSERT_EQ(decoder.update(slice(EXAMPLE, 20, 26), second, 13), STATUS_OK);
    EXPECT_EQ(decoder.finish(), STATUS_OK);
    EXPECT_EQ(to_hex(first), "6E 61 6D 65 3D A5 A5 A5 A5 A5 A5 A5 A5");
    EXPECT_EQ(to_hex(second), "A5 A5 A5 A5 A5 76 61 6C 75 65 20 FF 0A");
}

// One table row: a decoder's two limits, the chunks to feed and what each call must return. A row
// may have no chunks at all, which tests finish on a fresh decoder.
struct EdgeCase {
    const char *name;
    // The text length promised at creation. Finish requires exactly this many bytes, and an update
    // that would exceed it fails.
    std::size_t expected_len;
    // The room declared on each update. It is kept apart from expected_len so that either limit
    // can be the one that fails.
    std::size_t capacity;
    std::vector<Bytes> chunks;
    std::vector<StatusCode> statuses;  // one per chunk
    // Expected from two successive finish calls after the last chunk.
    StatusCode finish;
    const char *output;  // the bytes written from offset 0; the rest must be untouched
};

constexpr StatusCode OK = STATUS_OK;
constexpr StatusCode BAD = STATUS_INVALID_DATA;

// Rows run from the header through the entries to the token stream and the length limits. Where a
// fault must be reported at a given byte, the input is cut just before it: the first chunk returns
// OK and the second BAD. A length byte of 0 or 65 fails immediately, while lengths 1 and 2 fail
// only when the word's last byte arrives.
std::vector<EdgeCase> edge_cases() {
    // Announces two entries but holds only the first. Used alone it ends inside the entries;
    // followed by 05 and "value" it completes the dictionary.
    const Bytes name_entries = hex("53 54 58 31 00 02 04 6E 61 6D 65");
    // The output column shows what survives a failure. With EXAMPLE and expected_len 9, "name="
    // fills 5 bytes and "value" would reach 10, so the expansion is refused whole and 5 bytes
    // remain. A run of literals behaves alike: four literals against a limit of 3 write nothing in
    // one chunk, but split two and two they leave the first two.
    return {
        {"fresh decoder", 0, 4, {}, {}, BAD, ""},
        {"empty chunk on a fresh decoder", 0, 4, {{}}, {OK}, BAD, ""},
        {"short header", 0, 4, {hex("53 54 58 31 00")}, {OK}, BAD, ""},
        {"wrong magic fails with the sixth byte",
         0,
         4,
         {hex("58 58 58 58"), hex("00 00")},
         {OK, BAD},
         BAD,
         ""},
        {"count 256 fails with the sixth byte", 0, 4, {hex("53 54 58 31 01"), hex("00")}, {OK, BAD}, BAD, ""},
        {"count 255", 0, 4, {hex("53 54 58 31 00 FF")}, {BAD}, BAD, ""},
        {"count is big-endian", 0, 4, {hex("53 54 58 31 FE 00")}, {BAD}, BAD, ""},
        {"count 254 passes, entries missing", 0, 4, {hex("53 54 58 31 00 FE")}, {OK}, BAD, ""},
        {"count 0 with entry-like bytes decodes them as literals",
         5,
         5,
         {hex("53 54 58 31 00 00 03 61 62 63 FE")},
         {OK},
         OK,
         "03 61 62 63 FE"},
        {"length byte 0 fails at once", 0, 4, {hex("53 54 58 31 00 01 00")}, {BAD}, BAD, ""},
        {"length byte 65 fails at once", 0, 4, {hex("53 54 58 31 00 01 41")}, {BAD}, BAD, ""},
        {"length 2 fails with the entry's last byte",
         0,
         4,
         {hex("53 54 58 31 00 01 02 61"), hex("62")},
         {OK, BAD},
         BAD,
         ""},
        {"length 1 fails with the entry's last byte",
         0,
         4,
         {hex("53 54 58 31 00 01 01"), hex("61")},
         {OK, BAD},
         BAD,
         ""},
        {"entry starting with a digit",
         0,
         4,
         {hex("53 54 58 31 00 01 03 31 61"), hex("62")},
         {OK, BAD},
         BAD,
         ""},
        {"entry holding '-'", 0, 4, {hex("53 54 58 31 00 01 03 61 2D"), hex("62")}, {OK, BAD}, BAD, ""},
        {"entry holding 0x80", 0, 4, {hex("53 54 58 31 00 01 03 61 62 80")}, {BAD}, BAD, ""},
        {"entry starting with '_', length 3",
         3,
         3,
         {hex("53 54 58 31 00 01 03 5F 61 31 FF 00")},
         {OK},
         OK,
         "5F 61 31"},
        {"duplicate entry fails with its last byte",
         0,
         4,
         {hex("53 54 58 31 00 02 04 6E 61 6D 65 04 6E 61 6D"), hex("65")},
         {OK, BAD},
         BAD,
         ""},
        {"entries differing in case",
         8,
         8,
         {hex("53 54 58 31 00 02 04 4E 61 6D 65 04 6E 61 6D 65 FF 01 FF 00")},
         {OK},
         OK,
         "6E 61 6D 65 4E 61 6D 65"},
        {"stream ends inside the entries", 0, 4, {name_entries}, {OK}, BAD, ""},
        {"stream ends between length byte and word", 0, 4, {hex("53 54 58 31 00 01 03")}, {OK}, BAD, ""},
        {"second entry ends at the last byte",
         0,
         4,
         {hex("53 54 58 31 00 02 04 6E 61 6D 65 03 61 62 63")},
         {OK},
         OK,
         ""},
        {"lone 0xFE is a literal", 1, 1, {hex("53 54 58 31 00 00 FE")}, {OK}, OK, "FE"},
        {"final 0xFF waits for its code byte", 2, 2, {hex("53 54 58 31 00 00 61 62 FF")}, {OK}, BAD, "61 62"},
        {"code byte in the next chunk",
         3,
         3,
         {hex("53 54 58 31 00 00 61 62 FF"), hex("FE")},
         {OK, OK},
         OK,
         "61 62 FF"},
        {"empty text, nothing more", 0, 0, {hex("53 54 58 31 00 00")}, {OK}, OK, ""},
        {"empty text, one literal too many", 0, 0, {hex("53 54 58 31 00 00"), hex("61")}, {OK, BAD}, BAD, ""},
        {"empty text, trailing escape byte", 0, 0, {hex("53 54 58 31 00 00"), hex("FF")}, {OK, OK}, BAD, ""},
        {"code equal to the count", 8, 8, {name_entries, hex("05 76 61 6C 75 65 FF 02")}, {OK, BAD}, BAD, ""},
        {"code 0xFD below count 254 fails", 8, 8, {hex("53 54 58 31 00 00 61 FF FD")}, {BAD}, BAD, "61"},
        {"code 0xFF", 8, 8, {hex("53 54 58 31 00 00 FF FF")}, {BAD}, BAD, ""},
        {"literal run past expected_len in one chunk writes nothing",
         3,
         8,
         {hex("53 54 58 31 00 00 61 62 63 64")},
         {BAD},
         BAD,
         ""},
        {"literal run past expected_len in two chunks writes the first",
         3,
         8,
         {hex("53 54 58 31 00 00 61 62"), hex("63 64")},
         {OK, BAD},
         BAD,
         "61 62"},
        {"expansion past expected_len", 9, 16, {EXAMPLE}, {BAD}, BAD, "6E 61 6D 65 3D"},
        {"escaped 0xFF past expected_len", 11, 16, {EXAMPLE}, {BAD}, BAD, "6E 61 6D 65 3D 76 61 6C 75 65 20"},
        {"expansion past output_capacity", 13, 8, {EXAMPLE}, {BAD}, BAD, "6E 61 6D 65 3D"},
        {"literal past output_capacity",
         13,
         12,
         {EXAMPLE},
         {BAD},
         BAD,
         "6E 61 6D 65 3D 76 61 6C 75 65 20 FF"},
        {"text shorter than expected",
         14,
         16,
         {EXAMPLE},
         {OK},
         BAD,
         "6E 61 6D 65 3D 76 61 6C 75 65 20 FF 0A"},
        {"poisoned decoder refuses a valid chunk and an empty one",
         2,
         2,
         {hex("53 54 58 31 00 00 61 FF 07"), hex("61"), {}},
         {BAD, BAD, BAD},
         BAD,
         "61"},
    };
}

TEST(StreamingDecoder, EdgeCases) {
    for (const EdgeCase &row : edge_cases()) {
        SCOPED_TRACE(row.name);
        // Must hold before the loop, which indexes statuses by chunk number.
        ASSERT_EQ(row.chunks.size(), row.statuses.size());
        Decoder decoder(row.expected_len);
        // Eight guard bytes lie beyond the declared capacity, so an overrun of up to that size is
        // caught by the sentinel loop below.
        Bytes out(row.capacity + 8, SENTINEL);
        for (std::size_t i = 0; i < row.chunks.size(); ++i) {
            // The loop goes on after a failure because later chunks in a row test that a poisoned
            // decoder keeps refusing input.
            EXPECT_EQ(decoder.update(row.chunks[i], out, row.capacity), row.statuses[i]) << "update " << i;
        }
        EXPECT_EQ(decoder.finish(), row.finish);
        // A second call must give the same answer, so finish may not consume or alter state.
        EXPECT_EQ(decoder.finish(), row.finish);
        const Bytes written = hex(row.output);
        EXPECT_EQ(to_hex(slice(out, 0, written.size())), row.output);
        // Starts right after the expected bytes, so it covers unused room inside the capacity as
        // well as the guard bytes.
        for (std::size_t i = written.size(); i < out.size(); ++i) {
            ASSERT_EQ(out[i], SENTINEL) << "byte " << i << " written";
        }
    }
}

TEST(StreamingDecoder, CapacityIsCheckedAgainstEachCallsOwnValue) {
    // A caller that shrinks the capacity below what was already written gets
    // a failure for the next byte, not a wrap-around.
    Decoder decoder(4);
    // Larger than either capacity used, so a wrongly accepted byte would appear at offset 3
    // without leaving the buffer.
    Bytes out(8, SENTINEL);
    // Leaves the running offset at 3 with one byte of the promised four missing. The next literal
    // therefore fits expected_len, and only the smaller capacity can make it fail.
    ASSERT_EQ(decoder.update(hex("53 54 58 31 00 00 61 62 63"), out, 4), STATUS_OK);
    // With 3 bytes written and a capacity of 2, computing the room as 2 - 3 in size_t would give a
    // huge value and let the byte through.
    EXPECT_EQ(decoder.update(hex("64"), out, 2), STATUS_INVALID_DATA);
    EXPECT_EQ(to_hex(out), "61 62 63 A5 A5 A5 A5 A5");
}

// Fills the dictionary to its limit of 254 entries, where the highest code is 253, or FD, just
// below the FE used for an escaped FF.
TEST(StreamingDecoder, FullDictionaryUsesCodeFD) {
    std::vector<std::string> words;
    for (int i = 0; i < 254; ++i) {
        std::string word = "w";
        // Starting at 1000 gives each word four digits, so the words are distinct and five bytes
        // long.
        word += std::to_string(1000 + i);
        words.push_back(word);
    }
    // Code FD selects the last word, w1253, and code 00 the first, w1000, for ten bytes of text.
    const Bytes container = make_container(words, hex("FF FD FF 00"));
    Decoder decoder(10);
    Bytes out(10, SENTINEL);
    // Each entry takes six bytes, a length byte and five characters, so steps of three cut it in
    // the middle. The last cut separates the second FF from its code 00.
    for (std::size_t i = 0; i < container.size(); i += 3) {
        ASSERT_EQ(decoder.update(slice(container, i, std::min(container.size(), i + 3)), out, 10), STATUS_OK);
    }
    EXPECT_EQ(decoder.finish(), STATUS_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), "w1253w1000");
}

// Covers both ends of the accepted word length, 64 and 3 bytes, giving 67 bytes of text.
TEST(StreamingDecoder, LongestAndShortestEntries) {
    const std::string longest(64, 'x');
    const Bytes container = make_container({longest, "abc"}, hex("FF 00 FF 01"));
    Decoder decoder(67);
    Bytes out(67, SENTINEL);
    ASSERT_EQ(decoder.update(container, out, 67), STATUS_OK);
    EXPECT_EQ(decoder.finish(), STATUS_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), longest + "abc");
}

TEST(StreamingDecoder, NullArgumentsChangeNothing) {
    StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(13);
    ASSERT_NE(decoder, nullptr);
    Bytes out(13, SENTINEL);
    // This is the first byte of a valid header. Had a refused call consumed it, the full container
    // sent later would start one byte late and fail.
    const std::uint8_t byte = 0x53;
    // In the header phase: a null output or chunk must not consume the chunk.
    EXPECT_EQ(vorn_structured_text_decoder_update(decoder, &byte, 1, nullptr, 13), STATUS_INVALID_ARGUMENT);
    // A null chunk is refused even with length 0, so an empty update still needs a non-null
    // pointer.
    EXPECT_EQ(vorn_structured_text_decoder_update(decoder, nullptr, 0, out.data(), 13),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decoder_update(nullptr, EXAMPLE.data(), EXAMPLE.size(), out.data(), 13),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decoder_finish(nullptr), STATUS_INVALID_ARGUMENT);
    // Decoding the whole container on the same handle proves that the refused calls left it fresh.
    ASSERT_EQ(vorn_structured_text_decoder_update(decoder, EXAMPLE.data(), EXAMPLE.size(), out.data(), 13),
              STATUS_OK);
    EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_OK);
    EXPECT_EQ(out, EXAMPLE_TEXT);
    // Still OK after a further null-argument call.
    EXPECT_EQ(vorn_structured_text_decoder_update(decoder, nullptr, 1, out.data(), 13),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_OK);
    vorn_structured_text_decoder_free(decoder);
    vorn_structured_text_decoder_free(nullptr);
}

TEST(StreamingDecoder, CreateAcceptsAnyLengthAndFreeReleasesAnyState) {
    // The largest size_t could not be satisfied by a create that allocated room for the promised
    // text.
    for (std::size_t expected : {std::size_t{0}, std::numeric_limits<std::size_t>::max()}) {
        StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(expected);
        ASSERT_NE(decoder, nullptr);
        // Even a promised length of 0 is not complete here, because the header has not arrived.
        EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_INVALID_DATA);
        vorn_structured_text_decoder_free(decoder);
    }
    // Half-fed in the entries phase and poisoned: the leak checker of the
    // sanitizer build verifies that free releases the dictionary.
    Bytes out(4, SENTINEL);
    StructuredTextDecoder *half = vorn_structured_text_decoder_create(4);
    // 14 bytes cover the header, the whole entry "name", and the length byte and two letters of
    // "value", so the decoder is freed with one entry stored and another unfinished.
    ASSERT_EQ(vorn_structured_text_decoder_update(half, EXAMPLE.data(), 14, out.data(), 4), STATUS_OK);
    vorn_structured_text_decoder_free(half);
    StructuredTextDecoder *poisoned = vorn_structured_text_decoder_create(4);
    // The four bytes of "name" fit exactly; the following '=' exceeds both limits and poisons the
    // decoder after its dictionary is complete.
    ASSERT_EQ(vorn_structured_text_decoder_update(poisoned, EXAMPLE.data(), EXAMPLE.size(), out.data(), 4),
              STATUS_INVALID_DATA);
    vorn_structured_text_decoder_free(poisoned);
}

// ---------------------------------------------------------------------------
// Property: streaming agrees with the one-shot decoder under any chunking.

// Random cut points, with many empty and single-byte pieces.
std::vector<Bytes> random_chunks(const Bytes &data, std::mt19937_64 &rng) {
    // Joined in order, the chunks give back the data exactly, because pos advances by the size of
    // each slice.
    std::vector<Bytes> chunks;
    std::size_t pos = 0;
    // Chosen once per call: in one case of three the default branch yields sizes 0 to 3, otherwise
    // 0 to 199, so some runs are fine-grained throughout.
    const std::size_t mode = rng() % 3;
    // Once the data is used up, each further round has a one in four chance, which appends empty
    // chunks after the end. Empty data may therefore give no chunks at all.
    while (pos < data.size() || rng() % 4 == 0) {
        std::size_t size = 0;
        switch (rng() % 4) {
            case 0:
                size = 0;
                break;
            case 1:
                size = 1;
                break;
            case 2:
                size = rng() % 8;
                break;
            default:
                size = rng() % (mode == 0 ? 4 : 200);
                break;
        }
        // At the end of the data this forces the size to 0, so the trailing rounds can only add
        // empty chunks.
        size = std::min(size, data.size() - pos);
        chunks.push_back(slice(data, pos, pos + size));
        pos += size;
    }
    return chunks;
}

// The output is cut to the capacity, and places that were not written still hold the sentinel, so
// compare it only when finish is OK.
struct StreamResult {
    StatusCode finish;
    Bytes output;
};

// Feeds every chunk; checks that once an update fails every later one does
// too, and that nothing is written past 'capacity'.
StreamResult stream_decode(const Bytes &container, std::size_t expected_len, std::size_t capacity,
                           const std::vector<Bytes> &chunks) {
    Decoder decoder(expected_len);
    // The four extra bytes act as a guard area behind the declared capacity.
    Bytes out(capacity + 4, SENTINEL);
    bool failed = false;
    std::size_t pieces = 0;
    for (const Bytes &chunk : chunks) {
        pieces += chunk.size();
        const StatusCode status = decoder.update(chunk, out, capacity);
        if (failed) {
            // A failure is permanent: later chunks, even empty ones, must get the same status.
            EXPECT_EQ(status, STATUS_INVALID_DATA) << "update after a failure";
        } else if (status != STATUS_OK) {
            EXPECT_EQ(status, STATUS_INVALID_DATA);
            failed = true;
        }
    }
    // Checks the chunk list itself, since a lost or doubled piece would make the comparison with
    // the one-shot decoder meaningless.
    EXPECT_EQ(pieces, container.size());
    for (std::size_t i = capacity; i < out.size(); ++i) {
        EXPECT_EQ(out[i], SENTINEL) << "write past the capacity at " << i;
    }
    const StatusCode finish = decoder.finish();
    if (failed) {
        EXPECT_EQ(finish, STATUS_INVALID_DATA);
    }
    out.resize(capacity);
    return {finish, out};
}

// Decodes the container in one call as the reference. The text is stored even on failure, so
// callers must look at the status before using it.
StatusCode oneshot(const Bytes &container, std::size_t expected_len, Bytes *text) {
    // The extra byte keeps the pointer non-null when expected_len is 0; the decoder is told only
    // of expected_len.
    Bytes out(expected_len + 1, SENTINEL);
    const StatusCode status =
        vorn_structured_text_decode(container.data(), container.size(), out.data(), expected_len);
    out.resize(expected_len);
    *text = out;
    return status;
}

// Applies one to three random edits to its own copy: replace a byte, flip a bit, truncate, insert
// or erase. The result may still be valid, for instance when a literal becomes another literal.
Bytes mutate(Bytes data, std::mt19937_64 &rng) {
    const std::size_t edits = 1 + rng() % 3;
    for (std::size_t e = 0; e < edits; ++e) {
        // Avoids a modulo by zero once an earlier edit has emptied the data. At position 0 only
        // truncation and insertion still do something harmless.
        const std::size_t at = data.empty() ? 0 : rng() % data.size();
        switch (rng() % 5) {
            case 0:
                if (!data.empty()) data[at] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                if (!data.empty()) data[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 2:
                data.resize(at);
                break;
            case 3:
                // At least one insertion in three is FF, which shifts the pairing of escapes and
                // codes in the stream.
                data.insert(data.begin() + static_cast<std::ptrdiff_t>(at),
                            static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng()));
                break;
            default:
                if (!data.empty()) data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
                break;
        }
    }
    return data;
}

// Valid containers must be accepted at each step, so a failure here names the first refused
// chunk's round, not just a wrong final result.
TEST(StreamingDecoder, ValidContainersDecodeAsOneShotUnderAnyChunking) {
    std::mt19937_64 rng(20240601);
    for (int round = 0; round < 400; ++round) {
        const GeneratedContainer generated = generate_container(rng, 60);
        const std::size_t len = generated.text.size();
        Bytes expected;
        ASSERT_EQ(oneshot(generated.container, len, &expected), STATUS_OK);
        // The same container is cut in four different ways, each with a fresh decoder.
        for (int chunking = 0; chunking < 4; ++chunking) {
            const auto chunks = random_chunks(generated.container, rng);
            Decoder decoder(len);
            Bytes out(len + 4, SENTINEL);
            for (const Bytes &chunk : chunks) {
                ASSERT_EQ(decoder.update(chunk, out, len), STATUS_OK) << "round " << round;
            }
            ASSERT_EQ(decoder.finish(), STATUS_OK) << "round " << round;
            out.resize(len);
            ASSERT_EQ(out, expected) << "round " << round;
        }
        // One byte of room too little, by either bound, must fail.
        if (len > 0) {
            const auto chunks = random_chunks(generated.container, rng);
            // The promised length is one short here, while the next call shortens only the
            // capacity. In both the last token cannot fit, so finish must fail as well.
            EXPECT_EQ(stream_decode(generated.container, len - 1, len, chunks).finish, STATUS_INVALID_DATA);
            EXPECT_EQ(stream_decode(generated.container, len, len - 1, chunks).finish, STATUS_INVALID_DATA);
        }
    }
}

TEST(StreamingDecoder, AnyInputFinishesOkExactlyWhenOneShotDoes) {
    std::mt19937_64 rng(77);
    std::size_t agreed_ok = 0;
    for (int round = 0; round < 3000; ++round) {
        const GeneratedContainer generated = generate_container(rng, 12);
        const Bytes data = mutate(generated.container, rng);
        std::size_t len = generated.text.size();
        // In one case of four the length moves by -1, 0 or +1. An empty text gets 0, 1 or 2
        // instead, because subtracting from 0 would wrap around.
        if (rng() % 4 == 0) len = len + (rng() % 3) - (len > 0 ? 1 : 0);
        Bytes expected;
        const StatusCode reference = oneshot(data, len, &expected);
        const StreamResult streamed = stream_decode(data, len, len, random_chunks(data, rng));
        // Only success is compared, not the kind of error, so the two decoders may report a bad
        // input with different codes.
        ASSERT_EQ(streamed.finish == STATUS_OK, reference == STATUS_OK)
            << "round " << round << ": " << to_hex(data) << " for length " << len;
        if (reference == STATUS_OK) {
            ++agreed_ok;
            ASSERT_EQ(streamed.output, expected) << "round " << round;
        }
    }
    // The mutations must leave some inputs valid, or the comparison of
    // outputs above would never run.
    EXPECT_GT(agreed_ok, 50u);
}

}  // namespace
