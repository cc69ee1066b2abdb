/*
 * Turns a text into a compressed image and back, an image being a header of HEADER_LEN bytes
 * followed by one or two Zstandard frames. The frames hold the text itself, its encoded container,
 * or that container split into a literal and an index channel. compress_image builds the
 * candidates its options ask for and keeps the smallest. decompress_image parses the header, whose
 * mode picks the matching decoder. The decoders check the frames against the header's lengths
 * before they reserve memory for the text, and failures leave as exceptions.
 */
#include "codec.hpp"

#include <zstd.h>

#include <cstring>
#include <exception>
#include <thread>

#include "errors.hpp"
#include "vorn.h"
#include "zstd_frames.hpp"

namespace vorn_cli {
namespace {

// Chunk size for the Zstandard-fed decoder: big enough that the per-call
// overhead vanishes, small enough to stay in cache.
constexpr std::size_t DECODE_CHUNK = 256 * 1024;
// A two-byte code stands for a word of at most 64 bytes; the one-byte
// literal stands for itself. So a container can never decode to more than
// 32 bytes per container byte, nor a literal channel to more than 64 per
// byte. Checking this first keeps a crafted header from making us reserve
// memory for a text that cannot exist.
constexpr std::uint64_t MAX_EXPANSION_CONTAINER = 32;
// Twice the container's factor: with the second byte of a code moved to the index channel, one
// literal byte can account for a whole 64-byte word.
constexpr std::uint64_t MAX_EXPANSION_LITERAL = 64;

// Lays the frames out behind a gap left for the header. An empty second view gives an image with a
// single frame. The size tests are there because an empty view may hold a null pointer, which
// memcpy must not be given even for zero bytes.
Buffer assemble(const HostHeader &header, ByteView first, ByteView second) {
    Buffer image(HEADER_LEN + first.size + second.size, "output");
    if (first.size != 0) std::memcpy(image.data() + HEADER_LEN, first.data, first.size);
    if (second.size != 0) {
        std::memcpy(image.data() + HEADER_LEN + first.size, second.data, second.size);
    }
    // The header is written last because write_header is also given the payload, which has to be
    // in place by then.
    write_header(header, {image.data() + HEADER_LEN, first.size + second.size}, image.data());
    return image;
}

// Matters where size_t is narrower than 64 bits: a length that does not fit is refused instead of
// being cut short by the cast.
std::size_t checked_size(std::uint64_t value, const std::string &file) {
    if (value > SIZE_MAX) data_error(file, "too large for this machine");
    return static_cast<std::size_t>(value);
}

void check_expansion(std::uint64_t text_len, std::uint64_t source_len, std::uint64_t factor,
                     const std::string &file) {
    // The first test keeps the product from overflowing; a source that long could account for
    // nearly any 64-bit length, so nothing is refused then. With a factor of 32, a container of
    // 100 bytes allows 3200 bytes of text, and 3201 is refused.
    if (source_len < UINT64_MAX / factor && text_len > source_len * factor) {
        data_error(file, "corrupt header (text length " + std::to_string(text_len) +
                             " cannot come from the stored data)");
    }
}

const char *status_text(StatusCode status) {
    switch (status) {
        case STATUS_INVALID_DATA: return "invalid container or wrong text length";
        case STATUS_CODEC_ERROR: return "Zstandard frame error, such as a checksum mismatch";
        case STATUS_CODEC_CREATE_FAILED: return "cannot create a Zstandard stream";
        case STATUS_INVALID_ARGUMENT: return "internal error: invalid argument";
        case STATUS_OUTPUT_TOO_SMALL: return "internal error: output too small";
        default: return "unknown status";
    }
}

// The frame holds the text itself, so text_len is checked against the frame directly and no
// expansion bound is needed.
Buffer decode_plain(ByteView image, const HostHeader &header, const std::string &file) {
    const ByteView frame{image.data + HEADER_LEN, static_cast<std::size_t>(header.first_frame_len)};
    check_frame(frame, header.text_len, file, "text");
    Buffer text(checked_size(header.text_len, file), "decompressed text");
    zstd_decompress_exact(frame, text.data(), text.size(), file, "text");
    return text;
}

Buffer decode_single(ByteView image, const HostHeader &header, const std::string &file) {
    const ByteView frame{image.data + HEADER_LEN, static_cast<std::size_t>(header.first_frame_len)};
    // The frame check also proves the frame carries a content checksum: the
    // decompressor verifies it before it reports the frame's end, and the
    // library's driver succeeds only after that report, so a corrupted frame
    // fails here even where the container it yields would still be valid.
    check_frame(frame, header.first_len, file, "container");
    // Has to come before the text buffer is reserved, as text_len is only a claim of the header
    // until then.
    check_expansion(header.text_len, header.first_len, MAX_EXPANSION_CONTAINER, file);
    Buffer text(checked_size(header.text_len, file), "decompressed text");
    // Decompresses and decodes in one pass, DECODE_CHUNK bytes at a time, so the container is not
    // held whole in a buffer here. The casts give Zstandard's stream functions the callback types
    // that the library expects.
    const StatusCode status = vorn_structured_text_zstd_decode(
        frame.data, frame.size, checked_size(header.first_len, file), text.data(), text.size(),
        DECODE_CHUNK, reinterpret_cast<VornCreateFn>(&ZSTD_createDStream),
        reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream),
        reinterpret_cast<VornInitFn>(&ZSTD_initDStream),
        reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream),
        reinterpret_cast<VornIsErrorFn>(&ZSTD_isError));
    if (status != STATUS_OK) {
        data_error(file, std::string("corrupt data (") + status_text(status) + ")");
    }
    return text;
}

