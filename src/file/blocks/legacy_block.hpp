// Restoring the text of a version 1 file, whose header the format parses.
#pragma once

#include "file/blocks/block_forms.hpp"
#include "file/format/legacy_format.hpp"

namespace vorn::file {

// Checks the body (the frames, header.body_len() bytes) against its CRC-32
// and each frame against the header, then restores the text into 'text'
// (header.text_len bytes) or, when 'text' is null, into 'out'.
VornfileStatus decode_legacy(const LegacyHeader &header, const std::uint8_t *body,
                             std::uint8_t *text, Bytes &out, WorkerState &ws) noexcept;

}  // namespace vorn::file
