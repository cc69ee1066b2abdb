/*
 * Sums up .vrn data without reading its frames: walk_headers() reports each stream and block to a
 * visitor, which adds them to one record. The record is a local one, and the caller's is written
 * only after the whole walk has succeeded.
 */
#include "file/format/stream_info.hpp"

#include "file/format/stream_walk.hpp"

namespace vorn::file {
namespace {

class InfoCollector final : public HeaderVisitor {
public:
    explicit InfoCollector(StreamInfo &info) noexcept : info_(info) {}

    VornfileStatus on_stream(std::uint64_t, const StreamHeader &stream) noexcept override {
        first_stream(stream.version, stream.block_size);
        return VORNFILE_OK;
    }
    VornfileStatus on_block(std::uint64_t, const BlockHeader &block) noexcept override {
        // A version 1 file is a stream of one block.
        if (block.version == VERSION_1) first_stream(VERSION_1, 0);
        // The form indexes the counts unchecked here, so it must have passed the header checks
        // before the visitor is called.
        info_.count_block(block.form, block.text_len);
        return VORNFILE_OK;
    }

private:
    void first_stream(std::uint8_t version, std::uint32_t block_size) noexcept {
        // Later streams only raise the count; the version and block size stay the first stream's.
        if (info_.stream_count++ == 0) {
            info_.format_version = version;
            info_.block_size = block_size;
        }
    }
    StreamInfo &info_;
};

}  // namespace

VornfileStatus read_info(const std::uint8_t *data, std::size_t size, StreamInfo &info) noexcept {
    StreamInfo collected;
    InfoCollector collector(collected);
    MemoryInput input(data);
    // Info reports what any reader could be asked to restore: no limit.
    BlockLimit any_block{UINT64_MAX};
    const VornfileStatus status = walk_headers(input, size, any_block, collector);
    if (status != VORNFILE_OK) return status;
    collected.data_len = size;
    info = collected;
    return VORNFILE_OK;
}

}  // namespace vorn::file
