/*
 * Builds streams byte by byte for tests, in several format versions. The writers append to the
 * caller's buffer: each remembers where its part starts, adds little-endian fields and then seals
 * the part with a checksum of the bytes since that start. For versions 2 and 3 the caller puts the
 * parts in order (stream header, blocks, index, end) and supplies the totals, which are written as
 * given. The version 5 and version 1 writers produce a whole stream or file in one call. The
 * reseal functions work on a finished stream, replacing a checksum in place after a test has
 * edited fields.
 */
#include "file/crafted_streams.hpp"

#include <cstring>

#include <zstd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vorn_test {
namespace {

void put32(Bytes &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put64(Bytes &out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// The checksum is computed before put32 appends anything, so it does not cover itself. Bytes
// before 'from' belong to earlier parts and stay out of it.
void seal(Bytes &out, std::size_t from) { put32(out, xxh32(out.data() + from, out.size() - from)); }

// zlib's CRC-32, bit by bit.
std::uint32_t crc32(const std::uint8_t *data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction turns the low bit into a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// LEB128, low seven bits first, with the high bit set on each byte but the last: 300 becomes AC
// 02, and 0 is still one byte.
void put_varint(Bytes &out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<std::uint8_t>(value | 0x80));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

std::uint32_t xxh32(const std::uint8_t *data, std::size_t size) { return XXH32(data, size, 0); }
std::uint64_t xxh3(const std::uint8_t *data, std::size_t size) { return XXH3_64bits(data, size); }

void put_stream_header(Bytes &out, std::uint8_t version, std::uint32_t block_size) {
    const std::size_t from = out.size();
    out.insert(out.end(), {0x56, 0x52, 0x4E, 0x1A, version, 0, 0, 0});
    put32(out, block_size);
    seal(out, from);
}

// Writes a header of 40 bytes for version 2 or 56 for version 3, then the frames. Lengths are
// copied from the block without comparing them to the frames, so a test can make them disagree.
void put_block(Bytes &out, std::uint8_t version, const RawBlock &b) {
    const std::size_t from = out.size();
    out.push_back(b.form);
    if (version == 2) {
        out.insert(out.end(), {0, 0, 0});
    } else {
        out.insert(out.end(), {b.element_size, b.layout, 0});
    }
    put32(out, b.text_len);
    put32(out, b.first_len);
    put32(out, b.second_len);
    put32(out, b.first_frame_len);
    put32(out, b.second_frame_len);
    put64(out, b.index);
    // The frames checksum covers the frames the header announces; where the
    // stream is cut short, those that are there.
    const std::size_t announced = std::size_t{b.first_frame_len} + b.second_frame_len;
    put32(out, xxh32(b.frames.data(), std::min(announced, b.frames.size())));
    if (version != 2) {
        put64(out, b.text_checksum);
        put64(out, b.text_offset);
    }
    seal(out, from);
    out.insert(out.end(), b.frames.begin(), b.frames.end());
}

void put_index(Bytes &out, const std::vector<std::pair<std::uint32_t, std::uint32_t>> &entries) {
    const std::size_t from = out.size();
    out.insert(out.end(), {0xFE, 0, 0, 0});
    for (const auto &[stored, text] : entries) {
        put32(out, stored);
        put32(out, text);
    }
    // The entry count follows the entries, so the record takes 16 + 8 * n bytes, checksum
    // included.
    put64(out, entries.size());
    seal(out, from);
}

void put_end(Bytes &out, std::uint8_t version, std::uint64_t blocks, std::uint64_t text_len,
             std::uint64_t stream_len) {
    const std::size_t from = out.size();
    out.insert(out.end(), {0xFF, 0, 0, 0});
    put64(out, blocks);
    put64(out, text_len);
    if (version != 2) put64(out, stream_len);
    seal(out, from);
}

Bytes zero_run_frame(std::uint32_t size) {
    // Magic; a single-segment frame with a 4-byte content size and no
    // checksum; then RLE blocks of at most 128 KiB (3-byte header: last
    // block flag, type 1, size; then the byte repeated).
    Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xA0};
    put32(frame, size);
    constexpr std::uint32_t MAX_BLOCK = 128 << 10;
    std::uint32_t left = size;
    // The loop body runs once even for size 0, which gives the frame the last block it needs, with
    // length zero.
    do {
        const std::uint32_t n = std::min(left, MAX_BLOCK);
        left -= n;
        // For 200000 bytes the first block has n = 131072 and header 0x100002, stored as 02 00 10;
        // the second has n = 68928 and the last-block bit set.
        const std::uint32_t header = (left == 0 ? 1u : 0u) | (1u << 1) | (n << 3);
        frame.insert(frame.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                                   static_cast<std::uint8_t>(header >> 16), 0});
    } while (left != 0);
    return frame;
}

std::uint64_t xxh3_of_zeros(std::uint64_t size) {
    // One shared 1 MiB buffer is fed repeatedly; the streaming digest equals that of a single pass
    // over all the zeros, however they are split.
    static const Bytes zeros(1 << 20, 0);
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    while (size != 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros.size()));
        XXH3_64bits_update(&state, zeros.data(), n);
        size -= n;
    }
    return XXH3_64bits_digest(&state);
}

