// A plain walk of the token rules, one token at a time, to hold the decoders'
// block kernels against: shared by the tests and the kernels fuzz target, so
// that they judge the kernels by one reading of the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "decoder/token_kernels.hpp"

namespace vorn_test {

// The text of every whole token of a stream before its first fault (an
// invalid code, an escape without its code byte, a token that does not fit
// the room), and for each token boundary reached, how many text bytes
// precede it. 'complete' when the walk reached the end without a fault.
struct PlainWalk {
    std::vector<std::uint8_t> text;
    std::vector<std::pair<std::size_t, std::size_t>> boundaries;  // (stream offset, text bytes)
    bool complete = false;
};

// Walks stream[0..end) with code bytes inline after each escape and the
// expansions of 'table', writing at most 'room' text bytes.
inline PlainWalk plain_walk(const std::vector<std::uint8_t> &stream, std::size_t end,
                            const vorn::ExpansionTable &table, std::size_t room) {
    PlainWalk walk;
    walk.boundaries.emplace_back(0, 0);
    std::size_t i = 0;
    while (i < end) {
        if (stream[i] != vorn::ESCAPE_BYTE) {
            if (walk.text.size() == room) return walk;
            walk.text.push_back(stream[i++]);
        } else {
            if (i + 1 == end) return walk;
            const std::uint8_t code = stream[i + 1];
            const std::size_t length = table.length[code];
            if (length == 0 || length > room - walk.text.size()) return walk;
            walk.text.insert(walk.text.end(), table.slot[code], table.slot[code] + length);
            i += 2;
        }
        walk.boundaries.emplace_back(i, walk.text.size());
    }
    walk.complete = true;
    return walk;
}

}  // namespace vorn_test
