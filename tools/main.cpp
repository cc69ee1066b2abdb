// vorn: compress, restore and measure files with the vorn structured-text
// transform and Zstandard.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "commands.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "vorn.h"

namespace {

const char *const TOOL_HELP =
    "Usage: vorn COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Compresses structured text (JSON, XML, CSV, logs, source code) better than\n"
    "Zstandard alone by first replacing recurring identifiers with short codes.\n"
    "Inputs of any size are cut into blocks, compressed on every core, and\n"
    "streamed through fixed buffers, also through pipes.\n"
    "\n"
    "Commands:\n"
    "  compress [FILE...]     FILE -> FILE.vrn (see 'vorn compress --help')\n"
    "  decompress [FILE...]   FILE.vrn -> FILE\n"
    "  test [FILE...]         check .vrn files without writing anything\n"
    "  list FILE...           sizes, ratio, blocks and forms of .vrn files\n"
    "  bench FILE...          every form and Zstandard alone: sizes, speed, round trip\n"
    "  delta [FILE]           delta and byte-plane transform of 32-bit integers\n"
    "  undelta [FILE]         undo 'delta'\n"
    "  help                   show this help\n"
    "Without FILE, or with '-', a command reads standard input and writes\n"
    "standard output. Inputs are kept unless --rm is given.\n"
    "\n"
    "Options:\n"
    "  -h, --help          show this help ('vorn COMMAND --help' for a command)\n"
    "  -V, --version       show the version\n"
    "  -q, -v              less or more output on standard error (also after COMMAND)\n"
    "\n"
    "Memory: compress and decompress hold a few blocks per thread, never the\n"
    "whole input: under 96 MiB with -T1 at the default settings, and a few tens\n"
    "of MiB more per added thread. Levels 17 and up take larger blocks for their\n"
    "larger windows (32 MiB; 128 MiB at 20, 256 MiB at 21 and 22) and need more:\n"
    "about 200 MiB with -19 -T1. bench, delta and undelta hold their inputs whole.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad or corrupt data or a file error,\n"
    "2 on a usage error.\n"
    "\n"
    "Examples:\n"
    "  vorn compress data.json            writes data.json.vrn\n"
    "  vorn decompress data.json.vrn      restores data.json\n"
    "  vorn compress -19 -T4 < in > in.vrn  standard input to standard output\n"
    "  vorn compress -c a.log b.log > ab.vrn; vorn decompress -c ab.vrn  (a.log, then b.log)\n"
    "  vorn list -v *.vrn\n"
    "  vorn bench -l 1,3,19 data/samples/*\n";

// The short usage that follows a usage error.
void print_usage_hint() {
    std::fputs("Usage: vorn {compress|decompress|test|list|bench|delta|undelta|help} [OPTIONS] [FILE...]\n"
               "Try 'vorn --help' or 'vorn COMMAND --help' for more information.\n",
               stderr);
}

}  // namespace

int main(int argc, char **argv) {
    using namespace vorn_cli;
    // A closed pipe on standard output is reported as a write error, not a
    // silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    install_signal_cleanup();
    try {
        int i = 1;
        // Options before the command.
        for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
            const std::string arg = argv[i];
            if (arg == "-h" || arg == "--help") {
                std::fputs(TOOL_HELP, stdout);
                return EXIT_OK;
            }
            if (arg == "-V" || arg == "--version") {
                std::printf("vorn %s\n", VORN_VERSION_STRING);
                return EXIT_OK;
            }
            if (arg == "-q") {
                set_verbosity(verbosity() > 0 ? verbosity() - 1 : 0);
            } else if (arg == "-v") {
                set_verbosity(verbosity() + 1);
            } else {
                usage_error("unknown option '" + arg + "'");
            }
        }
        if (i >= argc) usage_error("no command given");
        const std::string command = argv[i];
        if (command == "compress") return run_compress(argc, argv, i + 1);
        if (command == "decompress") return run_decompress(argc, argv, i + 1);
        if (command == "test") return run_test(argc, argv, i + 1);
        if (command == "list") return run_list(argc, argv, i + 1);
        if (command == "help") {
            std::fputs(TOOL_HELP, stdout);
            return EXIT_OK;
        }
        if (command == "bench") return run_bench(argc, argv, i + 1);
        if (command == "delta") return run_delta(argc, argv, i + 1, false);
        if (command == "undelta") return run_delta(argc, argv, i + 1, true);
        usage_error("unknown command '" + command + "'");
    } catch (const ToolError &error) {
        std::fprintf(stderr, "vorn: %s\n", error.what());
        if (error.exit_code() == EXIT_USAGE) print_usage_hint();
        return error.exit_code();
    } catch (const std::bad_alloc &) {
        std::fputs("vorn: out of memory\n", stderr);
        return EXIT_DATA;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vorn: %s\n", error.what());
        return EXIT_DATA;
    }
}
