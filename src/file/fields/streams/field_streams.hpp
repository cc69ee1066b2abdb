// What a parser of the fields form makes of a block's text: a skeleton (the
// text with each value it took out replaced by a marker of its own) and the
// value streams, each of one kind. The parser decides which stream a value
// joins; storing and restoring the streams is shared (fields_block).
#pragma once

#include <algorithm>

#include "file/common/file_prelude.hpp"

namespace vorn::file::fields {

enum class StreamKind : std::uint8_t {
    TEXT = 0,     // values as bytes, each ended by a line feed
    INTEGER = 1,  // signed 64-bit values
};

// At most this many streams in a block: enough for every key of a record
// file, few enough that the directory stays small and a reader's tables are
// bounded before it reads any.
constexpr std::size_t MAX_STREAMS = 4096;

struct FieldStream {
    StreamKind kind = StreamKind::TEXT;
    Bytes data;             // text: the bytes; integer: the values, 8 bytes each
    std::size_t count = 0;  // integer: values held
};

// Appends 'size' bytes to 'buffer', growing it geometrically.
inline void append_bytes(Bytes &buffer, const std::uint8_t *bytes, std::size_t size) noexcept {
    const std::size_t at = buffer.size();
    if (at + size > buffer.capacity()) buffer.reserve_keep(std::max(at + size, 2 * buffer.capacity() + 256));
    copy_bytes(buffer.data() + at, bytes, size);
    buffer.set_size(at + size);
}

// The skeleton and the streams of a block, kept from block to block so that
// their memory is reused.
struct FieldStreams {
    FieldStreams() = default;
    FieldStreams(const FieldStreams &) = delete;
    FieldStreams &operator=(const FieldStreams &) = delete;

    Bytes skeleton;
    std::vector<FieldStream, Allocator<FieldStream>> streams;
    std::size_t used = 0;  // streams[0 .. used) belong to this block

    void clear() noexcept;
    // A new stream of 'kind' (the caller keeps within MAX_STREAMS).
    std::size_t add(StreamKind kind) noexcept;
    void append_text(std::size_t stream, const std::uint8_t *bytes, std::size_t size) noexcept {
        append_bytes(streams[stream].data, bytes, size);
    }
    void append_integer(std::size_t stream, std::int64_t value) noexcept;
};

// A restored stream, read in place: text bytes, or integers of 'width'
// bytes (little-endian, two's complement or zigzagged) one after the other.
struct StreamView {
    StreamKind kind = StreamKind::TEXT;
    const std::uint8_t *data = nullptr;
    std::size_t len = 0;     // bytes
    std::size_t count = 0;   // integer: values
    unsigned width = 0;      // integer: bytes per value
    unsigned layout = 0;     // integer: the numeric layout it was stored in
    bool zigzagged = false;  // integer: whether the values are zigzagged
};

inline std::int64_t integer_at(const StreamView &view, std::size_t i) noexcept {
    const std::uint8_t *p = view.data + i * view.width;
    // One load of each width (a loop over the bytes costs a branch each).
    std::uint64_t value = 0;
    switch (view.width) {
        case 1:
            value = p[0];
            break;
        case 2:
            value = p[0] | std::uint64_t{p[1]} << 8;
            break;
        case 4:
            value = get_le32(p);
            break;
        default:
            value = get_le64(p);
            break;
    }
    if (view.zigzagged) return static_cast<std::int64_t>((value >> 1) ^ (0 - (value & 1)));
    const unsigned unused = 64 - 8 * view.width;  // sign-extend from the width
    return static_cast<std::int64_t>(value << unused) >> unused;
}

// Which stream a value of a context joins: streams are numbered in the order
// their first value appears, so a reader that walks the skeleton as the
// writer did finds the same numbers without storing them.
class StreamMap {
public:
    StreamMap() noexcept = default;
    ~StreamMap();
    StreamMap(const StreamMap &) = delete;
    StreamMap &operator=(const StreamMap &) = delete;

    // Empties the map, its memory taken at the first call: false when the
    // heap refuses it.
    [[nodiscard]] bool clear() noexcept;
    // The stream of (context, kind, parameter), or NEW when it has none yet;
    // add() then gives it the next number.
    static constexpr std::uint32_t NEW = ~std::uint32_t{0};
    std::uint32_t find(std::uint32_t context, std::uint32_t kind_and_parameter) noexcept;
    std::uint32_t add(std::uint32_t context, std::uint32_t kind_and_parameter) noexcept;
    std::size_t size() const noexcept { return size_; }

private:
    static constexpr std::size_t SLOTS = 2 * MAX_STREAMS;  // a power of two
    struct Slot {
        std::uint64_t key;
        std::uint32_t stream;
    };
    Slot *slots_ = nullptr;
    std::size_t size_ = 0;
    // The last stream found for a key: a record's values come in the same
    // order, so most look-ups end here.
    std::uint64_t last_key_ = ~std::uint64_t{0};
    std::uint32_t last_stream_ = 0;
};

}  // namespace vorn::file::fields
