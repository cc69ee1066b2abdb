// Helpers shared by the fuzz targets of libvorn: guarded output buffers, a
// plain model of the container format to judge the library against, and the
// carving of lengths and chunk patterns from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/check.hpp"
#include "support/provider.hpp"
#include "vorn.h"

namespace vorn_fuzz {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t SIZE_T_MAX = static_cast<std::size_t>(-1);
inline constexpr std::size_t TWO_TO63 = std::size_t{1} << 63;

// An output buffer with sentinel bytes on both sides, prefilled with a known
// byte, so that writes outside it, or writes where nothing may be written,
// show up without a sanitizer too.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size, std::uint8_t fill = 0xA5);
    std::uint8_t *data() { return bytes_.data() + GUARD; }
    std::size_t size() const { return size_; }
    bool guards_intact() const;
    // True when no byte of the buffer or its guards has changed.
    bool untouched() const;
    Bytes contents() const;
    bool equals(const std::uint8_t *data, std::size_t size) const;

private:
    static constexpr std::size_t GUARD = 16;
    static constexpr std::uint8_t GUARD_BYTE = 0x5A;
    Bytes bytes_;
    std::size_t size_;
    std::uint8_t fill_;
};

// A straightforward reading of the container format, written independently of
// the library: header rules, then the token stream decoded without any length
// limit. The library must agree with it on every input.
struct ModelHeader {
    std::size_t entry_count = 0;
    std::size_t stream_offset = 0;
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // (offset of word, length)
};
std::optional<ModelHeader> model_header(const std::uint8_t *data, std::size_t size);

// The text of a container whose format is valid, or nothing when a rule other
// than the length rule fails. A decoder given length L accepts the container
// exactly when this is a text of L bytes.
std::optional<Bytes> model_decode(const std::uint8_t *data, std::size_t size);

// The text of the tokens before the first broken rule (all of it when none is
// broken). A streaming decoder only ever writes a prefix of this.
Bytes model_text_prefix(const std::uint8_t *data, std::size_t size);

// Rebuilds the container that a literal and an index channel stand for, or
// nothing when the literal header is invalid or the number of markers differs
// from the number of index bytes (both are data errors of the channel decoder).
std::optional<Bytes> model_merge_channels(const Bytes &literal, const Bytes &indices);

// The expected length a decoder is asked for, from a fuzzer-chosen mode: mostly
// the length the data decodes to, so that valid cases are common, and
// otherwise its neighbours, small values, the extremes of size_t and values
// just past what 'data_len' bytes could ever produce.
std::size_t pick_length(std::uint8_t mode, std::uint64_t value, std::optional<std::size_t> model_len,
                        std::size_t data_len);

// Room a decoder may write for a container of 'data_len' bytes and an expected
// length: no container produces more than 32 bytes per byte.
std::size_t writable_bound(std::size_t expected, std::size_t data_len);

// How a stream is cut into updates: a short cycle of chunk lengths (0 makes an
// empty update) and a mask of the updates after which finish and the
// null-argument checks are probed.
struct Chunking {
    std::uint8_t lengths[8] = {};
    std::size_t count = 0;
    std::uint8_t probe_mask = 0;

    static Chunking consume(Provider &provider);
    std::size_t length_of(std::size_t update_index, std::size_t remaining) const;
};

// Feeds 'data' to a new streaming decoder in the given chunks, with the
// capacity given, and returns the status of finish. Checks on the way that a
// failed update poisons the decoder for good (later updates fail, nothing more
// is written), that finish changes nothing, and that null arguments are
// refused without effect.
StatusCode stream_decode(const std::uint8_t *data, std::size_t size, std::size_t expected,
                         std::uint8_t *output, std::size_t output_capacity, std::size_t output_room,
                         const Chunking &chunking);

}  // namespace vorn_fuzz
