#include "file/format/short_stream.hpp"

#include "file/format/checksums.hpp"

namespace vorn::file {
namespace {

constexpr std::size_t WORD_AT = MAGIC_LEN + 1;
constexpr std::size_t CHECKSUM_LEN = 4;
constexpr std::size_t TEXT_CHECKSUM_LEN = 4;
// The block word's low three bits: 0 for no block, else the block's form + 1.
constexpr unsigned KIND_BITS = 3;
constexpr std::uint64_t KIND_MASK = (1u << KIND_BITS) - 1;

enum class Scan { Whole, Partial, Bad };

// The fields of a header in order, from bytes that may stop short of it.
class FieldReader {
public:
    FieldReader(const std::uint8_t *in, std::size_t held) noexcept : in_(in), held_(held) {}

    // An LEB128 varint of at most 32 bits, written in its fewest bytes (so
    // that each header has one spelling).
    Scan varint(std::uint64_t &value) noexcept {
        value = 0;
        for (std::size_t i = 0; i < VARINT32_MAX; ++i) {
            if (pos_ + i >= held_) return Scan::Partial;
            const std::uint8_t byte = in_[pos_ + i];
            value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80) != 0) continue;
            if (byte == 0 && i != 0) return Scan::Bad;
            pos_ += i + 1;
            return value <= UINT32_MAX ? Scan::Whole : Scan::Bad;
        }
        return Scan::Bad;
    }
    Scan byte(std::uint8_t &value) noexcept {
        if (pos_ >= held_) return Scan::Partial;
        value = in_[pos_++];
        return Scan::Whole;
    }
    std::size_t pos() const noexcept { return pos_; }

private:
    const std::uint8_t *in_;
    std::size_t held_;
    std::size_t pos_ = WORD_AT;
};

struct ShortFields {
    std::uint64_t word = 0;
    std::uint8_t element_size = 0;
    std::uint8_t layout = 0;
    std::uint64_t first_len = 0;
    std::uint64_t second_len = 0;
    std::uint64_t first_frame_len = 0;
    std::uint64_t second_frame_len = 0;
    std::size_t lengths_end = 0;  // where the checksums start

    bool has_block() const noexcept { return word != 0; }
    unsigned form() const noexcept { return static_cast<unsigned>(word & KIND_MASK) - 1; }
    std::size_t header_len() const noexcept {
        return lengths_end + (has_block() ? TEXT_CHECKSUM_LEN : 0) + CHECKSUM_LEN;
    }
};

// Which fields follow the block word depends on the form (and, for the
// fields form, on whether there are integers): one walk decides it for the
// header's length and for its parse.
Scan scan_fields(const std::uint8_t *in, std::size_t held, ShortFields &f) noexcept {
    FieldReader r(in, held);
    Scan s = r.varint(f.word);
    if (s != Scan::Whole) return s;
    if ((f.word & KIND_MASK) == 0) {
        // No block: no text either.
        if (f.word != 0) return Scan::Bad;
        f.lengths_end = r.pos();
        return Scan::Whole;
    }
    if ((f.word & KIND_MASK) > VORNFILE_FORMS) return Scan::Bad;
    const unsigned form = f.form();
    bool second_frame = false;
    if (form == VORNFILE_FORM_NUMERIC) {
        if ((s = r.byte(f.element_size)) != Scan::Whole) return s;
        if ((s = r.byte(f.layout)) != Scan::Whole) return s;
    } else if (form != VORNFILE_FORM_PLAIN) {
        if ((s = r.varint(f.first_len)) != Scan::Whole) return s;
        if (form != VORNFILE_FORM_CONTAINER) {
            if ((s = r.varint(f.second_len)) != Scan::Whole) return s;
            second_frame = form == VORNFILE_FORM_CHANNELS || f.second_len != 0;
        }
    }
    if ((s = r.varint(f.first_frame_len)) != Scan::Whole) return s;
    if (second_frame && (s = r.varint(f.second_frame_len)) != Scan::Whole) return s;
    f.lengths_end = r.pos();
    return Scan::Whole;
}

std::size_t put_varint(std::uint8_t *out, std::uint64_t value) noexcept {
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

std::size_t varint_len(std::uint64_t value) noexcept {
    std::size_t n = 1;
    for (; value >= 0x80; value >>= 7) ++n;
    return n;
}

}  // namespace

std::size_t short_header_len(const std::uint8_t *in, std::size_t held) noexcept {
    ShortFields f;
    switch (scan_fields(in, held, f)) {
        case Scan::Whole:
            return f.header_len();
        case Scan::Partial:
            // The field cut short takes one byte more, and the checksum follows.
            return held + 1 + CHECKSUM_LEN;
        case Scan::Bad:
            break;
    }
    return held;
}

