// Extreme lengths and memory bounds. Every decoder, asked for 2^63 bytes,
// SIZE_MAX bytes, or one byte more than its data produces, must answer with
// the right status, without aborting and without writing where its output
// stays untouched; and the memory a call takes is bounded by its data and
// its chunk size, never by the lengths it is told.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <zstd.h>

#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

constexpr std::size_t SIZE_T_MAX = std::numeric_limits<std::size_t>::max();
constexpr std::size_t TWO_TO63 = std::size_t{1} << 63;
constexpr std::uint8_t FILL_BYTE = 0xA5;

const Bytes EXAMPLE = hex("53 54 58 31 00 02 04 6E 61 6D 65 05 76 61 6C 75 65 FF 00 3D FF 01 20 FF FE 0A");
const Bytes EXAMPLE_TEXT = hex("6E 61 6D 65 3D 76 61 6C 75 65 20 FF 0A");

// A container that expands as much as the format allows: one 64-byte entry
// and a stream of nothing but its code, 64 text bytes per 2 stream bytes.
struct Expanding {
    Bytes container;
    Bytes text;
};
Expanding expanding(std::size_t codes) {
    const std::string word = "w" + std::string(63, 'x');
    Bytes stream;
    Expanding result;
    for (std::size_t i = 0; i < codes; ++i) {
        stream.insert(stream.end(), {0xFF, 0x00});
        result.text.insert(result.text.end(), word.begin(), word.end());
    }
    result.container = make_container({word}, stream);
    return result;
}

// Lengths that no container here decodes to: the extremes, and just past or
// just short of the real length.
std::vector<std::size_t> wrong_lengths(std::size_t real, std::size_t stream_len) {
    return {TWO_TO63,
            TWO_TO63 - 1,
            TWO_TO63 + 1,
            SIZE_T_MAX,
            SIZE_T_MAX - 1,
            std::size_t{1} << 40,
            32 * stream_len + 1,
            64 * stream_len + 1,
            real + 1,
            real - 1};
}

bool all_fill(const Bytes &bytes, std::size_t from = 0) {
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] != FILL_BYTE) return false;
    }
    return true;
}

// Never null, also for an empty channel.
const std::uint8_t *data_of(const Bytes &bytes) {
    static const std::uint8_t nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

std::pair<Bytes, Bytes> split(const Bytes &container) {
    Bytes literal(container.size()), indices(container.size() + 1);
    std::size_t literal_len = 0, indices_len = 0;
    EXPECT_EQ(
        vorn_structured_text_split_channels(container.data(), container.size(), literal.data(), SIZE_T_MAX,
                                            &literal_len, indices.data(), SIZE_T_MAX, &indices_len),
        STATUS_OK);
    literal.resize(literal_len);
    indices.resize(indices_len);
    return {literal, indices};
}

// ---------------------------------------------------------------------------
// Decoders that write nothing on failure

TEST(Limits, OneShotAndChannelDecodeRefuseWrongLengthsUntouched) {
    const Expanding wide = expanding(40);
    const struct {
        const char *name;
        Bytes container;
        Bytes text;
        std::size_t stream_len;
    } cases[] = {
        {"worked example", EXAMPLE, EXAMPLE_TEXT, 9},
        {"64-byte entry", wide.container, wide.text, 80},
        {"header only", hex("53 54 58 31 00 00"), {}, 0},
    };
    for (const auto &c : cases) {
        const auto [literal, indices] = split(c.container);
        for (const std::size_t length : wrong_lengths(c.text.size(), c.stream_len)) {
            SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(length));
            // A small buffer: nothing may be written at all, so its size
            // does not matter.
            Bytes output(c.text.size() + 64, FILL_BYTE);
            EXPECT_EQ(
                vorn_structured_text_decode(c.container.data(), c.container.size(), output.data(), length),
                STATUS_INVALID_DATA);
            EXPECT_TRUE(all_fill(output));
            EXPECT_EQ(vorn_structured_text_decode_channels(literal.data(), literal.size(), data_of(indices),
                                                           indices.size(), output.data(), length),
                      STATUS_INVALID_DATA);
            EXPECT_TRUE(all_fill(output));
        }
        // The real length still works, and fills exactly its bytes.
        Bytes output(c.text.size() + 1, FILL_BYTE);
        ASSERT_EQ(
            vorn_structured_text_decode(c.container.data(), c.container.size(), output.data(), c.text.size()),
            STATUS_OK);
        EXPECT_TRUE(std::equal(c.text.begin(), c.text.end(), output.begin()));
        EXPECT_EQ(output.back(), FILL_BYTE);
    }
}

