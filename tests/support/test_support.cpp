/*
 * Provides the byte conversions and container builders used by the decoder tests. The random
 * generator appends each token to the stream and its meaning to the text in the same step, so the
 * expected text needs no decoder. A separate helper calls the library's encoder and returns its
 * container.
 */
#include "support/test_support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace vorn_test {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Tokens are separated by whitespace. A token without hex digits makes stoul throw, and a value
// above FF keeps only its low eight bits.
Bytes hex(std::string_view spaced_hex) {
    Bytes out;
    std::istringstream in{std::string(spaced_hex)};
    std::string token;
    while (in >> token) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return out;
}

// Gives upper-case pairs with single spaces, the exact form the tests compare as strings.
std::string to_hex(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The count is big-endian, so 254 words give 00 FE. Counts above 65535 and words above 255 bytes
// do not fit their fields and would be cut.
Bytes make_container(const std::vector<std::string> &words, const Bytes &stream) {
    Bytes out = {0x53,
                 0x54,
                 0x58,
                 0x31,
                 static_cast<std::uint8_t>(words.size() >> 8),
                 static_cast<std::uint8_t>(words.size() & 0xFF)};
    for (const auto &word : words) {
        out.push_back(static_cast<std::uint8_t>(word.size()));
        out.insert(out.end(), word.begin(), word.end());
    }
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

GeneratedContainer generate_container(std::mt19937_64 &rng, std::size_t max_tokens) {
    static const char start[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
    static const char rest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789";
    // n must not be 0, as it is the divisor.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

    std::vector<std::string> words;
    std::set<std::string> seen;
    // One time in four the count is 0 to 254, otherwise 0 to 7.
    const std::size_t count = pick(4) == 0 ? pick(255) : pick(8);
    while (words.size() < count) {
        // Short words from a small alphabet make near-duplicates and prefixes likely.
        const std::size_t length = pick(3) == 0 ? 3 + pick(62) : 3 + pick(3);
        std::string word(1, start[pick(pick(2) ? 4 : 53)]);
        while (word.size() < length) word += rest[pick(pick(2) ? 4 : 63)];
        // Duplicates are dropped and drawn again, because a repeated entry makes a container
        // invalid.
        if (seen.insert(word).second) words.push_back(word);
    }

    GeneratedContainer result;
    Bytes stream;
    const std::size_t tokens = pick(max_tokens + 1);
    for (std::size_t i = 0; i < tokens; ++i) {
        const std::size_t kind = pick(10);
        if (kind == 0) {
            // A literal FF takes two stream bytes but adds one text byte.
            stream.insert(stream.end(), {0xFF, 0xFE});
            result.text.push_back(0xFF);
        } else if (kind < 4 && !words.empty()) {
            // At most 254 words exist, so the code stays at or below FD and cannot collide with
            // FE.
            const std::size_t code = pick(words.size());
            stream.insert(stream.end(), {0xFF, static_cast<std::uint8_t>(code)});
            result.text.insert(result.text.end(), words[code].begin(), words[code].end());
        } else {
            const auto b = static_cast<std::uint8_t>(pick(255));  // never 0xFF
            stream.push_back(b);
            result.text.push_back(b);
        }
    }
    result.container = make_container(words, stream);
    return result;
}

Bytes encode(const Bytes &input, std::size_t max_entries, std::size_t sample_budget) {
    Bytes out(VORN_CONTAINER_BOUND(input.size()));
    std::size_t out_len = 0;
    // A non-null pointer even for empty input.
    static const std::uint8_t NOTHING = 0;
    const std::uint8_t *data = input.empty() ? &NOTHING : input.data();
    const StatusCode status = vorn_structured_text_encode(data, input.size(), max_entries, sample_budget,
                                                          out.data(), out.size(), &out_len);
    // A failed expectation does not stop the function, so the next line returns an empty container
    // instead of resizing to a meaningless length.
    EXPECT_EQ(status, STATUS_OK);
    if (status != STATUS_OK) return {};
    out.resize(out_len);
    return out;
}

}  // namespace vorn_test
