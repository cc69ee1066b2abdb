// Streaming decoder: decodes a container that arrives in pieces of any size,
// down to single bytes, writing the text straight into the caller's buffer.
//
// The object is the opaque StructuredTextDecoder of the public header. It is
// created on the heap by vorn_structured_text_decoder_create, and held by
// value by the Zstandard-fed driver for the length of one call.
#pragma once

#include "common/prelude.hpp"

#include "common/cpu_support.hpp"
#include "format/container.hpp"

namespace vorn {
class EntryIndex;
}

// Defined at global scope so that it completes the opaque type declared in
// vorn.h.
struct StructuredTextDecoder {
public:
    explicit StructuredTextDecoder(std::size_t expected_len) noexcept;
    ~StructuredTextDecoder();
    StructuredTextDecoder(const StructuredTextDecoder &) = delete;
    StructuredTextDecoder &operator=(const StructuredTextDecoder &) = delete;

    // Consumes the whole chunk and writes decoded bytes into 'output' at the
    // running offset written() onward. 'output' and 'output_capacity' describe
    // the whole buffer that receives the text, not the room for this piece.
    // Returns false on the first format violation or overflow of either bound;
    // the decoder is then poisoned and every later call fails without reading
    // its chunk. Pointers are assumed non-null; nothing is kept past the call.
    bool feed(const std::uint8_t *chunk, std::size_t chunk_len, std::uint8_t *output,
              std::size_t output_capacity) noexcept;

    // True when the bytes fed so far form a complete container that decoded to
    // exactly the expected length. Changes nothing.
    bool is_complete() const noexcept;

    std::size_t written() const noexcept { return written_; }
    bool poisoned() const noexcept { return poisoned_; }

private:
    bool fail() noexcept {
        poisoned_ = true;
        return false;
    }
    bool finish_header() noexcept;
    // Which build of the block kernels runs. The processor is asked once,
    // when the first large piece arrives, and only for a text long enough to
    // repay the question (see cpu_build_for).
    vorn::CpuBuild wide_kernels() noexcept;
    bool finish_entry() noexcept;
    // Decodes token-stream bytes [p, end) (p < end) in the tokens phase.
    bool feed_tokens(const std::uint8_t *p, const std::uint8_t *end, std::uint8_t *output,
                     std::size_t output_capacity) noexcept;

    std::uint8_t *slot(std::size_t code) noexcept { return words_ + code * vorn::MAX_ENTRY_LEN; }
    const std::uint8_t *slot(std::size_t code) const noexcept { return words_ + code * vorn::MAX_ENTRY_LEN; }

    // Dictionary storage, reserved once when the entry count is known: the
    // expansion length of each of the 256 code bytes (0 while a code is not
    // valid), a 512-byte index of the entries for the duplicate test, then
    // one MAX_ENTRY_LEN-byte slot per code byte up to LITERAL_FF_CODE, whose
    // slot holds 0xFF, the first on a cache line: 17,151 bytes
    // whatever the entry count.
    // The entry under way is collected directly in the next free slot, so no
    // further buffer is needed and nothing grows while entries arrive.
    std::uint8_t *arena_ = nullptr;
    std::uint8_t *words_ = nullptr;            // first slot inside arena_
    vorn::EntryIndex *entry_index_ = nullptr;  // inside arena_, before the slots

    std::size_t expected_len_;
    std::size_t written_ = 0;

    std::uint16_t declared_count_ = 0;  // valid once header_len_ == 6 and not poisoned
    std::uint16_t entry_count_ = 0;     // entries completed and accepted
    std::uint8_t header_bytes_[vorn::FIXED_HEADER_LEN] = {};
    std::uint8_t header_len_ = 0;
    std::uint8_t pending_len_ = 0;   // declared length of the entry under way; 0 = none
    std::uint8_t pending_fill_ = 0;  // its bytes received so far
    bool has_count_ = false;
    bool escape_pending_ = false;
    bool poisoned_ = false;
    std::int8_t wide_ = -1;  // -1 until wide_kernels() has asked the processor
};
