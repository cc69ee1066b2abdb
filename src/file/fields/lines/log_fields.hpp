// The log parser of the fields form. Each line is a template of constant
// text with variables: every word (a run of letters, digits and '_') that
// holds a digit. The skeleton keeps the template, the text between the
// variables verbatim and a mark (line_fields) for each: words of digits
// alone as integers, with their spelling (leading zeros), the others as
// text. Numbers joined by punctuation ("2025-06-24 14:36:25",
// "10.0.0.1:8080") are so many variables, each with differences of its own.
//
// A variable's stream is found by its context: a hash of the skeleton
// bytes of its line before it, LOG_CONTEXT_BYTES at most, so that values at
// the same place of the same template share a stream. Lines without digits
// are all template; a variable that finds no stream stays verbatim.
#pragma once

#include <span>

#include "file/fields/lines/line_fields.hpp"

namespace vorn::file::fields {

constexpr std::size_t LOG_CONTEXT_BYTES = 3;

// The context of a mark at 'at' in a skeleton whose line starts at 'line'.
inline std::uint32_t log_context(const std::uint8_t *line, const std::uint8_t *at) noexcept {
    const std::uint8_t *from =
        static_cast<std::size_t>(at - line) > LOG_CONTEXT_BYTES ? at - LOG_CONTEXT_BYTES : line;
    std::uint32_t hash = 0x811C9DC5u;
    for (; from < at; ++from) hash = (hash ^ *from) * 0x01000193u;
    return hash;
}

// A cheap look at the start of a block: whether it reads as lines of text
// half of which hold numbers at least.
bool looks_like_log(const std::uint8_t *text, std::size_t size) noexcept;

struct LogWork {
    StreamMap streams;
    StreamReader reader;
    std::vector<std::uint8_t, Allocator<std::uint8_t>> spellings;  // the last of each stream

    // False when the heap refuses the map's memory.
    [[nodiscard]] bool reset() noexcept {
        spellings.clear();
        return streams.clear();
    }
};

// Splits text[0 .. size) into 'out' (cleared first); false when the heap
// refuses the parser's tables.
bool split_log(const std::uint8_t *text, std::size_t size, LogWork &work, FieldStreams &out) noexcept;

// Restores the text from a skeleton and its streams into text[0 ..
// text_len): VORNFILE_ERROR_CORRUPT unless the skeleton and the streams make
// exactly that many bytes and every stream is used up;
// VORNFILE_ERROR_OUT_OF_MEMORY when the heap refuses the parser's tables.
VornfileStatus join_log(const std::uint8_t *skeleton, std::size_t skeleton_len,
                        std::span<const StreamView> views, std::uint8_t *text, std::size_t text_len,
                        LogWork &work) noexcept;

}  // namespace vorn::file::fields
