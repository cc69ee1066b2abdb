// The fields form of a block: a parser splits the text into a skeleton and
// value streams (field_streams), and this stores them in two frame contents
// and restores them. The first content is a directory (which parser, the
// skeleton's length, each stream's kind and lengths, as varints), then the
// skeleton and the text streams; the second holds the integer streams laid
// out as numbers (integer_leaf). docs/FILE-FORMAT.md has the bytes.
#pragma once

#include <span>

#include "file/fields/streams/field_streams.hpp"
#include "file/fields/json/json_fields.hpp"
#include "file/fields/lines/log_fields.hpp"
#include "file/fields/lines/table_fields.hpp"
#include "file/fields/lines/template_fields.hpp"

namespace vorn::file::fields {

enum Parser : std::uint8_t {
    JSON_PARSER = 1,
    TABLE_PARSER = 2,
    LOG_PARSER = 3,
    TEMPLATE_PARSER = 4,
};

// A Zstandard block ends after a stream (or a run of small ones) once this
// many bytes have gathered: each large stream then has statistics of its
// own, and small ones do not each pay a block's.
constexpr std::size_t STREAM_GROUP = 16 * 1024;

// A piece of a frame's content, and whether a Zstandard block ends after it.
struct ContentPiece {
    const std::uint8_t *data;
    std::size_t size;
    bool ends_block;
};
using ContentPieces = std::vector<ContentPiece, Allocator<ContentPiece>>;

// What one thread keeps from block to block.
struct FieldsWork {
    // The parser the form choice's look picked for the block at
    // looked_text (a block not looked at takes choose_parser's).
    Parser parser = JSON_PARSER;
    const std::uint8_t *looked_text = nullptr;
    std::size_t looked_size = 0;
    FieldStreams streams;
    JsonWork json;
    TableWork table;
    LogWork log;
    TemplateWork templates;
    // Writing: the first content as pieces (the directory, in 'first', then
    // the skeleton and the text streams where the parser left them), so that
    // it is never copied whole; the second laid out in 'second'. Reading:
    // both contents, whole.
    Bytes first;
    Bytes second;
    ContentPieces first_pieces;
    ContentPieces second_pieces;
    std::size_t first_len = 0;
    Bytes narrow;  // scratch of the integer layouts
    std::vector<StreamView, Allocator<StreamView>> views;
};

// The most bytes either content may hold for a text of 'text_len' bytes (a
// reader refuses more before it reserves anything).
std::uint64_t max_content_len(std::uint64_t text_len) noexcept;

// Splits text[0 .. size) with 'parser' and lays out the contents
// (work.first_pieces, first_len bytes; work.second, whole, and its pieces).
// Returns false where the form cannot hold the text within
// max_content_len(), or the heap refuses the parser's tables.
bool build_fields(const std::uint8_t *text, std::size_t size, FieldsWork &work,
                  Parser parser = JSON_PARSER) noexcept;

// Restores text[0 .. text_len) from the two contents; VORNFILE_ERROR_CORRUPT
// unless they make exactly that text's length, every length in the
// directory checked before it is used.
VornfileStatus restore_fields(std::span<const std::uint8_t> first_content,
                              std::span<const std::uint8_t> second_content, std::uint8_t *text,
                              std::size_t text_len, FieldsWork &work) noexcept;

}  // namespace vorn::file::fields
