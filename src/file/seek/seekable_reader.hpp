// The reader behind VornfileReader: a seekable source, the table of its
// blocks, and a range of text restored from only the blocks that hold it,
// on the job queue's workers, with the last block read in part kept for the
// next read.
#pragma once

#include <deque>

#include "file/blocks/block_jobs.hpp"
#include "file/decompress/decode_settings.hpp"
#include "file/format/legacy_format.hpp"
#include "file/seek/block_table.hpp"
#include "file/seek/data_source.hpp"

namespace vorn::file {

class SeekableReader {
public:
    SeekableReader() noexcept;

    VornfileStatus set_parameter(int parameter, std::int64_t value) noexcept;
    // Closes the source, stops the workers, keeps the parameters.
    void reset() noexcept;
    // Finds every block of the source; on failure the reader is left closed.
    VornfileStatus open_memory(const std::uint8_t *data, std::uint64_t size) noexcept;
    VornfileStatus open_callback(const VornfileSource &source) noexcept;

    bool is_open() const noexcept { return open_; }
    std::uint64_t text_len() const noexcept { return table_.text_len(); }
    std::uint64_t block_count() const noexcept { return table_.block_count(); }
    // The text length of the block that the last open refused as too large
    // (0: none), until the reader is reset or opened again.
    std::uint64_t refused_block_len() const noexcept { return limit_.refused; }
    VornfileStatus get_block(std::uint64_t block, VornfileBlockEntry &entry) noexcept;
    // Restores text[offset, offset + size), shorter at the end of the text;
    // 'done' receives how many bytes, 0 on failure.
    VornfileStatus read(std::uint64_t offset, std::uint8_t *dst, std::size_t size,
                        std::size_t &done) noexcept;

private:
    static constexpr std::uint64_t NO_BLOCK = UINT64_MAX;

    VornfileStatus locate() noexcept;
    // Fetches a block's stored bytes for 'job' and checks its header
    // against the table before anything of it is decoded.
    VornfileStatus prepare(const BlockLocation &place, BlockJob &job) noexcept;
    // Waits for the jobs in flight and drops them (a read that failed).
    void abandon() noexcept;

    DecodeSettings settings_;
    BlockLimit limit_;
    DataSource source_;
    BlockTable table_;
    BlockQueue queue_;
    std::deque<std::uint64_t, Allocator<std::uint64_t>> in_flight_;  // the block of each job, oldest first
    Bytes cache_;  // the text of the last block read in part
    std::uint64_t cached_block_ = NO_BLOCK;
    Bytes scratch_;  // headers and records read from a callback source
    bool open_ = false;
};

}  // namespace vorn::file
