// The decode of a whole token stream held in memory, shared by the one-shot
// decoder (code bytes inline after each escape) and the channel decode (code
// bytes from an index channel): the same header check, bound, measure pass
// and fill over either code source, so that a fix reaches both.
#pragma once

#include <cstring>

#include "common/cpu_support.hpp"
#include "decoder/token_kernels.hpp"
#include "format/container.hpp"

namespace vorn {

// Decodes the stream after the header of data[0..data_len) into exactly
// 'output_len' bytes; with CodeSource::index_channel the code bytes are
// indices[0..indices_len) (ignored otherwise). 'output' is written only on
// success. Pointers are assumed non-null (checked by the entry points).
template <CodeSource source>
StatusCode decode_whole_stream(const std::uint8_t *data, std::size_t data_len, const std::uint8_t *indices,
                               std::size_t indices_len, std::uint8_t *output,
                               std::size_t output_len) noexcept {
    constexpr bool channel = source == CodeSource::index_channel;
    EntryTable table;
    const auto header = parse_container_header(data, data_len, &table);
    if (!header) {
        return STATUS_INVALID_DATA;
    }
    // Refuse a length the stream can never produce before reserving it: it is
    // the status decoding would reach anyway, without a reservation that
    // could not be satisfied (2^63 bytes and more cannot even be requested).
    // A container's code takes two stream bytes, a channel's one literal byte.
    const std::size_t stream_len = data_len - header->stream_offset;
    constexpr std::size_t per_byte = channel ? MAX_TEXT_PER_LITERAL_BYTE : MAX_TEXT_PER_CONTAINER_BYTE;
    if (!length_within_bound(stream_len, per_byte, output_len)) {
        return STATUS_INVALID_DATA;
    }
    // Pass 1 checks the whole stream and its decoded length without writing
    // anything, so that pass 2 can decode straight into 'output': 'output'
    // stays untouched on failure without staging the text.
    ExpansionTable expansions;
    expansions.fill(table, header->entry_count);
    const std::uint8_t *stream = data + header->stream_offset;
    const std::uint8_t *stream_end = data + data_len;
    const std::uint8_t *index = channel ? indices : nullptr;
    const std::uint8_t *index_end = channel ? indices + indices_len : nullptr;
    const CpuBuild build = cpu_build_for(stream_len);
    std::size_t decoded_len = 0;
    if (!measure_tokens<source>(build, stream, stream_end, index, index_end, expansions.lengths(),
                                &decoded_len) ||
        decoded_len != output_len) {
        return STATUS_INVALID_DATA;
    }
    const bool overlaps = ranges_overlap(data, data_len, output, output_len) ||
                          (channel && ranges_overlap(indices, indices_len, output, output_len));
    if (!overlaps) {
        fill_tokens<source>(build, stream, stream_end, index, expansions, output, output + output_len);
        return STATUS_OK;
    }
    // 'output' overlaps the input: decode into a working buffer first, so that
    // no input byte is overwritten before it is read.
    ByteBuffer staging(output_len);
    fill_tokens<source>(build, stream, stream_end, index, expansions, staging.data(),
                        staging.data() + output_len);
    std::memcpy(output, staging.data(), output_len);
    return STATUS_OK;
}

}  // namespace vorn
