// vorn delta / vorn undelta: the 32-bit integer transform on whole files.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "vorn.h"

namespace vorn_cli {
namespace {

constexpr const char *SUFFIX = ".delta";

const char *const DELTA_HELP =
    "Usage: vorn delta [OPTIONS] [IN|-]\n"
    "\n"
    "Treats IN as little-endian 32-bit integers, replaces each by its difference\n"
    "from the one before and writes the differences as four byte planes, lowest\n"
    "bytes first; 0 to 3 trailing bytes are kept as they are. The output, IN.delta\n"
    "(or OUT), has the input's length and usually compresses much better when the\n"
    "values are sorted or slowly changing. 'vorn undelta' restores it exactly.\n"
    "The input is held in memory: inputs larger than memory are not supported.\n"
    "\n"
    "Options:\n"
    "  -o OUT           write OUT ('-' for standard output)\n"
    "  -f, --force      overwrite an existing output\n"
    "  -q, -v           less or more output on standard error\n"
    "  -h, --help       show this help\n";

const char *const UNDELTA_HELP =
    "Usage: vorn undelta [OPTIONS] [IN|-]\n"
    "\n"
    "Undoes 'vorn delta': IN.delta is written to IN (or OUT).\n"
    "The input is held in memory: inputs larger than memory are not supported.\n"
    "\n"
    "Options:\n"
    "  -o OUT           write OUT ('-' for standard output)\n"
    "  -f, --force      overwrite an existing output\n"
    "  -q, -v           less or more output on standard error\n"
    "  -h, --help       show this help\n";

}  // namespace

int run_delta(int argc, char **argv, int first, bool inverse) {
    const char *command = inverse ? "undelta" : "delta";
    ArgReader reader(argc, argv, first);
    std::string input = "-";
    std::string output;
    bool input_given = false;
    bool force = false;
    bool help = false;
    std::string arg;
    while (reader.next(arg)) {
        if (handle_common_option(arg, help)) continue;
        if (arg == "-f" || arg == "--force") {
            force = true;
        } else if (arg.rfind("-o", 0) == 0) {
            output = reader.value(arg, "-o");
        } else if (arg.rfind("--output", 0) == 0) {
            output = reader.value(arg, "--output");
        } else if (!reader.is_option(arg) && !input_given) {
            input = arg;
            input_given = true;
        } else if (!reader.is_option(arg)) {
            usage_error(std::string(command) + ": only one input file may be given");
        } else {
            usage_error(std::string(command) + ": unknown option '" + arg + "'");
        }
    }
    if (help) {
        std::fputs(inverse ? UNDELTA_HELP : DELTA_HELP, stdout);
        return EXIT_OK;
    }
    if (output.empty()) {
        const std::string suffix = SUFFIX;
        if (is_stdio(input)) {
            output = "-";
        } else if (!inverse) {
            output = input + suffix;
        } else if (input.size() > suffix.size() &&
                   input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0) {
            output = input.substr(0, input.size() - suffix.size());
        } else {
            usage_error("undelta: " + input + ": name does not end in .delta; give the output with -o");
        }
    }
    check_output_free(output, force);
    const std::string in_name = display_name(input, false);
    InputFile in(input);
    const std::vector<std::uint8_t> data = read_whole(in);
    // One byte more than needed keeps the pointers valid for empty inputs.
    std::vector<std::uint8_t> result(data.size() + 1);
    const std::uint8_t *source = data.empty() ? result.data() : data.data();
    const StatusCode status = inverse ? vorn_inverse_delta_transpose(source, data.size(), result.data())
                                      : vorn_delta_transpose(source, data.size(), result.data());
    if (status != STATUS_OK) data_error(in_name, "transform failed (status " + std::to_string(status) + ")");
    OutputFile out(output, force, in.output_mode());
    out.write(result.data(), data.size());
    out.commit();
    if (verbosity() >= 2 || (verbosity() >= 1 && !is_stdio(output))) {
        note(1, in_name + ": " + std::to_string(data.size()) + " bytes (" +
                    std::to_string(data.size() / 4) + " values) -> " + display_name(output, true));
    }
    return EXIT_OK;
}

}  // namespace vorn_cli
