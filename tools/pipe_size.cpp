/*
 * Checks with fstat() that a descriptor is a FIFO before asking for more capacity, and ignores
 * each call that fails.
 */
#include "pipe_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace vorn_cli {

void widen_if_pipe(int fd) noexcept {
    constexpr int PIPE_SIZE = 1 << 20;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < PIPE_SIZE) (void)::fcntl(fd, F_SETPIPE_SZ, PIPE_SIZE);
}

}  // namespace vorn_cli
