/*
 * Writes and checks the fixed-size header that stands before the compressed frames. Both
 * directions share one set of offsets and byte-wise little-endian helpers, so the layout depends
 * on neither struct padding nor the host's byte order. Writing fills the fields first and computes
 * the header checksum last. Parsing settles magic, length and that checksum before it uses a
 * field, then holds the frame lengths against the real file size and checks the frames.
 */
#include "host_format.hpp"

#include <array>
#include <cstring>

#include "errors.hpp"

namespace vorn_cli {
namespace {

// Field offsets within the header.
constexpr std::size_t OFF_VERSION = 4;
constexpr std::size_t OFF_MODE = 5;
constexpr std::size_t OFF_RESERVED = 6;  // two bytes, zero
constexpr std::size_t OFF_TEXT_LEN = 8;
constexpr std::size_t OFF_FIRST_LEN = 16;
constexpr std::size_t OFF_SECOND_LEN = 24;
constexpr std::size_t OFF_FIRST_FRAME = 32;
constexpr std::size_t OFF_SECOND_FRAME = 40;
constexpr std::size_t OFF_BODY_CRC = 48;
// Covers bytes 0 to 51, so a field placed after it would go unprotected.
constexpr std::size_t OFF_CRC = 52;

void put_le64(std::uint8_t *out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_le32(std::uint8_t *out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// Starts at the highest byte, so in[0] ends up lowest: 04 03 02 01 read by the 32-bit twin gives
// 0x01020304.
std::uint64_t get_le64(const std::uint8_t *in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}
std::uint32_t get_le32(const std::uint8_t *in) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// Entry n is what eight single-bit steps make of byte n, which lets crc32() take a whole byte per
// lookup. For n = 128, seven shifts leave 1 and the eighth step yields the polynomial itself.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto CRC_TABLE = make_crc_table();

}  // namespace

const char *mode_name(Mode mode) {
    switch (mode) {
        case Mode::Plain: return "plain";
        case Mode::Single: return "single";
        case Mode::Channels: return "channels";
    }
    return "?";
}

// The CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320).
std::uint32_t crc32(const std::uint8_t *data, std::size_t size) {
    // With size 0 the two inversions cancel out: the result is 0 and 'data' is never read.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = CRC_TABLE[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// 'body' must be exactly the bytes that will follow the header. Its size is not compared with the
// frame lengths here, but parse_header() refuses a file where they disagree.
void write_header(const HostHeader &header, ByteView body, std::uint8_t out[HEADER_LEN]) {
    // Also clears the reserved bytes, which nothing below sets and parse_header() requires to be
    // zero.
    std::memset(out, 0, HEADER_LEN);
    std::memcpy(out, MAGIC, sizeof MAGIC);
    out[OFF_VERSION] = FORMAT_VERSION;
    out[OFF_MODE] = static_cast<std::uint8_t>(header.mode);
    put_le64(out + OFF_TEXT_LEN, header.text_len);
    put_le64(out + OFF_FIRST_LEN, header.first_len);
    put_le64(out + OFF_SECOND_LEN, header.second_len);
    put_le64(out + OFF_FIRST_FRAME, header.first_frame_len);
    put_le64(out + OFF_SECOND_FRAME, header.second_frame_len);
    put_le32(out + OFF_BODY_CRC, crc32(body.data, body.size));
    // Has to come last, since it covers all the fields before it, the body checksum included.
    put_le32(out + OFF_CRC, crc32(out, OFF_CRC));
}

HostHeader parse_header(ByteView image, const std::string &file) {
    // Comes before the length check, so a short file of another kind is reported as foreign, not
    // as truncated. An empty file ends here too.
    if (image.size < sizeof MAGIC || std::memcmp(image.data, MAGIC, sizeof MAGIC) != 0) {
        data_error(file, "not a vorn file (wrong magic)");
    }
    if (image.size < HEADER_LEN) {
        data_error(file, "truncated file (header cut short)");
    }
    const std::uint8_t *h = image.data;
    // Checked before the version, so a damaged version byte counts as corruption, not as an
    // unsupported format.
    if (get_le32(h + OFF_CRC) != crc32(h, OFF_CRC)) {
        data_error(file, "corrupt header (checksum mismatch)");
    }
    if (h[OFF_VERSION] != FORMAT_VERSION) {
        data_error(file, "unsupported format version " + std::to_string(h[OFF_VERSION]) +
                             " (this tool reads version " + std::to_string(FORMAT_VERSION) + ")");
    }
    // Must precede the cast below, so that only listed modes become a Mode.
    if (h[OFF_MODE] > static_cast<std::uint8_t>(Mode::Channels)) {
        data_error(file, "corrupt header (unknown mode " + std::to_string(h[OFF_MODE]) + ")");
    }
    HostHeader header;
    header.mode = static_cast<Mode>(h[OFF_MODE]);
    header.text_len = get_le64(h + OFF_TEXT_LEN);
    header.first_len = get_le64(h + OFF_FIRST_LEN);
    header.second_len = get_le64(h + OFF_SECOND_LEN);
    header.first_frame_len = get_le64(h + OFF_FIRST_FRAME);
    header.second_frame_len = get_le64(h + OFF_SECOND_FRAME);

    const bool reserved_clear = h[OFF_RESERVED] == 0 && h[OFF_RESERVED + 1] == 0;
    // Channels uses every length; Single must leave both second fields at zero, and Plain
    // first_len as well. A Plain header with first_len 5 is refused even if its checksum matches.
    const bool unused_clear =
        header.mode == Mode::Channels ||
        (header.second_len == 0 && header.second_frame_len == 0 &&
         (header.mode == Mode::Single || header.first_len == 0));
    if (!reserved_clear || !unused_clear) {
        data_error(file, "corrupt header (fields unused by its mode are not zero)");
    }

    // The frames fill the rest of the file exactly (overflow-safe).
    const std::uint64_t body = image.size - HEADER_LEN;
    const std::uint64_t first = header.first_frame_len;
    const std::uint64_t second = header.second_frame_len;
    // Subtracts instead of adding, because first + second could wrap around. With a body of 100,
    // first 60 and second 50, the test is 50 > 40, and the message promises 56 + 110 = 166 bytes.
    if (first > body || second > body - first) {
        data_error(file, "truncated file (" + std::to_string(image.size) + " bytes, header promises " +
                             (first > UINT64_MAX - HEADER_LEN - second
                                  ? std::string("more")
                                  : std::to_string(HEADER_LEN + first + second)) +
                             ")");
    }
    // The sum cannot overflow any more, as it is at most 'body'. A body of 100 with frames of 60
    // and 30 leaves 10 unexpected bytes.
    if (first + second != body) {
        data_error(file, "corrupt file (" + std::to_string(body - first - second) +
                             " unexpected bytes after the data)");
    }
    // Every byte of the frames is covered by this checksum, so damage is
    // found before anything is decompressed, including damage that the
    // decompressor would not notice (bits it ignores) or notice only at
    // the end of a frame after the text was partly produced.
    if (get_le32(h + OFF_BODY_CRC) != crc32(image.data + HEADER_LEN, image.size - HEADER_LEN)) {
        data_error(file, "corrupt data (checksum mismatch)");
    }
    return header;
}

}  // namespace vorn_cli
