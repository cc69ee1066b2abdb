// The automatic form choice against the plain form: a block is never stored
// larger than its plain form, over generated and real data of many sizes, at
// Zstandard's fast levels and at levels 1 to 19. Each input stands in one
// block (or in blocks of a set size), so the streams differ only in the
// blocks' stored bytes: the header and the index entry of a block have the
// same length in every form.
//
// The quick run gives each input one level, taking the levels in turn; with
// VORN_LONG_TESTS=1 every input is compressed at every level.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file/file_test_support.hpp"

namespace vorn_test {
namespace {

struct Input {
    std::string name;
    Bytes text;
    std::int64_t block_size = 0;  // 0: the level's
};

bool long_run() {
    const char *value = std::getenv("VORN_LONG_TESTS");
    return value != nullptr && std::string(value) != "0";
}

// Cuts of each file from its start and from its middle, at sizes from
// 1 KiB to 2 MiB, and the file whole.
void add_cuts(std::vector<Input> &inputs, const std::string &name, const Bytes &text) {
    static constexpr std::size_t SIZES[] = {1 << 10, 5000,   33000,   100000, 150000,
                                            300000,  600000, 1 << 20, 2 << 20};
    for (const std::size_t size : SIZES) {
        if (size >= text.size()) break;
        const std::size_t middle = (text.size() - size) / 2;
        inputs.push_back({name + " first " + std::to_string(size), Bytes(text.begin(), text.begin() + size)});
        inputs.push_back({name + " middle " + std::to_string(size),
                          Bytes(text.begin() + middle, text.begin() + middle + size)});
    }
    inputs.push_back({name, text});
}

// The machine's own logs where there are any, and those of the fields data
// set (scripts/fetch-fields-corpus.sh) where VORN_FIELDS_DATA names it: text
// the corpus does not hold.
std::vector<std::filesystem::path> machine_logs() {
    std::vector<std::filesystem::path> logs;
    std::vector<std::string> dirs = {"/var/log"};
    if (const char *data = std::getenv("VORN_FIELDS_DATA"); data != nullptr)
        dirs.push_back(std::string(data) + "/log");
    for (const std::string &dir : dirs) {
        std::error_code error;
        auto it = std::filesystem::recursive_directory_iterator(
            dir, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::string ext = it->path().extension().string();
            if (ext == ".gz" || ext == ".xz" || ext == ".zst" || ext == ".bz2") continue;
            std::error_code size_error;
            const auto size = it->is_regular_file() ? it->file_size(size_error) : 0;
            if (!size_error && size >= 1024 && size <= (8u << 20)) logs.push_back(it->path());
        }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

std::vector<Input> inputs() {
    std::vector<Input> all;
    std::mt19937_64 rng(29);
    for (const std::size_t size : {std::size_t{3000}, std::size_t{200000}, std::size_t{1500000}}) {
        all.push_back({"json records " + std::to_string(size), json_records(rng, size)});
        all.push_back({"random bytes " + std::to_string(size), random_bytes(rng, size)});
    }
    all.push_back({"integer table", integer_table(300000)});
    for (Column &column : numeric_columns(rng, 50000)) all.push_back({column.name, std::move(column.bytes)});
    // Records, then random bytes: a block that changes its kind halfway.
    Bytes mixed = json_records(rng, 400000);
    const Bytes noise = random_bytes(rng, 400000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    all.push_back({"records then noise", mixed});
    for (const auto &path : corpus_files()) {
        const Bytes text = read_file(path);
        add_cuts(all, path.filename().string(), text);
        // Many blocks, each small enough to be weighed in full.
        all.push_back({path.filename().string() + " in 128 KiB blocks", text, 128 << 10});
    }
    for (const auto &path : machine_logs()) {
        Bytes text = read_file(path);
        if (!text.empty()) all.push_back({path.string(), std::move(text)});
    }
    return all;
}

// Compresses with one context per policy, reused from input to input, as a
// host that writes many files does.
class Writer {
public:
    explicit Writer(int policy) : cctx_(make_cctx({3, 1, policy})) {}
    ~Writer() { vornfile_cctx_free(cctx_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    std::size_t size(const Input &input, int level) {
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_LEVEL, level), VORNFILE_OK);
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_BLOCK_SIZE, input.block_size), VORNFILE_OK);
        out_.resize(vornfile_compress_bound(input.text.size(), static_cast<std::size_t>(input.block_size)));
        std::size_t len = 0;
        EXPECT_EQ(vornfile_cctx_compress(cctx_, out_.data(), out_.size(), input.text.data(),
                                         input.text.size(), &len),
                  VORNFILE_OK);
        return len;
    }

private:
    VornfileCCtx *cctx_;
    Bytes out_;
};

struct Case {
    const Input *input;
    int level;
    std::size_t chosen = 0;
    std::size_t plain = 0;
};

TEST(VornfileFormChoice, NeverLargerThanThePlainForm) {
    static constexpr int LEVELS[] = {-5, -1, 1,  2,  3,  4,  5,  6,  7,  8, 9,
                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const std::vector<Input> all = inputs();
    std::vector<Case> cases;
    std::size_t turn = 0;
    for (const Input &input : all) {
        if (long_run()) {
            for (const int level : LEVELS) cases.push_back({&input, level});
            continue;
        }
        const int level = LEVELS[turn++ % std::size(LEVELS)];
        // Levels 17 to 19 compress at a few MB/s: the quick run keeps them
        // for inputs that take well under a second there.
        if (level < 17 || input.text.size() <= (1u << 20)) cases.push_back({&input, level});
    }
    // The cases on a few threads, each with its own contexts.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        Writer chosen(VORNFILE_POLICY_AUTO);
        Writer plain(VORNFILE_POLICY_PLAIN);
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            cases[i].chosen = chosen.size(*cases[i].input, cases[i].level);
            cases[i].plain = plain.size(*cases[i].input, cases[i].level);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread &t : threads) t.join();
    for (const Case &c : cases) {
        EXPECT_LE(c.chosen, c.plain) << c.input->name << " at level " << c.level;
    }
}

// The level table as the library reports it, against what the contexts do
// at each level: the block size streams get, and whether the automatic
// choice makes a container of text that gains much from one.
TEST(VornfileFormChoice, LevelParamsAreWhatTheContextsDo) {
    VornfileParamBounds levels{};
    ASSERT_EQ(vornfile_cparam_get_bounds(VORNFILE_C_LEVEL, &levels), VORNFILE_OK);
    VornfileLevelParams params{};
    EXPECT_EQ(vornfile_level_get_params(3, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    for (const std::int64_t outside : {levels.lower - 1, levels.upper + 1}) {
        params.block_size = 12345;
        EXPECT_EQ(vornfile_level_get_params(static_cast<int>(outside), &params),
                  VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(params.block_size, 12345u);  // untouched
    }
    VornfileLevelParams default_params{};
    ASSERT_EQ(vornfile_level_get_params(static_cast<int>(levels.default_value), &default_params),
              VORNFILE_OK);
    ASSERT_EQ(vornfile_level_get_params(0, &params), VORNFILE_OK);
    EXPECT_EQ(params.block_size, default_params.block_size);
    EXPECT_EQ(params.worthwhile_gain, default_params.worthwhile_gain);

    std::mt19937_64 rng(30);
    const Bytes records = json_records(rng, 200000);
    for (const int level : {static_cast<int>(levels.lower), -1, 1, 2, 3, 6, 8, 9, 16, 17, 19, 20, 22}) {
        SCOPED_TRACE("level " + std::to_string(level));
        ASSERT_EQ(vornfile_level_get_params(level, &params), VORNFILE_OK);
        EXPECT_EQ(params.block_size, vornfile_default_block_size(level));
        EXPECT_GE(params.block_size, VORNFILE_MIN_BLOCK_SIZE);
        EXPECT_LE(params.block_size, VORNFILE_MAX_BLOCK_SIZE);
        EXPECT_GE(params.worthwhile_gain, 0.0);
        EXPECT_GE(params.probe_level, levels.lower);
        EXPECT_LE(params.probe_level, levels.upper);
        if (level > 19) continue;  // the same choice, at a slow level
        // These records gain far more than any level asks for; where no
        // gain is enough, not a block is in a structured form.
        const Bytes stream = compress_whole(records, {level, 1});
        const std::uint64_t structured = blocks_in_form(stream, VORNFILE_FORM_CONTAINER) +
                                         blocks_in_form(stream, VORNFILE_FORM_CHANNELS) +
                                         blocks_in_form(stream, VORNFILE_FORM_FIELDS);
        EXPECT_EQ(structured != 0, params.worthwhile_gain < 1.0);
    }
}

}  // namespace
}  // namespace vorn_test
