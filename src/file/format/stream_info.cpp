#include "file/format/stream_info.hpp"

#include "file/format/stream_walk.hpp"

namespace vorn::file {
namespace {

class InfoCollector final : public StreamVisitor {
public:
    explicit InfoCollector(StreamInfo &info) noexcept : info_(info) {}

    VornfileStatus on_stream(std::uint8_t version, std::uint32_t block_size) noexcept override {
        if (info_.stream_count++ == 0) {
            info_.format_version = version;
            info_.block_size = block_size;
        }
        return VORNFILE_OK;
    }
    VornfileStatus on_block(const BlockHeader &header, const std::uint8_t *) noexcept override {
        count(header.form, header.text_len);
        return VORNFILE_OK;
    }
    VornfileStatus on_legacy(const LegacyHeader &header, const std::uint8_t *) noexcept override {
        if (info_.stream_count++ == 0) info_.format_version = VERSION_1;
        // Version 1 modes: plain, single container, channels.
        count(header.mode, header.text_len);
        return VORNFILE_OK;
    }

private:
    void count(unsigned form, std::uint64_t text_len) noexcept { info_.count_block(form, text_len); }
    StreamInfo &info_;
};

}  // namespace

VornfileStatus read_info(const std::uint8_t *data, std::size_t size, StreamInfo &info) noexcept {
    StreamInfo collected;
    InfoCollector collector(collected);
    BlockLimit any_block;  // every block the format allows
    const VornfileStatus status = walk_streams(data, size, any_block, collector);
    if (status != VORNFILE_OK) return status;
    collected.data_len = size;
    info = collected;
    return VORNFILE_OK;
}

}  // namespace vorn::file
