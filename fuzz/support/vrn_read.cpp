#include "support/vrn_read.hpp"

#include <algorithm>
#include <cstring>

#include "support/check.hpp"

namespace vorn_fuzz {

VrnReader::VrnReader(int threads, bool stop_at_stream_end)
    : dctx_(vornfile_dctx_create()), piece_(MAX_PIECE), room_(MAX_PIECE) {
    FUZZ_CHECK(threads > 0);
    FUZZ_CHECK(vornfile_dctx_set_parameter(dctx_, VORNFILE_D_THREADS, threads) == VORNFILE_OK);
    FUZZ_CHECK(vornfile_dctx_set_parameter(dctx_, VORNFILE_D_STOP_AT_STREAM_END,
                                           stop_at_stream_end ? 1 : 0) == VORNFILE_OK);
}

VrnReader::~VrnReader() { vornfile_dctx_free(dctx_); }

void VrnReader::set_max_block_size(std::size_t size) {
    if (size == max_block_size_) return;
    FUZZ_CHECK(vornfile_dctx_reset(dctx_) == VORNFILE_OK);
    FUZZ_CHECK(vornfile_dctx_set_parameter(dctx_, VORNFILE_D_MAX_BLOCK_SIZE,
                                           static_cast<std::int64_t>(size)) == VORNFILE_OK);
    max_block_size_ = size;
}

VrnReader::Whole VrnReader::whole(const Bytes &data, std::size_t capacity) {
    // A new allocation of exactly the capacity when it grows; otherwise the
    // output is placed at the end of the one kept.
    if (output_.size() < capacity) output_ = Bytes(capacity);
    std::uint8_t *out = output_.data() + (output_.size() - capacity);
    Whole result;
    result.status =
        vornfile_dctx_decompress(dctx_, out, capacity, data.data(), data.size(), &result.text_len);
    if (result.status == VORNFILE_OK) {
        FUZZ_CHECK(result.text_len <= capacity);
        result.text = out;
    } else {
        result.text_len = 0;
    }
    return result;
}

VornfileStatus VrnReader::pieces(const Bytes &data, std::size_t in_piece, std::size_t out_room, Bytes &text,
                                 std::size_t limit) {
    FUZZ_CHECK(vornfile_dctx_reset(dctx_) == VORNFILE_OK);
    in_piece = std::clamp<std::size_t>(in_piece, 1, piece_.size());
    out_room = std::clamp<std::size_t>(out_room, 1, room_.size());
    std::uint8_t *const room = room_.data() + (room_.size() - out_room);
    std::size_t given = 0;
    for (;;) {
        // Each piece is a copy that ends at the end of its buffer, and is
        // overwritten by the next: the reader must keep what it needs.
        const std::size_t n = std::min(in_piece, data.size() - given);
        std::uint8_t *const piece = piece_.data() + (piece_.size() - n);
        if (n != 0) std::memcpy(piece, data.data() + given, n);
        VornInBuffer in{piece, n, 0};
        VornOutBuffer out{room, out_room, 0};
        std::size_t pending = 0;
        const VornfileStatus status = vornfile_decompress_stream(dctx_, &out, &in, &pending);
        if (status != VORNFILE_OK) return status;
        FUZZ_CHECK(in.pos <= n && out.pos <= out_room);
        if (n != 0) FUZZ_CHECK(in.pos != 0 || out.pos != 0);
        given += in.pos;
        if (text.size() + out.pos > limit) return VORNFILE_ERROR_OUTPUT_TOO_SMALL;
        text.insert(text.end(), room, room + out.pos);
        // Without input the reader waits for every block it holds while
        // there is room: nothing more then means nothing more to come.
        if (n == 0 && out.pos == 0) return pending == 0 ? VORNFILE_OK : VORNFILE_ERROR_TRUNCATED;
    }
}

}  // namespace vorn_fuzz
