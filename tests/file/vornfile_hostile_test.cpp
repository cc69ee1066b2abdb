// libvornfile on streams made by hand to mislead it: headers that announce
// far more than their bytes can hold, frames that are cut short, a form
// changed with every checksum made to match, an index that disagrees with
// its blocks. Each must be refused with the right status, by every reader
// (the seekable one included), in memory that follows the bytes given
// rather than what the headers say.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include "file/crafted_streams.hpp"
#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

constexpr std::uint32_t LARGEST_BLOCK = VORNFILE_MAX_BLOCK_SIZE;

// Sanitizers and valgrind reserve address space of their own: a limit on
// it is only meaningful without them.
bool address_space_can_be_limited() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#endif
#endif
    const char *preload = std::getenv("LD_PRELOAD");
    return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
}

std::uint64_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::uint64_t kib = 0;
    while (status >> key) {
        if (key == "VmSize:" && status >> kib) return kib << 10;
    }
    return 0;
}

// Runs 'read' in a child process whose address space may grow by at most
// 'allowance' bytes (where such a limit can be set), and returns the status
// it reports; a child that dies (an abort on a refused allocation) gives -1.
template <class Read>
int status_in_bounded_child(std::uint64_t allowance, Read read) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (address_space_can_be_limited()) {
            const rlimit limit{address_space_in_use() + allowance, RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
        }
        _exit(read());
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

int streaming_status(const Bytes &data, int threads) {
    std::mt19937_64 rng(3);
    return decompress_pieces(data, threads, rng, 4096).status;
}

int info_status(const Bytes &data) {
    VornfileInfo info;
    return vornfile_get_info(data.data(), data.size(), &info);
}

// The seekable reader: opening, then reading 'size' bytes from the start
// (one byte: a block read in part, whose text the reader holds itself).
int seek_status(const Bytes &data, int threads, std::size_t size = 1) {
    VornfileReader *reader = vornfile_reader_create();
    vornfile_reader_set_parameter(reader, VORNFILE_D_THREADS, threads);
    VornfileStatus status = vornfile_reader_open_memory(reader, data.data(), data.size());
    if (status == VORNFILE_OK) {
        Bytes room(size);
        std::size_t n = 0;
        status = vornfile_reader_read(reader, 0, room.data(), size, &n);
    }
    vornfile_reader_free(reader);
    return status;
}

// A stream of 'count' plain blocks, each announcing 'text_len' bytes behind
// 'frame' (with checksums that match), and the records that end it.
Bytes plain_blocks(std::uint8_t version, int count, std::uint32_t text_len, const Bytes &frame,
                   std::uint64_t text_checksum = 0) {
    Bytes out;
    put_stream_header(out, version, LARGEST_BLOCK);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (int i = 0; i < count; ++i) {
        RawBlock block;
        block.text_len = text_len;
        block.first_frame_len = static_cast<std::uint32_t>(frame.size());
        block.index = static_cast<std::uint64_t>(i);
        block.text_offset = std::uint64_t{text_len} * static_cast<std::uint64_t>(i);
        block.text_checksum = text_checksum;
        block.frames = frame;
        const std::size_t before = out.size();
        put_block(out, version, block);
        entries.emplace_back(static_cast<std::uint32_t>(out.size() - before), text_len);
    }
    if (version == 3) put_index(out, entries);
    const std::uint64_t end_len = version == 2 ? 24 : 32;
    put_end(out, version, static_cast<std::uint64_t>(count),
            std::uint64_t{text_len} * static_cast<std::uint64_t>(count), out.size() + end_len);
    return out;
}

// The block header of a channels block announcing frames of about 1 GiB,
// and nothing of them: the stream ends there.
Bytes channels_header_only(std::uint8_t version) {
    Bytes out;
    put_stream_header(out, version, LARGEST_BLOCK);
    RawBlock block;
    block.form = VORNFILE_FORM_CHANNELS;
    block.text_len = LARGEST_BLOCK;
    block.first_len = 2 * LARGEST_BLOCK;
    block.second_len = 2 * LARGEST_BLOCK;
    block.first_frame_len = 2 * LARGEST_BLOCK + 4096;
    block.second_frame_len = 2 * LARGEST_BLOCK + 4096;
    put_block(out, version, block);
    return out;
}

Bytes from_hex(const char *hex) {
    Bytes out;
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

struct Hostile {
    const char *name;
    Bytes data;
    VornfileStatus info;    // vornfile_get_info
    VornfileStatus stream;  // the streaming reader
    VornfileStatus whole;   // the one-shot reader, into a buffer of 1 MiB
    VornfileStatus seek;    // the seekable reader, opening and reading a byte
};

std::vector<Hostile> hostile_streams() {
    const Bytes one_byte = {0x00};
    // Garbage after a valid frames checksum: enough bytes to pass the
    // frame-to-text ratio, nothing a Zstandard decoder accepts.
    Bytes garbage(6 * 1024, 0x5A);
    std::vector<Hostile> cases;
    // 256 MiB of text behind a frame of one byte, as an earlier release's
    // header rules allowed (81 bytes; written out as it was reported).
    cases.push_back(
        {"v2: 256 MiB behind a 1-byte frame",
         from_hex("56524e1a020000000000001052e17e2e00000000000000100000000000000000010000000000"
                  "000000000000000000003eb065cf50650a0c00ff00000001000000000000000000001000000000a0be36ef"),
         VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT});
    cases.push_back({"v2: 64 such blocks", plain_blocks(2, 64, LARGEST_BLOCK, one_byte),
                     VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT,
                     VORNFILE_ERROR_CORRUPT});
    // A channels block announcing about 1 GiB of frames, then nothing (56
    // bytes, as reported).
    cases.push_back(
        {"v2: 1 GiB of frames announced, none given",
         from_hex("56524e1a020000000000001052e17e2e0200000000000010844000208440002004412020044120200000"
                  "0000000000000000000060820600"),
         VORNFILE_ERROR_TRUNCATED, VORNFILE_ERROR_TRUNCATED, VORNFILE_ERROR_TRUNCATED,
         VORNFILE_ERROR_TRUNCATED});
    cases.push_back({"v3: 1 GiB of frames announced, none given", channels_header_only(3),
                     VORNFILE_ERROR_TRUNCATED, VORNFILE_ERROR_TRUNCATED, VORNFILE_ERROR_TRUNCATED,
                     VORNFILE_ERROR_TRUNCATED});
    for (std::uint8_t version : {std::uint8_t{2}, std::uint8_t{3}}) {
        const bool v2 = version == 2;
        cases.push_back({v2 ? "v2: 256 MiB behind 6 KiB of garbage" : "v3: 256 MiB behind 6 KiB of garbage",
                         plain_blocks(version, 4, LARGEST_BLOCK, garbage), VORNFILE_OK,
                         VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_OUTPUT_TOO_SMALL, VORNFILE_ERROR_CORRUPT});
    }
    cases.push_back({"v3: 256 MiB behind a 1-byte frame", plain_blocks(3, 1, LARGEST_BLOCK, one_byte),
                     VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT, VORNFILE_ERROR_CORRUPT,
                     VORNFILE_ERROR_CORRUPT});
    return cases;
}

TEST(VornfileHostile, CraftedHeadersAreRefusedInMemoryThatFollowsTheBytes) {
    // A block of text and its frames fit; what the headers announce does not.
    constexpr std::uint64_t ALLOWANCE = 96u << 20;
    for (const Hostile &c : hostile_streams()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_in_bounded_child(ALLOWANCE, [&] { return info_status(c.data); }), c.info);
        for (int threads : {1, 2}) {
            EXPECT_EQ(status_in_bounded_child(ALLOWANCE, [&] { return streaming_status(c.data, threads); }),
                      c.stream)
                << threads << " threads";
        }
        EXPECT_EQ(
            status_in_bounded_child(ALLOWANCE, [&] { return decompress_whole(c.data, 1 << 20).status; }),
            c.whole);
        for (int threads : {1, 2}) {
            EXPECT_EQ(status_in_bounded_child(ALLOWANCE, [&] { return seek_status(c.data, threads); }),
                      c.seek)
                << threads << " threads, seeking";
        }
    }
}

// An honest block whose text cannot be had: 256 MiB of zeros in an 8 KiB
// frame, read where memory is short. The reader reports it; it does not end
// the process.
TEST(VornfileHostile, TextThatCannotBeReservedIsAnErrorNotAnAbort) {
    if (!address_space_can_be_limited()) GTEST_SKIP() << "address space cannot be limited here";
    const Bytes data =
        plain_blocks(3, 1, LARGEST_BLOCK, zero_run_frame(LARGEST_BLOCK), xxh3_of_zeros(LARGEST_BLOCK));
    EXPECT_EQ(info_status(data), VORNFILE_OK);
    EXPECT_EQ(status_in_bounded_child(96u << 20, [&] { return streaming_status(data, 1); }),
              VORNFILE_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(status_in_bounded_child(96u << 20, [&] { return seek_status(data, 1); }),
              VORNFILE_ERROR_OUT_OF_MEMORY);
}

// One container block of 'text' whose container is cut short by 'cut'
// bytes and whose header announces 'text_change' bytes more text, its
// frame and checksums all sound.
Bytes container_block(const Bytes &text, std::size_t cut, int text_change) {
    Bytes container(VORN_CONTAINER_BOUND(text.size()));
    std::size_t container_len = 0;
    EXPECT_EQ(vorn_structured_text_encode(text.data(), text.size(), VORN_MAX_DICTIONARY_ENTRIES, 0,
                                          container.data(), container.size(), &container_len),
              STATUS_OK);
    container.resize(container_len - cut);
    Bytes frame(ZSTD_compressBound(container.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), container.data(), container.size(), 3));
    RawBlock block;
    block.form = VORNFILE_FORM_CONTAINER;
    block.text_len = static_cast<std::uint32_t>(static_cast<int>(text.size()) + text_change);
    block.first_len = static_cast<std::uint32_t>(container.size());
    block.first_frame_len = static_cast<std::uint32_t>(frame.size());
    block.text_checksum = xxh3(text.data(), text.size());
    block.frames = frame;
    Bytes out;
    put_stream_header(out, 3, LARGEST_BLOCK);
    put_block(out, 3, block);
    put_index(out, {{static_cast<std::uint32_t>(out.size() - 16), block.text_len}});
    put_end(out, 3, 1, block.text_len, out.size() + 32);
    return out;
}

// A container that does not make the text its header announces, in a
// block whose every checksum matches: the container is decoded as it leaves
// its frame, a piece at a time, and each reader refuses it without writing
// past the text it announced.
TEST(VornfileHostile, AContainerThatDoesNotMakeItsTextIsRefused) {
    Bytes text;
    for (int i = 0; i < 4000; ++i) {
        const std::string line =
            "request_identifier_" + std::to_string(i % 37) + " status_value_" + std::to_string(i % 11) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    struct Case {
        const char *name;
        std::size_t cut;
        int text_change;
        VornfileStatus status;
    };
    const Case cases[] = {
        {"sound", 0, 0, VORNFILE_OK},
        {"container cut short by a byte", 1, 0, VORNFILE_ERROR_CORRUPT},
        {"a byte more of text announced", 0, 1, VORNFILE_ERROR_CORRUPT},
        {"a byte less of text announced", 0, -1, VORNFILE_ERROR_CORRUPT},
    };
    std::mt19937_64 rng(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = container_block(text, c.cut, c.text_change);
        const Decoded whole = decompress_whole(data, text.size() + 1);
        EXPECT_EQ(whole.status, c.status);
        if (c.status == VORNFILE_OK) {
            EXPECT_EQ(whole.text, text);
        }
        for (int threads : {1, 2}) EXPECT_EQ(decompress_pieces(data, threads, rng, 5000).status, c.status);
        EXPECT_EQ(seek_status(data, 1, text.size()), c.status);
    }
}

// A block's form changed (plain <-> numeric: the same lengths, the same
// frame) with the header's checksum made to match: every check of the
// header and frames passes, and only the checksum of the restored text can
// tell.
TEST(VornfileHostile, AFormChangedWithItsChecksumsIsRefused) {
    const Bytes numbers = integer_table(20000);
    struct Swap {
        int policy;
        std::uint8_t form, element_size, layout;
    };
    const Swap swaps[] = {
        {VORNFILE_POLICY_PLAIN, VORNFILE_FORM_NUMERIC, 4, 1},
        {VORNFILE_POLICY_NUMERIC, VORNFILE_FORM_PLAIN, 0, 0},
    };
    std::mt19937_64 rng(9);
    for (const Swap &swap : swaps) {
        SCOPED_TRACE(swap.policy);
        Bytes data = compress_indexed(numbers, {1, 1, swap.policy, 0});
        ASSERT_EQ(decompress_whole(data, numbers.size()).status, VORNFILE_OK);
        const std::size_t header_at = 16;
        data[header_at] = swap.form;
        data[header_at + 1] = swap.element_size;
        data[header_at + 2] = swap.layout;
        reseal_block_header(data, header_at);
        EXPECT_EQ(info_status(data), VORNFILE_OK);
        EXPECT_EQ(decompress_whole(data, numbers.size()).status, VORNFILE_ERROR_CORRUPT);
        EXPECT_EQ(decompress_pieces(data, 1, rng, 5000).status, VORNFILE_ERROR_CORRUPT);
        EXPECT_EQ(decompress_pieces(data, 2, rng, 5000).status, VORNFILE_ERROR_CORRUPT);
        EXPECT_EQ(seek_status(data, 1, numbers.size()), VORNFILE_ERROR_CORRUPT);
    }
}

// An index whose checksum is right but whose entries disagree with the
// blocks before it, and end records that disagree with the stream.
TEST(VornfileHostile, AnIndexThatDisagreesWithItsBlocksIsRefused) {
    std::mt19937_64 rng(12);
    const Bytes text = json_records(rng, 3 * VORNFILE_MIN_BLOCK_SIZE + 77);
    const Bytes data = compress_whole(text, {1, 1, VORNFILE_POLICY_AUTO, VORNFILE_MIN_BLOCK_SIZE});
    const VornfileInfo info = info_of(data);
    ASSERT_EQ(info.block_count, 4u);
    const std::size_t end_at = data.size() - 32;
    const std::size_t index_at = end_at - (4 + 8 * 4 + 12);
    ASSERT_EQ(data[index_at], 0xFE);
    // Read the entries back, then write variants of them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t stored = 0, text_len = 0;
        std::memcpy(&stored, data.data() + index_at + 4 + 8 * i, 4);
        std::memcpy(&text_len, data.data() + index_at + 8 + 8 * i, 4);
        entries.emplace_back(stored, text_len);
    }
    const Bytes blocks(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(index_at));
    const auto with = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>> &index,
                          std::uint64_t count, std::uint64_t text_len, std::uint64_t stream_len) {
        Bytes out = blocks;
        put_index(out, index);
        put_end(out, 3, count, text_len, stream_len);
        return out;
    };
    const std::uint64_t stream_len = data.size();
    ASSERT_TRUE(with(entries, 4, text.size(), stream_len) == data);  // the writer's own bytes
    auto swapped = entries;
    std::swap(swapped[0], swapped[1]);
    auto shorter = entries;
    shorter.pop_back();
    auto moved = entries;
    moved[0].first += 1;
    moved[1].first -= 1;
    auto shifted = entries;  // text moved from one block to the next: the same total
    shifted[0].second -= 1;
    shifted[1].second += 1;
    const Bytes cases[] = {
        with(swapped, 4, text.size(), stream_len),     with(moved, 4, text.size(), stream_len),
        with(shifted, 4, text.size(), stream_len),     with(shorter, 4, text.size(), stream_len - 8),
        with(entries, 4, text.size(), stream_len + 1), with(entries, 4, text.size() + 1, stream_len),
        with(entries, 5, text.size(), stream_len),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(info_status(cases[i]), VORNFILE_OK);
        EXPECT_NE(decompress_whole(cases[i], text.size()).status, VORNFILE_OK);
        EXPECT_NE(decompress_pieces(cases[i], 1, rng, 3000).status, VORNFILE_OK);
        EXPECT_NE(seek_status(cases[i], 2, text.size()), VORNFILE_OK);
    }
}

}  // namespace
}  // namespace vorn_test
