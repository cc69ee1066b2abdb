#include "file/blocks/fields_choice.hpp"

#include <algorithm>
#include <utility>

#include "file/blocks/choice_block.hpp"
#include "file/fields/parser_choice.hpp"

namespace vorn::file {
namespace {

// The look compresses LOOKS stretches of LOOK_LEN bytes (at the start and
// the end): streams gain more the longer they are, and shorter stretches
// judged some blocks of corpus JSON worth a third of what they gain (3 of
// 48 KiB: a block of browser-compat-css.json at 1 % for a real 10 %); this
// is a sixteenth of an 8 MiB block. Smaller blocks are looked at whole.
constexpr std::size_t LOOK_LEN = 256 << 10;
constexpr std::size_t LOOKS = 2;
// A fields block at least this much below the plain estimate is kept
// without the plain form being stored to compare (the look's estimates err
// by a few per cent at most on record files).
constexpr double CLEAR_GAIN = 0.05;

// The punctuation of JSON and markup ('"', ':', '=', brackets, braces and
// angle brackets) makes up at least STRUCTURE_SHARE of each of
// STRUCTURE_LOOKS stretches of STRUCTURE_LOOK_LEN bytes: a fifth of record JSON, a seventh
// of coordinate arrays, a few per cent of prose, logs and tables.
constexpr std::size_t STRUCTURE_LOOK_LEN = 16 << 10;
constexpr std::size_t STRUCTURE_LOOKS = 5;
constexpr double STRUCTURE_SHARE = 0.08;

struct Punctuation {
    bool is[256] = {};
    constexpr Punctuation() {
        for (const char c : {'"', ':', '=', '[', ']', '{', '}', '<', '>'})
            is[static_cast<unsigned char>(c)] = true;
    }
};
constexpr Punctuation PUNCTUATION;

// Whether the punctuation of JSON and markup makes up STRUCTURE_SHARE of
// text[0 .. len).
bool punctuated(const std::uint8_t *text, std::size_t len) noexcept {
    std::size_t marks = 0;
    for (std::size_t j = 0; j < len; ++j) marks += PUNCTUATION.is[text[j]] ? 1 : 0;
    return static_cast<double>(marks) >= STRUCTURE_SHARE * static_cast<double>(len);
}

// JSON made of numbers (arrays of them, coordinates, matrices) has too
// little of that punctuation: a stretch of it is numbers, commas, brackets
// and spaces, with at most NUMBERS_OTHER of other bytes (a member name, a
// key word), and a comma at least every NUMBERS_COMMA bytes. A table of
// numbers is made of the same bytes, but its lines end in a number, and
// JSON's in a comma or a bracket: at most a quarter of them may.
constexpr std::size_t NUMBERS_OTHER = 32;  // a share: 1 in 32
constexpr std::size_t NUMBERS_COMMA = 24;

enum NumberClass : std::uint8_t { OTHER, DIGIT, NUMBER_MARK, COMMA, BRACKET, SPACE, LINE_FEED };
struct NumberClasses {
    NumberClass of[256] = {};
    constexpr NumberClasses() {
        for (int c = '0'; c <= '9'; ++c) of[c] = DIGIT;
        for (const char c : {'.', '-', '+', 'e', 'E'}) of[static_cast<unsigned char>(c)] = NUMBER_MARK;
        of[static_cast<unsigned char>(',')] = COMMA;
        for (const char c : {'[', ']'}) of[static_cast<unsigned char>(c)] = BRACKET;
        for (const char c : {' ', '\t', '\r'}) of[static_cast<unsigned char>(c)] = SPACE;
        of[static_cast<unsigned char>('\n')] = LINE_FEED;
    }
};
constexpr NumberClasses NUMBER_CLASSES;

bool numbers_in_json(const std::uint8_t *text, std::size_t len) noexcept {
    std::size_t count[LINE_FEED + 1] = {};
    std::size_t lines_ending_in_digits = 0;
    NumberClass last = OTHER;  // the last byte's class but spaces
    for (std::size_t j = 0; j < len; ++j) {
        const NumberClass c = NUMBER_CLASSES.of[text[j]];
        ++count[c];
        if (c == LINE_FEED) lines_ending_in_digits += last == DIGIT ? 1 : 0;
        if (c != SPACE) last = c;
    }
    return count[OTHER] * NUMBERS_OTHER <= len && count[COMMA] * NUMBERS_COMMA >= len &&
           lines_ending_in_digits * 4 <= count[LINE_FEED];
}

// A block small enough to be looked at whole is stored in both forms, and
// the choice keeps them: the look costs what storing them would.
FieldsLook look_at_whole(const BlockText &block, int level, WorkerState &ws) noexcept {
    FieldsLook look;
    VornfileStatus status = VORNFILE_OK;
    const Bytes *plain = stored_form(VORNFILE_FORM_PLAIN, block, level, ws, status);
    if (plain == nullptr) return look;
    const auto frames = [](const Bytes &stored) {
        return static_cast<double>(stored.size() - BLOCK_HEADER_LEN);
    };
    look.plain_estimate = frames(*plain);
    fields::FieldsWork &fw = ws.fields;
    fw.parser = fields::choose_parser(block.text, block.size);
    fw.looked_text = block.text;
    fw.looked_size = block.size;
    const Bytes *fields = stored_form(VORNFILE_FORM_FIELDS, block, level, ws, status);
    if (fields == nullptr || look.plain_estimate <= 0) return look;
    if (fw.parser == fields::LOG_PARSER) {
        // A log is also stored with templates, and the smaller kept.
        fw.parser = fields::TEMPLATE_PARSER;
        if (store_block({VORNFILE_FORM_FIELDS}, block, level, ws, ws.candidate) == VORNFILE_OK &&
            ws.candidate.size() < fields->size()) {
            std::swap(ws.stored_fields, ws.candidate);
        } else {
            fw.parser = fields::LOG_PARSER;
        }
    }
    look.gain = 1.0 - frames(*fields) / look.plain_estimate;
    return look;
}

}  // namespace

bool looks_structured(const std::uint8_t *text, std::size_t size, bool every_stretch) noexcept {
    // Where the fields form must gain more than its time costs, every
    // stretch must be of one kind: a block that mixes kinds of text gains
    // little from being taken apart, and would pay for the look. Where any
    // gain is enough, one stretch of a kind will do. Tables and logs have
    // little of that punctuation: their parsers' own looks say, and may
    // call one stretch of a file a table and the next a log (a test run's
    // summary, a list of services with comments), so either will do.
    const std::size_t len = std::min(size, STRUCTURE_LOOK_LEN);
    if (len == 0) return false;
    bool any_punctuated = false;
    bool all_punctuated = true;
    bool all_lines = true;
    for (std::size_t i = 0; i < STRUCTURE_LOOKS; ++i) {
        const std::uint8_t *stretch = text + (size - len) / (STRUCTURE_LOOKS - 1) * i;
        const bool marked = punctuated(stretch, len) || numbers_in_json(stretch, len);
        any_punctuated = any_punctuated || marked;
        all_punctuated = all_punctuated && marked;
        if (!all_lines) continue;
        const fields::Parser parser = fields::choose_parser(stretch, len);
        all_lines = (parser == fields::TABLE_PARSER || parser == fields::LOG_PARSER);
        if (!every_stretch && all_lines) return true;  // the block's start is a table or a log
    }
    return all_punctuated || all_lines || (!every_stretch && any_punctuated);
}

double fields_gain_needed(double needed) noexcept { return std::min(2 * needed, 1.0); }

FieldsLook look_at_fields(const BlockText &block, int level, WorkerState &ws) noexcept {
    const std::uint8_t *const text = block.text;
    const std::size_t size = block.size;
    if (size <= LOOKS * LOOK_LEN) return look_at_whole(block, level, ws);
    ws.probe.resize(LOOKS * LOOK_LEN);
    for (std::size_t i = 0; i < LOOKS; ++i) {
        const std::size_t from = (size - LOOK_LEN) / (LOOKS - 1) * i;
        copy_bytes(ws.probe.data() + i * LOOK_LEN, text + from, LOOK_LEN);
    }
    const std::uint8_t *const sample = ws.probe.data();
    const std::size_t sample_len = ws.probe.size();
    FieldsLook look;
    const std::size_t plain = trial_frame_size(ws.cctx, level, size, sample, sample_len, ws.scratch);
    const double scale = static_cast<double>(size) / static_cast<double>(sample_len);
    look.plain_estimate = static_cast<double>(plain) * scale;
    fields::FieldsWork &fw = ws.fields;
    // Each content compressed with the parameters its whole-block size takes.
    const auto judged = [scale](std::size_t len) {
        return static_cast<std::size_t>(static_cast<double>(len) * scale);
    };
    const auto stored_with = [&](fields::Parser parser) -> std::size_t {
        if (!fields::build_fields(sample, sample_len, fw, parser)) return 0;
        std::size_t stored =
            trial_frame_size(ws.cctx, level, judged(fw.first_len), frame_pieces(fw.first_pieces, ws),
                             fw.first_pieces.size(), ws.scratch);
        if (fw.second.size() != 0) {
            stored +=
                trial_frame_size(ws.cctx, level, judged(fw.second.size()), frame_pieces(fw.second_pieces, ws),
                                 fw.second_pieces.size(), ws.scratch);
        }
        return stored;
    };
    // The sample starts as the block does, and so takes the block's parser;
    // a log takes the smaller of the two log parsers: templates win where
    // lines repeat their words, the other where numbers follow words that
    // vary (test names).
    fields::Parser parser = fields::choose_parser(sample, sample_len);
    std::size_t stored = stored_with(parser);
    if (parser == fields::LOG_PARSER) {
        const std::size_t templates = stored_with(fields::TEMPLATE_PARSER);
        if (templates != 0 && (stored == 0 || templates < stored)) {
            stored = templates;
            parser = fields::TEMPLATE_PARSER;
        }
    }
    // The block is stored with it.
    fw.parser = parser;
    fw.looked_text = text;
    fw.looked_size = size;
    if (stored == 0) return look;
    look.gain = 1.0 - static_cast<double>(stored) / static_cast<double>(plain);
    return look;
}

VornfileStatus store_fields_form(const BlockText &block, int level, const FieldsLook &look, WorkerState &ws,
                                 Bytes &out) noexcept {
    VornfileStatus status = store_once({VORNFILE_FORM_FIELDS}, block, level, ws, out);
    if (status == VORNFILE_ERROR_COMPRESSION_FAILED) {
        return store_once({VORNFILE_FORM_PLAIN}, block, level, ws, out);
    }
    if (status != VORNFILE_OK) return status;
    // Small blocks always weigh the plain form in full (stored once: their
    // look may have stored it already), larger ones on a close call: it
    // keeps the block from ever coming out larger than Zstandard alone.
    const bool clear = static_cast<double>(out.size()) < look.plain_estimate * (1.0 - CLEAR_GAIN);
    if (clear && block.size > FULL_CHECK_BLOCK) return VORNFILE_OK;
    status = store_once({VORNFILE_FORM_PLAIN}, block, level, ws, ws.candidate);
    if (status != VORNFILE_OK) return status;
    if (ws.candidate.size() <= out.size()) std::swap(out, ws.candidate);
    return VORNFILE_OK;
}

}  // namespace vorn::file
