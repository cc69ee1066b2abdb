// vorn: compress, restore and measure files with the vorn structured-text
// transform and Zstandard. Started as 'unvorn' it decompresses, as
// 'vorncat' it decompresses to standard output, as zstd's links do.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli_args.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "help.hpp"
#include "messages.hpp"
#include "signals.hpp"
#include "vorn.h"
#include "vornfile.h"

int main(int argc, char **argv) {
    using namespace vorn_cli;
    install_signal_cleanup();
    const char *slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string program = argc > 0 ? (slash != nullptr ? slash + 1 : argv[0]) : "vorn";
    const bool to_stdout = program == "vorncat";
    const Mode preset = program == "unvorn" || to_stdout ? Mode::Decompress : Mode::None;
    try {
        const Settings settings = parse_command_line(argc, argv, preset, to_stdout);
        for (const auto &[level, text] : settings.notes) note(level, text);
        if (settings.version) {
            // The file library that runs, which may be newer than the tool.
            std::printf("vorn %s (libvornfile %s)\n", VORN_VERSION_STRING, vornfile_version_string());
            return EXIT_OK;
        }
        if (settings.help) {
            // 'vorn -h' shows everything; a command or a flag its own.
            print_help(settings.mode_from_word || preset != Mode::None || settings.mode != Mode::Compress
                           ? settings.mode
                           : Mode::None);
            return EXIT_OK;
        }
        switch (settings.mode) {
            case Mode::List:
                return run_list(settings);
            case Mode::Bench:
                return run_bench(settings);
            case Mode::Delta:
            case Mode::Undelta:
                return run_delta(settings);
            default:
                return run_files(settings);
        }
    } catch (const ToolError &error) {
        // -qq is silent, errors included, as in zstd.
        note(0, error.what());
        if (error.exit_code() == EXIT_USAGE && verbosity() >= 0) print_usage_hint(usage_mode());
        return error.exit_code();
    } catch (const std::bad_alloc &) {
        note(0, "out of memory");
        return EXIT_DATA;
    } catch (const std::exception &error) {
        note(0, error.what());
        return EXIT_DATA;
    }
}
