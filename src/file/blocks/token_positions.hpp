// How much text stretches of a container's token stream decode to, without
// decoding them: the form choice samples the same stretch of text in the
// container and in the plain text.
#pragma once

#include "file/common/file_prelude.hpp"
#include "format/container_layout.hpp"

namespace vorn::file {

class TokenWalker {
public:
    // 'container' was made by the encoder, so it is valid.
    TokenWalker(const std::uint8_t *container, std::size_t container_len, std::size_t stream_offset) noexcept;

    // Text bytes that container[from, to) decodes to. 'from' must not be the
    // code byte of an escape pair (see boundary()); 'to' may be anything up
    // to the container's end.
    std::size_t text_between(std::size_t from, std::size_t to) const noexcept;

    // The first position at or after 'position' that is not a code byte.
    std::size_t boundary(std::size_t position) const noexcept {
        if (position > stream_offset_ && position < len_ && container_[position - 1] == ESCAPE_BYTE) {
            ++position;
        }
        return position;
    }

private:
    const std::uint8_t *container_;
    std::size_t len_;
    std::size_t stream_offset_;
    // Text bytes each code byte stands for: an entry's length, or one for
    // the literal 0xFF.
    std::uint32_t expansion_[256] = {};
};

}  // namespace vorn::file
