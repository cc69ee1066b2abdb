// The command line: one table of options for every mode, read with the zstd
// tool's conventions (grouped short options "-dkc", "-19", values as "-T2",
// "-T 2", "--threads=2" or "--threads 2", "--" to end the options, "-" for
// standard input).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings.hpp"

namespace vorn_cli {

// Reads argv[1..] for a program started as 'preset' (Mode::None for vorn,
// Decompress for unvorn and vorncat, which also sets 'to_stdout'); the
// first operand names the mode when it is a command word and nothing chose
// one before. Options that do not apply to the mode are usage errors.
Settings parse_command_line(int argc, char **argv, Mode preset, bool preset_stdout);

// The mode whose usage a usage error shows: the command word's, or none.
Mode usage_mode() noexcept;

// One line of a help's option list: "-c, --stdout" and what it does, or a
// heading (no synopsis). Both may hold {NAME} placeholders for the help to
// fill in.
struct HelpLine {
    std::string synopsis;
    std::string text;
};
// The option lines of a mode's help (Mode::None: the main help's, with
// headings), in table order.
std::vector<HelpLine> options_help(Mode mode);

// Non-negative integer with an optional K, M or G suffix (powers of 1024).
std::uint64_t parse_size(const std::string &text, const std::string &option);
// Non-negative integer, digits only (a thread or entry count).
std::uint64_t parse_count(const std::string &text, const std::string &option);
// Level list for bench: "3", "1,3,19" or "1-5".
std::vector<int> parse_levels(const std::string &text);

}  // namespace vorn_cli
