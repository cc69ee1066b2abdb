// Pipes the tool reads or writes, made roomier where the system allows.
#pragma once

namespace vorn_cli {

// A pipe holds 64 KiB unless asked for more, and each time it fills (or
// runs dry) one end waits for the other to be woken: thousands of switches
// between the two processes per GiB. Asks for a pipe of 1 MiB (what an
// unprivileged process may have by default) when 'fd' is a smaller pipe;
// where the system refuses, the pipe stays as it is.
void widen_if_pipe(int fd) noexcept;

}  // namespace vorn_cli
