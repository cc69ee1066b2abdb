/*
 * Builds each mode's help by joining fixed texts with an option list made from options_help,
 * replaces {NAME} placeholders by figures asked of the library, and prints the result on standard
 * output; a shorter hint goes to standard error. print_help picks the parts, options_text fills in
 * the options before it measures and wraps them, and filled runs once more over the joined text
 * for the intros and outros. The sentences about levels come from walking the level table and
 * merging neighbouring levels with equal values, so they follow the library when that table
 * changes.
 */
#include "help.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli_args.hpp"
#include "library_limits.hpp"
#include "messages.hpp"

namespace vorn_cli {
namespace {

// Lacks the 'Options:' line that ends the other intros; print_help adds it for this one.
const char *const TOOL_INTRO =
    "Usage: vorn [OPTIONS] [FILE...]       compress; -d decompress, -t test, -l list\n"
    "       vorn COMMAND [OPTIONS] [FILE...]\n"
    "       unvorn [OPTIONS] [FILE...]     as 'vorn -d'\n"
    "       vorncat [OPTIONS] [FILE...]    as 'vorn -dc'\n"
    "\n"
    "Compresses structured text (JSON, XML, CSV, logs, source code) better than\n"
    "Zstandard alone by first replacing recurring identifiers with short codes.\n"
    "Inputs of any size are cut into blocks, compressed on every core, and\n"
    "streamed through fixed buffers, also through pipes. The options follow the\n"
    "zstd tool's, so that 'tar -I vorn' works.\n"
    "\n"
    "Commands:\n"
    "  compress [FILE...]     FILE -> FILE.vrn (the default; 'vorn compress --help')\n"
    "  decompress [FILE...]   FILE.vrn -> FILE\n"
    "  test [FILE...]         check .vrn files without writing anything\n"
    "  list FILE...           sizes, ratio, blocks and forms of .vrn files\n"
    "  bench FILE...          every form and Zstandard alone: sizes, speeds, check\n"
    "  delta [FILE]           delta and byte-plane transform of 32-bit integers\n"
    "  undelta [FILE]         undo 'delta'\n"
    "  help [COMMAND]         show this help, or a command's\n"
    "A first FILE named like a command is given as './NAME' or after '--'.\n"
    "Without FILE, or with '-', a command reads standard input and writes\n"
    "standard output. Inputs are kept unless --rm is given.\n"
    "\n";

// Lines are broken by hand, since filled replaces text without wrapping it again. {LARGER_BLOCKS}
// has a line to itself, so its length, which depends on the library, shifts no other words.
const char *const TOOL_OUTRO =
    "\n"
    "Files: a symbolic link, device or FIFO given by name is skipped unless -f\n"
    "or -c asks for it, and never removed; an existing device or FIFO as output\n"
    "is written into, never replaced; a new file takes the input's times,\n"
    "permissions and owner; input and output are never the same file.\n"
    "An output is complete once it has its name. A file system without unnamed\n"
    "files (NFS) can be left NAME.vorn-partial-XXXXXXXX by a run that was killed\n"
    "(SIGKILL, a power cut): an incomplete output, to be removed, which a later\n"
    "run that writes NAME names.\n"
    "\n"
    "Memory: compress and decompress hold a few blocks per thread, never the\n"
    "whole input: under 96 MiB with -T1 at the default settings, and a few tens\n"
    "of MiB more per added thread. High levels take larger blocks for their\n"
    "larger windows and need more (about 200 MiB with -19 -T1); their blocks:\n"
    "{LARGER_BLOCKS}.\n"
    "bench, delta and undelta hold their inputs whole.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad or corrupt data or a file error,\n"
    "2 on a usage error.\n"
    "\n"
    "Examples:\n"
    "  vorn data.json                     writes data.json.vrn\n"
    "  vorn -d data.json.vrn              restores data.json (so does unvorn)\n"
    "  vorn -19 -T4 < in > in.vrn         standard input to standard output\n"
    "  vorn -c a.log b.log > ab.vrn; vorncat ab.vrn   (a.log, then b.log)\n"
    "  tar -I vorn -cf dir.tar.vrn dir; tar -I vorn -xf dir.tar.vrn\n"
    "  vorn -l -v *.vrn\n"
    "  vorn bench -l 1,3,19 data/samples/*\n";

// {FORMS} stands at the end of its line, so a longer list of forms pushes no words along. {BLOCK}
// becomes the block size at the default level; other levels may use another.
const char *const COMPRESS_INTRO =
    "Usage: vorn compress [OPTIONS] [FILE...]    (or: vorn [OPTIONS] [FILE...])\n"
    "\n"
    "Compresses each FILE into FILE.vrn; without FILE, or with '-', reads\n"
    "standard input and writes standard output. The input is cut into blocks\n"
    "({BLOCK} by default) that are compressed on every core at once; each block is\n"
    "stored in the form that suits it: {FORMS}.\n"
    "The output is the same whatever the thread count. Inputs of any size are\n"
    "streamed through fixed buffers: memory does not grow with the input.\n"
    "An output file is written unnamed and given its name when complete, so a\n"
    "failed or interrupted run leaves nothing behind; it\n"
    "takes the input's times, permissions and owner.\n"
    "\n"
    "Options:\n";

const char *const COMPRESS_OUTRO =
    "\n"
    "Memory: about T + 2 blocks of text and their compressed data, plus the\n"
    "working memory of T threads, whatever the input's length; at the default\n"
    "settings under 96 MiB with -T1, and a few tens of MiB more per added thread.\n";

const char *const DECOMPRESS_INTRO =
    "Usage: vorn decompress [OPTIONS] [FILE...]    (or: vorn -d, unvorn, vorncat)\n"
    "\n"
    "Restores each FILE.vrn into FILE; without FILE, or with '-', reads standard\n"
    "input and writes standard output. Several .vrn streams written one after\n"
    "the other restore as the concatenation of their texts. Files of the earlier\n"
    "format versions 1 and 2 are restored too. Every header and frame\n"
    "carries a checksum, so damaged or truncated data is reported, never restored\n"
    "wrongly; the output is written unnamed and given its name only when the\n"
    "whole input has been checked, so nothing is left\n"
    "behind on failure (with -c, text written before the damage was found\n"
    "cannot be taken back). With --offset and --length only that part of each\n"
    "text is written, and only the blocks that hold it are read and checked.\n"
    "\n"
    "Options:\n";

const char *const DECOMPRESS_OUTRO =
    "\n"
    "Memory: about T + 2 blocks of text and their compressed data, whatever the\n"
    "input's length; under 96 MiB with -T1 for files written at the default\n"
    "block size.\n";

const char *const TEST_INTRO =
    "Usage: vorn test [OPTIONS] [FILE...]    (or: vorn -t)\n"
    "\n"
    "Checks that each FILE (or standard input) restores without error, writing\n"
    "nothing. Names every damaged file; the exit status is 1 if any is.\n"
    "\n"
    "Options:\n";

const char *const LIST_INTRO =
    "Usage: vorn list [OPTIONS] FILE...    (or: vorn -l)\n"
    "\n"
    "Shows, for each .vrn FILE, its compressed and original sizes, the ratio,\n"
    "the number of blocks and the forms they are stored in. Only the headers\n"
    "are read (the file is mapped, not loaded), so a large file lists at once;\n"
    "their checksums are checked, the frames are not ('vorn test' does that).\n"
    "With -v also the format version, streams, block size, the blocks and text\n"
    "bytes of each form, and the index: each block's offset in the file, its\n"
    "stored bytes, where its text starts, its text bytes and its form.\n"
    "\n"
    "Options:\n";

const char *const BENCH_INTRO =
    "Usage: vorn bench [OPTIONS] FILE...\n"
    "\n"
    "For each FILE and level, compresses the file as 'vorn compress' does (each\n"
    "block in the form the library chooses), then with every block forced into\n"
    "each form, and with Zstandard alone, decompresses each result and checks\n"
    "that it restores the file exactly. The table shows, sizes in bytes and\n"
    "speeds in MB/s:\n"
    "  size       the file's size\n"
    "  zstd       Zstandard alone at that level: one frame, with its checksum\n"
    "  vorn       what 'vorn compress' writes (the whole .vrn file)\n"
    "  gain       how much smaller 'vorn' is than 'zstd', in percent\n"
    "  forms      the forms the blocks of 'vorn' were stored in\n"
    "  enc, dec   'vorn' compression and decompression speed\n"
    "  ok         a check mark only when every result restored the file\n"
    "With -v also the .vrn size with every block forced into each form, and the\n"
    "speeds of Zstandard alone measured in the same run. --csv and --json give\n"
    "everything, with the speeds of every form. Each measurement is the fastest\n"
    "of several runs. Files are held in memory whole; a file that cannot be\n"
    "read is named and the others are still measured.\n"
    "\n"
    "Options:\n";

const char *const BENCH_OUTRO =
    "Exit status 1 when a file could not be read or a result failed to restore it.\n";

const char *const DELTA_INTRO =
    "Usage: vorn delta [OPTIONS] [IN|-]\n"
    "\n"
    "Treats IN as little-endian 32-bit integers, replaces each by its difference\n"
    "from the one before and writes the differences as four byte planes, lowest\n"
    "bytes first; 0 to 3 trailing bytes are kept as they are. The output, IN.delta\n"
    "(or OUT), has the input's length and usually compresses much better when the\n"
    "values are sorted or slowly changing. 'vorn undelta' restores it exactly.\n"
    "The input is held in memory: inputs larger than memory are not supported.\n"
    "\n"
    "Options:\n";

const char *const UNDELTA_INTRO =
    "Usage: vorn undelta [OPTIONS] [IN|-]\n"
    "\n"
    "Undoes 'vorn delta': IN.delta is written to IN (or OUT).\n"
    "The input is held in memory: inputs larger than memory are not supported.\n"
    "\n"
    "Options:\n";

// Form numbers run from 0 to VORNFILE_FORMS - 1, so a form added to the library appears in the
// help by itself. The prefix goes before each name and the separator between names: forms a and b
// with "--" and ", " give "--a, --b".
std::string joined_forms(const char *prefix, const char *separator) {
    std::string text;
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        if (!text.empty()) text += separator;
        text += prefix + form_name(form);
    }
    return text;
}

VornfileLevelParams level_params(int level) {
    // Zeroed first, so a field that the library leaves alone reads as 0 and not as an
    // indeterminate value.
    VornfileLevelParams params{};
    vornfile_level_get_params(level, &params);
    return params;
}

// "8.5 % at -1, ..., 0.5 % at -8, any at -9 to -22": the least share by
// which the container forms must beat the plain form at each level, from
// the library's level table.
std::string worthwhile_gains_text() {
    const VornfileParamBounds levels = compression_bounds(VORNFILE_C_LEVEL);
    const int highest = static_cast<int>(levels.upper);
    std::string text;
    // Starts at the lowest level that can be given as a digit option, so the negative levels of
    // --fast stay out of the text. The loop has no step of its own: each pass handles a whole run
    // of levels and moves on to the one after it.
    for (int level = MIN_DIGIT_LEVEL; level <= highest;) {
        // Run by run: with a gain of 0.005 at level 8 alone and 0 from 9 to 22, the first pass
        // keeps last at 8 and writes "0.5 % at -8"; the next carries last to 22 and writes ", any
        // at -9 to -22". Exact comparison of the doubles is enough, since they are table values
        // and not results of arithmetic.
        const double gain = level_params(level).worthwhile_gain;
        int last = level;
        while (last < highest && level_params(last + 1).worthwhile_gain == gain) ++last;
        char figure[32];
        // %g drops trailing zeros and rounds to six significant digits, so a share of 0.085 prints
        // as "8.5 %" and one of 0.02 as "2 %", without the tiny errors that the multiplication may
        // bring.
        std::snprintf(figure, sizeof figure, "%g %%", 100 * gain);
        // A gain of 1 or more would ask a container form to save the plain form's whole size,
        // which no block can do, hence "none"; 0 or less accepts the slightest saving, hence
        // "any". The figure is used between the two.
        text += std::string(text.empty() ? "" : ", ") +
                (gain >= 1   ? "none"
                 : gain <= 0 ? "any"
                             : figure) +
                " at -" + std::to_string(level);
        // A run of two levels reads better as a pair: levels 3 and 4 give "at -3 and -4", levels 3
        // to 5 give "at -3 to -5", and a single level adds nothing.
        if (last > level) text += (last == level + 1 ? " and -" : " to -") + std::to_string(last);
        level = last + 1;
    }
    return text;
}

// "1M at levels 1 to 6, the whole block above": the dictionary's sample
// budget by the level, from the library's level table.
std::string sample_budgets_text() {
    const VornfileParamBounds levels = compression_bounds(VORNFILE_C_LEVEL);
    const int highest = static_cast<int>(levels.upper);
    std::string text;
    for (int level = MIN_DIGIT_LEVEL; level <= highest;) {
        // A budget of 0 stands for no limit, which the text calls "the whole block"; it is not a
        // budget of nothing.
        const std::uint64_t budget = level_params(level).sample_budget;
        int last = level;
        while (last < highest && level_params(last + 1).sample_budget == budget) ++last;
        if (!text.empty()) text += ", ";
        // The run that reaches the highest level is worded as "above", which makes sense only
        // after an earlier run has named the levels below it. With 1M up to level 6 and 0 from 7
        // on, this gives "1M at levels 1 to 6, the whole block above". When a single run covers
        // every level there is nothing to be above, so the range is spelled out.
        if (last == highest && level != MIN_DIGIT_LEVEL) {
            text += (budget == 0 ? "the whole block" : short_size(budget)) + " above";
        } else {
            text += (budget == 0 ? "the whole block" : short_size(budget)) + " at levels " +
                    std::to_string(level) + " to " + std::to_string(last);
        }
        level = last + 1;
    }
    return text;
}

// Fills in the {NAME} placeholders from the library.
std::string filled(std::string text, Mode mode) {
    // The ranges are asked of the library on each call, so the help states the limits of the
    // library the tool runs with and no copy of them has to be kept here.
    const VornfileParamBounds levels = compression_bounds(VORNFILE_C_LEVEL);
    const VornfileParamBounds blocks = compression_bounds(VORNFILE_C_BLOCK_SIZE);
    const VornfileParamBounds entries = compression_bounds(VORNFILE_C_MAX_ENTRIES);
    const VornfileParamBounds threads = compression_bounds(VORNFILE_C_THREADS);
    // The names include both braces, so {BLOCK} cannot match inside {BLOCK_MIN} and the order of
    // the entries does not matter for that. {FAST_MAX} is the lowest level with its sign turned,
    // as --fast takes a positive number: a lower bound of -7 would show as 7. {ULTRA} is the first
    // level above {PLAIN_MAX}. A new placeholder in any text needs an entry here, or it is printed
    // as written.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{BLOCK}", short_size(default_block_size(static_cast<int>(levels.default_value)))},
        {"{BLOCK_MIN}", short_size(static_cast<std::uint64_t>(blocks.lower))},
        {"{BLOCK_MAX}", short_size(static_cast<std::uint64_t>(blocks.upper))},
        {"{LEVEL_MIN}", std::to_string(MIN_DIGIT_LEVEL)},
        {"{FAST_MAX}", std::to_string(-levels.lower)},
        {"{LEVEL_MAX}", std::to_string(levels.upper)},
        {"{LEVEL_DEFAULT}", std::to_string(levels.default_value)},
        {"{PLAIN_MAX}", std::to_string(MAX_LEVEL_WITHOUT_ULTRA)},
        {"{ULTRA}", std::to_string(MAX_LEVEL_WITHOUT_ULTRA + 1)},
        {"{ENTRIES_MAX}", std::to_string(entries.upper)},
        {"{THREADS_MAX}", std::to_string(threads.upper)},
        {"{THREADS_DEFAULT}",
         mode == Mode::Bench ? " (default 1, as Zstandard alone uses one)" : " (the default)"},
        {"{FORMS}", joined_forms("", ", ")},
        {"{FORM_OPTIONS}", joined_forms("--", ", ")},
        {"{LARGER_BLOCKS}", larger_block_levels_text()},
        {"{BUDGETS}", sample_budgets_text()},
    };
    for (const auto &[name, value] : values) {
        // A name may occur several times in one text. The search goes on after the inserted value,
        // not at its start, so a value that contained its own name could not make the loop
        // endless.
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// Words of 'text' in lines of at most 'width' columns, each after 'indent'.
std::string wrapped(const std::string &text, std::size_t indent, std::size_t width) {
    std::string out;
    // Counts the bytes on the current line, indent included. It starts at the indent because the
    // caller has already brought the first line there; indentation is written here only for the
    // lines that follow. Bytes equal columns just for ASCII text.
    std::size_t column = indent;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // A column beyond the indent means that the line already holds a word. With width 79 and
        // column 70, a word of 8 bytes still fits (70 + 1 + 8 = 79) and one of 9 moves to the next
        // line. A word too long for any line is not split: it gets a line to itself and runs over
        // the width.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the space. After the last word, end is the text's size, so start passes it
        // and the loop stops.
        start = end + 1;
    }
    return out;
}

// The option list: synopses in a column, what they do beside, wrapped at
// 79 columns.
std::string options_text(Mode mode) {
    // The column, counted from 0, where the descriptions start. They are wrapped to the same
    // indent, so first and later lines align.
    constexpr std::size_t COLUMN = 22;
    std::string text;
    for (const HelpLine &line : options_help(mode)) {
        // An entry without a synopsis is a heading for the options after it. It is set apart by a
        // blank line unless it comes first, and is not wrapped.
        if (line.synopsis.empty()) {
            text += (text.empty() ? "" : "\n") + filled(line.text, mode) + "\n";
            continue;
        }
        // Placeholders are filled in before the width is measured, since a value is seldom as long
        // as its name; padding computed from the raw text would put the description in the wrong
        // column.
        const std::string synopsis = "  " + filled(line.synopsis, mode);
        text += synopsis;
        // At least two spaces must remain before the description. A synopsis of 20 bytes, its two
        // leading spaces included, passes (21 < 22) and gets two; one of 21 does not, and its
        // description starts on the next line.
        if (synopsis.size() + 1 < COLUMN) {
            text += std::string(COLUMN - synopsis.size(), ' ');
        } else {
            text += "\n" + std::string(COLUMN, ' ');
        }
        text += wrapped(filled(line.text, mode), COLUMN, 79) + "\n";
    }
    return text;
}

}  // namespace

