// Where things stand in a container:
//
//   "STX1" | entry count (u16, big-endian, 0..254) | entries | token stream
//
// An entry is a length byte (3..64) followed by an identifier word. In the
// token stream 0xFF opens a two-byte code: 0xFE stands for one literal 0xFF,
// a code c below the entry count for entry c's word.
//
// The limits come from the public header, which states them for hosts; this
// file names them for the code and says how to read and write the fields.
// It needs nothing but that header, so that the file library, which reads
// the containers it has the encoder write, uses the same reading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn.h"

namespace vorn {

inline constexpr std::uint8_t CONTAINER_MAGIC[4] = {0x53, 0x54, 0x58, 0x31};  // "STX1"
inline constexpr std::size_t FIXED_HEADER_LEN = VORN_CONTAINER_HEADER_LEN;
inline constexpr std::size_t MAX_DICTIONARY_ENTRIES = VORN_MAX_DICTIONARY_ENTRIES;
inline constexpr std::size_t MIN_ENTRY_LEN = VORN_MIN_ENTRY_LEN;
inline constexpr std::size_t MAX_ENTRY_LEN = VORN_MAX_ENTRY_LEN;
inline constexpr std::uint8_t ESCAPE_BYTE = VORN_ESCAPE_BYTE;
inline constexpr std::uint8_t LITERAL_FF_CODE = VORN_LITERAL_FF_CODE;

// A two-byte code stands for at most MAX_ENTRY_LEN text bytes: the most
// text that one byte of a token stream, or of a literal channel (which keeps
// one byte of each code), can stand for.
inline constexpr std::size_t MAX_TEXT_PER_CONTAINER_BYTE = VORN_MAX_TEXT_PER_CONTAINER_BYTE;
inline constexpr std::size_t MAX_TEXT_PER_LITERAL_BYTE = VORN_MAX_TEXT_PER_LITERAL_BYTE;

// The entry count follows the magic.
inline constexpr std::size_t ENTRY_COUNT_OFFSET = sizeof CONTAINER_MAGIC;
static_assert(ENTRY_COUNT_OFFSET + 2 == FIXED_HEADER_LEN, "the header is the magic and the count");
// Entry codes lie below the count, so with at most 254 entries they never
// reach the code of a literal 0xFF or the escape byte itself.
static_assert(MAX_DICTIONARY_ENTRIES <= LITERAL_FF_CODE && LITERAL_FF_CODE < ESCAPE_BYTE,
              "entry codes must not collide with the literal 0xFF code");

// The entry count stored in 'header' (at least FIXED_HEADER_LEN bytes).
// Whether it is within the limit is for the caller to check.
constexpr std::size_t read_entry_count(const std::uint8_t *header) noexcept {
    return std::size_t{header[ENTRY_COUNT_OFFSET]} << 8 | header[ENTRY_COUNT_OFFSET + 1];
}

// Stores 'count' (at most MAX_DICTIONARY_ENTRIES) at its place in 'header'.
constexpr void write_entry_count(std::uint8_t *header, std::size_t count) noexcept {
    header[ENTRY_COUNT_OFFSET] = static_cast<std::uint8_t>(count >> 8);
    header[ENTRY_COUNT_OFFSET + 1] = static_cast<std::uint8_t>(count & 0xFF);
}

// The rest reads a container whose header is known to be valid (one the
// encoder wrote, or one that parse_container_header accepted), and checks
// nothing.

// Calls visit(code, word, length) for each entry in code order, and returns
// the offset of the token stream, which follows the last entry.
template <class Visit>
constexpr std::size_t walk_valid_entries(const std::uint8_t *container, Visit &&visit) noexcept {
    std::size_t at = FIXED_HEADER_LEN;
    for (std::size_t code = 0, count = read_entry_count(container); code < count; ++code) {
        const std::size_t length = container[at];
        visit(code, container + at + 1, length);
        at += 1 + length;
    }
    return at;
}

// The offset of the token stream.
constexpr std::size_t valid_stream_offset(const std::uint8_t *container) noexcept {
    return walk_valid_entries(container, [](std::size_t, const std::uint8_t *, std::size_t) {});
}

}  // namespace vorn
