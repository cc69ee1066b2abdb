/*
 * Patches checksums, and on request record fields, in place in a buffer of concatenated streams,
 * without changing its size. The entry point at the bottom picks a walker by the version byte and
 * hands it the stream's start and the bytes left in the buffer. Each walker returns the length it
 * passed, or 0, which ends the walk; what was patched until then stays. Fields are written before
 * the checksum that covers them, so the order of the writes matters.
 */
#include "support/vrn_reseal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>
#include <zlib.h>

namespace vorn_fuzz {
namespace {

constexpr std::uint8_t STREAM_MAGIC[4] = {0x56, 0x52, 0x4E, 0x1A};
constexpr std::size_t STREAM_HEADER_LEN = 16;
constexpr std::size_t LEGACY_HEADER_LEN = 56;
// A record is told from a block header by its first byte alone.
constexpr std::uint8_t INDEX_MARK = 0xFE;
constexpr std::uint8_t END_MARK = 0xFF;

// Assembles the value from the highest byte down, so neither host byte order nor alignment
// matters: 0x34 0x12 gives 0x1234. 'bytes' is at most 8.
std::uint64_t get_le(const std::uint8_t *at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}
void put_le(std::uint8_t *at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The XXH32 of the 'len - 4' bytes at 'at', written into the last four.
void seal(std::uint8_t *at, std::size_t len) { put_le(at + len - 4, XXH32(at, len - 4, 0), 4); }

// zlib takes its length as a uInt, so the data goes in pieces of at most 1 GiB with the running
// value carried over.
std::uint32_t crc32_of(const std::uint8_t *data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size != 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

// A version 1 file at 'at' with 'left' bytes: returns its length, or 0 when
// it runs past the end.
std::size_t reseal_legacy(std::uint8_t *at, std::size_t left) {
    if (left < LEGACY_HEADER_LEN) return 0;
    const std::uint64_t first = get_le(at + 32, 8);
    const std::uint64_t second = get_le(at + 40, 8);
    const std::size_t there = left - LEGACY_HEADER_LEN;
    // Subtracting instead of adding keeps this comparison from wrapping. With 100 bytes there, 60
    // and 50 overrun (50 > 40), and the CRC covers the 100.
    const std::uint64_t body = first > there || second > there - first ? there : first + second;
    put_le(at + 48, crc32_of(at + LEGACY_HEADER_LEN, static_cast<std::size_t>(body)), 4);
    // Covers the body's CRC at 48, so it comes second.
    put_le(at + 52, crc32_of(at, 52), 4);
    return body == first + second ? LEGACY_HEADER_LEN + static_cast<std::size_t>(body) : 0;
}

// A version 2, 3, 4 or 6 stream at 'at' (4 and 6 are laid out as 3): returns its length, or 0 when it runs
// past the end.
std::size_t reseal_stream(std::uint8_t *at, std::size_t left, int version, bool rebuild) {
    if (left < STREAM_HEADER_LEN) return 0;
    seal(at, STREAM_HEADER_LEN);
    const std::size_t header_len = version == 2 ? 40 : 56;
    const std::size_t end_len = version == 2 ? 24 : 32;
    // Also serves as the block counter: its size is the number of the next block.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // stored and text length
    std::uint64_t text_len = 0;
    std::size_t pos = STREAM_HEADER_LEN;
    for (;;) {
        if (pos == left) return 0;
        std::uint8_t *record = at + pos;
        if (record[0] == INDEX_MARK && version >= 3) {
            // Mark and three zeros, eight bytes a block, the count, the checksum: three blocks
            // make 40 bytes, with the count at 28 and the checksum at 36.
            const std::size_t len = 16 + 8 * blocks.size();
            if (left - pos < len) return 0;
            if (rebuild) {
                std::memset(record + 1, 0, 3);
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    put_le(record + 4 + 8 * i, blocks[i].first, 4);
                    put_le(record + 8 + 8 * i, blocks[i].second, 4);
                }
                put_le(record + 4 + 8 * blocks.size(), blocks.size(), 8);
            }
            seal(record, len);
            pos += len;
            // Only an end record may follow the index; the next turn of the loop handles it.
            if (pos == left || at[pos] != END_MARK) return 0;
            continue;
        }
        if (record[0] == END_MARK) {
            if (left - pos < end_len) return 0;
            if (rebuild) {
                std::memset(record + 1, 0, 3);
                put_le(record + 4, blocks.size(), 8);
                put_le(record + 12, text_len, 8);
                // The stream's whole length, this record included.
                if (version >= 3) put_le(record + 20, pos + end_len, 8);
            }
            seal(record, end_len);
            return pos + end_len;
        }
        if (left - pos < header_len) return 0;
        if (rebuild) {
            // The block's place: its number and where its text starts.
            put_le(record + 24, blocks.size(), 8);
            // Version 2's header is 40 bytes long, so offset 44 would already lie in its frames.
            if (version >= 3) put_le(record + 44, text_len, 8);
        }
        const std::uint64_t frames = get_le(record + 16, 4) + get_le(record + 20, 4);
        const std::size_t there = left - pos - header_len;
        // A block cut short is still sealed, over the bytes that are there, before the walk gives
        // up on it.
        const std::size_t covered = static_cast<std::size_t>(std::min<std::uint64_t>(frames, there));
        put_le(record + 32, XXH32(record + header_len, covered, 0), 4);
        seal(record, header_len);
        if (frames > there) return 0;
        const auto text = static_cast<std::uint32_t>(get_le(record + 4, 4));
        blocks.emplace_back(static_cast<std::uint32_t>(header_len + frames), text);
        text_len += text;
        pos += header_len + static_cast<std::size_t>(frames);
    }
}

// An LEB128 varint at 'pos' within 'left' bytes, of at most five bytes:
// false when it does not end there.
bool varint(const std::uint8_t *at, std::size_t left, std::size_t &pos, std::uint64_t &value) {
    value = 0;
    for (int i = 0; i < 5 && pos < left; ++i) {
        const std::uint8_t byte = at[pos++];
        // Low group first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if (byte < 0x80) return true;
    }
    return false;
}

// A version 5 stream at 'at': its header's checksum, and with 'rebuild' its
// trailer (when it keeps its length); returns its length, or 0 when it runs
// past the end. The checksum of frames and text needs the text: left alone.
std::size_t reseal_short(std::uint8_t *at, std::size_t left, bool rebuild) {
    // Past the magic and the version byte.
    std::size_t pos = 5;
    std::uint64_t word = 0;
    if (!varint(at, left, pos, word)) return 0;
    std::uint64_t frames = 0;
    if (word != 0) {
        // Low bits of 0 in a nonzero word wrap to a huge form, which is read as two lengths and
        // one frame length.
        const std::uint64_t form = (word & 7) - 1;
        std::uint64_t first = 0, second = 0, frame = 0;
        if (form == 3) {
            pos += 2;
        } else if (form != 0 &&
                   (!varint(at, left, pos, first) || (form != 1 && !varint(at, left, pos, second)))) {
            return 0;
        }
        if (!varint(at, left, pos, frame)) return 0;
        frames = frame;
        if ((form == 2 || (form == 4 && second != 0)) && !varint(at, left, pos, frame)) return 0;
        if (form == 2 || (form == 4 && second != 0)) frames += frame;
        // Passed over unchanged, though the header's checksum covers them.
        pos += 4;
    }
    if (left < pos + 4) return 0;
    seal(at, pos + 4);
    const std::uint64_t body = pos + 4 + frames;
    // The trailer counts itself, so its size is the smallest that holds the total: a body of 126
    // takes one byte (127), a body of 127 takes two (129).
    std::size_t trailer = 1;
    while ((body + trailer) >> (7 * trailer) != 0) ++trailer;
    if (body + trailer > left) return 0;
    if (rebuild) {
        std::uint64_t length = body + trailer;
        for (std::size_t i = 0; i < trailer; ++i, length >>= 7) {
            // The lowest group goes last, so the number reads backwards from the stream's end: 129
            // is stored as 0x01 0x81.
            at[body + trailer - 1 - i] =
                static_cast<std::uint8_t>((length & 0x7F) | (i + 1 < trailer ? 0x80 : 0));
        }
    }
    return static_cast<std::size_t>(body + trailer);
}

}  // namespace

void reseal_streams(std::vector<std::uint8_t> &data, bool rebuild_records) {
    std::size_t pos = 0;
    // More than four bytes must remain, since the version byte is read next.
    while (data.size() - pos > 4 && std::memcmp(data.data() + pos, STREAM_MAGIC, 4) == 0) {
        std::uint8_t *at = data.data() + pos;
        const std::size_t left = data.size() - pos;
        const int version = at[4];
        std::size_t len = 0;
        if (version == 1) {
            len = reseal_legacy(at, left);
        } else if ((version >= 2 && version <= 4) || version == 6) {
            len = reseal_stream(at, left, version, rebuild_records);
        } else if (version == 5) {
            len = reseal_short(at, left, rebuild_records);
        }
        // An unknown version also leaves 0 here. Otherwise the length is at most 'left', so 'pos'
        // cannot pass the end and the subtraction in the loop's condition cannot wrap.
        if (len == 0) return;
        pos += len;
    }
}

}  // namespace vorn_fuzz
