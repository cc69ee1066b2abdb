// The one-shot and channel decoders take different routes depending on where
// the caller's output lies: straight into 'output' when it cannot overlap the
// input, through a working buffer when it does. Their block kernels also
// switch to exact copies near the end of the output. Every route is held here
// against a plain byte-by-byte reference decoder, on valid and damaged
// containers, with output lengths around the true one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "support/test_support.hpp"

using namespace vorn_test;

namespace {

// Decodes a container byte by byte, following the format rules literally.
std::optional<Bytes> reference_decode(const Bytes &c, std::size_t output_len) {
    if (c.size() < 6 || std::memcmp(c.data(), "STX1", 4) != 0) return std::nullopt;
    const std::size_t count = std::size_t{c[4]} << 8 | c[5];
    if (count > 254) return std::nullopt;
    std::vector<Bytes> words;
    std::size_t pos = 6;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos >= c.size()) return std::nullopt;
        const std::size_t len = c[pos];
        if (len < 3 || len > 64 || len + 1 > c.size() - pos) return std::nullopt;
        Bytes word(c.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                   c.begin() + static_cast<std::ptrdiff_t>(pos + 1 + len));
        const auto start = [](std::uint8_t b) { return std::isalpha(b) || b == '_'; };
        if (!start(word[0])) return std::nullopt;
        for (std::uint8_t b : word) {
            if (!start(b) && !std::isdigit(b)) return std::nullopt;
        }
        if (std::find(words.begin(), words.end(), word) != words.end()) return std::nullopt;
        words.push_back(word);
        pos += 1 + len;
    }
    Bytes out;
    for (; pos < c.size(); ++pos) {
        if (c[pos] != 0xFF) {
            out.push_back(c[pos]);
            continue;
        }
        if (pos + 1 == c.size()) return std::nullopt;
        const std::uint8_t code = c[++pos];
        if (code == 0xFE) {
            out.push_back(0xFF);
        } else if (code < words.size()) {
            out.insert(out.end(), words[code].begin(), words[code].end());
        } else {
            return std::nullopt;
        }
    }
    if (out.size() != output_len) return std::nullopt;
    return out;
}

Bytes mutate(Bytes bytes, std::mt19937_64 &rng) {
    if (bytes.empty()) return bytes;
    const std::size_t at = rng() % bytes.size();
    switch (rng() % 3) {
        case 0:
            bytes[at] = static_cast<std::uint8_t>(rng());
            break;
        case 1:
            bytes[at] = 0xFF;
            break;
        default:
            bytes.resize(at);
            break;
    }
    return bytes;
}

// A generated container with long literal runs and many codes, so that the
// block kernels run for a while before the exact tail.
GeneratedContainer long_container(std::mt19937_64 &rng) { return generate_container(rng, 400); }

}  // namespace

TEST(DecodePaths, OneShotMatchesReferenceWhetherOrNotOutputOverlaps) {
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 400; ++round) {
        const GeneratedContainer generated = long_container(rng);
        const Bytes container = round % 3 == 0 ? generated.container : mutate(generated.container, rng);
        const std::size_t n = generated.text.size();
        for (std::size_t len : {n, n + 1, n == 0 ? 0 : n - 1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", length " << len);
            const std::optional<Bytes> expected = reference_decode(container, len);

            // Separate output, pre-filled so that any stray write shows.
            Bytes out(len + 8, 0xA5);
            const StatusCode status =
                vorn_structured_text_decode(container.data(), container.size(), out.data(), len);
            ASSERT_EQ(status, expected ? STATUS_OK : STATUS_INVALID_DATA);
            if (expected) {
                EXPECT_TRUE(std::equal(expected->begin(), expected->end(), out.begin()));
                EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(len), out.end(),
                                        [](std::uint8_t b) { return b == 0xA5; }));
            } else {
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }));
            }

            // Output overlapping the container: it starts inside it, at an
            // offset that varies from round to round.
            const std::size_t shift = container.empty() ? 0 : rng() % container.size();
            Bytes shared(std::max(container.size(), shift + len) + 8, 0x5A);
            std::copy(container.begin(), container.end(), shared.begin());
            const Bytes before = shared;
            const StatusCode overlapped =
                vorn_structured_text_decode(shared.data(), container.size(), shared.data() + shift, len);
            ASSERT_EQ(overlapped, status);
            if (expected) {
                EXPECT_TRUE(std::equal(expected->begin(), expected->end(),
                                       shared.begin() + static_cast<std::ptrdiff_t>(shift)));
            } else {
                EXPECT_EQ(shared, before);
            }
        }
    }
}

