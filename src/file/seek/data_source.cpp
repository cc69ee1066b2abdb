#include "file/seek/data_source.hpp"

namespace vorn::file {

void DataSource::open_memory(const std::uint8_t *data, std::uint64_t size) noexcept {
    memory_ = data;
    callback_ = VornfileSource{};
    size_ = size;
}

void DataSource::open_callback(const VornfileSource &source) noexcept {
    memory_ = nullptr;
    callback_ = source;
    size_ = source.size;
}

void DataSource::close() noexcept {
    memory_ = nullptr;
    callback_ = VornfileSource{};
    size_ = 0;
}

VornfileStatus DataSource::fetch(std::uint64_t offset, std::size_t size, Bytes &buffer,
                                 const std::uint8_t *&bytes) const noexcept {
    if (callback_.read == nullptr) {
        bytes = memory_ + offset;
        return VORNFILE_OK;
    }
    VORNFILE_RESERVE(buffer, size);
    // A callback may deliver less than asked at a time; only nothing at all
    // (or an error) inside the declared size is a failure.
    std::size_t got = 0;
    while (got < size) {
        const std::int64_t n =
            callback_.read(callback_.opaque, offset + got, buffer.data() + got, size - got);
        if (n <= 0 || static_cast<std::uint64_t>(n) > size - got) return VORNFILE_ERROR_READ_FAILED;
        got += static_cast<std::size_t>(n);
    }
    bytes = buffer.data();
    return VORNFILE_OK;
}

}  // namespace vorn::file