std::size_t write_short_header(const BlockHeader *block, std::uint8_t out[SHORT_HEADER_MAX]) noexcept {
    std::memcpy(out, MAGIC, MAGIC_LEN);
    out[MAGIC_LEN] = VERSION_5;
    std::size_t at = WORD_AT;
    if (block == nullptr) {
        at += put_varint(out + at, 0);
    } else {
        const BlockHeader &b = *block;
        at += put_varint(out + at, (std::uint64_t{b.text_len} << KIND_BITS) | (b.form + 1u));
        if (b.form == VORNFILE_FORM_NUMERIC) {
            out[at++] = b.element_size;
            out[at++] = b.layout;
        } else if (b.form != VORNFILE_FORM_PLAIN) {
            at += put_varint(out + at, b.first_len);
            if (b.form != VORNFILE_FORM_CONTAINER) at += put_varint(out + at, b.second_len);
        }
        at += put_varint(out + at, b.first_frame_len);
        if (b.second_frame_len != 0) at += put_varint(out + at, b.second_frame_len);
        // One checksum for the frames and the text they restore.
        put_le32(out + at, static_cast<std::uint32_t>(b.text_checksum) ^ b.frames_checksum);
        at += TEXT_CHECKSUM_LEN;
    }
    put_le32(out + at, header_checksum(out, at));
    return at + CHECKSUM_LEN;
}

VornfileStatus parse_short_header(const std::uint8_t *in, std::size_t len, BlockHeader &block,
                                  bool &has_block) noexcept {
    VORNFILE_CHECK(len >= SHORT_HEADER_MIN && len <= SHORT_HEADER_MAX);
    VORNFILE_CHECK(get_le32(in + len - CHECKSUM_LEN) == header_checksum(in, len - CHECKSUM_LEN));
    ShortFields f;
    VORNFILE_CHECK(scan_fields(in, len, f) == Scan::Whole && f.header_len() == len);
    has_block = f.has_block();
    if (!has_block) return VORNFILE_OK;
    BlockHeader h;
    h.version = VERSION_5;
    h.form = static_cast<std::uint8_t>(f.form());
    // A stream of one block holds what a block of the largest size can.
    const std::uint64_t text_len = f.word >> KIND_BITS;
    VORNFILE_CHECK(block_text_fits(text_len, VORNFILE_MAX_BLOCK_SIZE));
    h.text_len = static_cast<std::uint32_t>(text_len);
    h.element_size = f.element_size;
    h.layout = f.layout;
    // The varints hold 32 bits at most.
    h.first_len = static_cast<std::uint32_t>(f.first_len);
    h.second_len = static_cast<std::uint32_t>(f.second_len);
    h.first_frame_len = static_cast<std::uint32_t>(f.first_frame_len);
    h.second_frame_len = static_cast<std::uint32_t>(f.second_frame_len);
    h.text_checksum = get_le32(in + f.lengths_end);
    h.header_len = static_cast<std::uint32_t>(len);
    const VornfileStatus status = check_block_lengths(h);
    if (status != VORNFILE_OK) return status;
    block = h;
    return VORNFILE_OK;
}

VornfileStatus parse_short_block(const std::uint8_t *in, std::size_t size, BlockHeader &block) noexcept {
    VORNFILE_CHECK(size > MAGIC_LEN && std::memcmp(in, MAGIC, MAGIC_LEN) == 0 && in[MAGIC_LEN] == VERSION_5);
    const std::size_t len = short_header_len(in, size);
    VORNFILE_CHECK(len <= size);
    bool has_block = false;
    const VornfileStatus status = parse_short_header(in, len, block, has_block);
    if (status != VORNFILE_OK) return status;
    VORNFILE_CHECK(has_block);
    return VORNFILE_OK;
}

std::uint64_t short_stream_len(std::uint64_t body) noexcept {
    // The trailer's length depends on the length it holds, its own included.
    std::size_t trailer = 1;
    while (varint_len(body + trailer) != trailer) ++trailer;
    return body + trailer;
}

std::size_t write_short_trailer(std::uint64_t stream_len, std::uint8_t out[SHORT_TRAILER_MAX]) noexcept {
    // LEB128 backwards: the last byte holds the lowest seven bits, and a set
    // high bit says that more are in the byte before it.
    std::uint8_t forward[10];
    const std::size_t n = put_varint(forward, stream_len);
    for (std::size_t i = 0; i < n; ++i) out[n - 1 - i] = forward[i];
    return n;
}

bool read_short_trailer(const std::uint8_t *in, std::size_t size, std::uint64_t &stream_len,
                        std::size_t &trailer_len) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size && i < SHORT_TRAILER_MAX; ++i) {
        const std::uint8_t byte = in[size - 1 - i];
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) != 0) continue;
        if (byte == 0 && i != 0) return false;
        stream_len = value;
        trailer_len = i + 1;
        return true;
    }
    return false;
}

}  // namespace vorn::file
