/*
 * Pairs an independent decoder of the container format with a driver that feeds the library's
 * streaming decoder piece by piece. The model parses the header into offsets into the input, then
 * expands the token stream through them, so a parsed header is only useful beside the same bytes.
 * Decoding in full and decoding up to the first broken rule share one walk and differ in what a
 * failure returns. The driver takes each cut from the chunk pattern, checks the decoder's state
 * between updates, and leaves it to the caller to compare the final status with the model.
 */
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vorn_fuzz {

// ---------------------------------------------------------------------------
// Guarded buffers

GuardedBuffer::GuardedBuffer(std::size_t size, std::uint8_t fill)
    : bytes_(size + 2 * GUARD, fill), size_(size), fill_(fill) {
    // The layout is guard, room, guard. With size 0 the two guards touch and data() points at the
    // second one, so even a one-byte write lands on a sentinel.
    std::fill_n(bytes_.begin(), GUARD, GUARD_BYTE);
    std::fill_n(bytes_.end() - GUARD, GUARD, GUARD_BYTE);
}

bool GuardedBuffer::guards_intact() const {
    for (std::size_t i = 0; i < GUARD; ++i) {
        if (bytes_[i] != GUARD_BYTE || bytes_[GUARD + size_ + i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

bool GuardedBuffer::untouched() const {
    if (!guards_intact()) {
        return false;
    }
    for (std::size_t i = 0; i < size_; ++i) {
        if (bytes_[GUARD + i] != fill_) {
            return false;
        }
    }
    return true;
}

Bytes GuardedBuffer::contents() const {
    return Bytes(bytes_.begin() + GUARD, bytes_.begin() + static_cast<std::ptrdiff_t>(GUARD + size_));
}

bool GuardedBuffer::equals(const std::uint8_t *data, std::size_t size) const {
    // The size test comes first so that memcmp stays inside the room. Size 0 skips memcmp, whose
    // pointers must be valid even for no bytes, while an empty vector may hand over null.
    return size == size_ && (size == 0 || std::memcmp(bytes_.data() + GUARD, data, size) == 0);
}

// ---------------------------------------------------------------------------
// Model of the format

namespace {

bool is_start(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; }
bool is_word(std::uint8_t b) { return is_start(b) || (b >= '0' && b <= '9'); }

}  // namespace

std::optional<ModelHeader> model_header(const std::uint8_t *data, std::size_t size) {
    // Four magic bytes and a two-byte count make up the smallest header; the size test has to
    // precede the reads.
    if (size < 6 || std::memcmp(data, "STX1", 4) != 0) {
        return std::nullopt;
    }
    ModelHeader header;
    // The count is big-endian: bytes 01 00 mean 256 and are refused. At most 254 entries keeps the
    // codes within 0 to 253, so no entry can collide with 0xFE, the escape for a literal 0xFF.
    header.entry_count = std::size_t{data[4]} * 256 + data[5];
    if (header.entry_count > 254) {
        return std::nullopt;
    }
    std::size_t pos = 6;
    for (std::size_t i = 0; i < header.entry_count; ++i) {
        if (pos >= size) {
            return std::nullopt;
        }
        const std::size_t length = data[pos];
        // The order matters: pos < size keeps the subtraction from wrapping, and the first letter
        // is read only once the word is known to fit and not to be empty.
        if (size - pos - 1 < length || length < 3 || length > 64 || !is_start(data[pos + 1])) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_word(data[pos + 1 + k])) {
                return std::nullopt;
            }
        }
        const std::string_view word(reinterpret_cast<const char *>(data + pos + 1), length);
        // A repeated word makes the whole header invalid. Words are compared exactly, so two that
        // differ only in case may both stand.
        for (const auto &[offset, other_length] : header.entries) {
            if (word == std::string_view(reinterpret_cast<const char *>(data + offset), other_length)) {
                return std::nullopt;
            }
        }
        // Stores where the word starts, behind its length byte. For a header with the single word
        // "abc", the length sits at 6, the entry is (7, 3) and pos moves to 10, where the stream
        // begins.
        header.entries.emplace_back(pos + 1, length);
        pos += 1 + length;
    }
    header.stream_offset = pos;
    return header;
}

namespace {

// Decodes into 'text' up to the first broken rule; true when none is broken.
bool model_walk(const std::uint8_t *data, std::size_t size, Bytes &text) {
    const auto header = model_header(data, size);
    if (!header) {
        return false;
    }
    for (std::size_t pos = header->stream_offset; pos < size; ++pos) {
        if (data[pos] != 0xFF) {
            text.push_back(data[pos]);
            continue;
        }
        // A marker as the last byte has no code to go with it, which breaks the format; the text
        // gathered so far stays in place.
        if (pos + 1 == size) {
            return false;
        }
        // Steps onto the code here, so the loop's own increment then moves past the whole two-byte
        // token.
        const std::uint8_t code = data[++pos];
        if (code == 0xFE) {
            text.push_back(0xFF);
        } else if (code < header->entry_count) {
            const auto [offset, length] = header->entries[code];
            text.insert(text.end(), data + offset, data + offset + length);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Bytes> model_decode(const std::uint8_t *data, std::size_t size) {
    Bytes text;
    if (!model_walk(data, size, text)) {
        return std::nullopt;
    }
    return text;
}

Bytes model_text_prefix(const std::uint8_t *data, std::size_t size) {
    Bytes text;
    // The result is ignored on purpose, since the text before a broken rule is what is wanted. An
    // invalid header leaves it empty.
    model_walk(data, size, text);
    return text;
}

std::optional<Bytes> model_merge_channels(const Bytes &literal, const Bytes &indices) {
    const auto header = model_header(literal.data(), literal.size());
    if (!header) {
        return std::nullopt;
    }
    Bytes container(literal.begin(), literal.begin() + static_cast<std::ptrdiff_t>(header->stream_offset));
    std::size_t next_index = 0;
    // Markers are looked for in the literal channel only, so an index byte of 0xFF is never taken
    // for one. Literal bytes a, FF, b with index 00 become a, FF, 00, b. Whether an index names an
    // entry is left to the decoding of the result.
    for (std::size_t pos = header->stream_offset; pos < literal.size(); ++pos) {
        container.push_back(literal[pos]);
        if (literal[pos] == 0xFF) {
            if (next_index == indices.size()) {
                return std::nullopt;
            }
            container.push_back(indices[next_index++]);
        }
    }
    if (next_index != indices.size()) {
        return std::nullopt;
    }
    return container;
}

// ---------------------------------------------------------------------------
// Carving

std::size_t writable_bound(std::size_t expected, std::size_t data_len) {
    // The densest token is two bytes standing for a 64-byte word, hence 32 per byte. The division
    // guards the product against overflow.
    const std::size_t producible = data_len > SIZE_T_MAX / 32 ? SIZE_T_MAX : 32 * data_len;
    return std::min(expected, producible);
}

std::size_t pick_length(std::uint8_t mode, std::uint64_t value, std::optional<std::size_t> model_len,
                        std::size_t data_len) {
    // The added 1 keeps the modulus above zero when there is no data.
    const std::size_t fallback = static_cast<std::size_t>(value % (2 * data_len + 1));
    const std::size_t decoded = model_len.value_or(fallback);
    switch (mode % 16) {
        case 6:
            return decoded + 1;
        case 7:
            return decoded == 0 ? 0 : decoded - 1;
        case 8:
            return static_cast<std::size_t>(value % 64);
        case 9:
            // Covers 0 up to one past the 32-per-byte bound: for 10 bytes, 0 to 321.
            return static_cast<std::size_t>(value % (32 * data_len + 2));
        case 10:
            return TWO_TO63;
        case 11:
            return SIZE_T_MAX;
        case 12:
            return SIZE_T_MAX - static_cast<std::size_t>(value % 256);
        case 13:
            return TWO_TO63 - 1 + static_cast<std::size_t>(value % 3);
        case 14:
            // Just past what the bytes could ever produce, in the two measures the
            // decoders use for refusing lengths early.
            return (value & 1) ? 32 * data_len + 1 : 64 * data_len + 1;
        case 15:
            return static_cast<std::size_t>(value);
        default:
            return decoded;
    }
}

Chunking Chunking::consume(Provider &provider) {
    Chunking chunking;
    // The remainder gives 0 to 8, which fits the eight slots of the array.
    chunking.count = provider.ConsumeIntegral<std::uint8_t>() % 9;
    for (std::size_t i = 0; i < chunking.count; ++i) {
        chunking.lengths[i] = provider.ConsumeIntegral<std::uint8_t>();
    }
    chunking.probe_mask = provider.ConsumeIntegral<std::uint8_t>();
    return chunking;
}

std::size_t Chunking::length_of(std::size_t update_index, std::size_t remaining) const {
    // A cycle of nothing but empty chunks would never advance the stream, so it is replaced by one
    // chunk with all that remains. A single nonzero length in the cycle is enough for progress.
    const bool all_empty = std::all_of(lengths, lengths + count, [](std::uint8_t b) { return b == 0; });
    if (count == 0 || all_empty) {
        return remaining;
    }
    const std::uint8_t code = lengths[update_index % count];
    // Mostly short chunks, which cut tokens and entries anywhere; now and then
    // long ones of up to 16 KiB.
    const std::size_t length = code < 192 ? code : std::size_t{code - 191u} * 256;
    return std::min(length, remaining);
}

// ---------------------------------------------------------------------------
// Streaming decode with its invariants

StatusCode stream_decode(const std::uint8_t *data, std::size_t size, std::size_t expected,
                         std::uint8_t *output, std::size_t output_capacity, std::size_t output_room,
                         const Chunking &chunking) {
    // A valid header with no entries, so a refusal of these bytes comes from the decoder's state
    // or a null argument and not from their content.
    static const std::uint8_t SPARE[6] = {'S', 'T', 'X', '1', 0, 0};
    StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(expected);
    FUZZ_CHECK(decoder != nullptr);

    bool failed = false;
    Bytes after_failure;
    std::size_t pos = 0;
    std::size_t update = 0;
    // The body runs at least once, so an empty input still gets one update of length 0. It passes
    // SPARE as the chunk because data may be null then, and a null chunk is refused.
    do {
        const std::size_t length = chunking.length_of(update, size - pos);
        const std::uint8_t *chunk = size != 0 ? data + pos : SPARE;
        const StatusCode status =
            vorn_structured_text_decoder_update(decoder, chunk, length, output, output_capacity);
        if (failed) {
            FUZZ_CHECK(status == STATUS_INVALID_DATA);
        } else if (status != STATUS_OK) {
            FUZZ_CHECK(status == STATUS_INVALID_DATA);
            failed = true;
            // Snapshot of the output at the first failure, compared after the last update. It
            // spans output_room and not the capacity, which may be as large as SIZE_T_MAX and far
            // beyond the real buffer.
            after_failure.assign(output, output + output_room);
        }
        pos += length;

        // The mask repeats every eight updates: 0x05 probes after updates 0, 2, 8, 10 and so on.
        if ((chunking.probe_mask >> (update % 8)) & 1) {
            // Finish in mid-stream only reports; null arguments are refused
            // without touching the decoder.
            const StatusCode first = vorn_structured_text_decoder_finish(decoder);
            FUZZ_CHECK(first == STATUS_OK || first == STATUS_INVALID_DATA);
            FUZZ_CHECK(vorn_structured_text_decoder_finish(decoder) == first);
            FUZZ_CHECK(!failed || first == STATUS_INVALID_DATA);
            FUZZ_CHECK(vorn_structured_text_decoder_update(decoder, nullptr, 0, output, output_capacity) ==
                       STATUS_INVALID_ARGUMENT);
            FUZZ_CHECK(vorn_structured_text_decoder_update(decoder, SPARE, sizeof SPARE, nullptr,
                                                           output_capacity) == STATUS_INVALID_ARGUMENT);
            FUZZ_CHECK(vorn_structured_text_decoder_update(nullptr, SPARE, sizeof SPARE, output,
                                                           output_capacity) == STATUS_INVALID_ARGUMENT);
        }
        ++update;
    } while (pos < size);

    if (failed) {
        // Poisoned for good: a further chunk is refused unread and writes nothing.
        FUZZ_CHECK(vorn_structured_text_decoder_update(decoder, SPARE, sizeof SPARE, output,
                                                       output_capacity) == STATUS_INVALID_DATA);
        FUZZ_CHECK(std::equal(after_failure.begin(), after_failure.end(), output));
    }
    const StatusCode finish = vorn_structured_text_decoder_finish(decoder);
    FUZZ_CHECK(finish == STATUS_OK || finish == STATUS_INVALID_DATA);
    FUZZ_CHECK(vorn_structured_text_decoder_finish(decoder) == finish);
    FUZZ_CHECK(!failed || finish == STATUS_INVALID_DATA);
    vorn_structured_text_decoder_free(decoder);
    return finish;
}

}  // namespace vorn_fuzz
