// Exported entry points that recommend the sizes of the streaming calls'
// buffers, from the unit the contexts work in: one block of the default size.
#include "file/format/stream_format.hpp"

namespace {

// A block of the default size stored plain (its frame at the largest the
// format lets a plain frame be), with its header and the stream's header
// that goes out before the first block.
std::size_t stored_block_size() noexcept {
    return static_cast<std::size_t>(vorn::file::STREAM_HEADER_LEN + vorn::file::BLOCK_HEADER_LEN +
                                    vorn::file::max_frame_len(VORNFILE_DEFAULT_BLOCK_SIZE));
}

}  // namespace

extern "C" {

VORNFILE_API size_t vornfile_cstream_in_size(void) { return VORNFILE_DEFAULT_BLOCK_SIZE; }

VORNFILE_API size_t vornfile_cstream_out_size(void) { return stored_block_size(); }

VORNFILE_API size_t vornfile_dstream_in_size(void) { return stored_block_size(); }

VORNFILE_API size_t vornfile_dstream_out_size(void) { return VORNFILE_DEFAULT_BLOCK_SIZE; }

}  // extern "C"
