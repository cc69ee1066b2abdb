// libvornfile's random access: any range of the text restored from the
// blocks that hold it, through a memory source and through callbacks, over
// one stream and many, of every format version, compared with the whole
// text; indexes that lie refused, never read as wrong bytes; only the
// records and the blocks a range needs read from the source.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "file/crafted_streams.hpp"
#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

// 65536 bytes. Texts of a few hundred kilobytes already make several blocks at this size, and
// ranges of up to three times this length can touch four.
constexpr std::int64_t SMALL_BLOCK = 64 << 10;
// Length of the end record, the last bytes of a stream. The stream length it carries counts the
// record itself, which is why callers of put_end add this to what is already written.
constexpr std::size_t END_LEN = 32;

// Read callbacks over bytes in memory that count what they deliver, hand
// out at most 'piece' bytes a call, and fail from call 'fail_at' on by
// returning 'failure'.
struct TestSource {
    // Keeps a pointer, not a copy, so the bytes must outlive the source.
    explicit TestSource(const Bytes &bytes) : data(&bytes) {}
    const Bytes *data;
    std::uint64_t bytes_read = 0;
    std::uint64_t calls = 0;
    // SIZE_MAX delivers all that is asked for in one call; a smaller value makes the reader ask
    // again for the rest.
    std::size_t piece = SIZE_MAX;
    // Counted from 0 over the calls of the source's whole life, opening included. UINT64_MAX means
    // no failure.
    std::uint64_t fail_at = UINT64_MAX;
    // Tests use -1 and 0: a callback that delivers nothing has to count as a failed read too.
    std::int64_t failure = -1;
    bool asked_outside = false;  // for bytes past the end, or for none

    // Static, so that its address fits the C callback; 'opaque' carries the object that source()
    // put there.
    static std::int64_t read(void *opaque, std::uint64_t offset, void *dst, std::size_t size) {
        auto &self = *static_cast<TestSource *>(opaque);
        // Failing calls are counted as well. With fail_at 2, calls 0 and 1 deliver and the third
        // call fails.
        if (self.calls++ >= self.fail_at) return self.failure;
        // The offset is compared first, so that the subtraction cannot wrap. Of 100 bytes, a
        // request for 11 at offset 90 is refused, since only 10 are left.
        if (size == 0 || offset >= self.data->size() || size > self.data->size() - offset) {
            self.asked_outside = true;
            return -1;
        }
        const std::size_t n = std::min(size, self.piece);
        std::memcpy(dst, self.data->data() + offset, n);
        // Counts what was delivered, not what was asked for, so requests met in several pieces
        // still add up to the bytes fetched.
        self.bytes_read += n;
        return static_cast<std::int64_t>(n);
    }
    // Hands out a pointer to this object, which must stay where it is for as long as a reader
    // reads through it: later reads come back to it, not only the opening.
    VornfileSource source() { return {this, &TestSource::read, data->size()}; }
};

// The outcome of one read; the bytes are filled in only when the status is VORNFILE_OK.
struct Restored {
    VornfileStatus status = VORNFILE_OK;
    Bytes bytes;
};

// Owns one reader handle and frees it when it goes out of scope. The calls also check what holds
// for every read, so tests only compare status and bytes.
class Reader {
public:
    // Parameters are set here because an open reader refuses them with VORNFILE_ERROR_WRONG_STAGE.
    // EXPECT is used since gtest's fatal ASSERT macros cannot be used in a constructor.
    explicit Reader(int threads = 1, std::int64_t max_block_size = VORNFILE_MAX_BLOCK_SIZE)
        : reader_(vornfile_reader_create()) {
        EXPECT_EQ(vornfile_reader_set_parameter(reader_, VORNFILE_D_THREADS, threads), VORNFILE_OK);
        EXPECT_EQ(vornfile_reader_set_parameter(reader_, VORNFILE_D_MAX_BLOCK_SIZE, max_block_size),
                  VORNFILE_OK);
    }
    ~Reader() { vornfile_reader_free(reader_); }
    // A copy would free the same handle a second time.
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // For tests that call the C functions directly; the handle still belongs to this object.
    VornfileReader *get() const { return reader_; }
    VornfileStatus open(const Bytes &data) {
        return vornfile_reader_open_memory(reader_, data.data(), data.size());
    }
    // The VornfileSource lives only for this call, while the TestSource it points to is needed by
    // later reads.
    VornfileStatus open(TestSource &source) {
        const VornfileSource s = source.source();
        return vornfile_reader_open(reader_, &s);
    }
    std::uint64_t text_len() const { return vornfile_reader_text_len(reader_); }

    // Reads into room with sentinels behind it: bytes past what was
    // restored stay untouched, and a failure restores nothing.
    Restored read(std::uint64_t offset, std::size_t size) {
        constexpr std::uint8_t SENTINEL = 0xA5;
        // Eight bytes more than the reader is told about, so that a write just past the range is
        // seen.
        Bytes room(size + 8, SENTINEL);
        // An arbitrary value, so that a failing call that leaves the count alone instead of
        // setting it to 0 is noticed.
        std::size_t n = 12345;
        Restored result;
        result.status = vornfile_reader_read(reader_, offset, room.data(), size, &n);
        if (result.status != VORNFILE_OK) {
            EXPECT_EQ(n, 0u);
            // Limits the sentinel check to the 8 bytes behind the range. For a size of 100, a
            // failure checks bytes 100 to 107, while a success that restored 40 bytes checks 40 to
            // 107.
            n = size;  // the range itself is unspecified then
        }
        EXPECT_LE(n, size);
        EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(n), room.end(),
                                [](std::uint8_t b) { return b == SENTINEL; }))
            << "written past the bytes restored";
        if (result.status == VORNFILE_OK)
            result.bytes.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n));
        return result;
    }

    // Copies out the entry of each block, in the reader's order. With no source open the count is
    // 0 and so the list is empty.
    std::vector<VornfileBlockEntry> blocks() {
        std::vector<VornfileBlockEntry> out(vornfile_reader_block_count(reader_));
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(vornfile_reader_get_block(reader_, i, &out[i]), VORNFILE_OK) << "block " << i;
        }
        return out;
    }

