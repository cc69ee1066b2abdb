/*
 * Judges an input by its first eight bytes and then restores it as Zstandard or copies it
 * unchanged. recognise has to run first: it only peeks, so the bytes it judged by are still there
 * when restore_foreign reads from the same position. Both workers pull chunks with read until it
 * returns 0, push them into the sink and count the bytes in and out.
 */
#include "foreign_input.hpp"

#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "errors.hpp"

namespace vorn_cli {
namespace {

// The size is passed along because some magics hold zero bytes, where strlen would stop short.
// Input shorter than the magic is no match, and memcmp is then not reached.
bool starts_with(std::span<const std::uint8_t> data, const char *magic, std::size_t size) {
    return data.size() >= size && std::memcmp(data.data(), magic, size) == 0;
}

// The formats whose files are met where .vrn files are expected, by their
// magic numbers, with the program that restores them.
struct KnownFormat {
    const char *magic;
    std::size_t size;
    const char *what;
};
// The first bytes all differ, so at most one entry matches and their order is free. The xz magic
// is split into two literals because a hex escape takes in every hex digit that follows, so the 7
// would become part of the number.
const KnownFormat KNOWN_FORMATS[] = {
    {"\x1f\x8b", 2, "a gzip file (gzip -d restores it)"},
    {"\xfd"
     "7zXZ\x00",
     6, "an xz file (xz -d restores it)"},
    {"BZh", 3, "a bzip2 file (bzip2 -d restores it)"},
    {"\x04\x22\x4d\x18", 4, "an LZ4 file (lz4 -d restores it)"},
    {"\x89LZO", 4, "an lzop file (lzop -d restores it)"},
    {"PK\x03\x04", 4, "a zip archive (unzip extracts it)"},
    {"7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive (7z x extracts it)"},
    {"\x5d\x00\x00", 3, "an lzma file (xz -d restores it)"},
};

bool is_zstd(std::span<const std::uint8_t> head) {
    if (starts_with(head, "\x28\xb5\x2f\xfd", 4)) return true;
    // A skippable frame: 0x184D2A50 to 0x184D2A5F, little-endian.
    return head.size() >= 4 && (head[0] & 0xF0) == 0x50 && head[1] == 0x2A && head[2] == 0x4D &&
           head[3] == 0x18;
}

StreamTotals copy(InputFile &input, ByteSink &output) {
    StreamTotals totals;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const std::size_t n = input.read(buffer.data(), buffer.size());
        if (n == 0) return totals;
        output.write(buffer.data(), n);
        totals.in += n;
        totals.out += n;
    }
}

struct DStreamFree {
    void operator()(ZSTD_DStream *stream) const noexcept { ZSTD_freeDStream(stream); }
};

StreamTotals zstd_restore(InputFile &input, ByteSink &output) {
    const std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
    if (!stream) throw std::bad_alloc();
    std::vector<std::uint8_t> in(ZSTD_DStreamInSize());
    std::vector<std::uint8_t> out(ZSTD_DStreamOutSize());
    StreamTotals totals;
    std::size_t pending = 0;  // ZSTD_decompressStream's hint: 0 once a frame is complete
    for (;;) {
        const std::size_t n = input.read(in.data(), in.size());
        if (n == 0) break;
        totals.in += n;
        ZSTD_inBuffer source{in.data(), n, 0};
        // One chunk can expand to many buffers of text, so the decoder is called until it has
        // taken the whole chunk. It goes on to a following frame by itself, so concatenated frames
        // restore as one text.
        while (source.pos < source.size) {
            ZSTD_outBuffer target{out.data(), out.size(), 0};
            pending = ZSTD_decompressStream(stream.get(), &target, &source);
            if (ZSTD_isError(pending)) {
                data_error(input.name(), std::string("corrupt Zstandard data: ") +
                                             ZSTD_getErrorName(pending) + "; found after " +
                                             std::to_string(totals.out) + " bytes of intact text");
            }
            output.write(out.data(), target.pos);
            totals.out += target.pos;
        }
    }
    // What the last frame still holds back once the input has ended.
    for (;;) {
        ZSTD_inBuffer source{nullptr, 0, 0};
        ZSTD_outBuffer target{out.data(), out.size(), 0};
        // Zero means the last frame is complete and flushed. Otherwise calls without input draw
        // out text that did not fit into the buffer before.
        if (pending == 0) break;
        pending = ZSTD_decompressStream(stream.get(), &target, &source);
        if (ZSTD_isError(pending))
            data_error(input.name(), std::string("corrupt Zstandard data: ") + ZSTD_getErrorName(pending));
        output.write(out.data(), target.pos);
        totals.out += target.pos;
        // Nothing more comes out although the frame is unfinished, so the rest of it is missing
        // from the input.
        if (target.pos == 0) break;
    }
    if (pending != 0) data_error(input.name(), "truncated: the Zstandard data ends inside a frame");
    return totals;
}

}  // namespace

Foreign recognise(InputFile &input, bool pass_through) {
    const std::span<const std::uint8_t> head = input.peek(8);
    if (starts_with(head, "VRN\x1a", 4)) return Foreign::None;
    // Tested before pass_through, so Zstandard frames are restored, not copied, even when other
    // data may go through.
    if (is_zstd(head)) return Foreign::Zstd;
    if (pass_through) return Foreign::PassThrough;
    for (const KnownFormat &format : KNOWN_FORMATS) {
        if (starts_with(head, format.magic, format.size)) {
            data_error(input.name(), std::string("not a .vrn file: ") + format.what);
        }
    }
    return Foreign::None;
}

// Every kind but Zstd is copied, None too, so .vrn data must go to its own reader instead of here.
StreamTotals restore_foreign(Foreign kind, InputFile &input, ByteSink &output) {
    return kind == Foreign::Zstd ? zstd_restore(input, output) : copy(input, output);
}

}  // namespace vorn_cli
