#include "file/format/stream_walk.hpp"

#include <algorithm>

namespace vorn::file {
namespace {

// The index record is fed to the grammar in pieces of at most this size,
// so that a walk over a source never holds a long record whole.
constexpr std::uint64_t INDEX_PIECE = 64 * 1024;

}  // namespace

VornfileStatus walk_headers(WalkInput &input, std::uint64_t size, BlockLimit &limit,
                            HeaderVisitor &visitor) noexcept {
    StreamGrammar grammar(limit);
    grammar.reset();
    for (;;) {
        const std::uint64_t pos = grammar.position();
        if (pos == size) return grammar.end_of_input();
        const auto piece = static_cast<std::size_t>(std::min({grammar.need(), size - pos, INDEX_PIECE}));
        const std::uint8_t *bytes = nullptr;
        VornfileStatus status = input.read(pos, piece, bytes);
        if (status != VORNFILE_OK) return status;
        std::size_t taken = 0;
        StreamGrammar::Event event = StreamGrammar::Event::None;
        status = grammar.feed(bytes, piece, taken, event);
        if (status != VORNFILE_OK) return status;
        if (event == StreamGrammar::Event::Stream || event == StreamGrammar::Event::StreamBlock) {
            status = visitor.on_stream(grammar.record_offset(), grammar.stream());
            if (status != VORNFILE_OK) return status;
        }
        if (event == StreamGrammar::Event::Block || event == StreamGrammar::Event::StreamBlock) {
            // The frames are skipped by their length, which the data must hold.
            if (grammar.need() > size - grammar.position()) return VORNFILE_ERROR_TRUNCATED;
            status = visitor.on_block(grammar.record_offset(), grammar.block());
            grammar.body_done();
        }
        if (status != VORNFILE_OK) return status;
    }
}

}  // namespace vorn::file
