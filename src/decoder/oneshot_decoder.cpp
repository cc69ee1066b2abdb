#include "decoder/oneshot_decoder.hpp"

#include <cstring>

#include "decoder/token_kernels.hpp"
#include "format/container.hpp"

namespace vorn {

namespace {

// Every expansion is at most MAX_ENTRY_LEN bytes and takes two stream bytes,
// so a token stream of s bytes never decodes to more than 32 * s bytes.
constexpr std::size_t kMaxExpansionPerStreamByte = MAX_ENTRY_LEN / 2;

}  // namespace

StatusCode decode_container(const std::uint8_t *container, std::size_t container_len,
                            std::uint8_t *output, std::size_t output_len) noexcept {
    EntryTable table;
    const auto header = parse_container_header(container, container_len, &table);
    if (!header) {
        return STATUS_INVALID_DATA;
    }
    // Refuse a length the stream can never produce before reserving it: this is
    // the status decoding would reach anyway, without an allocation the host
    // may not survive.
    const std::size_t stream_len = container_len - header->stream_offset;
    if (!length_within_bound(stream_len, kMaxExpansionPerStreamByte, output_len)) {
        return STATUS_INVALID_DATA;
    }
    // Pass 1 checks the whole stream and its decoded length without writing
    // anything, so that pass 2 can decode straight into 'output': 'output'
    // stays untouched on failure without staging the text.
    ExpansionTable expansions;
    expansions.fill(table, header->entry_count);
    const std::uint8_t *stream = container + header->stream_offset;
    const std::uint8_t *stream_end = container + container_len;
    // Large inputs use the widest kernels that the processor has.
    const CpuBuild wide = cpu_build_for(stream_len);
    std::size_t decoded_len = 0;
    if (!measure_tokens<CodeSource::inline_pair>(wide, stream, stream_end, nullptr, nullptr,
                                                 expansions.lengths(),
                                                 &decoded_len) ||
        decoded_len != output_len) {
        return STATUS_INVALID_DATA;
    }
    if (!ranges_overlap(container, container_len, output, output_len)) {
        fill_tokens<CodeSource::inline_pair>(wide, stream, stream_end, nullptr, expansions, output,
                                             output + output_len);
        return STATUS_OK;
    }
    // 'output' overlaps the container: decode into a working buffer first, so
    // that no container byte is overwritten before it is read.
    ByteBuffer staging(output_len);
    fill_tokens<CodeSource::inline_pair>(wide, stream, stream_end, nullptr, expansions, staging.data(),
                                         staging.data() + output_len);
    std::memcpy(output, staging.data(), output_len);
    return STATUS_OK;
}

}  // namespace vorn
