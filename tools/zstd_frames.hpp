// Zstandard frames as the tool writes and checks them: every frame records
// its content size and carries Zstandard's content checksum.
#pragma once

#include <cstdint>
#include <string>

#include "buffer.hpp"
#include "messages.hpp"

namespace vorn_cli {

// Compresses 'source' into one checksummed frame at 'level', the same frame
// the zstd tool writes at that level. Reports 'phase' to 'progress' if given.
Buffer zstd_compress(ByteView source, int level, Progress *progress, const char *phase);

// Checks, before anything is allocated for it, that 'frame' is exactly one
// checksummed Zstandard frame that declares 'content_len' bytes, and that so
// many bytes could come out of a frame of its size at all. 'what' names the
// frame in messages ("text", "container", ...).
void check_frame(ByteView frame, std::uint64_t content_len, const std::string &file,
                 const char *what);

// Decompresses a frame passed by check_frame() into exactly 'out_len'
// bytes, verifying the content checksum.
void zstd_decompress_exact(ByteView frame, std::uint8_t *out, std::size_t out_len,
                           const std::string &file, const char *what);

}  // namespace vorn_cli