TEST(Limits, ChannelDecodeRefusesLengthsPastSixtyFourPerLiteralByte) {
    // One marker and its index: at most 64 bytes per literal-channel byte.
    const Expanding one = expanding(1);
    const auto [literal, indices] = split(one.container);
    Bytes output(128, FILL_BYTE);
    for (const std::size_t length : {64 * literal.size() + 1, TWO_TO63, SIZE_T_MAX}) {
        EXPECT_EQ(vorn_structured_text_decode_channels(literal.data(), literal.size(), data_of(indices),
                                                       indices.size(), output.data(), length),
                  STATUS_INVALID_DATA);
    }
    EXPECT_TRUE(all_fill(output));
}

// ---------------------------------------------------------------------------
// Streaming decoder: writes as it goes, but never past what the data produces,
// the expected length or the capacity.

TEST(Limits, StreamingDecoderWithHugeExpectedLengthOrCapacity) {
    for (const std::size_t expected : {TWO_TO63, SIZE_T_MAX, SIZE_T_MAX - 1, EXAMPLE_TEXT.size() + 1}) {
        for (const std::size_t capacity : {expected, SIZE_T_MAX, TWO_TO63}) {
            SCOPED_TRACE("expected " + std::to_string(expected) + ", capacity " + std::to_string(capacity));
            StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(expected);
            Bytes output(EXAMPLE_TEXT.size() + 32, FILL_BYTE);
            EXPECT_EQ(vorn_structured_text_decoder_update(decoder, EXAMPLE.data(), EXAMPLE.size(),
                                                          output.data(), capacity),
                      STATUS_OK);
            EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_INVALID_DATA);
            EXPECT_TRUE(std::equal(EXAMPLE_TEXT.begin(), EXAMPLE_TEXT.end(), output.begin()));
            EXPECT_TRUE(all_fill(output, EXAMPLE_TEXT.size()));
            vorn_structured_text_decoder_free(decoder);
        }
    }
    // The right length with an unbounded capacity succeeds.
    StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(EXAMPLE_TEXT.size());
    Bytes output(EXAMPLE_TEXT.size() + 1, FILL_BYTE);
    EXPECT_EQ(vorn_structured_text_decoder_update(decoder, EXAMPLE.data(), EXAMPLE.size(), output.data(),
                                                  SIZE_T_MAX),
              STATUS_OK);
    EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_OK);
    EXPECT_EQ(output.back(), FILL_BYTE);
    vorn_structured_text_decoder_free(decoder);
}

TEST(Limits, StreamingDecoderStopsAtACapacityOneShort) {
    // Huge expected length, capacity one byte short of the text: the token
    // that would cross the capacity fails and nothing lands at or past it.
    for (const std::size_t expected : {SIZE_T_MAX, EXAMPLE_TEXT.size()}) {
        StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(expected);
        Bytes output(EXAMPLE_TEXT.size() + 8, FILL_BYTE);
        EXPECT_EQ(vorn_structured_text_decoder_update(decoder, EXAMPLE.data(), EXAMPLE.size(), output.data(),
                                                      EXAMPLE_TEXT.size() - 1),
                  STATUS_INVALID_DATA);
        EXPECT_TRUE(all_fill(output, EXAMPLE_TEXT.size() - 1));
        EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), STATUS_INVALID_DATA);
        vorn_structured_text_decoder_free(decoder);
    }
}

// ---------------------------------------------------------------------------
// Zstandard-fed decode

StatusCode zstd_decode(const Bytes &compressed, std::size_t container_len, std::uint8_t *output,
                       std::size_t output_len, std::size_t chunk_size) {
    return vorn_structured_text_zstd_decode(
        compressed.data(), compressed.size(), container_len, output, output_len, chunk_size,
        reinterpret_cast<VornCreateFn>(&ZSTD_createDStream), reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream),
        reinterpret_cast<VornInitFn>(&ZSTD_initDStream),
        reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream),
        reinterpret_cast<VornIsErrorFn>(&ZSTD_isError));
}

