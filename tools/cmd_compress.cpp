// vorn compress / decompress / test: inputs streamed through libvornfile.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "stream_codec.hpp"

namespace vorn_cli {
namespace {

// output_path both appends and strips this suffix. The help texts spell it out themselves, so they
// have to be changed with it.
constexpr const char *SUFFIX = ".vrn";

// The limits quoted here are enforced elsewhere: parse_options checks entries, block size and
// element size, and run refuses levels above 19 without --ultra. Change the text and the checks
// together. {BLOCK} is still a placeholder when the text is handed to print_help.
const char *const COMPRESS_HELP =
    "Usage: vorn compress [OPTIONS] [FILE...]\n"
    "\n"
    "Compresses each FILE into FILE.vrn; without FILE, or with '-', reads\n"
    "standard input and writes standard output. The input is cut into blocks\n"
    "({BLOCK} by default) that are compressed on every core at once; each block is\n"
    "stored in the form that suits it: the text with Zstandard alone ('plain'),\n"
    "the vorn container of recurring identifiers ('container'), its two\n"
    "channels ('channels'), or numbers of a fixed size laid out for Zstandard\n"
    "('delta': differences of successive values in byte planes, and others).\n"
    "The output is the same whatever the thread count. Inputs of any size are\n"
    "streamed through fixed buffers: memory does not grow with the input.\n"
    "Inputs are kept unless --rm is given; an output is written under a\n"
    "temporary name and renamed into place when complete, so a failed or\n"
    "interrupted run leaves nothing behind.\n"
    "\n"
    "Options:\n"
    "  -1 .. -19         compression level (default 3)\n"
    "  --ultra           allow levels -20 .. -22 (they need much more memory)\n"
    "  -T N, --threads=N worker threads; 0 (the default) is one per core\n"
    "  --block-size SIZE text bytes per block, 64K .. 256M (K, M, G suffixes;\n"
    "                    default {BLOCK}); larger blocks compress better, use more memory\n"
    "  --entries N       at most N dictionary entries per block, 0..254 (default 254)\n"
    "  --budget BYTES    choose each block's dictionary from samples of about\n"
    "                    BYTES in all (default 0: the whole block)\n"
    "  --element-size N  the input holds numbers of N bytes: 1, 2, 4 or 8 (default\n"
    "                    0: unknown; binary blocks are then tried at every size)\n"
    "  --exhaustive      compress every form of each block, keep the smallest (slow)\n"
    "  --plain, --container (or --single), --channels, --delta\n"
    "                    store every block in this form (default: chosen per block)\n"
    "  -c, --stdout      write to standard output (several inputs: one stream after\n"
    "                    another, which 'vorn decompress' restores as one text)\n"
    "  -o OUT            write OUT (one input only; '-' for standard output)\n"
    "  -f, --force       overwrite existing outputs; write to a terminal\n"
    "  -k, --keep        keep the inputs (the default)\n"
    "  --rm              remove each input once its output is written\n"
    "  -q, -v            less or more output on standard error\n"
    "  -h, --help        show this help\n"
    "\n"
    "Memory: about T + 2 blocks of text and their compressed data, plus the\n"
    "working memory of T threads, whatever the input's length; at the default\n"
    "settings under 96 MiB with -T1, and a few tens of MiB more per added thread.\n";

// Compression options are missing from the list because run refuses them for this command by way
// of the compression_option flag.
const char *const DECOMPRESS_HELP =
    "Usage: vorn decompress [OPTIONS] [FILE...]\n"
    "\n"
    "Restores each FILE.vrn into FILE; without FILE, or with '-', reads standard\n"
    "input and writes standard output. Several .vrn streams written one after\n"
    "the other restore as the concatenation of their texts. Files of the first\n"
    "format version (vorn before 0.2) are restored too. Every header and frame\n"
    "carries a checksum, so damaged or truncated data is reported, never restored\n"
    "wrongly; the output is written under a temporary name and renamed into\n"
    "place only when the whole input has been checked, so nothing is left\n"
    "behind on failure (with -c, text written before the damage was found\n"
    "cannot be taken back).\n"
    "\n"
    "Options:\n"
    "  -T N, --threads=N worker threads; 0 (the default) is one per core\n"
    "  -c, --stdout      write to standard output\n"
    "  -o OUT            write OUT (one input only; '-' for standard output)\n"
    "  -f, --force       overwrite existing outputs\n"
    "  -k, --keep        keep the inputs (the default)\n"
    "  --rm              remove each input once its output is written\n"
    "  -q, -v            less or more output on standard error\n"
    "  -h, --help        show this help\n"
    "\n"
    "Memory: about T + 2 blocks of text and their compressed data, whatever the\n"
    "input's length; under 96 MiB with -T1 for files written at the default\n"
    "block size.\n";

// Leaves out -o, -c, -f and --rm, which run turns down for this command.
const char *const TEST_HELP =
    "Usage: vorn test [OPTIONS] [FILE...]\n"
    "\n"
    "Checks that each FILE (or standard input) restores without error, writing\n"
    "nothing. Names every damaged file; the exit status is 1 if any is.\n"
    "\n"
    "Options:\n"
    "  -T N, --threads=N worker threads; 0 (the default) is one per core\n"
    "  -q, -v            less or more output on standard error\n"
    "  -h, --help        show this help\n";

// One run function serves all three commands; this value selects the help text, the options that
// are refused, the codec and the way the output is handled.
enum class Operation { Compress, Decompress, Test };

// Everything the command line asked for, before it is checked. parse_options fills it without
// knowing the command, and run then decides which combinations are allowed.
struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;  // -o
    bool to_stdout = false;             // -c
    bool force = false;
    bool remove_inputs = false;
    bool help = false;
    bool ultra = false;
    // Counts the form options as they are read. The policy itself holds just the last one, so
    // without this count run could not tell that "--plain --delta" asked for two different things.
    int forced_forms = 0;
    bool compression_option = false;  // one that only 'compress' takes
    CompressSettings settings;
};

// The name has to be longer than the suffix, so a file called just ".vrn" does not count and
// cannot lead to an empty output name. The same test keeps the subtraction from wrapping below
// zero for short names.
bool has_suffix(const std::string &name, const std::string &suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// 250 of 1000 bytes give "25.00%". An empty input would divide by zero, so it shows as "0.00%",
// although its output is not empty.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Size suffixes are accepted as for any other number, so "1K" is read as 1024 and then refused. 0
// passes and means one thread per core. The limit also makes the cast to int exact.
int parse_threads(const std::string &text) {
    const std::uint64_t n = parse_size(text, "-T");
    if (n > 256) usage_error("-T: at most 256 threads");
    return static_cast<int>(n);
}

// Reads the options of compress, decompress and test; what an operation
// does not take is refused afterwards.
Options parse_options(int argc, char **argv, int first) {
    ArgReader reader(argc, argv, first);
    Options options;
    std::string arg;
    // Shared by the five options that choose how blocks are stored. Marking them as compression
    // options makes decompress and test refuse them.
    auto force_form = [&](int policy) {
        options.settings.policy = policy;
        ++options.forced_forms;
        options.compression_option = true;
    };
    while (reader.next(arg)) {
        // Options common to the commands are taken first, so none of the branches below sees them.
        // A request for help only sets a flag; reading goes on, and an unknown option after it is
        // still an error.
        if (handle_common_option(arg, options.help)) continue;
        if (!reader.is_option(arg)) {
            options.inputs.push_back(arg);
        } else if (const int level = level_option(arg); level != 0) {
            options.settings.level = level;
            options.compression_option = true;
        } else if (arg == "-c" || arg == "--stdout") {
            options.to_stdout = true;
        } else if (arg == "-f" || arg == "--force") {
            options.force = true;
        } else if (arg == "-k" || arg == "--keep") {
            // -k and --rm set the same flag, so the later one wins: "--rm -k" keeps the inputs.
            options.remove_inputs = false;
        } else if (arg == "--rm") {
            options.remove_inputs = true;
        } else if (arg.rfind("--output", 0) == 0) {
            options.output = reader.value(arg, "--output");
        } else if (arg.rfind("-o", 0) == 0) {
            options.output = reader.value(arg, "-o");
        } else if (arg.rfind("--threads", 0) == 0) {
            options.settings.threads = parse_threads(reader.value(arg, "--threads"));
        } else if (arg.rfind("-T", 0) == 0) {
            options.settings.threads = parse_threads(reader.value(arg, "-T"));
        } else if (arg == "--ultra") {
            options.ultra = true;
            options.compression_option = true;
        } else if (arg.rfind("--entries", 0) == 0) {
            // 0 is allowed and passed on. The bound is tested on the 64-bit number before the
            // cast, so a huge value cannot wrap into the valid range.
            const std::uint64_t n = parse_size(reader.value(arg, "--entries"), "--entries");
            if (n > 254) usage_error("--entries: at most 254");
            options.settings.max_entries = static_cast<int>(n);
            options.compression_option = true;
        } else if (arg.rfind("--budget", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--budget"), "--budget");
            // parse_size yields an unsigned number; one that would not fit a signed 64-bit integer
            // is refused.
            if (n > INT64_MAX) usage_error("--budget: number too large");
            options.settings.sample_budget = n;
            options.compression_option = true;
        } else if (arg.rfind("--block-size", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--block-size"), "--block-size");
            // The bounds come from the library's constants, while the message names them in words,
            // so the two must agree. 0 is refused as well, which leaves a block size of 0 in the
            // settings free to mean that none was given.
            if (n < VORNFILE_MIN_BLOCK_SIZE || n > VORNFILE_MAX_BLOCK_SIZE) {
                usage_error("--block-size: must lie between 64K and 256M");
            }
            options.settings.block_size = n;
            options.compression_option = true;
        } else if (arg.rfind("--element-size", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--element-size"), "--element-size");
            // Only these widths are accepted: "3" is an error, not rounded to 4. 0 means that the
            // width is not known.
            if (n != 0 && n != 1 && n != 2 && n != 4 && n != 8) usage_error("--element-size: must be 0, 1, 2, 4 or 8");
            options.settings.element_size = static_cast<int>(n);
            options.compression_option = true;
        } else if (arg == "--exhaustive") {
            force_form(VORNFILE_POLICY_EXHAUSTIVE);
        } else if (arg == "--plain") {
            force_form(VORNFILE_POLICY_PLAIN);
        } else if (arg == "--container" || arg == "--single") {
            force_form(VORNFILE_POLICY_CONTAINER);
        } else if (arg == "--channels") {
            force_form(VORNFILE_POLICY_CHANNELS);
        } else if (arg == "--delta") {
            force_form(VORNFILE_POLICY_DELTA);
        } else {
            throw ToolError(EXIT_USAGE, "unknown option '" + arg + "'");
        }
    }
    return options;
}

// The output path for 'input', or nothing when the input is to be skipped.
std::optional<std::string> output_path(Operation operation, const Options &options,
                                       const std::string &input) {
    // The order sets the priority: -o first, then standard output, then a name made from the
    // input's. With -o or -c an input that already ends in .vrn is therefore compressed like any
    // other, and the skip below applies to derived names alone.
    if (options.output) return *options.output;
    if (options.to_stdout || is_stdio(input)) return std::string("-");
    if (operation == Operation::Compress) {
        if (has_suffix(input, SUFFIX)) {
            note(1, input + ": already has the " + std::string(SUFFIX) + " suffix; skipped");
            // A skip is a note, not an error: run goes on to the next input and the exit status is
            // left as it was. It keeps "vorn compress *" from packing its own earlier outputs
            // again.
            return std::nullopt;
        }
        return input + SUFFIX;
    }
    // "notes.txt.vrn" has 13 characters; dropping 4 leaves "notes.txt".
    if (has_suffix(input, SUFFIX)) return input.substr(0, input.size() - std::strlen(SUFFIX));
    // Appended piece by piece: g++ 12 warns falsely on a chain of + here.
    std::string message = "name does not end in ";
    message += SUFFIX;
    message += "; give the output with -o, or use -c";
    // Without the suffix there is no name to derive, and guessing one could hit an unrelated file,
    // so this ends in an error in place of a return value.
    data_error(input, message);
}

// Called after the output is committed, so a line here stands for a finished result. The test
// command prints its own line and does not come here.
void describe(Operation operation, const std::string &in_name, const std::string &out_path,
              const StreamTotals &totals) {
    const bool to_file = !is_stdio(out_path);
    // At the normal level a line appears when a file was written. Output to standard output is
    // reported from -v on, since in a pipeline the extra lines would mostly be in the way.
    if (!(verbosity() >= 2 || (verbosity() >= 1 && to_file))) return;
    const std::string out_name = display_name(out_path, true);
    switch (operation) {
        case Operation::Compress:
            note(1, in_name + ": " + std::to_string(totals.in) + " -> " + std::to_string(totals.out) +
                        " bytes (" + percent(totals.out, totals.in) + ") -> " + out_name);
            // With -v: how the blocks were stored, which 'vorn list' can no
            // longer tell when the output went to standard output.
            note(2, in_name + ": " + std::to_string(totals.info.block_count) +
                        (totals.info.block_count == 1 ? " block, " : " blocks, ") + forms_text(totals.info));
            break;
        case Operation::Decompress:
            note(1, in_name + ": " + std::to_string(totals.in) + " -> " + std::to_string(totals.out) +
                        " bytes -> " + out_name);
            break;
        case Operation::Test:
            break;
    }
}

// Run calls this once the output is in place, so a failure here costs no data: both files exist.
// It still counts as an error, because --rm was not carried out. For a symbolic link, unlink
// removes the link and not the file behind it.
void remove_input(const std::string &path) {
    if (::unlink(path.c_str()) != 0) {
        data_error(path, std::string("output written, but the input cannot be removed: ") +
                             std::strerror(errno));
    }
}

// Wording for the -v line printed before compression starts. The default branch covers the
// automatic choice.
std::string form_policy_name(int policy) {
    switch (policy) {
        case VORNFILE_POLICY_EXHAUSTIVE: return "smallest of every form";
        case VORNFILE_POLICY_PLAIN: return "plain";
        case VORNFILE_POLICY_CONTAINER: return "container";
        case VORNFILE_POLICY_CHANNELS: return "channels";
        case VORNFILE_POLICY_DELTA: return "delta";
        default: return "chosen per block";
    }
}

int run(Operation operation, int argc, char **argv, int first) {
    Options options = parse_options(argc, argv, first);
    // Help comes before all the checks, so "vorn test --rm --help" shows the help and does not
    // complain about --rm.
    if (options.help) {
        print_help(operation == Operation::Compress     ? COMPRESS_HELP
                   : operation == Operation::Decompress ? DECOMPRESS_HELP
                                                        : TEST_HELP);
        return EXIT_OK;
    }
    const char *command = operation == Operation::Compress     ? "compress"
                          : operation == Operation::Decompress ? "decompress"
                                                               : "test";
    // The flag records that such an option was given, not that its value differs from the default,
    // so "decompress -3" is refused too.
    if (operation != Operation::Compress && options.compression_option) {
        usage_error(std::string(command) + ": compression options are for 'vorn compress'");
    }
    if (operation == Operation::Test &&
        (options.output || options.to_stdout || options.force || options.remove_inputs)) {
        usage_error("test: writes nothing; -o, -c, -f and --rm do not apply");
    }
    if (options.forced_forms > 1) {
        usage_error("compress: --exhaustive, --plain, --container, --channels and --delta exclude each other");
    }
    // Checked once all arguments are read, so --ultra may stand before or after the level.
    if (options.settings.level > 19 && !options.ultra) usage_error("compress: levels above 19 need --ultra");
    // Has to come before the checks below: with the "-" filled in, an empty command line is
    // treated like an explicit standard input by the terminal tests and by output_path.
    if (options.inputs.empty()) options.inputs.push_back("-");
    // Each input opens its own output, so with one name for several inputs they would compete for
    // the same file.
    if (options.output && options.inputs.size() > 1) {
        usage_error(std::string(command) + ": -o takes one input; use -c to join several");
    }
    // "-o - -c" passes, since both ask for standard output.
    if (options.output && options.to_stdout && !is_stdio(*options.output)) {
        usage_error(std::string(command) + ": -o and -c exclude each other");
    }
    // Mirrors the rules of output_path before any file is opened: standard output is used with -c,
    // with "-o -", or when an input is "-" and no -o sends it elsewhere. If output_path changes,
    // this has to change too.
    const bool any_stdout = operation != Operation::Test &&
                            (options.to_stdout || (options.output && is_stdio(*options.output)) ||
                             (!options.output && std::find(options.inputs.begin(), options.inputs.end(),
                                                           "-") != options.inputs.end()));
    if (operation == Operation::Compress && any_stdout && !options.force && isatty(STDOUT_FILENO)) {
        data_error("stdout", "is a terminal; compressed data not written there (use -o, or -f to force)");
    }
    const bool any_stdin = std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    // Unlike the check above, -f does not lift this one. Without it, "vorn decompress" typed alone
    // would sit waiting for compressed data from the keyboard.
    if (operation != Operation::Compress && any_stdin && isatty(STDIN_FILENO)) {
        data_error("stdin", "is a terminal; compressed data is not read from there");
    }
    if (operation == Operation::Compress) {
        note(2, "level " + std::to_string(options.settings.level) + ", " +
                    (options.settings.threads == 0 ? std::string("one thread per core")
                                                   : std::to_string(options.settings.threads) + " threads") +
                    ", blocks of " +
                    human_size(options.settings.block_size != 0 ? options.settings.block_size
                                                                : VORNFILE_DEFAULT_BLOCK_SIZE) +
                    ", form " + form_policy_name(options.settings.policy));
    }

    // One of the two is built, depending on the command, and outside the loop, so the same object
    // serves all inputs in turn. Test uses the decompressor as well.
    std::optional<StreamCompressor> compressor;
    std::optional<StreamDecompressor> decompressor;
    if (operation == Operation::Compress) {
        compressor.emplace(options.settings);
    } else {
        decompressor.emplace(options.settings.threads);
    }
    int status = EXIT_OK;
    for (const std::string &input_path : options.inputs) {
        try {
            if (operation == Operation::Test) {
                InputFile input(input_path);
                NullSink nowhere;
                // Testing is a full decompression whose output is thrown away, so it goes through
                // the same run as a real restore. Damage arrives as an exception and skips the
                // "ok" line.
                const StreamTotals totals = decompressor->run(input, nowhere);
                note(1, input.name() + ": ok, " + std::to_string(totals.in) + " -> " +
                            std::to_string(totals.out) + " bytes");
                continue;
            }
            const std::optional<std::string> out_path = output_path(operation, options, input_path);
            if (!out_path) continue;
            // The output's existence is checked before the input is read, so a
            // run that would be refused at the end does no work first.
            check_output_free(*out_path, options.force);
            // The input is opened first because the output takes its mode from it, and because an
            // input that cannot be opened then leaves no output started.
            InputFile input(input_path);
            OutputFile output(*out_path, options.force, input.output_mode());
            const StreamTotals totals = compressor ? compressor->run(input, output)
                                                   : decompressor->run(input, output);
            // Reached when the whole stream went through without an exception. Committing earlier
            // could put a partial result under the final name, and the input must not be removed
            // before this has succeeded.
            output.commit();
            describe(operation, input.name(), *out_path, totals);
            // Standard input has no file to remove. With output to standard output the input is
            // kept even under --rm, because the program cannot know whether the reader at the
            // other end stored the data.
            if (options.remove_inputs && !is_stdio(input_path)) {
                if (is_stdio(*out_path)) {
                    note(1, input_path + ": kept, since the output went to standard output");
                } else {
                    remove_input(input_path);
                }
            }
        } catch (const ToolError &error) {
            // A data error concerns one input, so it is reported and the loop goes on. Anything
            // else, such as a usage error, ends the run and leaves the remaining inputs untouched.
            if (error.exit_code() != EXIT_DATA) throw;
            note(0, error.what());
            // Set here and not reset by later successes, so one bad input among many still shows
            // in the exit status.
            status = EXIT_DATA;
        }
    }
    return status;
}

}  // namespace

// 'first' is the index in argv where option reading starts, which lets the caller skip the program
// name and the command word.
int run_compress(int argc, char **argv, int first) { return run(Operation::Compress, argc, argv, first); }
int run_decompress(int argc, char **argv, int first) { return run(Operation::Decompress, argc, argv, first); }
int run_test(int argc, char **argv, int first) { return run(Operation::Test, argc, argv, first); }

}  // namespace vorn_cli
