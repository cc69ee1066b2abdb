#include "decoder/oneshot_decoder.hpp"

#include <cstring>

#include "format/container.hpp"

namespace vorn {

namespace {

// Every expansion is at most MAX_ENTRY_LEN bytes and takes two stream bytes,
// so a token stream of s bytes never decodes to more than 32 * s bytes.
constexpr std::size_t kMaxExpansionPerStreamByte = MAX_ENTRY_LEN / 2;

bool length_is_reachable(std::size_t stream_len, std::size_t output_len) noexcept {
    return output_len / kMaxExpansionPerStreamByte <= stream_len &&
           (output_len / kMaxExpansionPerStreamByte < stream_len ||
            output_len % kMaxExpansionPerStreamByte == 0);
}

// Walks the token stream into 'out' (room for exactly 'output_len' bytes).
// Returns false on the first rule the stream breaks.
bool decode_stream(const std::uint8_t *p, const std::uint8_t *end, const EntryTable &table,
                   std::size_t entry_count, std::uint8_t *out, std::size_t output_len) noexcept {
    std::size_t produced = 0;
    while (p < end) {
        // A literal run reaches up to the next escape byte; copy it in one block.
        const auto *escape = static_cast<const std::uint8_t *>(
            std::memchr(p, ESCAPE_BYTE, static_cast<std::size_t>(end - p)));
        const std::uint8_t *run_end = escape ? escape : end;
        const auto run = static_cast<std::size_t>(run_end - p);
        if (run > output_len - produced) {
            return false;
        }
        std::memcpy(out + produced, p, run);
        produced += run;
        if (escape == nullptr) {
            break;
        }
        if (escape + 1 == end) {
            return false;  // an escape byte without its code byte
        }
        const std::uint8_t code = escape[1];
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
        p = escape + 2;
    }
    return produced == output_len;
}

}  // namespace

StatusCode decode_container(const std::uint8_t *container, std::size_t container_len,
                            std::uint8_t *output, std::size_t output_len) noexcept {
    EntryTable table;
    const auto header = parse_container_header(container, container_len, &table);
    if (!header) {
        return STATUS_INVALID_DATA;
    }
    // Refuse a length the stream can never produce before reserving it: this is
    // the status decoding would reach anyway, without an allocation the host
    // may not survive.
    const std::size_t stream_len = container_len - header->stream_offset;
    if (!length_is_reachable(stream_len, output_len)) {
        return STATUS_INVALID_DATA;
    }
    // The text is staged so that 'output' stays untouched on failure, and so
    // that 'output' may overlap the container.
    ByteBuffer staging(output_len);
    if (!decode_stream(container + header->stream_offset, container + container_len, table,
                       header->entry_count, staging.data(), output_len)) {
        return STATUS_INVALID_DATA;
    }
    if (output_len != 0) {
        std::memcpy(output, staging.data(), output_len);
    }
    return STATUS_OK;
}

}  // namespace vorn
