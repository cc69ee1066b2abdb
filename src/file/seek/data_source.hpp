// Where a seekable reader's bytes come from: a buffer in memory, read in
// place, or a host's read-at-offset callback, read into buffers of ours.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

class DataSource {
public:
    void open_memory(const std::uint8_t *data, std::uint64_t size) noexcept;
    void open_callback(const VornfileSource &source) noexcept;
    void close() noexcept;

    std::uint64_t size() const noexcept { return size_; }

    // Makes the 'size' bytes at 'offset' (inside the source) readable at
    // 'bytes': in place for memory; otherwise read into 'buffer', which grows
    // to 'size' only (the caller bounds it). Returns VORNFILE_OK,
    // VORNFILE_ERROR_READ_FAILED (the callback failed, or the source ended
    // before the size it declared) or VORNFILE_ERROR_OUT_OF_MEMORY.
    VornfileStatus fetch(std::uint64_t offset, std::size_t size, Bytes &buffer,
                         const std::uint8_t *&bytes) const noexcept;

private:
    const std::uint8_t *memory_ = nullptr;
    VornfileSource callback_{};
    std::uint64_t size_ = 0;
};

}  // namespace vorn::file
