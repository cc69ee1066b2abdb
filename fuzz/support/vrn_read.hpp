// Reading .vrn data in the fuzz targets, with contexts and buffers kept from
// input to input (creating a context and starting its workers costs far more
// than reading a small input). Each reader keeps to one way of reading, so
// that its workers are never stopped and started again between inputs.
//
// Buffers handed to the library end where their allocation ends, so that
// AddressSanitizer sees a read or write one byte past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vornfile.h"

namespace vorn_fuzz {

using Bytes = std::vector<std::uint8_t>;

// Input pieces and output room of the streaming calls: 1..4096 bytes each.
inline constexpr std::size_t MAX_PIECE = 4096;

class VrnReader {
public:
    // 'threads' 0 is not allowed here: runs must not depend on the machine.
    // With 'stop_at_stream_end' the streaming calls stop after each stream
    // and the next call begins the next one.
    explicit VrnReader(int threads, bool stop_at_stream_end = false);
    ~VrnReader();
    VrnReader(const VrnReader &) = delete;
    VrnReader &operator=(const VrnReader &) = delete;

    // The largest block text accepted, for the inputs that follow.
    void set_max_block_size(std::size_t size);

    // One-shot: reads 'data' into the last 'capacity' bytes of a buffer of
    // 'buffer_size' bytes (kept here), and gives the status and the text.
    struct Whole {
        VornfileStatus status = VORNFILE_OK;
        const std::uint8_t *text = nullptr;
        std::size_t text_len = 0;
    };
    Whole whole(const Bytes &data, std::size_t capacity);

    // Streaming: 'data' in pieces of 'in_piece' bytes, output room of
    // 'out_room' bytes per call; the text is appended to 'text' until it
    // would pass 'limit' bytes, where reading stops with
    // VORNFILE_ERROR_OUTPUT_TOO_SMALL. A stream that ends with more wanted
    // (pending not 0) is VORNFILE_ERROR_TRUNCATED. Every call that is given
    // input and room must take input or give text.
    VornfileStatus pieces(const Bytes &data, std::size_t in_piece, std::size_t out_room, Bytes &text,
                          std::size_t limit);

private:
    VornfileDCtx *dctx_;
    std::size_t max_block_size_ = 0;
    Bytes output_;  // one-shot output
    Bytes piece_;   // streaming input piece
    Bytes room_;    // streaming output room
};

}  // namespace vorn_fuzz
