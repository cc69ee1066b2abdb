// What the steps of the form choice share: the block being stored, and
// the size up to which every choice is weighed against the plain form in
// full.
#pragma once

#include "file/blocks/block_forms.hpp"

namespace vorn::file {

// The block whose form is being chosen, and what storing it needs.
struct ChoiceBlock {
    const std::uint8_t *text;
    std::size_t size;
    const BlockPlace &place;
    const BlockSettings &settings;
    WorkerState &ws;
};

// Stores the block in 'form' into 'out'.
inline VornfileStatus store(const BlockForm &form, const ChoiceBlock &block, Bytes &out) noexcept {
    return store_once(form, {block.text, block.size, block.place}, block.settings.level, block.ws, out);
}

// The plain form is stored in full beside any other chosen form in blocks
// of at most this many bytes, and the smaller is kept: their samples lack
// most of the history that the whole block is compressed with, and their
// estimates err by several per cent (real logs of 150 to 600 KB came out
// 2-3 % larger than plain). Larger blocks store it where the estimates
// cannot tell it from the best (storing it wherever the first estimates put
// it within 1 %, also where the second ones part them, cost 1.5 times the
// time at level 9 on mixed text and changed no byte).
inline constexpr std::size_t FULL_CHECK_BLOCK = 1 << 20;

}  // namespace vorn::file
