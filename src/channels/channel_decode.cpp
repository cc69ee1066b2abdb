#include "channels/channel_decode.hpp"

#include <cstring>

#include "format/container.hpp"

namespace vorn {

namespace {

// A marker is one literal-channel byte and expands to at most MAX_ENTRY_LEN
// bytes; every other token byte yields one byte. The token part of s bytes
// therefore never decodes to more than 64 * s bytes.
constexpr std::size_t kMaxOutputPerLiteralByte = MAX_ENTRY_LEN;

// True when 'output_len' <= 64 * token_len, without overflow.
bool length_is_reachable(std::size_t token_len, std::size_t output_len) noexcept {
    const std::size_t whole = output_len / kMaxOutputPerLiteralByte;
    return whole < token_len ||
           (whole == token_len && output_len % kMaxOutputPerLiteralByte == 0);
}

// Walks the token part of the literal channel into 'out' (room for exactly
// 'output_len' bytes), taking one index byte per marker. Returns false on the
// first rule the channels break.
bool decode_tokens(const std::uint8_t *p, const std::uint8_t *end, const std::uint8_t *index,
                   const std::uint8_t *index_end, const EntryTable &table,
                   std::size_t entry_count, std::uint8_t *out, std::size_t output_len) noexcept {
    std::size_t produced = 0;
    while (p < end) {
        // Text runs up to the next marker; copy it in one block.
        const auto *marker = static_cast<const std::uint8_t *>(
            std::memchr(p, ESCAPE_BYTE, static_cast<std::size_t>(end - p)));
        const std::uint8_t *run_end = marker ? marker : end;
        const auto run = static_cast<std::size_t>(run_end - p);
        if (run > output_len - produced) {
            return false;  // the text would pass output_len
        }
        std::memcpy(out + produced, p, run);
        produced += run;
        if (marker == nullptr) {
            break;
        }
        if (index == index_end) {
            return false;  // a marker without its code byte
        }
        const std::uint8_t code = *index++;
        if (code == LITERAL_FF_CODE) {
            if (produced == output_len) {
                return false;
            }
            out[produced++] = ESCAPE_BYTE;
        } else if (code < entry_count) {
            const DictionaryEntry &entry = table.entries[code];
            if (entry.length > output_len - produced) {
                return false;
            }
            std::memcpy(out + produced, entry.word, entry.length);
            produced += entry.length;
        } else {
            return false;
        }
        p = marker + 1;
    }
    // Every index byte must belong to a marker, and the text must be complete.
    return index == index_end && produced == output_len;
}

}  // namespace

StatusCode decode_channels(const std::uint8_t *literal, std::size_t literal_len,
                           const std::uint8_t *indices, std::size_t indices_len,
                           std::uint8_t *output, std::size_t output_len) noexcept {
    EntryTable table;
    const auto header = parse_container_header(literal, literal_len, &table);
    if (!header) {
        return STATUS_INVALID_DATA;
    }
    // Refuse a length the channels can never produce before reserving it: it
    // is the status decoding would reach anyway, without a reservation that
    // could not be satisfied (2^63 bytes and more cannot even be requested).
    const std::size_t token_len = literal_len - header->stream_offset;
    if (!length_is_reachable(token_len, output_len)) {
        return STATUS_INVALID_DATA;
    }
    // Staged so that 'output' stays untouched on failure and may overlap the
    // channels.
    ByteBuffer staging(output_len);
    if (!decode_tokens(literal + header->stream_offset, literal + literal_len, indices,
                       indices + indices_len, table, header->entry_count, staging.data(),
                       output_len)) {
        return STATUS_INVALID_DATA;
    }
    if (output_len != 0) {
        std::memcpy(output, staging.data(), output_len);
    }
    return STATUS_OK;
}

}  // namespace vorn