Buffer decode_channels(ByteView image, const HostHeader &header, const std::string &file) {
    const ByteView literal_frame{image.data + HEADER_LEN,
                                 static_cast<std::size_t>(header.first_frame_len)};
    // The index frame starts right where the literal frame ends, the order in which assemble laid
    // them out.
    const ByteView index_frame{literal_frame.data + literal_frame.size,
                               static_cast<std::size_t>(header.second_frame_len)};
    check_frame(literal_frame, header.first_len, file, "literal channel");
    check_frame(index_frame, header.second_len, file, "index channel");
    // Only the literal channel bounds the text. The index channel adds no words of its own, so its
    // length does not enter the check.
    check_expansion(header.text_len, header.first_len, MAX_EXPANSION_LITERAL, file);
    Buffer literal(checked_size(header.first_len, file), "literal channel");
    zstd_decompress_exact(literal_frame, literal.data(), literal.size(), file, "literal channel");
    Buffer indices(checked_size(header.second_len, file), "index channel");
    zstd_decompress_exact(index_frame, indices.data(), indices.size(), file, "index channel");
    Buffer text(checked_size(header.text_len, file), "decompressed text");
    // Unlike the single-frame decoder, this one needs both channels restored in full first, so
    // they are in memory together with the text.
    const StatusCode status = vorn_structured_text_decode_channels(
        literal.data(), literal.size(), indices.data(), indices.size(), text.data(), text.size());
    if (status != STATUS_OK) {
        data_error(file, std::string("corrupt data (") + status_text(status) + ")");
    }
    return text;
}

}  // namespace

// Encodes into a buffer sized for the worst case, then cuts it to the length the encoder reports.
// A max_entries above 254 does not enlarge the buffer further.
Buffer encode_container(ByteView text, std::size_t max_entries, std::size_t sample_budget,
                        const std::string &file) {
    // The encoder's documented worst case: 6 + 65 bytes per entry + 2 per
    // text byte (every 0xFF is escaped).
    const std::size_t entries = max_entries < 254 ? max_entries : 254;
    // Tests against the full 254 entries whatever the limit asked for, so the size computed next
    // cannot wrap around. For 1000 bytes of text and 254 entries that size is 6 + 16510 + 2000 =
    // 18516 bytes.
    if (text.size > (SIZE_MAX - 6 - 65 * 254) / 2) data_error(file, "input too large");
    Buffer container(6 + 65 * entries + 2 * text.size, "container");
    std::size_t container_len = 0;
    const StatusCode status =
        vorn_structured_text_encode(text.data, text.size, max_entries, sample_budget,
                                    container.data(), container.size(), &container_len);
    if (status != STATUS_OK) {
        data_error(file, std::string("encoding failed (") + status_text(status) + ")");
    }
    container.truncate(container_len);
    return container;
}