Bytes compress(const Bytes &data) {
    Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

TEST(Limits, ZstdDecodeWithHugeLengths) {
    const Bytes compressed = compress(EXAMPLE);
    const struct {
        std::size_t container_len;
        std::size_t output_len;
    } cases[] = {
        {EXAMPLE.size(), TWO_TO63},
        {EXAMPLE.size(), SIZE_T_MAX},
        {EXAMPLE.size(), EXAMPLE_TEXT.size() + 1},
        {SIZE_T_MAX, EXAMPLE_TEXT.size()},
        {TWO_TO63, EXAMPLE_TEXT.size()},
        {EXAMPLE.size() + 1, EXAMPLE_TEXT.size()},
        {SIZE_T_MAX, SIZE_T_MAX},
    };
    for (const auto &c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{16777216}}) {
            SCOPED_TRACE("container " + std::to_string(c.container_len) + ", output " +
                         std::to_string(c.output_len) + ", chunk " + std::to_string(chunk));
            Bytes output(EXAMPLE_TEXT.size() + 32, FILL_BYTE);
            EXPECT_EQ(zstd_decode(compressed, c.container_len, output.data(), c.output_len, chunk),
                      STATUS_INVALID_DATA);
            // Only the text's own bytes can have been written.
            EXPECT_TRUE(all_fill(output, EXAMPLE_TEXT.size()));
        }
    }
}

// ---------------------------------------------------------------------------
// Memory bounds, measured with the C heap's own statistics. Skipped where the
// heap is replaced (sanitizers, valgrind) and the statistics do not move.

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool heap_statistics_work() {
    const std::size_t before = heap_in_use();
    void *volatile probe = std::malloc(1 << 20);
    const std::size_t during = heap_in_use();
    std::free(probe);
    return during >= before + (1 << 20);
}

// Allowance for the decoder's own state (at most 254 words of 64 bytes plus
// bookkeeping) and the heap's rounding.
constexpr std::size_t DECODER_STATE = 64 * 1024;

// A decompressor that produces a container of any length on the fly: the
// header "STX1" 00 00 and then literal bytes 'a', a chunk at a time. It
// records the heap's peak while the driver runs.
struct Synthetic {
    std::size_t container_len = 0;
    std::size_t produced = 0;
    std::size_t baseline = 0;
    std::size_t peak = 0;
    std::size_t largest_chunk = 0;
};
thread_local Synthetic *synthetic = nullptr;

void *synthetic_create() {
    synthetic->baseline = heap_in_use();
    return synthetic;
}
std::size_t synthetic_free(void *) { return 0; }
std::size_t synthetic_init(void *) { return 0; }
std::uint32_t synthetic_is_error(std::size_t code) { return code == SIZE_T_MAX ? 1 : 0; }
std::size_t synthetic_decompress(void *, VornOutBuffer *out, VornInBuffer *in) {
    Synthetic &s = *synthetic;
    s.peak = std::max(s.peak, heap_in_use());
    s.largest_chunk = std::max(s.largest_chunk, out->size);
    static const std::uint8_t header[6] = {'S', 'T', 'X', '1', 0, 0};
    std::size_t n = std::min(out->size, s.container_len - s.produced);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = s.produced + i;
        out->dst[i] = at < 6 ? header[at] : 'a';
    }
    s.produced += n;
    out->pos = n;
    if (s.produced == s.container_len) {
        in->pos = in->size;
        return 0;
    }
    return 1;
}

