// Which key a JSON value belongs to, followed through the bytes the
// skeleton keeps: the member name before it, or for an array's elements the
// name of the member that holds the array. The writer and the reader feed it
// the same bytes in the same order (the text outside the values taken out,
// and a mark where each was), so they find the same keys whatever the text
// is: JSON cut anywhere, several documents, or no JSON at all.
#pragma once

#include "file/fields/json/json_scan.hpp"
#include "file/fields/json/key_table.hpp"

namespace vorn::file::fields {

class JsonContext {
public:
    explicit JsonContext(KeyTable &keys) noexcept : keys_(keys) {}

    void reset() noexcept;
    // Continues outside any string, at the level it is at.
    void resume() noexcept { in_string_ = escaped_ = pending_key_ = false; }
    // Text that stays in the skeleton, as it reads in the restored text.
    void feed(const std::uint8_t *bytes, std::size_t size) noexcept;
    // A value was taken out here.
    void value() noexcept { pending_key_ = false; }
    // The key that a value here belongs to.
    std::uint32_t key() const noexcept { return levels_[level()].key; }
    // Where a value here stands in its array: 0, 1, 2, or 3 for any later
    // place (0 outside arrays). Pairs and triples of numbers ([x, y]) are
    // columns of their own.
    std::uint32_t place() const noexcept { return levels_[level()].place; }

    // Deeper levels share the deepest slot: still the same on both sides.
    static constexpr std::size_t MAX_DEPTH = 64;
    struct Level {
        std::uint32_t key;
        std::uint32_t place;
        std::uint32_t array;  // (a word, so that levels compare as bytes)
    };
    // Where the walk stands, as far as the bytes still to come can tell:
    // its levels, once outside any string with no name waiting for a ':'.
    struct Levels {
        std::size_t depth = 0;
        Level at[MAX_DEPTH];
    };
    bool settled() const noexcept { return !in_string_ && !escaped_ && !pending_key_; }
    void save(Levels &to) const noexcept {
        to.depth = depth_;
        copy_bytes(to.at, levels_, (level() + 1) * sizeof(Level));
    }
    // Whether the walk stands as it stood when 'levels' were saved (both
    // settled): the same skeleton bytes then read the same way.
    bool stands_at(const Levels &levels) const noexcept {
        return levels.depth == depth_ && std::memcmp(levels.at, levels_, (level() + 1) * sizeof(Level)) == 0;
    }

private:
    std::size_t level() const noexcept { return depth_ < MAX_DEPTH ? depth_ : MAX_DEPTH - 1; }
    void set_key(std::uint32_t key) noexcept { levels_[level()].key = key; }
    void push(std::uint32_t key, bool array) noexcept {
        ++depth_;
        if (depth_ < MAX_DEPTH) levels_[depth_] = {key, 0, array ? 1u : 0u};
    }
    void pop() noexcept {
        if (depth_ > 0) --depth_;
    }

    KeyTable &keys_;
    // The key that last came after each key (after NO_KEY: first in its
    // object), the first guess for the next name.
    std::uint32_t next_key_[KeyTable::FIRST_KEY + KeyTable::MAX_KEYS] = {};
    Level levels_[MAX_DEPTH] = {};
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    bool pending_key_ = false;  // a string just ended, and only spaces since
    // The last string's bytes: in the text fed, where it lay whole in one
    // piece without escapes (most names), else gathered in spelling_.
    const std::uint8_t *spelled_ = spelling_;
    std::size_t spelling_len_ = 0;
    std::uint8_t spelling_[KeyTable::MAX_KEY_LEN + 1];
};

}  // namespace vorn::file::fields
