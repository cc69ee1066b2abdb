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
        case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: bytes[at] = 0xFF; break;
        default: bytes.resize(at); break;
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
            const StatusCode status = vorn_structured_text_decode(container.data(), container.size(),
                                                                  out.data(), len);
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
            const StatusCode overlapped = vorn_structured_text_decode(shared.data(), container.size(),
                                                                      shared.data() + shift, len);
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
                    lit.data(), literal.size(), idx.data(), indices.size(),
                    host.data() + shift, len);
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