TEST(DecodePaths, ChannelDecodeMatchesReferenceWhetherOrNotOutputOverlaps) {
    std::mt19937_64 rng(4048);
    for (int round = 0; round < 300; ++round) {
        const GeneratedContainer generated = long_container(rng);
        const Bytes &container = generated.container;
        Bytes literal(container.size()), indices(container.size());
        std::size_t literal_len = 0, indices_len = 0;
        ASSERT_EQ(vorn_structured_text_split_channels(container.data(), container.size(), literal.data(),
                                                      literal.size(), &literal_len, indices.data(),
                                                      indices.size(), &indices_len),
                  STATUS_OK);
        literal.resize(literal_len);
        indices.resize(indices_len);
        if (round % 4 == 1) {
            literal = mutate(literal, rng);
        } else if (round % 4 == 3) {
            indices = mutate(indices, rng);
        }
        const std::size_t n = generated.text.size();
        for (std::size_t len : {n, n + 1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", length " << len);
            Bytes out(len + 8, 0xA5);
            literal.reserve(1);
            indices.reserve(1);
            const StatusCode status = vorn_structured_text_decode_channels(
                literal.data(), literal.size(), indices.data(), indices.size(), out.data(), len);
            if (round % 2 == 0) {
                const std::optional<Bytes> expected = reference_decode(container, len);
                ASSERT_EQ(status, expected ? STATUS_OK : STATUS_INVALID_DATA);
                if (expected) {
                    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), out.begin()));
                }
            }
            if (status != STATUS_OK) {
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }));
            }

            // The same call with the output starting inside the index channel
            // or inside the literal channel gives the same status and text.
            for (int which = 0; which < 2; ++which) {
                Bytes lit = literal, idx = indices;
                lit.reserve(1);  // an empty channel still needs a non-null pointer
                idx.reserve(1);
                Bytes &host = which == 0 ? idx : lit;
                const std::size_t shift = host.empty() ? 0 : rng() % host.size();
                const std::size_t data_len = host.size();
                host.resize(std::max(data_len, shift + len) + 8, 0x5A);
                const Bytes before = host;
                const StatusCode overlapped = vorn_structured_text_decode_channels(
                    lit.data(), literal.size(), idx.data(), indices.size(), host.data() + shift, len);
                ASSERT_EQ(overlapped, status);
                if (status == STATUS_OK) {
                    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len),
                                           host.begin() + static_cast<std::ptrdiff_t>(shift)));
                } else {
                    EXPECT_EQ(host, before);
                }
            }
        }
    }
}

namespace {

// The token-phase rules of the streaming decoder, applied literally to one
// chunk at a time: a literal run up to the next escape (or the chunk's end)
// is written as a whole or not at all, and so is each expansion.
struct StreamingModel {
    std::vector<Bytes> words;
    std::size_t expected = 0;
    std::size_t written = 0;
    bool pending = false;
    bool poisoned = false;

    bool put(const std::uint8_t *bytes, std::size_t n, Bytes &out, std::size_t capacity) {
        const std::size_t limit = std::min(expected, capacity);
        if (written > limit || n > limit - written) return false;
        std::copy(bytes, bytes + n, out.begin() + static_cast<std::ptrdiff_t>(written));
        written += n;
        return true;
    }
    bool expand(std::uint8_t code, Bytes &out, std::size_t capacity) {
        static const std::uint8_t ff = 0xFF;
        if (code == 0xFE) return put(&ff, 1, out, capacity);
        if (code >= words.size()) return false;
        return put(words[code].data(), words[code].size(), out, capacity);
    }
    bool feed(const std::uint8_t *p, std::size_t n, Bytes &out, std::size_t capacity) {
        if (poisoned) return false;
        std::size_t i = 0;
        if (pending && n > 0) {
            pending = false;
            if (!expand(p[i++], out, capacity)) return !(poisoned = true);
        }
        while (i < n) {
            std::size_t j = i;
            while (j < n && p[j] != 0xFF) ++j;
            if (!put(p + i, j - i, out, capacity)) return !(poisoned = true);
            if (j == n) break;
            if (j + 1 == n) {
                pending = true;
                break;
            }
            i = j + 2;
            if (!expand(p[j + 1], out, capacity)) return !(poisoned = true);
        }
        return true;
    }
};

// A container whose token stream is the generated one repeated until it is
// at least 'min_stream' bytes long, with the text to match.
GeneratedContainer repeated_container(const GeneratedContainer &generated, std::size_t min_stream) {
    const Bytes &small = generated.container;
    std::size_t offset = 6;
    for (std::size_t e = 0, count = std::size_t{small[4]} << 8 | small[5]; e < count; ++e) {
        offset += 1 + small[offset];
    }
    GeneratedContainer large = generated;
    if (small.size() == offset) return large;
    while (large.container.size() - offset < min_stream) {
        large.container.insert(large.container.end(), small.begin() + static_cast<std::ptrdiff_t>(offset),
                               small.end());
        large.text.insert(large.text.end(), generated.text.begin(), generated.text.end());
    }
    return large;
}

// Feeds a damaged copy of the container to a streaming decoder in random
// pieces of up to 'max_piece' bytes, with an expected length or a capacity
// sometimes too small, and holds every update against the plain model.
void stream_against_model(std::mt19937_64 &rng, int round, const GeneratedContainer &generated,
                          std::size_t max_piece) {
    Bytes container = generated.container;
    StreamingModel model;
    const std::size_t count = std::size_t{container[4]} << 8 | container[5];
    std::size_t pos = 6;
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t len = container[pos];
        model.words.emplace_back(container.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                                 container.begin() + static_cast<std::ptrdiff_t>(pos + 1 + len));
        pos += 1 + len;
    }
    const std::size_t stream_offset = pos;
    // Damage only the token stream, sometimes in several places.
    for (int k = static_cast<int>(rng() % 4); k > 0 && container.size() > stream_offset; --k) {
        const std::size_t at = stream_offset + rng() % (container.size() - stream_offset);
        container[at] = rng() % 2 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    const std::size_t n = generated.text.size();
    const std::size_t expected = round % 5 == 1 && n > 0 ? n - 1 - rng() % std::min<std::size_t>(n, 40) : n;
    const std::size_t capacity = round % 5 == 2 && n > 0 ? rng() % (n + 1) : n + rng() % 3;
    SCOPED_TRACE(testing::Message() << "round " << round << ", expected " << expected << ", capacity "
                                    << capacity);
    model.expected = expected;

    StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(expected);
    Bytes out(std::max(capacity, n) + 80, 0xA5);
    Bytes model_out = out;
    ASSERT_EQ(
        vorn_structured_text_decoder_update(decoder, container.data(), stream_offset, out.data(), capacity),
        STATUS_OK);
    for (std::size_t at = stream_offset; at < container.size();) {
        const std::size_t piece = std::min<std::size_t>(container.size() - at, 1 + rng() % max_piece);
        const bool ok = model.feed(container.data() + at, piece, model_out, capacity);
        ASSERT_EQ(
            vorn_structured_text_decoder_update(decoder, container.data() + at, piece, out.data(), capacity),
            ok ? STATUS_OK : STATUS_INVALID_DATA);
        ASSERT_EQ(out, model_out);
        at += piece;
    }
    const bool complete = !model.poisoned && !model.pending && model.written == expected;
    EXPECT_EQ(vorn_structured_text_decoder_finish(decoder), complete ? STATUS_OK : STATUS_INVALID_DATA);
    vorn_structured_text_decoder_free(decoder);
}

}  // namespace

