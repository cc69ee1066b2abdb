// A signal that ends the run removes the output file still being written,
// then ends the process as the signal would have.
#pragma once

#include <string>

namespace vorn_cli {

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ (those the
// parent left at their default). Call once at start.
void install_signal_cleanup();

// Names the temporary file that a signal must remove from now on; set once
// the file was created with O_EXCL, so that it is ours.
void guard_temporary_file(const std::string &path);
// The temporary file is gone (renamed or removed): nothing to remove.
void release_temporary_file() noexcept;

}  // namespace vorn_cli
