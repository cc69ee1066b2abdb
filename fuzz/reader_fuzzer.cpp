// The seekable reader of libvornfile on arbitrary bytes and arbitrary
// ranges, through memory or through read callbacks that deliver
// fuzzer-chosen pieces, judged against the one-shot decompressor:
//
//  - where the one-shot decompressor restores the data, the reader opens it
//    (a version 1 text above the block limit aside), lists as many blocks as
//    the header walk, and every range, and the whole text read in pieces,
//    is that text;
//  - where it refuses the data, the reader never restores the whole text
//    (unless a block without text, which no read needs, holds the fault),
//    and any range it restores agrees with the text the streaming
//    decompressor delivered before it stopped, as far as the blocks whose
//    headers agree with the reader's index reach.
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/check.hpp"
#include "support/provider.hpp"
#include "support/vrn_read.hpp"
#include "vornfile.h"

namespace {

using vorn_fuzz::Bytes;

constexpr std::size_t MAX_BLOCK = VORNFILE_MIN_BLOCK_SIZE;
constexpr std::size_t CAPACITY = 8 * MAX_BLOCK;
constexpr std::size_t MAX_RANGES = 8;

struct Decoded {
    VornfileStatus status = VORNFILE_OK;
    Bytes text;
};

// The decompression contexts the target judges by, kept from input to input.
struct Decompressors {
    vorn_fuzz::VrnReader whole{1};
    vorn_fuzz::VrnReader streaming{1};
    Decompressors() {
        whole.set_max_block_size(MAX_BLOCK);
        streaming.set_max_block_size(MAX_BLOCK);
    }
};

Decompressors &decompressors() {
    static Decompressors kept;
    return kept;
}

Decoded read_whole(const Bytes &data) {
    const vorn_fuzz::VrnReader::Whole whole = decompressors().whole.whole(data, CAPACITY);
    return {whole.status, Bytes(whole.text, whole.text + whole.text_len)};
}

// The text the streaming decompressor delivers before it stops (each block
// only once its checks passed), up to CAPACITY bytes.
Bytes streamed_prefix(const Bytes &data) {
    Bytes text;
    decompressors().streaming.pieces(data, vorn_fuzz::MAX_PIECE, vorn_fuzz::MAX_PIECE, text, CAPACITY);
    return text;
}

struct Callbacks {
    const Bytes *data;
    std::size_t piece;
    static std::int64_t read(void *opaque, std::uint64_t offset, void *dst, std::size_t size) {
        const auto &self = *static_cast<const Callbacks *>(opaque);
        FUZZ_CHECK(size != 0 && offset < self.data->size() && size <= self.data->size() - offset);
        const std::size_t n = std::min(size, self.piece);
        std::memcpy(dst, self.data->data() + offset, n);
        return static_cast<std::int64_t>(n);
    }
};

struct Range {
    std::uint32_t offset;
    std::uint32_t size;
};

// Reads a range with a sentinel behind it: on success exactly the bytes
// restored are written, and no more than the text holds.
VornfileStatus read_range(VornfileReader *reader, std::uint64_t offset, std::size_t size, Bytes &out) {
    Bytes room(size + 1, 0xA5);
    std::size_t n = 0;
    const VornfileStatus status = vornfile_reader_read(reader, offset, room.data(), size, &n);
    if (status != VORNFILE_OK) {
        FUZZ_CHECK(n == 0);
        return status;
    }
    const std::uint64_t len = vornfile_reader_text_len(reader);
    FUZZ_CHECK(n == (offset >= len ? 0 : std::min<std::uint64_t>(size, len - offset)));
    FUZZ_CHECK(room[n] == 0xA5);
    out.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n));
    return status;
}

// Where the leading blocks whose headers agree with the index end: up to
// there the reader's text offsets are the ones the headers give.
// 'without_text' tells whether one of them holds no text (an empty version
// 1 file), which no read ever needs.
std::uint64_t anchored_text(VornfileReader *reader, bool *without_text = nullptr) {
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < vornfile_reader_block_count(reader); ++i) {
        VornfileBlockEntry entry;
        if (vornfile_reader_get_block(reader, i, &entry) != VORNFILE_OK) break;
        FUZZ_CHECK(entry.text_offset == end);
        end += entry.text_len;
        if (entry.text_len == 0 && without_text != nullptr) *without_text = true;
    }
    return end;
}

