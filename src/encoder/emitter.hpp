// Writing the container: header, entries, and the token stream in which every
// dictionary word becomes a two-byte code and every literal 0xFF is escaped.
#pragma once

#include "encoder/dictionary.hpp"
#include "encoder/working_buffer.hpp"
#include "common/prelude.hpp"

namespace vorn {

// Appends "STX1", the entry count and the entries of 'list' to 'out'.
void emit_header(const RankedWordList &list, WorkingBuffer &out) noexcept;

// Appends the token stream of the whole input to 'out'. With a complete
// 'record' of the counting pass, each token's word id tells whether it is a
// dictionary word (through a table of a code by word id, in 'code_memory'),
// and only tokens without an id are looked up by their bytes.
void emit_token_stream(const std::uint8_t *input, std::size_t input_len, const RankedWordList &list,
                       const TokenRecord *record, WorkingBuffer &out, ByteBuffer &code_memory,
                       CpuBuild build = BUILD_BASELINE) noexcept;

}  // namespace vorn
