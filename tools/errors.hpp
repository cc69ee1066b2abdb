// Errors of the tool. Every failure is thrown as a ToolError that carries the
// exit status and one line of text; main() prints it and exits with it.
#pragma once

#include <stdexcept>
#include <string>

namespace vorn_cli {

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_DATA = 1,   // bad or corrupt data, unreadable or unwritable files
    EXIT_USAGE = 2,  // the command line itself is wrong
};

class ToolError : public std::runtime_error {
public:
    ToolError(int exit_code, const std::string &message)
        : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const noexcept { return exit_code_; }

private:
    int exit_code_;
};

[[noreturn]] inline void usage_error(const std::string &message) { throw ToolError(EXIT_USAGE, message); }

// A data or file failure about 'file' (a path, or "stdin"/"stdout").
[[noreturn]] inline void data_error(const std::string &file, const std::string &what) {
    throw ToolError(EXIT_DATA, file + ": " + what);
}

}  // namespace vorn_cli