void check_good(VornfileReader *reader, const Bytes &data, const Decoded &whole,
                const std::vector<Range> &ranges, std::size_t piece) {
    const Bytes &text = whole.text;
    FUZZ_CHECK(vornfile_reader_text_len(reader) == text.size());
    VornfileInfo info{};
    FUZZ_CHECK(vornfile_get_info(data.data(), data.size(), &info) == VORNFILE_OK);
    FUZZ_CHECK(vornfile_reader_block_count(reader) == info.block_count);
    FUZZ_CHECK(anchored_text(reader) == text.size());
    Bytes got;
    for (const Range &r : ranges) {
        const std::uint64_t offset = r.offset % (text.size() + 2);
        const std::size_t size = r.size % (2 * MAX_BLOCK + 2);
        FUZZ_CHECK(read_range(reader, offset, size, got) == VORNFILE_OK);
        const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
        FUZZ_CHECK(std::equal(got.begin(), got.end(), text.begin() + static_cast<std::ptrdiff_t>(from)));
    }
    Bytes pieces;
    while (pieces.size() < text.size()) {
        FUZZ_CHECK(read_range(reader, pieces.size(), piece, got) == VORNFILE_OK);
        FUZZ_CHECK(!got.empty());
        pieces.insert(pieces.end(), got.begin(), got.end());
    }
    FUZZ_CHECK(pieces == text);
}

void check_bad(VornfileReader *reader, const Bytes &data, const std::vector<Range> &ranges) {
    const std::uint64_t len = vornfile_reader_text_len(reader);
    const Bytes prefix = streamed_prefix(data);
    bool without_text = false;
    const std::uint64_t known = std::min<std::uint64_t>(prefix.size(), anchored_text(reader, &without_text));
    Bytes got;
    for (const Range &r : ranges) {
        const std::uint64_t offset = r.offset % (len + 2);
        if (read_range(reader, offset, r.size % (2 * MAX_BLOCK + 2), got) != VORNFILE_OK) continue;
        if (offset >= known) continue;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), known - offset));
        FUZZ_CHECK(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                              prefix.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // Reading every block that holds text checks every byte of the data.
    if (len <= CAPACITY && !without_text) {
        FUZZ_CHECK(read_range(reader, 0, static_cast<std::size_t>(len), got) != VORNFILE_OK);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vorn_fuzz::Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto piece = provider.ConsumeIntegralInRange<std::size_t>(1, 4096);
    std::vector<Range> ranges(provider.ConsumeIntegralInRange<std::size_t>(0, MAX_RANGES));
    for (Range &r : ranges) {
        r.offset = provider.ConsumeIntegral<std::uint32_t>();
        r.size = provider.ConsumeIntegral<std::uint32_t>();
    }
    const Bytes bytes = provider.ConsumeRemainingBytes<std::uint8_t>();

    const Decoded whole = read_whole(bytes);
    VornfileReader *reader = vornfile_reader_create();
    vornfile_reader_set_parameter(reader, VORNFILE_D_THREADS, 1 + (mode & 1));
    vornfile_reader_set_parameter(reader, VORNFILE_D_MAX_BLOCK_SIZE, MAX_BLOCK);
    Callbacks callbacks{&bytes, piece};
    const VornfileSource source{&callbacks, &Callbacks::read, bytes.size()};
    const VornfileStatus opened = (mode & 2) != 0
                                      ? vornfile_reader_open(reader, &source)
                                      : vornfile_reader_open_memory(reader, bytes.data(), bytes.size());
    if (whole.status == VORNFILE_OK) {
        if (opened == VORNFILE_OK) {
            check_good(reader, bytes, whole, ranges, piece);
        } else {
            // A version 1 file is one block, whose text the reader limits.
            FUZZ_CHECK(opened == VORNFILE_ERROR_BLOCK_TOO_LARGE && whole.text.size() > MAX_BLOCK);
        }
    } else if (opened == VORNFILE_OK && whole.status != VORNFILE_ERROR_OUTPUT_TOO_SMALL) {
        check_bad(reader, bytes, ranges);
    }
    vornfile_reader_free(reader);
    return 0;
}
