/*
 * Decodes a complete container in one call through the shared whole-stream template.
 */
#include "decoder/oneshot_decoder.hpp"

#include "decoder/whole_stream_decode.hpp"

namespace vorn {

StatusCode decode_container(const std::uint8_t *container, std::size_t container_len, std::uint8_t *output,
                            std::size_t output_len) noexcept {
    // Code bytes follow their escapes inline, so no separate index channel is passed.
    return decode_whole_stream<CodeSource::inline_pair>(container, container_len, nullptr, 0, output,
                                                        output_len);
}

}  // namespace vorn