// Reads the count from bytes 4 and 5, high byte first: 0x00 0xFE is 254. A container shorter than
// its 6-byte header counts as having no entries.
unsigned container_entry_count(ByteView container) {
    if (container.size < 6) return 0;
    return static_cast<unsigned>(container.data[4]) << 8 | container.data[5];
}

// Gives each channel the container's full size as capacity, since their lengths are known only
// after the split, and then truncates both to what was written.
ChannelPair split_container(ByteView container, const std::string &file) {
    ChannelPair pair{Buffer(container.size, "literal channel"),
                     Buffer(container.size, "index channel")};
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    const StatusCode status = vorn_structured_text_split_channels(
        container.data, container.size, pair.literal.data(), pair.literal.size(), &literal_len,
        pair.indices.data(), pair.indices.size(), &indices_len);
    if (status != STATUS_OK) {
        data_error(file, std::string("channel split failed (") + status_text(status) + ")");
    }
    pair.literal.truncate(literal_len);
    pair.indices.truncate(indices_len);
    return pair;
}

// first_len is not set here: the frame's content is the text, so text_len already describes it,
// and decode_plain reads no other length.
Buffer make_plain_image(ByteView text, int level, Progress *progress) {
    const Buffer frame = zstd_compress(text, level, progress, "compressing");
    HostHeader header;
    header.mode = Mode::Plain;
    header.text_len = text.size;
    header.first_frame_len = frame.size();
    return assemble(header, view_of(frame), {});
}

// The text is needed only for its length. first_len records the container's size, which
// decode_single uses to check the frame and to bound the text.
Buffer make_single_image(ByteView text, ByteView container, int level, Progress *progress) {
    const Buffer frame = zstd_compress(container, level, progress, "compressing container");
    HostHeader header;
    header.mode = Mode::Single;
    header.text_len = text.size;
    header.first_len = container.size;
    header.first_frame_len = frame.size();
    return assemble(header, view_of(frame), {});
}

Buffer make_channels_image(ByteView text, ByteView container, int level, Progress *progress,
                           const std::string &file) {
    const ChannelPair pair = split_container(container, file);
    const Buffer literal = zstd_compress(view_of(pair.literal), level, progress, "compressing channels");
    // Only the literal pass reports progress; this one gets a null Progress and no label.
    const Buffer indices = zstd_compress(view_of(pair.indices), level, nullptr, nullptr);
    HostHeader header;
    header.mode = Mode::Channels;
    header.text_len = text.size;
    header.first_len = pair.literal.size();
    header.second_len = pair.indices.size();
    // decode_channels finds the start of the index frame from this length, so it must be that of
    // the compressed literal frame, not of the channel.
    header.first_frame_len = literal.size();
    header.second_frame_len = indices.size();
    return assemble(header, view_of(literal), view_of(indices));
}