// Covers the first 52 bytes of the header and overwrites the last 4, so the stream keeps its size.
// The frames checksum inside the header is not recomputed.
void reseal_block_header(Bytes &stream, std::size_t at) {
    constexpr std::size_t checksum_at = BLOCK_HEADER_V3 - 4;
    const std::uint32_t sum = xxh32(stream.data() + at, checksum_at);
    for (std::size_t i = 0; i < 4; ++i)
        stream[at + checksum_at + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

void reseal_record(Bytes &stream, std::size_t at, std::size_t len) {
    const std::uint32_t sum = xxh32(stream.data() + at, len - 4);
    for (int i = 0; i < 4; ++i)
        stream[at + len - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
}

// The frame is compressed first because the header holds its size and CRC-32.
Bytes legacy_plain_file(const Bytes &text) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    Bytes frame(ZSTD_compressBound(text.size()));
    frame.resize(ZSTD_compress2(cctx, frame.data(), frame.size(), text.data(), text.size()));
    ZSTD_freeCCtx(cctx);
    Bytes out = {0x56, 0x52, 0x4E, 0x1A, 1, 0, 0, 0};
    for (const std::uint64_t field : {std::uint64_t{text.size()}, std::uint64_t{0}, std::uint64_t{0},
                                      std::uint64_t{frame.size()}, std::uint64_t{0}}) {
        put64(out, field);
    }
    put32(out, crc32(frame.data(), frame.size()));
    // This second CRC covers the 52 header bytes so far, the frame's CRC among them, so it has to
    // come after it.
    put32(out, crc32(out.data(), out.size()));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

void put_short_stream(Bytes &out, const RawBlock *block) {
    const std::size_t from = out.size();
    out.insert(out.end(), {0x56, 0x52, 0x4E, 0x1A, 5});
    if (block == nullptr) {
        put_varint(out, 0);
    } else {
        const RawBlock &b = *block;
        // The low three bits hold form + 1, so a block never encodes as the 0 that means no block,
        // provided the form is at most 6. A text of 100 bytes in form 3 gives 804, stored as A4
        // 06.
        put_varint(out, std::uint64_t{b.text_len} * 8 + b.form + 1u);
        if (b.form == 3) {
            out.push_back(b.element_size);
            out.push_back(b.layout);
        } else if (b.form != 0) {
            put_varint(out, b.first_len);
            if (b.form != 1) put_varint(out, b.second_len);
        }
        put_varint(out, b.first_frame_len);
        // Form 4 has a second frame length only when its second part is not empty; forms 0, 1 and
        // 3 write none.
        if (b.form == 2 || (b.form == 4 && b.second_len != 0)) put_varint(out, b.second_frame_len);
        // One 32-bit field covers both text and frames: the low half of the text's XXH3, XORed
        // with the XXH32 of the frames actually present.
        put32(out, static_cast<std::uint32_t>(b.text_checksum) ^ xxh32(b.frames.data(), b.frames.size()));
    }
    seal(out, from);
    if (block != nullptr) out.insert(out.end(), block->frames.begin(), block->frames.end());
    // The trailer: the stream's length, its own included, in LEB128 read
    // backwards from the last byte.
    const std::uint64_t body = out.size() - from;
    // The trailer counts its own bytes, so its size is raised until the total fits. A body of 126
    // gives 127 in one byte; a body of 127 would give 128, which needs two, so the value written
    // is 129.
    std::size_t trailer = 1;
    while ((body + trailer) >> (7 * trailer) != 0) ++trailer;
    Bytes forward;
    put_varint(forward, body + trailer);
    out.insert(out.end(), forward.rbegin(), forward.rend());
}

}  // namespace vorn_test
