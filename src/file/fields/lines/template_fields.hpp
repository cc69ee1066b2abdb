// The template parser of the fields form for line logs. Lines are cut into
// tokens at every space; lines of the same token count whose first
// TEMPLATE_KEY_TOKENS tokens agree (tokens with a digit agreeing with any
// such) make a template, mined from the block itself. At each place of a
// template the token is constant (kept once, in the template), of one
// shape (the same bytes but for its runs of digits, each run a hole with a
// stream of integers of its own) or free (a stream of the place's tokens as
// text, less the prefix and suffix of one shape they all share). Each line is then a template number and its
// values, so that the values of one place sit beside each other and the constant words cost nothing per line.
// Lines of no template are kept verbatim.
//
// The skeleton is the table of templates; stream 0 holds each line's
// template number (0: verbatim), stream 1 the verbatim lines, and the table
// names the stream of each value, so that values after the same words
// share one across templates. docs/FILE-FORMAT.md has the bytes.
#pragma once

#include <span>

#include "file/fields/lines/line_fields.hpp"

namespace vorn::file::fields {

// Tokens of a line's start that choose its template.
constexpr std::size_t TEMPLATE_KEY_TOKENS = 3;
// Lines of more tokens are kept verbatim, as are lines of a template that
// fewer than TEMPLATE_MIN_LINES lines take (its table entry would cost
// more than it saves), and tokens of more holes are free.
constexpr std::size_t TEMPLATE_MAX_TOKENS = 64;
constexpr std::size_t TEMPLATE_MIN_LINES = 3;
constexpr std::size_t TEMPLATE_MAX_HOLES = 16;
// At most this many templates are mined in a block: a bound on the
// writer's tables where every line differs.
constexpr std::size_t TEMPLATE_MAX_GROUPS = 4096;
// The template's bytes before a value that choose its stream.
constexpr std::size_t TEMPLATE_CONTEXT_BYTES = 3;
// The widest hole: its digits held in a signed 64-bit integer.
constexpr unsigned TEMPLATE_MAX_DIGITS = 18;

namespace template_token {
constexpr std::uint8_t CONSTANT = 0;
constexpr std::uint8_t FREE = 1;
constexpr std::uint8_t SHAPED = 2;
}  // namespace template_token

// What the writer learns of one place of a template while it reads the
// block's lines.
struct TemplatePlace {
    const std::uint8_t *token = nullptr;  // the first line's token
    std::uint32_t len = 0;
    std::uint8_t state = template_token::CONSTANT;
    std::uint32_t first_hole = 0;  // in TemplateWork::holes
    std::uint32_t holes = 0;       // 0 where it has none or too many
    std::uint32_t stream = 0;      // a free token's
    // A free token's prefix and suffix of the first line's token that
    // every line's token has too but for its runs of digits (holes), so
    // that only the middle is text: "src/a.c:15:3:" is "src/" (a.c) ":#:#:".
    std::uint32_t prefix = 0;
    std::uint32_t suffix = 0;
    bool affixed = false;   // prefix and suffix set
    bool affixable = true;  // false where the token has too many holes
};

struct TemplateHole {
    std::uint8_t width = 0;  // the first line's digits
    bool same_width = true;
    bool leading_zero = false;  // some value was written with one
    bool too_long = false;
    std::uint32_t stream = 0;
};

struct TemplateGroup {
    std::uint64_t key = 0;
    std::uint32_t tokens = 0;
    std::uint32_t first_place = 0;  // in TemplateWork::places
    std::uint32_t lines = 0;
    std::uint32_t id = 0;  // its number in the table, 0 when it is not kept
};

// A template is stored as steps: bytes to copy (constant tokens and the
// spaces between tokens), the next value of a text stream (a free token),
// or the next value of an integer stream written in digits (a hole: a
// fixed width, zeros in front, or 0: as few digits as the value takes).
namespace template_step {
constexpr std::uint8_t BYTES = 0;
constexpr std::uint8_t TEXT = 1;
constexpr std::uint8_t HOLE = 2;
constexpr std::uint8_t END = 3;
}  // namespace template_step

// Sixteen bytes: a reader holds one for every two bytes of a table at most.
struct TemplateStep {
    const std::uint8_t *bytes = nullptr;
    std::uint32_t len = 0;     // a content's length fits 32 bits
    std::uint16_t stream = 0;  // below MAX_STREAMS
    std::uint8_t kind = 0;
    std::uint8_t width = 0;
};
static_assert(MAX_STREAMS <= 0xFFFF);

struct TemplateWork {
    Vector<TemplateGroup> groups;
    Vector<TemplatePlace> places;
    Vector<TemplateHole> holes;
    Vector<std::uint32_t> slots;        // the groups' hash table, UINT32_MAX empty
    Vector<std::uint32_t> line_groups;  // each line's group, UINT32_MAX for none
    Bytes literal;                      // a BYTES step being gathered
    Bytes table;                        // the templates' steps
    StreamMap streams;                  // the values' streams, by context
    // Reading: each template's steps, [step_starts[t], step_starts[t + 1]).
    Vector<TemplateStep> steps;
    Vector<std::uint32_t> step_starts;
    StreamReader reader;
};

// Splits text[0 .. size) into 'out' (cleared first).
bool split_templates(const std::uint8_t *text, std::size_t size, TemplateWork &work,
                     FieldStreams &out) noexcept;

// Restores the text from a skeleton and its streams into text[0 ..
// text_len): VORNFILE_ERROR_CORRUPT unless the table is well made, the
// directory's streams are those it names, and the lines make exactly that
// many bytes with every stream used up.
VornfileStatus join_templates(const std::uint8_t *skeleton, std::size_t skeleton_len,
                              std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                              TemplateWork &work) noexcept;

}  // namespace vorn::file::fields