// An explicit choice builds just that one image. Auto builds the plain image and, if the encoder
// found dictionary entries, both container forms as well; the sizes of images that were built are
// recorded in the result.
CompressResult compress_image(ByteView text, const CompressOptions &options,
                              const std::string &file, Progress *progress) {
    CompressResult result;
    const int level = options.level;
    if (options.choice == ModeChoice::Plain) {
        result.image = make_plain_image(text, level, progress);
        result.plain_size = result.image.size();
        result.mode = Mode::Plain;
        return result;
    }

    // The plain frame is what makes the never-worse guarantee: in Auto mode
    // it is always made, beside the container work when a second core exists.
    Buffer plain;
    std::exception_ptr plain_error;
    std::thread plain_thread;
    const bool want_plain = options.choice == ModeChoice::Auto;
    // hardware_concurrency may return 0 when the count is unknown; that is treated like a single
    // core, and the plain image is then made later on this thread.
    const bool parallel = want_plain && std::thread::hardware_concurrency() > 1;
    if (parallel) {
        // The thread fills plain and plain_error by reference, so neither may be touched here
        // before the join. An exception leaving a thread function would end the program, hence the
        // catch that stores it. progress is shared with the container work and is called from both
        // threads.
        plain_thread = std::thread([&] {
            try {
                plain = make_plain_image(text, level, progress);
            } catch (...) {
                plain_error = std::current_exception();
            }
        });
    }

    Buffer single;
    Buffer channels;
    std::exception_ptr container_error;
    // Nothing may leave this function while the thread is running, because destroying a joinable
    // std::thread terminates the program. The exception is therefore kept until after the join.
    try {
        if (progress != nullptr) progress->update("encoding");
        const Buffer container =
            encode_container(text, options.max_entries, options.sample_budget, file);
        result.entries = container_entry_count(view_of(container));
        // Without dictionary entries the container is the text behind a
        // 6-byte header with each 0xFF byte doubled: nothing a compressor can
        // use, so in Auto mode it is not worth compressing. Skipping it
        // cannot break the guarantee, which rests on the plain frame alone.
        const bool skip_container = options.choice == ModeChoice::Auto && result.entries == 0;
        if (!skip_container && options.choice != ModeChoice::Channels) {
            single = make_single_image(text, view_of(container), level, progress);
            result.single_size = single.size();
        }
        if (!skip_container && options.choice != ModeChoice::Single) {
            channels = make_channels_image(text, view_of(container), level, progress, file);
            result.channels_size = channels.size();
        }
    } catch (...) {
        container_error = std::current_exception();
    }
    // Must stay ahead of both rethrows and of the first read of plain. If both sides failed, the
    // container's error is the one reported.
    if (plain_thread.joinable()) plain_thread.join();
    if (container_error) std::rethrow_exception(container_error);
    if (plain_error) std::rethrow_exception(plain_error);
    // The serial case comes after the error checks, so no time goes into a plain image when the
    // container work has already failed.
    if (want_plain && !parallel) plain = make_plain_image(text, level, progress);
    if (want_plain) result.plain_size = plain.size();

    // Smallest wins; on a tie the simpler mode (plain, then single).
    struct Choice {
        Buffer *image;
        Mode mode;
    };
    Choice best{nullptr, Mode::Plain};
    // The order of this list together with the strict comparison settles ties. Sizes of 900, 900
    // and 900 keep plain; 900, 850 and 850 give single.
    for (Choice candidate : {Choice{&plain, Mode::Plain}, Choice{&single, Mode::Single},
                             Choice{&channels, Mode::Channels}}) {
        // A null data pointer marks an image that was not built, either because it was not asked
        // for or because the container was skipped.
        if (candidate.image->data() == nullptr) continue;
        if (best.image == nullptr || candidate.image->size() < best.image->size()) best = candidate;
    }
    result.image = std::move(*best.image);
    result.mode = best.mode;
    return result;
}

// The header is parsed first, so a bad one is refused before any frame is looked at. The result is
// the whole text in one buffer.
Buffer decompress_image(ByteView image, const std::string &file, Progress *progress) {
    const HostHeader header = parse_header(image, file);
    if (progress != nullptr) progress->update("decompressing");
    switch (header.mode) {
        case Mode::Plain: return decode_plain(image, header, file);
        case Mode::Single: return decode_single(image, header, file);
        case Mode::Channels: return decode_channels(image, header, file);
    }
    // Reached only if the mode is none of the three enumerators. data_error throws, which is why
    // no return follows.
    data_error(file, "corrupt header (unknown mode)");
}

}  // namespace vorn_cli
