// The table parser of the fields form: delimited text (comma, tab,
// semicolon or pipe, whichever the block's lines agree on), quoted as RFC
// 4180 has it. A row of the usual number of fields becomes one mark per
// field (line_fields) and its line ending; the field's value goes to its
// column's stream: plain decimal numbers to an integer stream per column
// and fraction digits, dates and times (digits joined by - : / . T or a
// space) to one of digit groups, others (with their quotes, as written) to
// the column's text stream, empty fields nowhere. A column becomes one of
// hexadecimal codes at its first code of digits and letters (4 digits at
// least): its codes from there on, digits alone too, go to a stream of
// codes as numbers. Any other line (too few or
// too many fields, a quote left open, a line break inside quotes, the cut
// line at either end of the block) stays verbatim in the skeleton.
//
// The skeleton's first byte is the separator (0 when the block has none
// and is all verbatim). Reading on, a field mark after a field mark stands
// after a separator; a line feed in the verbatim text starts column 0.
#pragma once

#include <span>

#include "file/fields/lines/line_fields.hpp"

namespace vorn::file::fields {

// Rows of more fields are kept verbatim, which bounds the streams a block
// makes: a text stream per column, and the rest of MAX_STREAMS for integers.
constexpr std::size_t MAX_TABLE_COLUMNS = 1024;

// The separator that most of the sampled lines of text[0 .. size) agree
// on, with the number of fields they have; false when no separator has
// enough lines that agree.
struct TableShape {
    std::uint8_t separator = 0;
    std::size_t fields = 0;
};
bool detect_table(const std::uint8_t *text, std::size_t size, TableShape &shape) noexcept;

// A cheap look at the start of a block: whether it reads as a table.
bool looks_like_table(const std::uint8_t *text, std::size_t size) noexcept;

// A column's streams: one of integers per count of fraction digits, and
// one of text; numbered in the order their first value appears, so that a
// reader that walks the skeleton as the writer did finds the same numbers.
constexpr std::size_t TABLE_TEXT_SLOT = MAX_FRACTION_DIGITS + 1;
constexpr std::size_t TABLE_GROUPS_SLOT = TABLE_TEXT_SLOT + 1;
constexpr std::size_t TABLE_HEX_SLOT = TABLE_GROUPS_SLOT + 1;
constexpr std::size_t TABLE_SLOTS = TABLE_HEX_SLOT + 1;
// Codes of fewer digits stay numbers or text.
constexpr std::size_t MIN_HEX_DIGITS = 4;
constexpr const char *TABLE_JOINERS = "-:/.T ";
constexpr std::uint32_t NO_STREAM = ~std::uint32_t{0};

struct TableWork {
    std::vector<std::uint32_t, Allocator<std::uint32_t>> slots;      // column * TABLE_SLOTS + slot
    std::vector<std::uint8_t, Allocator<std::uint8_t>> spellings;    // the last of each stream
    std::vector<std::uint8_t, Allocator<std::uint8_t>> hex_columns;  // the writer's: columns of codes
    std::vector<const std::uint8_t *, Allocator<const std::uint8_t *>> field_ends;  // the row being split
    std::size_t stream_count = 0;
    StreamReader reader;

    void reset() noexcept {
        slots.assign(MAX_TABLE_COLUMNS * TABLE_SLOTS, NO_STREAM);
        spellings.clear();
        hex_columns.assign(MAX_TABLE_COLUMNS, 0);
        stream_count = 0;
    }
};

// Splits text[0 .. size) into 'out' (cleared first); true (its tables
// come from the allocation helper, which does not return empty-handed).
bool split_table(const std::uint8_t *text, std::size_t size, TableWork &work, FieldStreams &out) noexcept;

// Restores the text from a skeleton and its streams into text[0 ..
// text_len): VORNFILE_ERROR_CORRUPT unless the skeleton and the streams make
// exactly that many bytes and every stream is used up.
VornfileStatus join_table(const std::uint8_t *skeleton, std::size_t skeleton_len,
                          std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                          TableWork &work) noexcept;

}  // namespace vorn::file::fields
