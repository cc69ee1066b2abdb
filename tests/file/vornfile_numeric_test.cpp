// The numeric form through libvornfile: columns of every element size in
// every policy, with and without the element size, the same bytes for
// every thread count; the cheap choice against storing every layout; and
// headers naming layouts that do not exist.
#include <gtest/gtest.h>

#include <string>

#include "file/crafted_streams.hpp"
#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

VornfileStatus info_status(const Bytes &data) {
    VornfileInfo info{};
    return vornfile_get_info(data.data(), data.size(), &info);
}

// Small blocks that do not end on an element boundary of the larger
// sizes, and a partial element at the end of the text.
TEST(VornfileNumeric, ColumnsRoundTripInEveryPolicyWithTheSameBytesOnEveryThreadCount) {
    std::mt19937_64 rng(21);
    for (Column &column : numeric_columns(rng, 40000)) {
        column.bytes.push_back(0x5A);
        for (const int policy : {VORNFILE_POLICY_AUTO, VORNFILE_POLICY_NUMERIC, VORNFILE_POLICY_EXHAUSTIVE}) {
            for (const int element_size : {0, column.element_size}) {
                SCOPED_TRACE(column.name + ", policy " + std::to_string(policy) + ", element size " +
                             std::to_string(element_size));
                Settings settings{3, 1, policy, VORNFILE_MIN_BLOCK_SIZE + 4, element_size};
                const Bytes one = compress_whole(column.bytes, settings);
                settings.threads = 3;
                EXPECT_EQ(compress_whole(column.bytes, settings), one);
                const VornfileInfo info = info_of(one);
                if (policy == VORNFILE_POLICY_NUMERIC) {
                    EXPECT_EQ(info.form_blocks[VORNFILE_FORM_NUMERIC], info.block_count);
                }
                const Decoded back = decompress_whole(one, column.bytes.size(), 2);
                EXPECT_EQ(back.status, VORNFILE_OK);
                EXPECT_TRUE(back.text == column.bytes);
            }
        }
    }
}

// The probe ranks layouts on samples; storing every one in full and
// keeping the smallest is the reference. Numbers of each kind announced by
// their element size, and the corpus's integer tables, at the levels the
// codec's users take most.
TEST(VornfileNumeric, AutoStaysWithinHalfAPercentOfExhaustive) {
    std::mt19937_64 rng(7);
    std::vector<Column> columns = numeric_columns(rng, 1 << 18);
    for (const auto &path : corpus_files()) {
        if (path.filename().string().ends_with(".i32"))
            columns.push_back({path.filename().string(), 4, read_file(path)});
    }
    for (const Column &column : columns) {
        for (const int level : {1, 3, 9}) {
            SCOPED_TRACE(column.name + " at level " + std::to_string(level));
            const double chosen = static_cast<double>(
                compress_whole(column.bytes, {level, 0, VORNFILE_POLICY_AUTO, 0, column.element_size})
                    .size());
            const double best = static_cast<double>(
                compress_whole(column.bytes, {level, 0, VORNFILE_POLICY_EXHAUSTIVE, 0, column.element_size})
                    .size());
            EXPECT_LE(chosen, best * 1.005);
        }
    }
}

// A numeric block whose header names an element size or layout that no
// writer makes is refused before anything is decompressed; the layouts
// that exist restore (a zero frame is zeros in every layout but the
// decimal ones, whose code 0 is 0.0: zeros too).
TEST(VornfileNumeric, HeadersNamingUnknownLayoutsAreRefused) {
    constexpr std::uint32_t TEXT_LEN = 4096;
    struct Case {
        std::uint8_t element_size, layout;
        bool valid;
    };
    const Case cases[] = {
        {1, 1, true},     {2, 2, true},     {4, 3, true},     {8, 4, true},
        {8, 5, true},     {4, 0x13, true},  {8, 0xF4, true},  {0, 1, false},
        {3, 1, false},    {16, 1, false},   {4, 0, false},    {4, 6, false},
        {4, 0x10, false}, {2, 0x13, false}, {1, 0x21, false}, {8, 0xFF, false},
    };
    const Bytes frame = zero_run_frame(TEXT_LEN);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.element_size) + "/" + std::to_string(c.layout));
        RawBlock block;
        block.form = VORNFILE_FORM_NUMERIC;
        block.element_size = c.element_size;
        block.layout = c.layout;
        block.text_len = TEXT_LEN;
        block.first_frame_len = static_cast<std::uint32_t>(frame.size());
        block.text_checksum = xxh3_of_zeros(TEXT_LEN);
        block.frames = frame;
        Bytes data;
        put_stream_header(data, 3, VORNFILE_MIN_BLOCK_SIZE);
        put_block(data, 3, block);
        const auto stored = static_cast<std::uint32_t>(data.size() - 16);
        put_index(data, {{stored, TEXT_LEN}});
        put_end(data, 3, 1, TEXT_LEN, data.size() + 32);
        EXPECT_EQ(info_status(data), c.valid ? VORNFILE_OK : VORNFILE_ERROR_CORRUPT);
        const Decoded back = decompress_whole(data, TEXT_LEN);
        EXPECT_EQ(back.status, c.valid ? VORNFILE_OK : VORNFILE_ERROR_CORRUPT);
        if (c.valid) {
            EXPECT_TRUE(back.text == Bytes(TEXT_LEN, 0));
        }
    }
}

}  // namespace
}  // namespace vorn_test
