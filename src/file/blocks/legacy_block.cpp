/*
 * Restores a block's text in stages: the checksum and the frame checks come first, then
 * decompression, then, for the two structured modes, a decoding step. A plain body is decompressed
 * straight into the text, while the other modes pass through buffers of the WorkerState, whose
 * contents each call overwrites. The first failure ends the call with its status.
 */
#include "file/blocks/legacy_block.hpp"

#include "file/format/checksums.hpp"
#include "file/format/zstd_frames.hpp"

namespace vorn::file {
VornfileStatus decode_legacy(const LegacyHeader &header, const std::uint8_t *body,
                             std::uint8_t *text, Bytes &out, WorkerState &ws) noexcept {
    // The CRC covers every byte of the frames, so damage is found before
    // anything is decompressed or reserved.
    VORNFILE_CHECK(crc32_of(body, static_cast<std::size_t>(header.body_len())) == header.body_crc);
    const auto text_len = static_cast<std::size_t>(header.text_len);
    const auto first_frame = static_cast<std::size_t>(header.first_frame_len);
    const auto second_frame = static_cast<std::size_t>(header.second_frame_len);
    const auto first_len = static_cast<std::size_t>(header.first_len);
    const auto second_len = static_cast<std::size_t>(header.second_len);
    // In plain mode the first frame holds the text itself, so its expected size is text_len rather
    // than first_len.
    VornfileStatus status = check_frame(body, first_frame, header.mode == MODE_PLAIN ? text_len : first_len, true);
    if (status == VORNFILE_OK && header.mode == MODE_CHANNELS) {
        status = check_frame(body + first_frame, second_frame, second_len, true);
    }
    if (status != VORNFILE_OK) return status;
    if (text == nullptr) {
        VORNFILE_RESERVE(out, text_len);
        // Fetched only after the resize, which may have moved the buffer.
        text = out.data();
    }
    switch (header.mode) {
        case MODE_PLAIN:
            return decompress_frame(ws.dctx, body, first_frame, text, text_len);
        case MODE_SINGLE: {
            VORNFILE_RESERVE(ws.container, first_len);
            status = decompress_frame(ws.dctx, body, first_frame, ws.container.data(), first_len);
            if (status != VORNFILE_OK) return status;
            // Any decoder failure is reported as corrupt data, whatever its own status was.
            VORNFILE_CHECK(vorn_structured_text_decode(ws.container.data(), first_len, text, text_len) == STATUS_OK);
            return VORNFILE_OK;
        }
        // MODE_CHANNELS lands here, the mode whose second frame was checked above. Literals and
        // indices need separate buffers because the decoder reads both at once.
        default: {
            VORNFILE_RESERVE(ws.literal, first_len);
            VORNFILE_RESERVE(ws.indices, second_len);
            status = decompress_frame(ws.dctx, body, first_frame, ws.literal.data(), first_len);
            if (status != VORNFILE_OK) return status;
            status = decompress_frame(ws.dctx, body + first_frame, second_frame, ws.indices.data(), second_len);
            if (status != VORNFILE_OK) return status;
            VORNFILE_CHECK(vorn_structured_text_decode_channels(ws.literal.data(), first_len, ws.indices.data(),
                                                                second_len, text, text_len) == STATUS_OK);
            return VORNFILE_OK;
        }
    }
}

}  // namespace vorn::file
