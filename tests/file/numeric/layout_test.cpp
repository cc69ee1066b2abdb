// The numeric layouts against their plain model (tests/support/
// numeric_model.cpp), in every build this processor runs: exact bytes,
// round trips both ways, and nothing written past the output.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "file/numeric/decimal.hpp"
#include "file/numeric/layout.hpp"
#include "support/numeric_model.hpp"
#include "support/test_support.hpp"

using namespace vorn_test;
namespace numeric = vorn::numeric;

namespace {

constexpr std::uint8_t SENTINEL = 0xA5;
constexpr unsigned ELEMENT_SIZES[] = {1, 2, 4, 8};

using Kernel = void (*)(unsigned, unsigned, const std::uint8_t *, std::size_t, std::uint8_t *) noexcept;

// Runs 'kernel' into an output with sentinel bytes after it.
Bytes run(Kernel kernel, unsigned w, unsigned code, const Bytes &input) {
    static const std::uint8_t empty = 0;
    Bytes out(input.size() + 32, SENTINEL);
    kernel(w, code, input.empty() ? &empty : input.data(), input.size(), out.data());
    for (std::size_t i = input.size(); i < out.size(); ++i) {
        EXPECT_EQ(out[i], SENTINEL) << "byte " << i << " written past the end";
    }
    out.resize(input.size());
    return out;
}

Bytes encode(unsigned w, unsigned code, const Bytes &input) {
    return run(numeric::encode_layout, w, code, input);
}
Bytes decode(unsigned w, unsigned code, const Bytes &input) {
    return run(numeric::decode_layout, w, code, input);
}

// Every valid code for element size w: the five arrangements, and for
// floats each of them with a few decimal exponents.
std::vector<unsigned> codes_for(unsigned w) {
    std::vector<unsigned> codes;
    for (unsigned a = 1; a <= numeric::ARRANGEMENT_COUNT; ++a) {
        codes.push_back(a);
        if (w >= 4) {
            for (unsigned e : {0u, 2u, 7u, numeric::MAX_DECIMAL_EXPONENT})
                codes.push_back(numeric::decimal_code(a, e));
        }
    }
    return codes;
}

template <class F>
Bytes bytes_of_values(const std::vector<F> &values) {
    Bytes out(values.size() * sizeof(F));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Inputs that the layouts are made for (slowly changing integers, floats
// with few decimals) and some that they are not (random bytes), with
// partial elements at the end.
std::vector<Bytes> sample_inputs(unsigned w, std::mt19937_64 &rng) {
    std::vector<Bytes> inputs;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 1023u, 4100u, 8 * 1030u + 5u, 70001u}) lengths.push_back(n);
    for (std::size_t len : lengths) {
        Bytes random(len);
        for (auto &b : random) b = static_cast<std::uint8_t>(rng());
        inputs.push_back(random);
        Bytes walk(len);
        std::uint64_t value = rng();
        for (std::size_t i = 0; i + w <= len; i += w) {
            value += rng() % 7 - 3;
            for (unsigned k = 0; k < w; ++k) walk[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
        inputs.push_back(walk);
        if (w >= 4) {
            Bytes decimals(len);
            double price = 100;
            for (std::size_t i = 0; i + w <= len; i += w) {
                price = std::round((price + static_cast<double>(rng() % 11) - 5) * 100) / 100;
                std::uint64_t bits = w == 8 ? std::bit_cast<std::uint64_t>(price)
                                            : std::bit_cast<std::uint32_t>(static_cast<float>(price));
                if (rng() % 50 == 0) bits = rng();  // a value with no short decimal form
                for (unsigned k = 0; k < w; ++k) decimals[i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
            }
            inputs.push_back(decimals);
        }
    }
    return inputs;
}

TEST(NumericLayout, CodesAndNames) {
    for (unsigned w = 0; w <= 9; ++w) {
        const bool size_ok = w == 1 || w == 2 || w == 4 || w == 8;
        EXPECT_FALSE(numeric::layout_valid(w, 0)) << w;
        EXPECT_FALSE(numeric::layout_valid(w, 6)) << w;
        EXPECT_FALSE(numeric::layout_valid(w, 0x10)) << w;  // a scale without an arrangement
        EXPECT_EQ(numeric::layout_valid(w, 1), size_ok) << w;
        EXPECT_EQ(numeric::layout_valid(w, 5), size_ok) << w;
        EXPECT_EQ(numeric::layout_valid(w, 0x33), size_ok && w >= 4) << w;
        EXPECT_EQ(numeric::layout_valid(w, 0xF4), size_ok && w >= 4) << w;
    }
    EXPECT_FALSE(numeric::layout_valid(4, 0x100));
    EXPECT_EQ(numeric::decimal_exponent(0xF3), 14u);
    EXPECT_STREQ(numeric::arrangement_name(0x24), "zigzag-bits");
    EXPECT_STREQ(numeric::arrangement_name(1), "delta-bytes");
    EXPECT_EQ(numeric::arrangement_name(7), nullptr);
}

TEST(NumericLayout, WorkedExamples) {
    struct Case {
        unsigned w, code;
        const char *input, *layout;
    };
    const Case cases[] = {
        // Two 16-bit values 0x0102, 0x0100 and a tail byte.
        {2, 1, "02 01 00 01 EE", "02 FE 01 FF EE"},
        {2, 2, "02 01 00 01 EE", "02 00 01 01 EE"},
        // Zigzag: delta -2 becomes 3.
        {2, 3, "02 01 00 01 EE", "04 03 02 00 EE"},
        // 8 bytes: 0x01 then 0xFF (delta 0xFE: -2 as a signed byte), ...
        {1, 3, "01 FF FF 00", "02 03 00 02"},
        // Bit planes of eight bytes 1, 2, 3, 4, 5, 6, 7, 8 (plane b: bit b of each).
        {1, 5, "01 02 03 04 05 06 07 08", "55 66 78 80 00 00 00 00"},
        // Nine bytes: the ninth is past the last whole group and stays.
        {1, 5, "01 02 03 04 05 06 07 08 09", "55 66 78 80 00 00 00 00 09"},
        // The same values as zigzag deltas: 2, 2, 2, ...
        {1, 4, "01 02 03 04 05 06 07 08", "00 FF 00 00 00 00 00 00"},
        // 8-byte values 1 and 3: planes of 2 bytes each.
        {8, 1, "01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00",
         "01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // Doubles 1.25 and 1.5 with two decimals: 125 and 150, delta 25 -> 50.
        {8, numeric::decimal_code(3, 2), "00 00 00 00 00 00 F4 3F 00 00 00 00 00 00 F8 3F",
         "FA 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // Float 0.5 with one decimal: 5.
        {4, numeric::decimal_code(2, 1), "00 00 00 3F", "05 00 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " w=" + std::to_string(c.w) + " code=" + std::to_string(c.code));
        EXPECT_EQ(to_hex(vorn_model::numeric_encode(c.w, c.code, hex(c.input))), c.layout) << "model";
        EXPECT_EQ(to_hex(encode(c.w, c.code, hex(c.input))), c.layout);
        EXPECT_EQ(to_hex(decode(c.w, c.code, hex(c.layout))), c.input);
    }
}

TEST(NumericLayout, FourByteDeltaIsLibvornsDeltaTranspose) {
    std::mt19937_64 rng(3);
    for (const Bytes &input : sample_inputs(4, rng)) {
        if (input.empty()) continue;  // the entry point wants non-null pointers
        Bytes expected(input.size() + 1);
        ASSERT_EQ(vorn_delta_transpose(input.data(), input.size(), expected.data()), STATUS_OK);
        expected.resize(input.size());
        ASSERT_EQ(encode(4, numeric::DELTA_BYTES, input), expected) << input.size();
    }
}

// Each build against the model: the layout's bytes, and decoding as the
// model's inverse on any bytes (model(decode(x)) = x), at odd offsets.
TEST(NumericLayout, EveryBuildMatchesTheModel) {
    const numeric::LayoutPath *paths = nullptr;
    const std::size_t count = numeric::layout_paths(&paths);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(paths[0].name, "portable");
    std::mt19937_64 rng(7);
    for (unsigned w : ELEMENT_SIZES) {
        const std::vector<Bytes> inputs = sample_inputs(w, rng);
        for (unsigned code : codes_for(w)) {
            for (const Bytes &input : inputs) {
                SCOPED_TRACE("w=" + std::to_string(w) + " code=" + std::to_string(code) +
                             " len=" + std::to_string(input.size()));
                const Bytes expected = vorn_model::numeric_encode(w, code, input);
                for (std::size_t p = 0; p < count; ++p) {
                    Bytes shifted(input.size() + 3);
                    std::copy(input.begin(), input.end(), shifted.begin() + 3);
                    Bytes out(input.size() + 1, SENTINEL);
                    paths[p].encode(w, code, shifted.data() + 3, input.size(), out.data() + 1, nullptr);
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1))
                        << paths[p].name;
                    Bytes back(input.size() + 3);
                    paths[p].decode(w, code, out.data() + 1, input.size(), back.data() + 3);
                    ASSERT_TRUE(std::equal(input.begin(), input.end(), back.begin() + 3)) << paths[p].name;
                    // Decoding arbitrary bytes: the model's inverse.
                    paths[p].decode(w, code, shifted.data() + 3, input.size(), back.data());
                    back.resize(input.size());
                    ASSERT_EQ(vorn_model::numeric_encode(w, code, back), input) << paths[p].name;
                }
            }
        }
    }
    std::cout << "numeric layout builds checked:";
    for (std::size_t i = 0; i < count; ++i) std::cout << ' ' << paths[i].name;
    std::cout << '\n';
}

// A stretch of an array laid out as the whole array would lay out its
// elements: differences from the element before the stretch.
TEST(NumericLayout, StretchContinuesFromThePreviousElement) {
    std::mt19937_64 rng(5);
    for (unsigned w : ELEMENT_SIZES) {
        const Bytes input = sample_inputs(w, rng).back();
        for (unsigned code : codes_for(w)) {
            const std::uint8_t *previous = input.data() + 8;
            const Bytes stretch(input.begin() + 8 + w, input.end());
            Bytes out(stretch.size());
            numeric::encode_layout_after(w, code, previous, stretch.data(), stretch.size(), out.data());
            EXPECT_EQ(out, vorn_model::numeric_encode(w, code, stretch, previous)) << w << " " << code;
        }
    }
}

// The values around the edges of the decimal mapping: zeros of both signs,
// infinities, NaNs, subnormals whose bits read as small integers, negative
// NaNs whose bits read as small negative integers, the largest codes.
TEST(NumericLayout, DecimalMappingIsOneToOneAtTheEdges) {
    const std::uint64_t doubles[] = {
        0,
        0x8000000000000000,
        0x7FF0000000000000,
        0xFFF0000000000000,
        0x7FF8000000000001,
        0xFFFFFFFFFFFFFFFF,
        0xFFFC000000000000,
        1,
        2,
        125,
        (std::uint64_t{1} << 50),
        (std::uint64_t{1} << 50) + 1,
        std::bit_cast<std::uint64_t>(1.25),
        std::bit_cast<std::uint64_t>(-0.07),
        std::bit_cast<std::uint64_t>(1125899906842624.0 / 100),  // 2^50 / 10^2
        std::bit_cast<std::uint64_t>(1125899906842625.0 / 100),  // one past the bound
        std::bit_cast<std::uint64_t>(0.1 + 0.2),
        std::bit_cast<std::uint64_t>(1e300)};
    const std::uint32_t floats[] = {0,
                                    0x80000000,
                                    0x7F800000,
                                    0xFF800000,
                                    0x7FC00001,
                                    0xFFFFFFFF,
                                    0xFFE00000,
                                    1,
                                    3,
                                    (1u << 21),
                                    (1u << 21) + 1,
                                    std::bit_cast<std::uint32_t>(0.5f),
                                    std::bit_cast<std::uint32_t>(-12.34f),
                                    std::bit_cast<std::uint32_t>(2097152.0f / 100)};
    for (unsigned e : {0u, 2u, 14u}) {
        for (const std::uint64_t bits : doubles) {
            const std::uint64_t code = vorn_model::decimal_code(8, e, bits);
            EXPECT_EQ(vorn_model::decimal_bits(8, e, code), bits) << std::hex << bits << " e=" << e;
            EXPECT_EQ(numeric::to_decimal_code<std::uint64_t>(bits, numeric::POWERS_OF_TEN[e]), code);
            EXPECT_EQ(numeric::from_decimal_code<std::uint64_t>(code, numeric::POWERS_OF_TEN[e]), bits);
        }
        for (const std::uint32_t bits : floats) {
            const std::uint64_t code = vorn_model::decimal_code(4, e, bits);
            EXPECT_EQ(vorn_model::decimal_bits(4, e, code), bits) << std::hex << bits << " e=" << e;
            EXPECT_EQ(numeric::to_decimal_code<std::uint32_t>(bits, numeric::POWERS_OF_TEN[e]), code);
            EXPECT_EQ(numeric::from_decimal_code<std::uint32_t>(static_cast<std::uint32_t>(code),
                                                                numeric::POWERS_OF_TEN[e]),
                      bits);
        }
    }
    // Written with two decimals: the integer of cents.
    EXPECT_EQ(vorn_model::decimal_code(8, 2, std::bit_cast<std::uint64_t>(-0.07)), std::uint64_t(-7));
    EXPECT_EQ(vorn_model::decimal_code(4, 2, std::bit_cast<std::uint32_t>(-12.34f)), std::uint32_t(-1234));
    // Negative zero is no integer's nearest float: it keeps its bits.
    EXPECT_EQ(vorn_model::decimal_code(8, 2, 0x8000000000000000), 0x8000000000000000u);
}

// The caller's rounding mode changes nothing: the transforms round to
// nearest themselves and put the caller's mode back.
TEST(NumericLayout, CallersRoundingModeChangesNothing) {
    std::mt19937_64 rng(9);
    const Bytes input = sample_inputs(8, rng).back();
    const unsigned code = numeric::decimal_code(numeric::ZIGZAG_DELTA_BYTES, 2);
    const Bytes expected = encode(8, code, input);
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const Bytes layout = encode(8, code, input);
        const Bytes back = decode(8, code, layout);
        EXPECT_EQ(std::fegetround(), mode);
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(layout, expected) << mode;
        EXPECT_EQ(back, input) << mode;
    }
}

TEST(NumericLayout, BestDecimalExponent) {
    std::mt19937_64 rng(1);
    std::vector<double> prices(5000);
    std::vector<float> readings(5000);
    std::vector<double> noise(5000);
    double price = 100;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        price += static_cast<double>(rng() % 201) / 100 - 1;
        prices[i] = std::round(price * 100) / 100;
        readings[i] = static_cast<float>(std::round(price * 10) / 10);
        noise[i] = std::ldexp(static_cast<double>(rng() >> 11), -40);
    }
    double share = 0;
    Bytes bytes = bytes_of_values(prices);
    EXPECT_EQ(numeric::best_decimal_exponent(8, bytes.data(), bytes.size(), 1000, share), 2u);
    EXPECT_EQ(share, 1.0);
    bytes = bytes_of_values(readings);
    EXPECT_EQ(numeric::best_decimal_exponent(4, bytes.data(), bytes.size(), 1000, share), 1u);
    EXPECT_EQ(share, 1.0);
    // Where the grid of k / 10^e is finer than the doubles themselves, some
    // values are the nearest to a k by chance; the bound on k keeps the grid
    // at least 8 times coarser than the doubles, so no more than an eighth of
    // them are.
    bytes = bytes_of_values(noise);
    numeric::best_decimal_exponent(8, bytes.data(), bytes.size(), 1000, share);
    EXPECT_LT(share, 0.125);
}

TEST(NumericLayout, CorpusFilesRoundTripInEveryLayout) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    for (const auto &path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes data = read_file(path);
        for (unsigned w : ELEMENT_SIZES) {
            for (unsigned code : codes_for(w)) {
                if (numeric::is_decimal(code) && numeric::decimal_exponent(code) != 2) continue;
                ASSERT_EQ(decode(w, code, encode(w, code, data)), data) << w << " " << code;
            }
        }
    }
}

}  // namespace
