// Command-line reading shared by the sub-commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_cli {

// Walks the arguments of one sub-command. Options and operands may be mixed;
// "--" ends the options, and "-" alone is an operand (standard input).
class ArgReader {
public:
    ArgReader(int argc, char **argv, int first);
    // The next argument, or false at the end.
    bool next(std::string &arg);
    // True when the current argument is an option (and options have not ended).
    bool is_option(const std::string &arg) const;
    // The value of an option that takes one: "--name=V", "-oV" or the next
    // argument. A missing value is a usage error.
    std::string value(const std::string &arg, const std::string &name);

private:
    std::vector<std::string> args_;
    std::size_t pos_ = 0;
    bool options_ended_ = false;
};

// Options every sub-command takes: -q, -v, -h.
// Returns true when 'arg' was one of them (and applies -q/-v at once).
bool handle_common_option(const std::string &arg, bool &help);

// Non-negative integer with an optional K, M or G suffix (powers of 1024).
std::uint64_t parse_size(const std::string &text, const std::string &option);
// Level list for bench: "3", "1,3,19" or "1-5", each level 1..22.
std::vector<int> parse_levels(const std::string &text);
// "-N" as a compression level (1..22), or 0 when 'arg' is not of that form.
int level_option(const std::string &arg);

}  // namespace vorn_cli
