#include "channels/channel_split.hpp"

#include <cstring>

#include "format/container.hpp"

namespace vorn {

StatusCode split_channels(const std::uint8_t *container, std::size_t container_len, std::uint8_t *literal_out,
                          std::size_t literal_capacity, std::size_t *literal_len_out,
                          std::uint8_t *indices_out, std::size_t indices_capacity,
                          std::size_t *indices_len_out) noexcept {
    const auto header = parse_container_header(container, container_len);
    if (!header) {
        return STATUS_INVALID_DATA;
    }
    const std::size_t entry_count = header->entry_count;

    // The literal channel is never longer than the container, so it is reserved
    // once at that size; the index channel grows as codes are found. Both are
    // staged so that the caller's buffers stay untouched on failure (and may
    // overlap the container).
    ByteBuffer literal(container_len);
    Vector<std::uint8_t> indices;
    std::memcpy(literal.data(), container, header->stream_offset);
    std::size_t literal_len = header->stream_offset;

    const std::uint8_t *p = container + header->stream_offset;
    const std::uint8_t *const end = container + container_len;
    while (p < end) {
        // Everything up to the next escape byte is copied as one run, the
        // escape byte included: it stays in the literal channel as a marker.
        const auto *escape =
            static_cast<const std::uint8_t *>(std::memchr(p, ESCAPE_BYTE, static_cast<std::size_t>(end - p)));
        if (escape == nullptr) {
            const auto run = static_cast<std::size_t>(end - p);
            std::memcpy(literal.data() + literal_len, p, run);
            literal_len += run;
            break;
        }
        const auto run = static_cast<std::size_t>(escape - p) + 1;
        std::memcpy(literal.data() + literal_len, p, run);
        literal_len += run;
        if (escape + 1 == end) {
            return STATUS_INVALID_DATA;  // a lone escape byte at the end
        }
        const std::uint8_t code = escape[1];
        if (code != LITERAL_FF_CODE && code >= entry_count) {
            return STATUS_INVALID_DATA;  // neither a literal 0xFF nor an entry
        }
        indices.push_back(code);
        p = escape + 2;
    }

    // Only a complete, valid container gets this far: capacities are compared
    // after validation, so an invalid container is always reported as such.
    if (literal_len > literal_capacity || indices.size() > indices_capacity) {
        return STATUS_OUTPUT_TOO_SMALL;
    }
    if (literal_len != 0) {
        std::memcpy(literal_out, literal.data(), literal_len);
    }
    if (!indices.empty()) {
        std::memcpy(indices_out, indices.data(), indices.size());
    }
    *literal_len_out = literal_len;
    *indices_len_out = indices.size();
    return STATUS_OK;
}

}  // namespace vorn
