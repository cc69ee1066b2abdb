// Buffers of a block's size that the threads of one context pass around:
// a block's text while it waits and is compressed, a worker's container
// while it stores that block. Neither is needed for the whole time a block
// is in flight, so buffers shared this way are fewer than one of each per
// job and per worker, and each buffer's pages, once touched, serve again.
#pragma once

#include <mutex>
#include <utility>

#include "file/common/bytes.hpp"

namespace vorn::file {

class BytesPool {
public:
    BytesPool() noexcept = default;
    BytesPool(const BytesPool &) = delete;
    BytesPool &operator=(const BytesPool &) = delete;

    // The buffer given back last (its pages most likely still in cache), or
    // an empty one; the caller sizes it.
    Bytes take() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return Bytes{};
        Bytes bytes = std::move(free_.back());
        free_.pop_back();
        return bytes;
    }
    // Keeps 'bytes' for the next take(); 'bytes' is left empty.
    void give(Bytes &bytes) noexcept {
        if (bytes.capacity() == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(bytes));
    }

private:
    std::mutex mutex_;
    Vector<Bytes> free_;
};

}  // namespace vorn::file
