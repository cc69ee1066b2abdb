// vorn compress / vorn decompress.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli_args.hpp"
#include "codec.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "messages.hpp"

namespace vorn_cli {
namespace {

constexpr const char *SUFFIX = ".vrn";

const char *const COMPRESS_HELP =
    "Usage: vorn compress [OPTIONS] [IN|-]\n"
    "\n"
    "Encodes IN with the structured-text transform, compresses it with Zstandard\n"
    "and writes IN.vrn (or OUT). Without IN, or with '-', reads standard input\n"
    "and writes standard output. By default the container, its two-channel form\n"
    "and the plain text are all compressed and the smallest is kept, so the file\n"
    "is never larger than Zstandard alone at the same level plus the 56-byte\n"
    "header. The input is held in memory: inputs larger than memory are not\n"
    "supported.\n"
    "\n"
    "Options:\n"
    "  -1 .. -19        compression level (default 3)\n"
    "  --ultra          allow levels -20 .. -22 (they need much more memory)\n"
    "  --entries N      at most N dictionary entries, 0..254 (default 254)\n"
    "  --budget BYTES   choose the dictionary from three samples of about BYTES\n"
    "                   in all (K, M, G suffixes; default 0: the whole input)\n"
    "  --channels       always store the two-channel form\n"
    "  --single         always store the single container\n"
    "  --plain          always store plain Zstandard of the text\n"
    "  -o OUT           write OUT ('-' for standard output)\n"
    "  -f, --force      overwrite an existing output; write to a terminal\n"
    "  -q, -v           less or more output on standard error\n"
    "  -h, --help       show this help\n";

const char *const DECOMPRESS_HELP =
    "Usage: vorn decompress [OPTIONS] [IN|-]\n"
    "\n"
    "Restores the text of a file written by 'vorn compress'. IN.vrn is written\n"
    "to IN (or OUT); without IN, or with '-', reads standard input and writes\n"
    "standard output. Every frame carries a checksum, so damaged data is\n"
    "reported as corrupt, never restored wrongly. Nothing is left behind on\n"
    "failure: the output is written to a temporary file and renamed at the end.\n"
    "The input and the text are held in memory: inputs larger than memory are\n"
    "not supported.\n"
    "\n"
    "Options:\n"
    "  -o OUT           write OUT ('-' for standard output)\n"
    "  -f, --force      overwrite an existing output\n"
    "  -q, -v           less or more output on standard error\n"
    "  -h, --help       show this help\n";

std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

bool has_suffix(const std::string &name, const std::string &suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct FileArgs {
    std::string input = "-";
    std::string output;  // empty: derived from the input
    bool input_given = false;
    bool force = false;
};

// Takes -o, -f and the one operand; false when 'arg' is none of them.
bool handle_file_option(ArgReader &reader, const std::string &arg, FileArgs &files) {
    if (arg == "-f" || arg == "--force") {
        files.force = true;
    } else if (arg.rfind("-o", 0) == 0 && arg.rfind("--", 0) != 0) {
        files.output = reader.value(arg, "-o");
    } else if (arg.rfind("--output", 0) == 0) {
        files.output = reader.value(arg, "--output");
    } else if (!reader.is_option(arg)) {
        if (files.input_given) usage_error("only one input file may be given ('" + arg + "')");
        files.input = arg;
        files.input_given = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int run_compress(int argc, char **argv, int first) {
    ArgReader reader(argc, argv, first);
    FileArgs files;
    CompressOptions options;
    bool help = false;
    bool ultra = false;
    int forced_modes = 0;
    std::string arg;
    while (reader.next(arg)) {
        if (handle_common_option(arg, help) || handle_file_option(reader, arg, files)) continue;
        if (const int level = level_option(arg); level != 0) {
            options.level = level;
        } else if (arg == "--ultra") {
            ultra = true;
        } else if (arg.rfind("--entries", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--entries"), "--entries");
            if (n > 254) usage_error("--entries: at most 254");
            options.max_entries = static_cast<std::size_t>(n);
        } else if (arg.rfind("--budget", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--budget"), "--budget");
            options.sample_budget = n > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(n);
        } else if (arg == "--channels") {
            options.choice = ModeChoice::Channels;
            ++forced_modes;
        } else if (arg == "--single") {
            options.choice = ModeChoice::Single;
            ++forced_modes;
        } else if (arg == "--plain") {
            options.choice = ModeChoice::Plain;
            ++forced_modes;
        } else {
            usage_error("compress: unknown option '" + arg + "'");
        }
    }
    if (help) {
        std::fputs(COMPRESS_HELP, stdout);
        return EXIT_OK;
    }
    if (forced_modes > 1) usage_error("compress: --channels, --single and --plain exclude each other");
    if (options.level > 19 && !ultra) {
        usage_error("compress: levels above 19 need --ultra");
    }
    if (files.output.empty()) files.output = is_stdio(files.input) ? "-" : files.input + SUFFIX;
    if (is_stdio(files.output) && !files.force && isatty(STDOUT_FILENO)) {
        data_error("stdout", "is a terminal; compressed data not written there (use -o or -f)");
    }
    const std::string in_name = display_name(files.input, false);
    check_output_free(files.output, files.force);

    const Buffer text = read_input(files.input);
    Progress progress(in_name, text.size());
    const CompressResult result = compress_image(view_of(text), options, in_name, &progress);
    progress.clear();
    write_output(files.output, view_of(result.image), files.force, files.input);

    if (verbosity() >= 2) {
        auto size_text = [](std::uint64_t size) {
            return size == 0 ? std::string("-") : std::to_string(size);
        };
        note(2, in_name + ": level " + std::to_string(options.level) + ", " +
                    std::to_string(result.entries) + " dictionary entries; plain " +
                    size_text(result.plain_size) + ", single " + size_text(result.single_size) +
                    ", channels " + size_text(result.channels_size) + " bytes");
    }
    if (verbosity() >= 2 || (verbosity() >= 1 && !is_stdio(files.output))) {
        note(1, in_name + ": " + std::to_string(text.size()) + " -> " +
                    std::to_string(result.image.size()) + " bytes (" +
                    percent(result.image.size(), text.size()) + ", " + mode_name(result.mode) +
                    ") -> " + display_name(files.output, true));
    }
    return EXIT_OK;
}

int run_decompress(int argc, char **argv, int first) {
    ArgReader reader(argc, argv, first);
    FileArgs files;
    bool help = false;
    std::string arg;
    while (reader.next(arg)) {
        if (handle_common_option(arg, help) || handle_file_option(reader, arg, files)) continue;
        usage_error("decompress: unknown option '" + arg + "'");
    }
    if (help) {
        std::fputs(DECOMPRESS_HELP, stdout);
        return EXIT_OK;
    }
    if (files.output.empty()) {
        if (is_stdio(files.input)) {
            files.output = files.input;  // "-": standard input to standard output
        } else if (has_suffix(files.input, SUFFIX)) {
            files.output = files.input.substr(0, files.input.size() - 4);
        } else {
            // Appended piece by piece: g++ 12 warns falsely on a chain of + here.
            std::string message = "decompress: ";
            message += files.input;
            message += ": name does not end in .vrn; give the output with -o";
            usage_error(message);
        }
    }
    const std::string in_name = display_name(files.input, false);
    check_output_free(files.output, files.force);

    const Buffer image = read_input(files.input);
    Progress progress(in_name, image.size());
    const Buffer text = decompress_image(view_of(image), in_name, &progress);
    progress.clear();
    write_output(files.output, view_of(text), files.force, files.input);
    if (verbosity() >= 2 || (verbosity() >= 1 && !is_stdio(files.output))) {
        note(1, in_name + ": " + std::to_string(image.size()) + " -> " +
                    std::to_string(text.size()) + " bytes -> " + display_name(files.output, true));
    }
    return EXIT_OK;
}

}  // namespace vorn_cli
