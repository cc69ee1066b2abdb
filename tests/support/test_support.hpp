// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/corpus.hpp"
#include "vorn.h"

namespace vorn_test {

Bytes bytes_of(std::string_view text);
Bytes hex(std::string_view spaced_hex);  // "53 54 58 31" -> bytes
std::string to_hex(const Bytes &bytes);

// A container assembled from its parts, for decoder tests: the header with the
// given words (no validity checks, so tests can build invalid ones) and the
// token stream appended as is.
Bytes make_container(const std::vector<std::string> &words, const Bytes &stream);

// A random valid container together with the text it decodes to: random entry
// words (possibly unused, in any order) and a random mix of literals, escaped
// 0xFF bytes and codes.
struct GeneratedContainer {
    Bytes container;
    Bytes text;
};
GeneratedContainer generate_container(std::mt19937_64 &rng, std::size_t max_tokens);

// Encodes 'input' with a capacity that always suffices
// (VORN_CONTAINER_BOUND), expects STATUS_OK and returns the container.
Bytes encode(const Bytes &input, std::size_t max_entries = 254, std::size_t sample_budget = 0);

}  // namespace vorn_test
