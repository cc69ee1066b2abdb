/*
 * Restores text from the two channels through the shared whole-stream decoder, with the
 * index_channel template argument choosing the separate index buffer as the source of codes.
 */
#include "channels/channel_decode.hpp"

#include "decoder/whole_stream_decode.hpp"

namespace vorn {

StatusCode decode_channels(const std::uint8_t *literal, std::size_t literal_len, const std::uint8_t *indices,
                           std::size_t indices_len, std::uint8_t *output, std::size_t output_len) noexcept {
    return decode_whole_stream<CodeSource::index_channel>(literal, literal_len, indices, indices_len, output,
                                                          output_len);
}

}  // namespace vorn