private:
    VornfileReader *reader_;
};

// The reference for every read: the range clipped to the text. Of 100 bytes, 10 from offset 95
// give the last 5, and any offset from 100 on gives none. Clipping by what is left, not by offset
// plus size, keeps huge values from wrapping.
Bytes slice(const Bytes &text, std::uint64_t offset, std::size_t size) {
    if (offset >= text.size()) return {};
    const auto from = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(size, text.size() - from);
    return Bytes(text.begin() + static_cast<std::ptrdiff_t>(from),
                 text.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Used on streams and on texts alike: streams laid end to end must read as their texts laid end to
// end.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Loads a stored file of the given format version from the source tree, so the tests depend on
// VORN_SOURCE_DIR being readable when they run.
Bytes fixture(int version, const std::string &name) {
    return read_file(std::string(VORN_SOURCE_DIR "/tests/fixtures/v") + std::to_string(version) + "/" + name);
}

// Compressed data and the text it must restore. The name becomes part of a gtest name, so it may
// hold only letters, digits and underscores.
struct Dataset {
    std::string name;
    Bytes data;
    Bytes text;
};

// Data of every layout: version 3 streams of blocks in several forms, alone
// and joined (an empty stream among them); the version 2 and 1 fixtures;
// and all of them mixed, so that some streams are found from the end and
// the rest walked from the start.
const std::vector<Dataset> &datasets() {
    // Built on first use and shared by all the tests, since compressing the larger texts for each
    // case would be slow.
    static const std::vector<Dataset> sets = [] {
        std::mt19937_64 rng(21);
        // A braced list is evaluated from left to right, so the one generator fills the parts in a
        // fixed order and each run gets the same draws.
        const Bytes mixed = join({json_records(rng, 300000), integer_table(40000), random_bytes(rng, 70000),
                                  json_records(rng, 130000)});
        const Bytes records = json_records(rng, 200000);
        const Bytes small = json_records(rng, 1000);
        const Bytes mixed_v3 = compress_whole(mixed, {1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
        const Bytes records_v3 = compress_whole(records, {1, 2, VORNFILE_POLICY_CHANNELS, SMALL_BLOCK});
        const Bytes small_v3 = compress_whole(small, {3, 1, VORNFILE_POLICY_AUTO, 0});
        // A complete stream that holds no text: joined to others it adds records but no text, so
        // the joined texts leave it out.
        const Bytes empty_v3 = compress_whole({}, {});

        std::vector<Dataset> out;
        out.push_back({"v3_one_stream", mixed_v3, mixed});
        out.push_back(
            {"v3_joined", join({mixed_v3, empty_v3, records_v3, small_v3}), join({mixed, records, small})});
        out.push_back({"v2_blocks", fixture(2, "blocks.json.vrn"), fixture(2, "blocks.json")});
        out.push_back({"v2_joined", fixture(2, "joined.vrn"), fixture(2, "joined.txt")});
        out.push_back({"v1_channels", fixture(1, "text.json.channels.vrn"), fixture(1, "text.json")});
        out.push_back({"v1_empty", fixture(1, "empty.txt.vrn"), {}});
        // Seven streams but five texts: the two empty ones, of version 1 and version 3, lie
        // between others and must be passed over without shifting any offset.
        out.push_back({"all_versions",
                       join({fixture(1, "text.md.single.vrn"), mixed_v3, fixture(2, "blocks.json.vrn"),
                             fixture(1, "empty.txt.vrn"), records_v3, empty_v3, small_v3}),
                       join({fixture(1, "text.md"), mixed, fixture(2, "blocks.json"), records, small})});
        return out;
    }();
    return sets;
}

// May start past the end of the text or run beyond it; such a range is no error and restores only
// what exists.
struct Range {
    std::uint64_t offset;
    std::size_t size;
};

// Empty and one-byte ranges, ranges across every block boundary, at both
// ends and past the end, whole blocks, and hundreds at random.
std::vector<Range> ranges_for(std::uint64_t len, const std::vector<VornfileBlockEntry> &blocks,
                              std::mt19937_64 &rng) {
    // For a text of 1000 bytes, {0, 1100} restores 1000 and the ranges from 1000 on restore
    // nothing. The range at UINT64_MAX would wrap to 0 if offset and size were simply added.
    std::vector<Range> out = {{0, 0},
                              {0, 1},
                              {0, static_cast<std::size_t>(len)},
                              {0, static_cast<std::size_t>(len) + 100},
                              {len, 0},
                              {len, 1},
                              {len + 5, 10},
                              {UINT64_MAX, 1},
                              {len / 2, 0}};
    // On an empty text, len - 1 would wrap around.
    if (len > 0) out.insert(out.end(), {{len - 1, 1}, {len - 1, 100}});
    for (const VornfileBlockEntry &b : blocks) {
        const std::uint64_t t = b.text_offset;
        const auto n = static_cast<std::size_t>(b.text_len);
        // The whole block, its first byte, and the block without its first and last byte. The test
        // on n keeps n - 2 from wrapping for blocks of one byte.
        out.insert(out.end(), {{t, n}, {t, 1}, {t + 1, n > 2 ? n - 2 : 0}});
        // Ranges around the start of the block: the last byte before it, one byte on each side,
        // and up to 100 on each side. The first block has nothing before it, and t - 1 would wrap.
        if (t > 0)
            out.insert(out.end(), {{t - 1, 1}, {t - 1, 2}, {t - std::min<std::uint64_t>(t, 100), 200}});
    }
    // The upper bound is included, so a range can also start exactly at the end of the text.
    std::uniform_int_distribution<std::uint64_t> offset(0, len);
    std::uniform_int_distribution<std::size_t> long_size(0, 3 * SMALL_BLOCK);
    std::uniform_int_distribution<std::size_t> short_size(0, 64);
    for (int i = 0; i < 300; ++i) {
        // A hundred ranges of each kind: up to three blocks long, up to 64 bytes, and a single
        // byte.
        const int kind = i % 3;
        out.push_back({offset(rng), kind == 0 ? long_size(rng) : kind == 1 ? short_size(rng) : 1});
    }
    return out;
}

// The reader's list of blocks agrees with the header walk of the same data.
void check_blocks(const std::vector<VornfileBlockEntry> &blocks, const Bytes &data, std::uint64_t text_len) {
    const VornfileInfo info = info_of(data);
    EXPECT_EQ(blocks.size(), info.block_count);
    // The sum of the text lengths so far, which is where the next block's text has to start.
    std::uint64_t text = 0;
    // The end of the previous block's stored bytes.
    std::uint64_t data_end = 0;
    std::uint64_t form_blocks[VORNFILE_FORMS] = {};
    std::uint64_t form_text[VORNFILE_FORMS] = {};
    for (const VornfileBlockEntry &b : blocks) {
        // In the text the blocks follow one another without a gap. In the data they may not
        // overlap but may lie apart, as indexes, end records and headers stand between the blocks
        // of joined streams.
        EXPECT_EQ(b.text_offset, text);
        EXPECT_GE(b.data_offset, data_end);
        EXPECT_LE(b.data_offset + b.data_len, data.size());
        EXPECT_TRUE(b.format_version >= 1 && b.format_version <= 6);
        if (b.form == VORNFILE_FORM_NUMERIC) {
            EXPECT_TRUE(b.element_size == 1 || b.element_size == 2 || b.element_size == 4 ||
                        b.element_size == 8);
        } else {
            EXPECT_EQ(b.element_size, 0u);
        }
        // Version 1 and 5 streams hold one block and name no block size.
        EXPECT_EQ(b.block_size == 0, b.format_version == 1 || b.format_version == 5);
        // Where no block size is named there is nothing to hold the length against, so the bound
        // becomes one that each length meets.
        EXPECT_LE(b.text_len, b.block_size == 0 ? UINT64_MAX : b.block_size);
        text += b.text_len;
        data_end = b.data_offset + b.data_len;
        // Fatal, and placed before the counting, because the form is the array index in the next
        // lines. It ends only this helper; the calling test goes on.
        ASSERT_TRUE(b.form >= 0 && b.form < VORNFILE_FORMS);
        ++form_blocks[b.form];
        form_text[b.form] += b.text_len;
    }
    EXPECT_EQ(text, text_len);
    // The headers' count of every form, against the blocks' own.
    VornfileFormCount counts[VORNFILE_FORMS];
    // Fatal because the array is not initialised: after a failed call there would be nothing valid
    // to compare.
    ASSERT_EQ(vornfile_get_form_counts(data.data(), data.size(), counts, VORNFILE_FORMS), VORNFILE_OK);
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        EXPECT_EQ(form_blocks[form], counts[form].blocks) << vornfile_form_name(form);
        EXPECT_EQ(form_text[form], counts[form].text) << vornfile_form_name(form);
        // VornfileInfo has room for the first VORNFILE_INFO_FORMS forms only; later ones are
        // checked through the counts alone.
        if (form < VORNFILE_INFO_FORMS) {
            EXPECT_EQ(counts[form].blocks, info.form_blocks[form]);
        }
    }
}

// The parameters are the index into datasets(), whether to read through callbacks or from memory,
// and the number of threads.
class ReaderRanges : public ::testing::TestWithParam<std::tuple<int, bool, int>> {};

// One reader serves all the ranges of a case, in whatever order they come, so anything it keeps
// from one read must not spoil the next.
TEST_P(ReaderRanges, EveryRangeRestoresTheText) {
    const auto [set, callbacks, threads] = GetParam();
    const Dataset &d = datasets()[static_cast<std::size_t>(set)];
    ASSERT_FALSE(d.data.empty());
    // Made for the memory cases too, where nothing calls it and its flag simply stays false.
    TestSource source(d.data);
    source.piece = 4099;  // delivered in pieces, as a socket might
    Reader reader(threads);
    ASSERT_EQ(callbacks ? reader.open(source) : reader.open(d.data), VORNFILE_OK);
    ASSERT_EQ(reader.text_len(), d.text.size());
    const auto blocks = reader.blocks();
    check_blocks(blocks, d.data, d.text.size());

    // Set 2 with 3 threads gives seed 23. The callback flag is left out, so the memory and
    // callback cases of a set read the same ranges.
    std::mt19937_64 rng(static_cast<std::uint64_t>(set * 10 + threads));
    for (const Range &r : ranges_for(d.text.size(), blocks, rng)) {
        const Restored got = reader.read(r.offset, r.size);
        ASSERT_EQ(got.status, VORNFILE_OK) << "range " << r.offset << " + " << r.size;
        ASSERT_TRUE(got.bytes == slice(d.text, r.offset, r.size)) << "range " << r.offset << " + " << r.size;
    }
    // From the start to the end in pieces of any size.
    Bytes pieces;
    std::uniform_int_distribution<std::size_t> piece(1, 20000);
    // What has been restored so far is also the next offset. A successful read that gave nothing
    // would repeat forever, hence the fatal check for an empty result.
    while (pieces.size() < d.text.size()) {
        const Restored got = reader.read(pieces.size(), piece(rng));
        ASSERT_EQ(got.status, VORNFILE_OK);
        ASSERT_FALSE(got.bytes.empty());
        pieces.insert(pieces.end(), got.bytes.begin(), got.bytes.end());
    }
    EXPECT_TRUE(pieces == d.text);
    EXPECT_FALSE(source.asked_outside);
}

// The 7 is the number of datasets: a set added there is tested only once this bound is raised.
// With both kinds of source and two thread counts this makes 28 cases.
INSTANTIATE_TEST_SUITE_P(Data, ReaderRanges,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Bool(),
                                            ::testing::Values(1, 3)),
                         [](const auto &test) {
                             // Gives names such as v1_empty_callbacks_3_threads. Names are made
                             // when gtest registers the cases, so the datasets are built and the
                             // fixtures read even if none of these cases is selected.
                             return datasets()[static_cast<std::size_t>(std::get<0>(test.param))].name +
                                    (std::get<1>(test.param) ? "_callbacks_" : "_memory_") +
                                    std::to_string(std::get<2>(test.param)) + "_threads";
                         });

// The stored size of all blocks that share at least one byte with the text from 'from' up to but
// not including 'to'. A block that ends exactly at 'from' is left out: with blocks of 65536, a
// start of 65536 skips block 0.
std::uint64_t stored_bytes_of(const std::vector<VornfileBlockEntry> &blocks, std::uint64_t from,
                              std::uint64_t to) {
    std::uint64_t sum = 0;
    for (const VornfileBlockEntry &b : blocks) {
        if (b.text_offset < to && b.text_offset + b.text_len > from) sum += b.data_len;
    }
    return sum;
}

// Opening reads the end record, the stream header and the index; a range
// reads its blocks and nothing else.
TEST(VornfileReader, TheLastMebibyteReadsTheRecordsAndItsOwnBlocksOnly) {
    std::mt19937_64 rng(5);
    const Bytes text = json_records(rng, 8 << 20);
    const Bytes data = compress_whole(text, {1, 2, VORNFILE_POLICY_PLAIN, SMALL_BLOCK});
    // A separate reader lists the blocks from memory, so that the counters of the source under
    // test stay untouched.
    Reader listing;
    ASSERT_EQ(listing.open(data), VORNFILE_OK);
    const auto blocks = listing.blocks();
    ASSERT_EQ(blocks.size(), 128u);
    for (int threads : {1, 2}) {
        // Where the text is a full 8 MiB, the first start falls on a block boundary and needs 16
        // blocks. The second starts 1000 bytes earlier and needs a 17th, which is then fetched
        // whole.
        for (std::uint64_t from : {text.size() - (1 << 20), text.size() - (1 << 20) - 1000}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, from " + std::to_string(from));
            TestSource source(data);
            Reader reader(threads);
            ASSERT_EQ(reader.open(source), VORNFILE_OK);
            // One call for each of the three records, since this source delivers every request in
            // one piece.
            EXPECT_EQ(source.calls, 3u);
            // 32 for the end record, 16 for the stream header and 16 + 8 * 128 = 1040 for the
            // index: 1088 bytes to open.
            EXPECT_EQ(source.bytes_read, END_LEN + 16 + (16 + 8 * blocks.size()));
            // From here on the counter holds only what the read itself fetches.
            source.bytes_read = 0;
            const Restored got = reader.read(from, text.size() - from);
            ASSERT_EQ(got.status, VORNFILE_OK);
            EXPECT_TRUE(got.bytes == slice(text, from, text.size()));
            EXPECT_EQ(source.bytes_read, stored_bytes_of(blocks, from, text.size()));
        }
    }
}

// The block a read used in part is kept: small reads one after the other
// fetch and decode each block once.
TEST(VornfileReader, SmallReadsOneAfterAnotherFetchEachBlockOnce) {
    std::mt19937_64 rng(6);
    const Bytes text = json_records(rng, 1 << 20);
    const Bytes data = compress_whole(text, {1, 2, VORNFILE_POLICY_AUTO, SMALL_BLOCK});
    for (int threads : {1, 2}) {
        TestSource source(data);
        Reader reader(threads);
        ASSERT_EQ(reader.open(source), VORNFILE_OK);
        const auto blocks = reader.blocks();
        // Drops what opening fetched, leaving the blocks' own bytes to be compared below.
        source.bytes_read = 0;
        Bytes back;
        while (back.size() < text.size()) {
            // Far smaller than a block, and not a divisor of its size: the read at 65000 takes the
            // end of block 0 and the start of block 1. A reader that dropped a partly used block
            // would fetch it dozens of times and exceed the sum below.
            const Restored got = reader.read(back.size(), 1000);
            ASSERT_EQ(got.status, VORNFILE_OK);
            back.insert(back.end(), got.bytes.begin(), got.bytes.end());
        }
        EXPECT_TRUE(back == text);
        EXPECT_EQ(source.bytes_read, stored_bytes_of(blocks, 0, text.size())) << threads << " threads";
    }
}

// A stream of ten plain blocks and where its records lie, to be changed
// field by field.
struct Layout {
    // The unchanged stream; each lie is told on a copy of it.
    Bytes data;
    Bytes text;
    std::vector<VornfileBlockEntry> blocks;
    std::size_t index_at = 0;
    std::size_t end_at = 0;

    // The index starts with a 4-byte mark, followed by 8 bytes for each block: the stored length,
    // then the text length. The entry of block 9 is at index_at + 76 and its text length at
    // index_at + 80.
    std::size_t entry(std::size_t block) const { return index_at + 4 + 8 * block; }
    // The mark and the 12 bytes behind the entries make up the 16; for ten blocks the record is 96
    // bytes long.
    std::size_t index_len() const { return 16 + 8 * blocks.size(); }
};

// Copied with memcpy because the fields can lie at addresses not aligned for their type.
std::uint32_t get32(const Bytes &b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void set32(Bytes &b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Negative deltas work too: the sum is made in 64 bits and cut back to 32.
void add32(Bytes &b, std::size_t at, std::int64_t delta) {
    set32(b, at, static_cast<std::uint32_t>(get32(b, at) + delta));
}
// The delta is added modulo 2^64, so a negative one subtracts.
void add64(Bytes &b, std::size_t at, std::int64_t delta) {
    std::uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    v += static_cast<std::uint64_t>(delta);
    std::memcpy(b.data() + at, &v, 8);
}

// Built once and handed out as const, so that a test has to copy the data before changing it.
const Layout &ten_blocks() {
    static const Layout layout = [] {
        std::mt19937_64 rng(8);
        Layout l;
        // Nine full blocks and a short last one. The short block leaves room below the block size,
        // so lies can move a byte of text into its entry without breaking that limit.
        l.text = json_records(rng, 9 * SMALL_BLOCK + 1000);
        l.data = compress_whole(l.text, {1, 2, VORNFILE_POLICY_PLAIN, SMALL_BLOCK});
        Reader reader;
        // Not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(reader.open(l.data), VORNFILE_OK);
        l.blocks = reader.blocks();
        l.end_at = l.data.size() - END_LEN;
        // The index stands directly before the end record, so both are found by counting back from
        // the end.
        l.index_at = l.end_at - l.index_len();
        return l;
    }();
    return layout;
}

// One way of falsifying the stream and what must come of it: the status of opening and, where
// opening succeeds, the status of reading single blocks.
struct Lie {
    const char *name;
    std::function<void(const Layout &, Bytes &)> change;
    VornfileStatus open;
    std::vector<std::pair<std::size_t, VornfileStatus>> reads;  // blocks of the original, read whole
};

// Makes the record's checksum match its changed bytes. Without this the checksum alone would
// refuse the record, and the check that the lie aims at would never be reached.
void reseal_index(const Layout &l, Bytes &d) { reseal_record(d, l.index_at, l.index_len()); }
void reseal_end(const Layout &l, Bytes &d) { reseal_record(d, l.end_at, END_LEN); }

std::vector<Lie> lies() {
    const VornfileStatus OK = VORNFILE_OK;
    const VornfileStatus BAD = VORNFILE_ERROR_CORRUPT;
    return {
        {"an entry changed, the index's checksum not",
         [](const Layout &l, Bytes &d) { d[l.entry(0)] ^= 1; },
         BAD,
         {}},
        {"the stored lengths of blocks 0 and 1 moved by a byte",
         [](const Layout &l, Bytes &d) {
             // The sum of the stored lengths stays the same, so block 2 and those after it are
             // still found in the right place. Opening cannot tell; the reads of the two blocks
             // must.
             add32(d, l.entry(0), 1);
             add32(d, l.entry(1), -1);
             reseal_index(l, d);
         },
         OK,
         {{0, BAD}, {1, BAD}, {2, OK}}},
        {"a full block's text length above the block size",
         [](const Layout &l, Bytes &d) {
             // Entry 0 now says 65537. The byte is taken from block 9 so that the total still
             // agrees and only the limit on a block is broken.
             add32(d, l.entry(0) + 4, 1);
             add32(d, l.entry(9) + 4, -1);
             reseal_index(l, d);
         },
         BAD,
         {}},
        {"the text lengths of blocks 8 and 9 moved by a byte",
         [](const Layout &l, Bytes &d) {
             // Both lengths stay within the block size and the total is kept, so opening has
             // nothing to object to. The blocks before them keep their place and length and still
             // read well.
             add32(d, l.entry(8) + 4, -1);
             add32(d, l.entry(9) + 4, 1);
             reseal_index(l, d);
         },
         OK,
         {{8, BAD}, {9, BAD}, {7, OK}, {0, OK}}},
        {"text moved from block 0 to block 9: every block between at the wrong place",
         [](const Layout &l, Bytes &d) {
             // Entries 1 to 8 are themselves unchanged, but by the index their text now starts a
             // byte early. They must be refused all the same: a block's place in the text counts,
             // not only its length.
             add32(d, l.entry(0) + 4, -1);
             add32(d, l.entry(9) + 4, 1);
             reseal_index(l, d);
         },
         OK,
         {{0, BAD}, {1, BAD}, {5, BAD}, {8, BAD}, {9, BAD}}},
        {"blocks 0 and 1 swapped, and their entries",
         [](const Layout &l, Bytes &d) {
             // Finds a block by its offset in the unchanged stream. The iterators point into 'd'
             // and are valid only until it is assigned below.
             const auto at = [&](std::size_t b) {
                 return d.begin() + static_cast<std::ptrdiff_t>(l.blocks[b].data_offset);
             };
             // The new order is the stream header, block 1, block 0, then the rest from block 2
             // on. The start of the next block serves as the end of each.
             Bytes swapped(d.begin(), at(0));
             swapped.insert(swapped.end(), at(1), at(2));
             swapped.insert(swapped.end(), at(0), at(1));
             swapped.insert(swapped.end(), at(2), d.end());
             d = swapped;
             // Field 0 is the stored length and field 4 the text length. Swapped along with the
             // blocks, they leave an index that fits the data; only the order of the text is
             // wrong, which a reader that ignored a block's place would return as good bytes.
             for (std::size_t field : {0, 4}) {
                 const std::uint32_t first = get32(d, l.entry(0) + field);
                 set32(d, l.entry(0) + field, get32(d, l.entry(1) + field));
                 set32(d, l.entry(1) + field, first);
             }
             reseal_index(l, d);
         },
         OK,
         {{0, BAD}, {1, BAD}, {2, OK}}},
        {"a stored length that runs into the index",
         [](const Layout &l, Bytes &d) {
             // The stored lengths now end one byte behind the place where the index begins.
             add32(d, l.entry(9), 1);
             reseal_index(l, d);
         },
         BAD,
         {}},
        {"text lengths that do not add up to the end record's",
         [](const Layout &l, Bytes &d) {
             // Nothing makes up for the missing byte, so the entries sum to one less than the end
             // record says.
             add32(d, l.entry(0) + 4, -1);
             reseal_index(l, d);
         },
         BAD,
         {}},
        {"an entry of no text",
         [](const Layout &l, Bytes &d) {
             // Block 1 takes over the length of block 0, which keeps the total right. This has to
             // come first, while entry 0 still holds that length.
             add32(d, l.entry(1) + 4, get32(d, l.entry(0) + 4));
             set32(d, l.entry(0) + 4, 0);
             reseal_index(l, d);
         },
         BAD,
         {}},
        {"the index record's mark",
         [](const Layout &l, Bytes &d) {
             d[l.index_at] = 0;
             reseal_index(l, d);
         },
         BAD,
         {}},
        {"the index record's own count",
         [](const Layout &l, Bytes &d) {
             // The count begins 12 bytes before the end of the record: at byte 84 of 96, directly
             // behind the ten entries.
             add64(d, l.index_at + l.index_len() - 12, 1);
             reseal_index(l, d);
         },
         BAD,
         {}},
        {"one block more in the end record",
         [](const Layout &l, Bytes &d) {
             // An index for 11 blocks would be 8 bytes longer than the real one and so would have
             // to start 8 bytes earlier.
             add64(d, l.end_at + 4, 1);
             reseal_end(l, d);
         },
         BAD,
         {}},
        {"2^40 blocks in the end record",
         [](const Layout &l, Bytes &d) {
             // At 8 bytes for each entry this claims an index of 2^43 bytes, far more than the
             // data holds.
             add64(d, l.end_at + 4, std::int64_t{1} << 40);
             reseal_end(l, d);
         },
         BAD,
         {}},
        {"the end record's text length",
         [](const Layout &l, Bytes &d) {
             add64(d, l.end_at + 12, 1);
             reseal_end(l, d);
         },
         BAD,
         {}},
        {"a stream length past the start of the data",
         [](const Layout &l, Bytes &d) {
             // The stream starts at offset 0, so one byte more puts its start before the data.
             add64(d, l.end_at + 20, 1);
             reseal_end(l, d);
         },
         BAD,
         {}},
        {"a stream length that starts inside a block",
         [](const Layout &l, Bytes &d) {
             // Puts the start of the stream at offset 100, where no stream header stands.
             add64(d, l.end_at + 20, -100);
             reseal_end(l, d);
         },
         BAD,
         {}},
        {"the end record's checksum", [](const Layout &l, Bytes &d) { d[l.end_at + 30] ^= 1; }, BAD, {}},
        {"the stream header says version 2",
         [](const Layout &, Bytes &d) {
             // Only the header changes its version; its checksum is renewed so that the
             // disagreement with the rest of the stream is what gets noticed.
             d[4] = 2;
             reseal_record(d, 0, 16);
         },
         BAD,
         {}},
        {"a byte of block 3's frames",
         [](const Layout &l, Bytes &d) { d[l.blocks[3].data_offset + 48 + 20] ^= 0x40; },
         OK,
         {{3, BAD}, {2, OK}, {4, OK}}},
        {"block 3's text checksum, its header resealed",
         [](const Layout &l, Bytes &d) {
             // With the header resealed, the header and the frames are each in order. The mismatch
             // shows only once the text is restored and compared with its checksum.
             d[l.blocks[3].data_offset + 36] ^= 1;
             reseal_block_header(d, l.blocks[3].data_offset);
         },
         OK,
         {{3, BAD}, {4, OK}}},
    };
}

TEST(VornfileReader, IndexesThatLieAreRefusedNeverReadAsWrongBytes) {
    const Layout &l = ten_blocks();
    ASSERT_EQ(l.blocks.size(), 10u);
    for (const Lie &lie : lies()) {
        SCOPED_TRACE(lie.name);
        // A fresh copy each time, so that lies do not add up.
        Bytes data = l.data;
        lie.change(l, data);
        for (bool callbacks : {false, true}) {
            TestSource source(data);
            Reader reader(2);
            ASSERT_EQ(callbacks ? reader.open(source) : reader.open(data), lie.open);
            for (const auto &[block, status] : lie.reads) {
                // Offsets and lengths come from the true stream, not from the lying index: the
                // question is what a caller gets who asks for text that is known.
                const VornfileBlockEntry &b = l.blocks[block];
                const Restored got = reader.read(b.text_offset, b.text_len);
                EXPECT_EQ(got.status, status) << "block " << block;
                if (got.status == VORNFILE_OK) {
                    EXPECT_TRUE(got.bytes == slice(l.text, b.text_offset, b.text_len)) << "block " << block;
                }
            }
            EXPECT_FALSE(source.asked_outside);
        }
        // The other readers agree that the data is bad.
        EXPECT_NE(decompress_whole(data, l.text.size()).status, VORNFILE_OK);
    }
}

// A stream written field by field: an honest block of zeros, then an end
// record that claims as many blocks as an index could list in the stream's
// bytes, although each block takes far more room than its entry.
TEST(VornfileReader, ACountTheBytesCannotHoldIsRefusedFirst) {
    const Bytes frame = zero_run_frame(SMALL_BLOCK);
    Bytes data;
    put_stream_header(data, 3, SMALL_BLOCK);
    RawBlock block;
    block.text_len = SMALL_BLOCK;
    block.first_frame_len = static_cast<std::uint32_t>(frame.size());
    block.text_checksum = xxh3_of_zeros(SMALL_BLOCK);
    block.frames = frame;
    put_block(data, 3, block);
    // All that follows the 16-byte stream header so far: the block's own header and its frames.
    const std::uint32_t stored = static_cast<std::uint32_t>(data.size() - 16);
    put_index(data, {{stored, SMALL_BLOCK}});
    // Copied after the index and before the end record, so the two streams differ in nothing but
    // that record.
    Bytes lying = data;
    put_end(data, 3, 1, SMALL_BLOCK, data.size() + END_LEN);
    // By now 'data' has its end record, so taking off 48 leaves the bytes between the 16-byte
    // header and the 32-byte end record; an entry takes 8 of them.
    put_end(lying, 3, (data.size() - 48) / 8, SMALL_BLOCK, lying.size() + END_LEN);
    Reader reader;
    // The honest twin has to open first, to show that the refusal below comes from the count and
    // not from a slip in building the stream by hand.
    ASSERT_EQ(reader.open(data), VORNFILE_OK);
    EXPECT_TRUE(reader.read(0, SMALL_BLOCK).bytes == Bytes(SMALL_BLOCK, 0));
    EXPECT_EQ(reader.open(lying), VORNFILE_ERROR_CORRUPT);
}

// The smaller joined data of every version, for the properties below that
// change it at every byte.
Bytes small_joined(Bytes *text) {
    // Four streams with three texts, one stream being empty. They are kept to a few thousand bytes
    // because the tests open the data once for each byte of it. 'text' may be null when only the
    // data is wanted.
    std::mt19937_64 rng(9);
    const Bytes a = json_records(rng, 3000);
    const Bytes b = json_records(rng, 2000);
    if (text != nullptr) *text = join({a, fixture(2, "text.json"), b});
    return join({compress_whole(a, {}), compress_whole({}, {}), fixture(2, "text.json.plain.vrn"),
                 compress_whole(b, {})});
}

// Data cut anywhere is refused as the one-shot reader refuses it, or, cut
// where a stream ends, read as it reads it.
TEST(VornfileReader, CutDataIsJudgedAsTheOneShotReaderJudgesIt) {
    Bytes text;
    const Bytes data = small_joined(&text);
    // Runs from no data at all up to and including the whole.
    for (std::size_t len = 0; len <= data.size(); ++len) {
        const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
        const Decoded whole = decompress_whole(cut, text.size());
        Reader reader;
        // The expected status is not written down but taken from the one-shot reader, so the two
        // cannot drift apart unnoticed.
        ASSERT_EQ(reader.open(cut), whole.status) << "cut at " << len;
        if (whole.status == VORNFILE_OK) {
            // Asks for the full length even when fewer streams are left; the read is clipped to
            // the text that remains, such as the first text alone after a cut behind the first
            // stream.
            EXPECT_TRUE(reader.read(0, text.size()).bytes == whole.text) << "cut at " << len;
        }
    }
}

// Every byte is covered by a checksum: a changed bit anywhere is refused
// on opening or by the read of its block, and every block that is read
// anyway restores its true text.
TEST(VornfileReader, AChangedBitAnywhereIsNeverReadAsWrongBytes) {
    Bytes text;
    const Bytes data = small_joined(&text);
    Reader good;
    ASSERT_EQ(good.open(data), VORNFILE_OK);
    // Taken from the undamaged data, so each read below asks for a range whose true text is known.
    const auto blocks = good.blocks();
    for (std::size_t at = 0; at < data.size(); ++at) {
        Bytes changed = data;
        // The bit moves along with the position: byte 10 has bit 2 changed, byte 15 bit 7.
        changed[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        Reader reader;
        // Refused on opening, so the change was noticed and nothing was read.
        if (reader.open(changed) != VORNFILE_OK) continue;
        bool all_read = true;
        for (const VornfileBlockEntry &b : blocks) {
            const Restored got = reader.read(b.text_offset, b.text_len);
            all_read = all_read && got.status == VORNFILE_OK;
            if (got.status == VORNFILE_OK) {
                ASSERT_TRUE(got.bytes == slice(text, b.text_offset, b.text_len)) << "bit changed at " << at;
            }
        }
        // Opening accepted the data, so at least one block must have failed; otherwise some byte
        // would be covered by no check.
        EXPECT_FALSE(all_read) << "bit changed at " << at << " went unnoticed";
    }
}

TEST(VornfileReader, ASourceThatFailsIsReportedAndTheReaderGoesOn) {
    Bytes text;
    const Bytes data = small_joined(&text);
    for (std::int64_t failure : {-1, 0}) {
        // Has no upper bound: each round lets one more call through, until opening and reading
        // both finish before the failure. Every call they make is thus the first to fail once.
        for (std::uint64_t fail_at = 0;; ++fail_at) {
            SCOPED_TRACE("failing from call " + std::to_string(fail_at) + " with " + std::to_string(failure));
            TestSource source(data);
            // Small pieces mean more calls, and so more places to fail, also in the middle of a
            // record or a block.
            source.piece = 1000;
            source.fail_at = fail_at;
            source.failure = failure;
            Reader reader;
            const VornfileStatus opened = reader.open(source);
            if (opened != VORNFILE_OK) {
                ASSERT_EQ(opened, VORNFILE_ERROR_READ_FAILED);
                // A failed opening leaves the reader without a source, so this is an error of
                // order and not another failed read.
                EXPECT_EQ(reader.read(0, 1).status, VORNFILE_ERROR_WRONG_STAGE);
                continue;
            }
            const Restored got = reader.read(0, text.size());
            if (got.status == VORNFILE_OK) {
                EXPECT_TRUE(got.bytes == text);
                break;  // the source no longer fails within one open and read
            }
            ASSERT_EQ(got.status, VORNFILE_ERROR_READ_FAILED);
            // The source works again and the same reader has to restore everything without being
            // reopened: a failed read must leave nothing half-fetched behind.
            source.fail_at = UINT64_MAX;
            EXPECT_TRUE(reader.read(0, text.size()).bytes == text);
        }
    }
    // A source that declares more bytes than it has.
    TestSource longer(data);
    VornfileSource declared = longer.source();
    // The end record is now looked for 10 bytes too far on, where the source can no longer deliver
    // all of it and answers -1.
    declared.size += 10;
    Reader reader;
    EXPECT_EQ(vornfile_reader_open(reader.get(), &declared), VORNFILE_ERROR_READ_FAILED);
}

// Opening judges each block by its index entry's text (or, without an
// index, its header's), names the refused block's text length until the
// reader is reset or opened again, and opens under exactly that limit.
TEST(VornfileReader, BlocksAreJudgedByTheirTextOnOpening) {
    for (const LimitCase &c : block_limit_cases()) {
        SCOPED_TRACE(c.name);
        for (const bool callbacks : {false, true}) {
            Reader reader(1, c.limit);
            TestSource source(c.data);
            EXPECT_EQ(callbacks ? reader.open(source) : reader.open(c.data), c.status);
            // 0 in the cases that open, otherwise the text length of the block that was too large.
            EXPECT_EQ(vornfile_reader_refused_block_len(reader.get()), c.refused);
            if (c.status != VORNFILE_OK) {
                // Allowed because the failed opening left no source, and parameters are fixed only
                // while one is open.
                ASSERT_EQ(vornfile_reader_set_parameter(reader.get(), VORNFILE_D_MAX_BLOCK_SIZE,
                                                        static_cast<std::int64_t>(c.refused)),
                          VORNFILE_OK);
                EXPECT_EQ(reader.open(c.data), VORNFILE_OK) << "under the limit named";
                EXPECT_EQ(vornfile_reader_refused_block_len(reader.get()), 0u);
            }
            const std::uint64_t text_len = reader.text_len();
            EXPECT_EQ(reader.read(0, static_cast<std::size_t>(text_len)).status, VORNFILE_OK);
            // Needed before the next check, which shows that a reset reader names no refused
            // block.
            ASSERT_EQ(vornfile_reader_reset(reader.get()), VORNFILE_OK);
            EXPECT_EQ(vornfile_reader_refused_block_len(reader.get()), 0u);
        }
    }
    EXPECT_EQ(vornfile_reader_refused_block_len(nullptr), 0u);
}

TEST(VornfileReader, ArgumentsAndStages) {
    const Bytes data = small_joined(nullptr);
    std::uint8_t byte = 0;
    // Not 0, so that the check after the failed read proves the call wrote the count.
    std::size_t n = 7;
    VornfileBlockEntry entry{};
    VornfileParamBounds bounds{};

    EXPECT_EQ(vornfile_reader_set_parameter(nullptr, VORNFILE_D_THREADS, 1), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_reset(nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_open_memory(nullptr, data.data(), data.size()),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_open(nullptr, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_get_block(nullptr, 0, &entry), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_read(nullptr, 0, &byte, 1, &n), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(vornfile_reader_text_len(nullptr), 0u);
    EXPECT_EQ(vornfile_reader_block_count(nullptr), 0u);
    // Must do nothing, as free() does with a null pointer.
    vornfile_reader_free(nullptr);

    Reader reader;
    VornfileReader *r = reader.get();
    // No source yet.
    EXPECT_EQ(vornfile_reader_read(r, 0, &byte, 1, &n), VORNFILE_ERROR_WRONG_STAGE);
    EXPECT_EQ(vornfile_reader_get_block(r, 0, &entry), VORNFILE_ERROR_WRONG_STAGE);
    // A number that names no parameter gets a status of its own, distinct from a known parameter
    // with a value out of range.
    EXPECT_EQ(vornfile_reader_set_parameter(r, static_cast<VornfileDParameter>(99), 1),
              VORNFILE_ERROR_UNKNOWN_PARAMETER);
    ASSERT_EQ(vornfile_dparam_get_bounds(VORNFILE_D_THREADS, &bounds), VORNFILE_OK);
    EXPECT_EQ(vornfile_reader_set_parameter(r, VORNFILE_D_THREADS, bounds.upper + 1),
              VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    EXPECT_EQ(vornfile_reader_set_parameter(r, VORNFILE_D_MAX_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE - 1),
              VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
    VornfileSource no_function{nullptr, nullptr, 10};
    EXPECT_EQ(vornfile_reader_open(r, &no_function), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_open(r, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_open_memory(r, nullptr, 1), VORNFILE_ERROR_INVALID_ARGUMENT);
    // Null with length 0 counts as empty data, which is too short for a stream; null with a length
    // above 0, as in the line before, is a wrong argument.
    EXPECT_EQ(vornfile_reader_open_memory(r, nullptr, 0), VORNFILE_ERROR_TRUNCATED);

    // Open: parameters are fixed, arguments checked.
    ASSERT_EQ(reader.open(data), VORNFILE_OK);
    const std::uint64_t count = vornfile_reader_block_count(r);
    EXPECT_EQ(vornfile_reader_set_parameter(r, VORNFILE_D_THREADS, 2), VORNFILE_ERROR_WRONG_STAGE);
    // Indexes run from 0 to count - 1, so the count itself is the first one refused.
    EXPECT_EQ(vornfile_reader_get_block(r, count, &entry), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_get_block(r, 0, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_read(r, 0, nullptr, 1, &n), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_reader_read(r, 0, &byte, 1, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    // A null destination is accepted when nothing is to be written, though not for a single byte.
    EXPECT_EQ(vornfile_reader_read(r, 0, nullptr, 0, &n), VORNFILE_OK);
    EXPECT_EQ(n, 0u);

    // A failed opening leaves no source; another opening replaces the source.
    const Bytes garbage(100, 0x41);
    // The reader had a good source until here; the failed opening takes it away, as the next two
    // checks show.
    EXPECT_EQ(reader.open(garbage), VORNFILE_ERROR_NOT_VRN);
    EXPECT_EQ(reader.text_len(), 0u);
    EXPECT_EQ(vornfile_reader_read(r, 0, &byte, 1, &n), VORNFILE_ERROR_WRONG_STAGE);
    ASSERT_EQ(reader.open(data), VORNFILE_OK);
    const Bytes v1 = fixture(1, "text.md.plain.vrn");
    // Opened over a source that is still open, without a reset in between.
    ASSERT_EQ(reader.open(v1), VORNFILE_OK);
    EXPECT_TRUE(reader.read(0, 100000).bytes == fixture(1, "text.md"));
    EXPECT_EQ(vornfile_reader_reset(r), VORNFILE_OK);
    EXPECT_EQ(vornfile_reader_block_count(r), 0u);
    // Refused while a source was open, and possible again after the reset.
    EXPECT_EQ(vornfile_reader_set_parameter(r, VORNFILE_D_THREADS, 2), VORNFILE_OK);

    // Data that is no stream, or that continues after one, as the one-shot
    // reader judges it.
    EXPECT_EQ(reader.open(join({garbage, data})), VORNFILE_ERROR_NOT_VRN);
    // The order decides the status: foreign bytes in front mean that this is no stream, while
    // behind a whole stream they are trailing data.
    EXPECT_EQ(reader.open(join({data, garbage})), VORNFILE_ERROR_TRAILING_DATA);
    EXPECT_STRNE(vornfile_error_name(VORNFILE_ERROR_READ_FAILED), "unknown status");
}

}  // namespace
}  // namespace vorn_test
