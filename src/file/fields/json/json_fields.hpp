// The JSON parser of the fields form. Values (strings and numbers) go to a
// stream per key and kind (json_context says which key); the skeleton keeps
// everything else verbatim: member names, punctuation, spaces, true, false,
// null, and whatever is not JSON. Numbers that write back exactly as
// integers (number_text) go to integer streams, one per key and spelling;
// the others, and strings, to the key's text stream.
//
// Skeleton bytes 0x10 .. 0x14 are marks:
//   0x10 b   the byte b of the text (the text's own bytes 0x10 .. 0x14)
//   0x11     a string: '"', the next value of the key's text stream, '"'
//   0x12     a number written as text: the next value of the text stream
//   0x13 s   a number: the next value of the key's integer stream of
//            spelling s, written as number_text says
//   0x14 s   the same between quotes ("42.5", "03")
//   0x15     0x13 with spelling 0, the usual one (a plain integer), in one byte
//   0x16     the text resumes outside any string (json_context forgets where
//            it was): a block cut inside a string of minified JSON would
//            otherwise read every string after it inside out
// A text stream's values each end with a line feed, which no value taken
// out holds (a line feed ends a string for this parser).
#pragma once

#include <span>

#include "file/fields/streams/field_streams.hpp"
#include "file/fields/json/json_context.hpp"

namespace vorn::file::fields {

namespace json_mark {
constexpr std::uint8_t ESCAPE = 0x10;
constexpr std::uint8_t STRING = 0x11;
constexpr std::uint8_t NUMBER_TEXT = 0x12;
constexpr std::uint8_t NUMBER = 0x13;
constexpr std::uint8_t QUOTED_NUMBER = 0x14;
constexpr std::uint8_t INTEGER = 0x15;
constexpr std::uint8_t RESUME = 0x16;
constexpr std::uint8_t MARK_COUNT = RESUME - ESCAPE + 1;
constexpr bool is_mark(std::uint8_t c) noexcept { return c >= ESCAPE && c <= RESUME; }
}  // namespace json_mark

// What a value's stream is told apart by, beside its key: text streams by
// their kind alone, integer streams by quotes and spelling too.
constexpr std::uint32_t TEXT_STREAM = std::uint32_t{static_cast<std::uint8_t>(StreamKind::TEXT)} << 16;
constexpr std::uint32_t integer_stream(bool quoted, std::uint8_t spelling) noexcept {
    return std::uint32_t{static_cast<std::uint8_t>(StreamKind::INTEGER)} << 16 | std::uint32_t{quoted} << 8 |
           spelling;
}

// The context a value's stream is found by: its key, and for an integer
// its place in its array too.
constexpr std::uint32_t stream_context(std::uint32_t key, std::uint32_t place, bool integer) noexcept {
    return integer ? key | place << 16 : key;
}
inline std::uint32_t stream_context(const JsonContext &context, bool integer) noexcept {
    return stream_context(context.key(), context.place(), integer);
}

// A value the reader put back: the skeleton bytes kept before its mark,
// the mark, the key and place the walk gave it and the stream it came
// from. A record's steps put back the next record of the same skeleton
// without walking it again.
struct JoinStep {
    std::uint32_t kept;
    std::uint32_t stream;
    std::uint32_t key;
    std::uint8_t place;
    std::uint8_t mark;
    std::uint8_t spelling;
};

// The parser's tables, kept from block to block.
struct JsonWork {
    JsonWork() noexcept : context(keys) {}
    KeyTable keys;
    JsonContext context;
    StreamMap streams;
    std::vector<std::size_t, Allocator<std::size_t>> cursors;  // the reader's place in each stream
    std::vector<JoinStep, Allocator<JoinStep>> steps;          // the reader's last record
    JsonContext::Levels record_levels;                         // where the walk stood as it began
    // False: every record walked, none put back from the one before (what
    // tests compare the two ways with).
    bool repeat_records = true;

    // False when the heap refuses the tables' memory.
    [[nodiscard]] bool reset() noexcept {
        context.reset();
        return keys.clear() && streams.clear();
    }
};

// Splits text[0 .. size) into 'out' (cleared first); false when the heap
// refuses the parser's tables.
bool split_json(const std::uint8_t *text, std::size_t size, JsonWork &work, FieldStreams &out) noexcept;

// Restores the text from a skeleton and its streams into text[0 ..
// text_len): VORNFILE_ERROR_CORRUPT unless the skeleton and the streams make
// exactly that many bytes and every stream is used up;
// VORNFILE_ERROR_OUT_OF_MEMORY when the heap refuses the parser's tables.
VornfileStatus join_json(const std::uint8_t *skeleton, std::size_t skeleton_len,
                         std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                         JsonWork &work) noexcept;

}  // namespace vorn::file::fields