TEST(Limits, ZstdDriverMemoryIsTheChunkPlusTheDecoder) {
    if (!heap_statistics_work()) GTEST_SKIP() << "heap statistics unavailable";
    const std::uint8_t compressed[1] = {0};
    const struct {
        std::size_t container_len;  // the length the stream really has
        std::size_t claimed_len;    // the length the caller passes
        std::size_t chunk_size;
    } cases[] = {
        {6 + (8 << 20), 6 + (8 << 20), 4096},  // 8 MiB through a 4 KiB chunk
        {6 + (8 << 20), 6 + (8 << 20), 65536},
        {6 + (1 << 20), SIZE_T_MAX, 1 << 20},  // a container length beyond any buffer
        {6 + (1 << 20), TWO_TO63, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("chunk " + std::to_string(c.chunk_size));
        const std::size_t text_len = c.container_len - 6;
        Bytes output(text_len);
        Synthetic s;
        s.container_len = c.container_len;
        synthetic = &s;
        const StatusCode status = vorn_structured_text_zstd_decode(
            compressed, sizeof compressed, c.claimed_len, output.data(), text_len, c.chunk_size,
            synthetic_create, synthetic_free, synthetic_init, synthetic_decompress, synthetic_is_error);
        synthetic = nullptr;
        EXPECT_EQ(status, c.claimed_len == c.container_len ? STATUS_OK : STATUS_INVALID_DATA);
        EXPECT_EQ(s.produced, c.container_len);
        const std::size_t chunk = std::min(c.claimed_len, c.chunk_size);
        EXPECT_EQ(s.largest_chunk, chunk);
        EXPECT_LE(s.peak - s.baseline, chunk + DECODER_STATE) << "the driver held more than a chunk";
    }
}

TEST(Limits, StreamingDecoderMemoryIsBoundedByItsData) {
    if (!heap_statistics_work()) GTEST_SKIP() << "heap statistics unavailable";
    std::vector<std::string> words;
    for (int i = 0; i < 254; ++i) {
        std::string word = "w" + std::to_string(i);
        word.resize(64, '_');
        words.push_back(word);
    }
    const Bytes header = make_container(words, {});
    Bytes output(4 << 20);
    const Bytes piece(64 << 10, 'a');

    // Creating a decoder for any length reserves nothing for the text.
    const std::size_t before = heap_in_use();
    StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(SIZE_T_MAX);
    EXPECT_LE(heap_in_use() - before, std::size_t{4096});

    // A full dictionary of 254 entries of 64 bytes, then 4 MiB of text fed in
    // pieces: the state is the dictionary and no more.
    ASSERT_EQ(vorn_structured_text_decoder_update(decoder, header.data(), header.size(), output.data(),
                                                  output.size()),
              STATUS_OK);
    const std::size_t with_dictionary = heap_in_use();
    EXPECT_LE(with_dictionary - before, DECODER_STATE);
    for (std::size_t fed = 0; fed < output.size(); fed += piece.size()) {
        ASSERT_EQ(vorn_structured_text_decoder_update(decoder, piece.data(), piece.size(), output.data(),
                                                      output.size()),
                  STATUS_OK);
    }
    EXPECT_LE(heap_in_use(), with_dictionary + 1024);
    vorn_structured_text_decoder_free(decoder);
}

// ---------------------------------------------------------------------------
// Encoder and split with unbounded capacities and settings

TEST(Limits, EncoderAndSplitWithUnboundedCapacities) {
    const Bytes text = bytes_of("alpha beta alpha beta alpha beta xy alphabet\xff");
    for (const std::size_t max_entries : {std::size_t{254}, SIZE_T_MAX}) {
        for (const std::size_t budget : {std::size_t{0}, SIZE_T_MAX, TWO_TO63}) {
            Bytes output(200, FILL_BYTE);
            std::size_t len = 0;
            ASSERT_EQ(vorn_structured_text_encode(text.data(), text.size(), max_entries, budget,
                                                  output.data(), SIZE_T_MAX, &len),
                      STATUS_OK);
            EXPECT_EQ(len, 48u);
            EXPECT_TRUE(all_fill(output, len));
            const Bytes container(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(len));
            Bytes literal(64, FILL_BYTE), indices(64, FILL_BYTE);
            std::size_t literal_len = 0, indices_len = 0;
            ASSERT_EQ(
                vorn_structured_text_split_channels(container.data(), len, literal.data(), SIZE_T_MAX,
                                                    &literal_len, indices.data(), TWO_TO63, &indices_len),
                STATUS_OK);
            EXPECT_EQ(literal_len + indices_len, len);
            EXPECT_TRUE(all_fill(literal, literal_len));
            EXPECT_TRUE(all_fill(indices, indices_len));
        }
    }
}

}  // namespace
