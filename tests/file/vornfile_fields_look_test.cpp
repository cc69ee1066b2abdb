// The writer's look before the fields form: JSON made of numbers (arrays,
// matrices), which has little of JSON's other punctuation, is taken apart;
// a block that mixes prose with it, where a gain must pay for its time, is
// not, nor is prose.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

Bytes as_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Integers that wander slowly, as measurements on a grid do.
std::string integers(std::mt19937_64 &rng, std::size_t count, const char *separator) {
    std::string out;
    long value = 500;
    for (std::size_t i = 0; i < count; ++i) {
        value += static_cast<long>(rng() % 7) - 3;
        if (i != 0) out += separator;
        out += std::to_string(value);
    }
    return out;
}

std::string flat_array(std::mt19937_64 &rng, std::size_t count) {
    return "{\n  \"width\": 360,\n  \"values\": [" + integers(rng, count, ",") + "]\n}\n";
}

// Rows of coordinates with three decimals, one row a line.
std::string matrix(std::mt19937_64 &rng, std::size_t rows) {
    std::string out = "[\n";
    long x[6] = {12000, -4000, 800, 150000, -90000, 3};
    char number[32];
    for (std::size_t r = 0; r < rows; ++r) {
        out += r == 0 ? "  [" : ",\n  [";
        for (std::size_t c = 0; c < 6; ++c) {
            x[c] += static_cast<long>(rng() % 201) - 100;
            std::snprintf(number, sizeof number, "%s%ld.%03ld", c == 0 ? "" : ", ", x[c] / 1000,
                          (x[c] < 0 ? -x[c] : x[c]) % 1000);
            out += number;
        }
        out += "]";
    }
    return out + "\n]\n";
}

std::string prose(std::mt19937_64 &rng, std::size_t size) {
    static const char *const WORDS[] = {"the", "block", "is",   "read", "from", "a",     "stream", "and",
                                        "of",  "each",  "line", "text", "when", "which", "not",    "written"};
    std::string out;
    while (out.size() < size) {
        out += WORDS[rng() % 16];
        out += rng() % 12 == 0 ? ".\n" : " ";
    }
    return out;
}

struct LookCase {
    const char *name;
    std::string text;
    int level;
    bool fields;  // whether some block is to be stored in the fields form
};

TEST(VornfileFieldsLook, NumbersInJsonAreTakenApartMixedTextIsNot) {
    std::mt19937_64 rng(41);
    const LookCase cases[] = {
        // Looked at whole, and from stretches of a larger block.
        {"array of integers", flat_array(rng, 80000), 3, true},
        {"array of integers, sampled", flat_array(rng, 400000), 3, true},
        {"array of integers at level 1", flat_array(rng, 400000), 1, true},
        {"matrix of decimals", matrix(rng, 30000), 3, true},
        {"matrix of decimals at level 9", matrix(rng, 30000), 9, true},
        // Half prose: where a gain must pay for its time, every stretch
        // must be of one kind.
        {"prose then an array", prose(rng, 1u << 20) + flat_array(rng, 250000), 3, false},
        {"prose", prose(rng, 1u << 20), 3, false},
    };
    for (const LookCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = compress_whole(as_bytes(c.text), {c.level, 1});
        EXPECT_EQ(blocks_in_form(stream, VORNFILE_FORM_FIELDS) != 0, c.fields);
    }
}

}  // namespace
}  // namespace vorn_test
