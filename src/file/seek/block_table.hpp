// What a seekable reader knows of its source once it is open: each stream
// that holds text, and where each block lies in the source and in the text.
// Streams without blocks leave no entry (they hold no text); they still
// count in the streams' numbering.
#pragma once

#include <cstdlib>
#include <type_traits>

#include "file/common/file_prelude.hpp"

namespace vorn::file {

// A growing array of plain values whose size the data decides: a refusal of
// the heap is reported (false) instead of ending the process.
template <class T>
class TryArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TryArray() noexcept = default;
    ~TryArray() { std::free(data_); }
    TryArray(const TryArray &) = delete;
    TryArray &operator=(const TryArray &) = delete;

    [[nodiscard]] bool reserve(std::size_t count) noexcept {
        if (count <= capacity_) return true;
        if (count > SIZE_MAX / sizeof(T)) return false;
        void *fresh = std::realloc(data_, count * sizeof(T));
        if (fresh == nullptr) return false;
        data_ = static_cast<T *>(fresh);
        capacity_ = count;
        return true;
    }
    [[nodiscard]] bool push_back(const T &value) noexcept {
        if (size_ == capacity_ && !reserve(capacity_ < 16 ? 16 : 2 * capacity_)) return false;
        data_[size_++] = value;
        return true;
    }
    void clear() noexcept { size_ = 0; }
    // Frees the memory.
    void release() noexcept {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T &operator[](std::size_t i) noexcept { return data_[i]; }
    const T &operator[](std::size_t i) const noexcept { return data_[i]; }
    T &back() noexcept { return data_[size_ - 1]; }
    const T *begin() const noexcept { return data_; }
    const T *end() const noexcept { return data_ + size_; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct StreamEntry {
    std::uint64_t data_offset = 0;  // the stream's first byte in the source
    std::uint64_t blocks_end = 0;   // where its last block ends
    std::uint64_t first_block = 0;  // its first block's number in the table
    std::uint64_t number = 0;       // among all streams of the source, from 0
    std::uint32_t block_size = 0;   // nominal; 0 for version 1
    std::uint8_t version = 0;
};

// Where one block lies.
struct BlockLocation {
    const StreamEntry *stream = nullptr;
    std::uint64_t index = 0;  // in its stream
    std::uint64_t data_offset = 0;
    std::uint64_t stored_len = 0;          // its header and frames (version 1: the whole file)
    std::uint64_t text_offset = 0;         // in the text of the whole source
    std::uint64_t stream_text_offset = 0;  // in the text of its own stream
    std::uint64_t text_len = 0;
};

class BlockTable {
public:
    void clear() noexcept;

    // Entries are added in the order of the source: a stream, then its
    // blocks. Each returns false when the heap refuses the memory.
    [[nodiscard]] bool add_stream(const StreamEntry &stream) noexcept;
    [[nodiscard]] bool add_block(std::uint64_t data_offset, std::uint64_t text_len) noexcept;
    // Room for 'count' more blocks at once.
    [[nodiscard]] bool reserve_blocks(std::uint64_t count) noexcept;
    // Where the last stream's last block ends.
    void set_blocks_end(std::uint64_t offset) noexcept { streams_.back().blocks_end = offset; }

    std::uint64_t text_len() const noexcept { return text_len_; }
    std::uint64_t block_count() const noexcept { return blocks_.size(); }
    std::uint64_t stream_count() const noexcept { return streams_.size(); }

    // The block whose text holds 'text_offset', which lies below text_len().
    std::uint64_t block_at(std::uint64_t text_offset) const noexcept;
    // Where block 'block' (below block_count()) lies.
    BlockLocation place(std::uint64_t block) const noexcept;

private:
    struct BlockEntry {
        std::uint64_t data_offset;
        std::uint64_t text_offset;
    };
    TryArray<StreamEntry> streams_;
    TryArray<BlockEntry> blocks_;
    std::uint64_t text_len_ = 0;
};

}  // namespace vorn::file
