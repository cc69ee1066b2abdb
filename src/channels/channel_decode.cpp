#include "channels/channel_decode.hpp"

#include <cstring>

#include "decoder/token_kernels.hpp"
#include "format/container.hpp"

namespace vorn {

namespace {

// A marker is one literal-channel byte and expands to at most MAX_ENTRY_LEN
// bytes; every other token byte yields one byte. The token part of s bytes
// therefore never decodes to more than 64 * s bytes.
constexpr std::size_t kMaxOutputPerLiteralByte = MAX_ENTRY_LEN;

}  // namespace

StatusCode decode_channels(const std::uint8_t *literal, std::size_t literal_len,
                           const std::uint8_t *indices, std::size_t indices_len,
                           std::uint8_t *output, std::size_t output_len) noexcept {
    EntryTable table;
    const auto header = parse_container_header(literal, literal_len, &table);
    if (!header) {
        return STATUS_INVALID_DATA;
    }
    // Refuse a length the channels can never produce before reserving it: it
    // is the status decoding would reach anyway, without a reservation that
    // could not be satisfied (2^63 bytes and more cannot even be requested).
    const std::size_t token_len = literal_len - header->stream_offset;
    if (!length_within_bound(token_len, kMaxOutputPerLiteralByte, output_len)) {
        return STATUS_INVALID_DATA;
    }
    // Pass 1 checks the channels and the decoded length without writing
    // anything, so that pass 2 can decode straight into 'output': 'output'
    // stays untouched on failure without staging the text.
    ExpansionTable expansions;
    expansions.fill(table, header->entry_count);
    const std::uint8_t *tokens = literal + header->stream_offset;
    const std::uint8_t *tokens_end = literal + literal_len;
    // Large inputs use the widest kernels that the processor has.
    const CpuBuild wide = cpu_build_for(token_len);
    std::size_t decoded_len = 0;
    if (!measure_tokens<CodeSource::index_channel>(wide, tokens, tokens_end, indices, indices + indices_len,
                                                   expansions.lengths(), &decoded_len) ||
        decoded_len != output_len) {
        return STATUS_INVALID_DATA;
    }
    if (!ranges_overlap(literal, literal_len, output, output_len) &&
        !ranges_overlap(indices, indices_len, output, output_len)) {
        fill_tokens<CodeSource::index_channel>(wide, tokens, tokens_end, indices, expansions, output,
                                               output + output_len);
        return STATUS_OK;
    }
    // 'output' overlaps a channel: decode into a working buffer first, so
    // that no channel byte is overwritten before it is read.
    ByteBuffer staging(output_len);
    fill_tokens<CodeSource::index_channel>(wide, tokens, tokens_end, indices, expansions, staging.data(),
                                           staging.data() + output_len);
    std::memcpy(output, staging.data(), output_len);
    return STATUS_OK;
}

}  // namespace vorn