// Large chunks take the streaming decoder's block path; damaged ones fall
// back to its exact loop. Either way every update must report the same
// status and leave the caller's buffer exactly as the plain model does, with
// no byte written past the ones decoded before a failure.
TEST(DecodePaths, StreamingLargeChunksMatchTheTokenModel) {
    std::mt19937_64 rng(777);
    for (int round = 0; round < 300; ++round) {
        stream_against_model(rng, round, long_container(rng), round % 2 ? 300 : 3000);
    }
}

// Texts of WIDE_BUILD_FROM bytes and more take the widest kernels, which the
// streaming decoder runs segment by segment, each checked before the one
// before it is decoded: a damaged segment, or one whose text does not fit,
// must leave exactly the model's bytes, whichever segment of a piece it is.
TEST(DecodePaths, StreamingWideTextsMatchTheTokenModel) {
    std::mt19937_64 rng(778);
    for (int round = 0; round < 30; ++round) {
        const GeneratedContainer large = repeated_container(long_container(rng), 140000);
        stream_against_model(rng, round, large, round % 3 == 0 ? 9000 : 70000);
    }
}

namespace {}  // namespace

// Streams of WIDE_BUILD_FROM bytes and more take the widest kernels; they must
// agree with the reference just as the short ones do, valid or damaged. A
// large container is made of one generated stream repeated behind its header.
TEST(DecodePaths, LargeStreamsMatchReference) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 24; ++round) {
        const GeneratedContainer large = repeated_container(generate_container(rng, 400), 140000);
        Bytes container = large.container;
        const Bytes &text = large.text;
        if (round % 2 == 1) container = mutate(container, rng);
        const std::size_t n = text.size();
        for (std::size_t len : {n, n + 1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", length " << len);
            const std::optional<Bytes> expected = reference_decode(container, len);
            if (round % 2 == 0 && len == n) {
                ASSERT_TRUE(expected);
            }
            Bytes out(len + 8, 0xA5);
            ASSERT_EQ(vorn_structured_text_decode(container.data(), container.size(), out.data(), len),
                      expected ? STATUS_OK : STATUS_INVALID_DATA);
            if (expected) {
                EXPECT_TRUE(std::equal(expected->begin(), expected->end(), out.begin()));
            } else {
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }));
            }

            // The same container as two channels, when it splits.
            Bytes literal(container.size() + 1), indices(container.size() + 1);
            std::size_t literal_len = 0, indices_len = 0;
            if (vorn_structured_text_split_channels(container.data(), container.size(), literal.data(),
                                                    literal.size(), &literal_len, indices.data(),
                                                    indices.size(), &indices_len) != STATUS_OK) {
                continue;
            }
            Bytes channel_out(len + 8, 0xA5);
            ASSERT_EQ(vorn_structured_text_decode_channels(literal.data(), literal_len, indices.data(),
                                                           indices_len, channel_out.data(), len),
                      expected ? STATUS_OK : STATUS_INVALID_DATA);
            EXPECT_EQ(channel_out, out);
        }
    }
}