// Each mode needs a case here: text starts empty, so a mode without one would print nothing.
void print_help(Mode mode) {
    std::string text;
    switch (mode) {
        case Mode::None:
            // The explicit std::string is needed because two C strings cannot be joined with +.
            // The other cases do without it, as options_text already returns a string.
            text = std::string(TOOL_INTRO) + "Options:\n" + options_text(mode) + TOOL_OUTRO;
            break;
        case Mode::Compress:
            // The paragraph on forms is wrapped here and not typed with its line breaks, because
            // the levels listed in it, and so its length, come from the library. It is joined
            // before wrapping, so the closing words flow on from the list.
            text =
                COMPRESS_INTRO + options_text(mode) + COMPRESS_OUTRO + "\n" +
                wrapped(
                    "Forms: a block is stored in a container form only where that is estimated to come out "
                    "smaller than the plain form by enough to be worth the time it takes at the level: " +
                        worthwhile_gains_text() + "; never with --fast.",
                    0, 79) +
                "\n";
            break;
        case Mode::Decompress:
            text = DECOMPRESS_INTRO + options_text(mode) + DECOMPRESS_OUTRO;
            break;
        case Mode::Test:
            text = TEST_INTRO + options_text(mode);
            break;
        case Mode::List:
            text = LIST_INTRO + options_text(mode);
            break;
        case Mode::Bench:
            text = BENCH_INTRO + options_text(mode) + BENCH_OUTRO;
            break;
        case Mode::Delta:
            text = DELTA_INTRO + options_text(mode);
            break;
        case Mode::Undelta:
            text = UNDELTA_INTRO + options_text(mode);
            break;
    }
    // Printed with fputs, not as a printf format, since the text holds percent signs. This pass
    // fills the intros and outros; the option list arrives already filled.
    std::fputs(filled(text, mode).c_str(), stdout);
}

void print_usage_hint(Mode mode) {
    // Without a command there is no word to put into the hint, so this one shows both ways of
    // calling the tool.
    if (mode == Mode::None) {
        std::fputs(
            "Usage: vorn [OPTIONS] [FILE...], or vorn COMMAND [OPTIONS] [FILE...]\n"
            "Try 'vorn --help' for more information.\n",
            stderr);
        return;
    }
    const std::string word = mode_word(mode);
    // Delta and undelta take a single input, list and bench need at least one named file, and the
    // other modes fall back to standard input when no file is given.
    const char *operands = mode == Mode::Delta || mode == Mode::Undelta ? "[IN|-]"
                           : mode == Mode::List || mode == Mode::Bench  ? "FILE..."
                                                                        : "[FILE...]";
    std::fprintf(stderr, "Usage: vorn %s [OPTIONS] %s\nTry 'vorn %s --help' for more information.\n",
                 word.c_str(), operands, word.c_str());
}

}  // namespace vorn_cli
