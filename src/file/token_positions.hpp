// Where positions in a container's token stream fall in the text it
// decodes to, without decoding it: the form choice samples the same stretch
// of text in the container and in the plain text.
#pragma once

#include "file/file_prelude.hpp"

namespace vorn::file {

// For a container made by the encoder (so valid), with 'stream_offset' its
// header length: text_offsets[k] receives how many text bytes the token
// stream decodes to before container position points[k]. 'points' must be
// ascending, lie in [stream_offset, container_len], and never fall on the
// code byte of an escape pair.
void map_token_positions(const std::uint8_t *container, std::size_t container_len,
                         std::size_t stream_offset, const std::size_t *points, std::size_t count,
                         std::size_t *text_offsets) noexcept;

// A container position at or after 'position' that is not a code byte.
inline std::size_t token_boundary(const std::uint8_t *container, std::size_t stream_offset,
                                  std::size_t container_len, std::size_t position) noexcept {
    if (position > stream_offset && position < container_len && container[position - 1] == 0xFF) {
        ++position;
    }
    return position;
}

}  // namespace vorn::file
