// A signal that ends the run removes the output file still being written,
// then ends the process as the signal would have. An abort() (the library's
// answer to memory it cannot have) removes it too, says which output was
// not completed, and exits with status 1 as other failures do.
#pragma once

#include <string>

namespace vorn_cli {

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ (those the
// parent left at their default), and SIGABRT. Call once at start.
void install_signal_cleanup();

// Names the temporary file that a signal must remove from now on; set once
// the file was created with O_EXCL, so that it is ours.
void guard_temporary_file(const std::string &path);
// The temporary file is gone (renamed or removed): nothing to remove.
void release_temporary_file() noexcept;

// What an abort() says ("vorn: " and this line) while an output is being
// written; "" again once it is complete or discarded.
void set_abort_message(const std::string &text) noexcept;

// Sets the abort message for one output for as long as it lives.
class AbortMessage {
public:
    explicit AbortMessage(const std::string &text) noexcept { set_abort_message(text); }
    ~AbortMessage() { set_abort_message(""); }
    AbortMessage(const AbortMessage &) = delete;
    AbortMessage &operator=(const AbortMessage &) = delete;
};

}  // namespace vorn_cli
