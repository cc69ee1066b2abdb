/*
 * Picks a block's parser by trying cheap tests in a fixed order and taking the first that accepts.
 * The JSON test is local and samples the opening lines; the table and log tests are called from
 * elsewhere.
 */
#include "file/fields/parser_choice.hpp"

namespace vorn::file::fields {
namespace {

constexpr std::size_t LOOK_BYTES = 16 * 1024;
constexpr std::size_t LOOK_LINES = 64;

// Whether most lines start as JSON does: a bracket, a brace or a member
// name ('"' with '":' on the line, which a quoted table field lacks).
bool looks_like_json(const std::uint8_t *text, std::size_t size) noexcept {
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + std::min(size, LOOK_BYTES);
    std::size_t lines = 0;
    std::size_t json = 0;
    while (p < end && lines < LOOK_LINES) {
        const auto *line_feed =
            static_cast<const std::uint8_t *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const std::uint8_t *line_end = line_feed != nullptr ? line_feed : end;
        const std::uint8_t *q = p;
        while (q < line_end && (*q == ' ' || *q == '\t')) ++q;
        // Blank lines count neither for nor against, nor towards the line limit.
        if (q < line_end) {
            ++lines;
            const std::uint8_t c = *q;
            if (c == '{' || c == '[' || c == '}' || c == ']') {
                ++json;
            } else if (c == '"') {
                // Stopping one byte early keeps r[1] inside the line.
                for (const std::uint8_t *r = q + 1; r + 1 < line_end; ++r) {
                    if (r[0] == '"' && r[1] == ':') {
                        ++json;
                        break;
                    }
                }
            }
        }
        p = line_end + 1;
    }
    // Half is enough: 32 of 64 lines. Text with no counted line passes too (0 >= 0), so empty
    // input goes to the JSON parser before the other tests run.
    return 2 * json >= lines;
}

}  // namespace

Parser choose_parser(const std::uint8_t *text, std::size_t size) noexcept {
    if (looks_like_json(text, size)) return JSON_PARSER;
    if (looks_like_table(text, size)) return TABLE_PARSER;
    if (looks_like_log(text, size)) return LOG_PARSER;
    return JSON_PARSER;
}

}  // namespace vorn::file::fields
