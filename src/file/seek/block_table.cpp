/*
 * Builds an index of streams and blocks in source order, then answers lookups by binary search
 * over it. Each block stores only where it starts, so its lengths come from the start of the next
 * block, the end of its stream or the running text total. A stream's end must therefore be set
 * before its last block is placed.
 */
#include "file/seek/block_table.hpp"

#include <algorithm>

namespace vorn::file {

void BlockTable::clear() noexcept {
    streams_.release();
    blocks_.release();
    text_len_ = 0;
}

bool BlockTable::add_stream(const StreamEntry &stream) noexcept { return streams_.push_back(stream); }

bool BlockTable::reserve_blocks(std::uint64_t count) noexcept {
    // Comparing against the room left keeps the sum from wrapping and makes the narrowing cast
    // lossless where size_t is 32 bits.
    return count <= SIZE_MAX - blocks_.size() &&
           blocks_.reserve(blocks_.size() + static_cast<std::size_t>(count));
}

bool BlockTable::add_block(std::uint64_t data_offset, std::uint64_t text_len) noexcept {
    // The running total is this block's start, so it grows only after the push succeeds; a refusal
    // leaves the table unchanged.
    if (!blocks_.push_back({data_offset, text_len_})) return false;
    text_len_ += text_len;
    return true;
}

std::uint64_t BlockTable::block_at(std::uint64_t text_offset) const noexcept {
    // The last block that starts at or before the offset. A block without
    // text (an empty version 1 file) shares its start with the next block,
    // so it is never the last of those.
    const auto after = std::upper_bound(
        blocks_.begin(), blocks_.end(), text_offset,
        [](std::uint64_t offset, const BlockEntry &block) { return offset < block.text_offset; });
    // With starts 0, 100, 100, 250, offset 100 finds index 3 and returns block 2, the one that has
    // text.
    return static_cast<std::uint64_t>(after - blocks_.begin()) - 1;
}

BlockLocation BlockTable::place(std::uint64_t block) const noexcept {
    const auto i = static_cast<std::size_t>(block);
    const auto stream_after =
        std::upper_bound(streams_.begin(), streams_.end(), block,
                         [](std::uint64_t b, const StreamEntry &stream) { return b < stream.first_block; });
    const StreamEntry &stream = *(stream_after - 1);
    const bool last_of_stream =
        i + 1 == blocks_.size() || (stream_after != streams_.end() && block + 1 == stream_after->first_block);
    BlockLocation place;
    // This points into the array of streams, so a later add_stream or clear can leave it dangling.
    place.stream = &stream;
    place.index = block - stream.first_block;
    place.data_offset = blocks_[i].data_offset;
    // Across a stream boundary the next block's offset would also count bytes lying between the
    // two streams' blocks, hence blocks_end.
    place.stored_len = (last_of_stream ? stream.blocks_end : blocks_[i + 1].data_offset) - place.data_offset;
    place.text_offset = blocks_[i].text_offset;
    place.text_len = (i + 1 == blocks_.size() ? text_len_ : blocks_[i + 1].text_offset) - place.text_offset;
    place.stream_text_offset =
        place.text_offset - blocks_[static_cast<std::size_t>(stream.first_block)].text_offset;
    return place;
}

}  // namespace vorn::file
