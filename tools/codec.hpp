// Turning a text into a file image and back: the three storage modes, the
// choice between them, and the decoders each mode uses.
#pragma once

#include <cstdint>
#include <string>

#include "buffer.hpp"
#include "host_format.hpp"
#include "messages.hpp"

namespace vorn_cli {

enum class ModeChoice { Auto, Plain, Single, Channels };

struct CompressOptions {
    int level = 3;
    std::size_t max_entries = 254;
    std::size_t sample_budget = 0;  // 0: count the whole text
    ModeChoice choice = ModeChoice::Auto;
};

// A finished file image and what was tried on the way. Sizes are whole
// file sizes (header included); 0 means that mode was not tried.
struct CompressResult {
    Buffer image;
    Mode mode = Mode::Plain;
    std::uint64_t plain_size = 0;
    std::uint64_t single_size = 0;
    std::uint64_t channels_size = 0;
    unsigned entries = 0;  // dictionary entries of the container, if encoded
};

// Compresses 'text' at options.level. With ModeChoice::Auto the plain text
// is always compressed (on a second thread when the machine has one) and the
// container forms too unless the dictionary came out empty; the smallest file
// wins, so the result is never larger than a plain frame plus the header.
CompressResult compress_image(ByteView text, const CompressOptions &options,
                              const std::string &file, Progress *progress);

// Restores the text of a file image; every failure is a data error naming
// 'file'.
Buffer decompress_image(ByteView image, const std::string &file, Progress *progress);

// Building blocks, also used by the benchmark.
Buffer encode_container(ByteView text, std::size_t max_entries, std::size_t sample_budget,
                        const std::string &file);
unsigned container_entry_count(ByteView container);
struct ChannelPair {
    Buffer literal;
    Buffer indices;
};
ChannelPair split_container(ByteView container, const std::string &file);

Buffer make_plain_image(ByteView text, int level, Progress *progress);
Buffer make_single_image(ByteView text, ByteView container, int level, Progress *progress);
Buffer make_channels_image(ByteView text, ByteView container, int level, Progress *progress,
                           const std::string &file);

}  // namespace vorn_cli
