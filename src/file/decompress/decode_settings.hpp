// The parameters of every reader, the decompression context's and the
// seekable reader's alike: worker threads, the largest block text, and
// whether a streaming call stops where a stream ends.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

struct DecodeSettings {
    unsigned threads = 0;  // 0: one per core
    std::uint64_t max_block_size = VORNFILE_MAX_BLOCK_SIZE;
    bool stop_at_stream_end = false;  // the streaming call only

    // Starts from the table's defaults.
    DecodeSettings() noexcept;
    // Sets a VORNFILE_D_* parameter after checking it against the table;
    // on failure nothing changes. When it may be set is the reader's to say.
    VornfileStatus set(int parameter, std::int64_t value) noexcept;
};

}  // namespace vorn::file
