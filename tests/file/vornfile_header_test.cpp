// What the header promises about itself: the version it reports, parameter
// rules that say exactly what the contexts accept, per-form counts that
// answer every form, and buffer sizes that hold what they say they hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "file/file_test_support.hpp"

namespace {

using namespace vorn_test;

// Ties three statements of one version together: the header's string macro must equal its parts
// joined by dots, the built library must report that same string and number, and the number must
// be composed from the parts. Version 1.2.3, for instance, gives the string "1.2.3" and the number
// 1 * 10000 + 2 * 100 + 3 = 10203.
TEST(VornfileHeader, TheVersionIsTheHeadersAndItsStringItsParts) {
    char parts[64];
    std::snprintf(parts, sizeof parts, "%d.%d.%d", VORNFILE_VERSION_MAJOR, VORNFILE_VERSION_MINOR,
                  VORNFILE_VERSION_PATCH);
    EXPECT_STREQ(VORNFILE_VERSION_STRING, parts);
    EXPECT_STREQ(vornfile_version_string(), VORNFILE_VERSION_STRING);
    EXPECT_EQ(vornfile_version_number(), static_cast<unsigned>(VORNFILE_VERSION_NUMBER));
    EXPECT_EQ(VORNFILE_VERSION_NUMBER,
              VORNFILE_VERSION_MAJOR * 10000 + VORNFILE_VERSION_MINOR * 100 + VORNFILE_VERSION_PATCH);
}

// Values around every edge a rule can have, and the powers of two.
std::vector<std::int64_t> probe_values(const VornfileParamBounds &b) {
    std::vector<std::int64_t> values = {INT64_MIN, -1, 0, 1,  2,   3,   4,    5,         6,
                                        7,         8,  9, 16, 255, 256, 1000, INT64_MAX, b.default_value};
    for (const std::int64_t edge : {b.lower, b.upper}) {
        for (const std::int64_t step : {-1, 0, 1}) {
            // Stepping past either end of the 64-bit range would be signed overflow, which is
            // undefined, so a bound at INT64_MIN or INT64_MAX is probed only on its inner side.
            if ((step < 0 && edge == INT64_MIN) || (step > 0 && edge == INT64_MAX)) continue;
            values.push_back(edge + step);
        }
    }
    // From 1 KiB to 512 GiB. The shifted 1 has to be 64 bits wide, since a shift of 31 or more
    // does not fit an int.
    for (int shift = 10; shift < 40; ++shift) values.push_back(std::int64_t{1} << shift);
    return values;
}

// Subtracting 1 flips the lowest set bit and all those below it, so the AND is 0 only when a
// single bit was set: 16 & 15 is 0, but 12 & 11 is 8. Testing v > 0 first turns away 0 and keeps v
// - 1 from overflowing at INT64_MIN.
bool power_of_two(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A value the contexts take is either in range (and, with the powers-of-two
// flag, 0 or a power of two) or the 0 that the zero flag names; nothing else.
void expect_rules_say_everything(std::int64_t value, const VornfileParamBounds &b, std::uint32_t flags,
                                 VornfileStatus taken) {
    const bool in_range = value >= b.lower && value <= b.upper;
    bool expected = in_range || (value == 0 && (flags & VORNFILE_PARAM_ZERO_ACCEPTED));
    // This replaces the range's answer instead of adding to it. With bounds 0 to 8 and the flag
    // set, 4 and 0 are taken and 3 is refused although it is in range. A value outside the bounds
    // keeps the answer of the line above.
    if (in_range && (flags & VORNFILE_PARAM_POWERS_OF_TWO)) expected = value == 0 || power_of_two(value);
    EXPECT_EQ(taken, expected ? VORNFILE_OK : VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE) << value;
}

// Walks the parameter ids 0 to 15 and asks three sources about each probe value: the check
// function, the setter of a live context, and the rules as computed from bounds and flags. The
// first two must return the same status and the third must predict it, so a change to one has to
// be made in all.
TEST(VornfileHeader, ParameterChecksAndFlagsSayExactlyWhatTheContextsTake) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    int known = 0;
    for (int p = 0; p < 16; ++p) {
        const auto parameter = static_cast<VornfileCParameter>(p);
        VornfileParamBounds bounds{};
        // A sentinel: for an unknown parameter the call must fail and leave the caller's flags as
        // they were.
        std::uint32_t flags = 0xdead;
        if (vornfile_cparam_get_bounds(parameter, &bounds) != VORNFILE_OK) {
            EXPECT_EQ(vornfile_cparam_get_flags(parameter, &flags), VORNFILE_ERROR_UNKNOWN_PARAMETER);
            EXPECT_EQ(flags, 0xdeadu);
            EXPECT_EQ(vornfile_cparam_check(parameter, 0), VORNFILE_ERROR_UNKNOWN_PARAMETER);
            continue;
        }
        ++known;
        ASSERT_EQ(vornfile_cparam_get_flags(parameter, &flags), VORNFILE_OK);
        for (const std::int64_t value : probe_values(bounds)) {
            SCOPED_TRACE("compression parameter " + std::to_string(p));
            const VornfileStatus checked = vornfile_cparam_check(parameter, value);
            EXPECT_EQ(checked, vornfile_cctx_set_parameter(cctx, parameter, value)) << value;
            expect_rules_say_everything(value, bounds, flags, checked);
        }
    }
    // Keeps the loop from passing by skipping every id. Adding a compression parameter means
    // raising this count, and the loop's limit too if its id is 16 or more.
    EXPECT_EQ(known, 7);
    vornfile_cctx_free(cctx);

    // Decompression parameters: both the context and the reader agree.
    VornfileDCtx *dctx = vornfile_dctx_create();
    VornfileReader *reader = vornfile_reader_create();
    for (int p = 0; p < 16; ++p) {
        const auto parameter = static_cast<VornfileDParameter>(p);
        VornfileParamBounds bounds{};
        std::uint32_t flags = 0;
        if (vornfile_dparam_get_bounds(parameter, &bounds) != VORNFILE_OK) {
            EXPECT_EQ(vornfile_dparam_get_flags(parameter, &flags), VORNFILE_ERROR_UNKNOWN_PARAMETER);
            EXPECT_EQ(vornfile_dparam_check(parameter, 1), VORNFILE_ERROR_UNKNOWN_PARAMETER);
            continue;
        }
        ASSERT_EQ(vornfile_dparam_get_flags(parameter, &flags), VORNFILE_OK);
        for (const std::int64_t value : probe_values(bounds)) {
            SCOPED_TRACE("decompression parameter " + std::to_string(p));
            const VornfileStatus checked = vornfile_dparam_check(parameter, value);
            // One expected status serves two setters, so the context and the reader cannot drift
            // apart in what they accept.
            EXPECT_EQ(checked, vornfile_dctx_set_parameter(dctx, parameter, value)) << value;
            EXPECT_EQ(checked, vornfile_reader_set_parameter(reader, parameter, value)) << value;
            expect_rules_say_everything(value, bounds, flags, checked);
        }
    }
    vornfile_dctx_free(dctx);
    vornfile_reader_free(reader);

    // The rules the documentation names, on the parameters it names them for.
    std::uint32_t flags = 0;
    ASSERT_EQ(vornfile_cparam_get_flags(VORNFILE_C_BLOCK_SIZE, &flags), VORNFILE_OK);
    // Equality rather than a bit test: a further flag on the parameter fails here as well.
    EXPECT_EQ(flags, VORNFILE_PARAM_ZERO_ACCEPTED);
    ASSERT_EQ(vornfile_cparam_get_flags(VORNFILE_C_ELEMENT_SIZE, &flags), VORNFILE_OK);
    EXPECT_EQ(flags, VORNFILE_PARAM_POWERS_OF_TWO);
    ASSERT_EQ(vornfile_cparam_get_flags(VORNFILE_C_LEVEL, &flags), VORNFILE_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(vornfile_cparam_get_flags(VORNFILE_C_LEVEL, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_dparam_get_flags(VORNFILE_D_THREADS, nullptr), VORNFILE_ERROR_INVALID_ARGUMENT);
}

// counts[f] for f < count, from a sentinel-filled array of 'count' + 2
// entries whose last two must stay untouched.
std::vector<VornfileFormCount> form_counts(const Bytes &stream, std::size_t count) {
    // Both fields start at 7, so an entry the library skips shows up as 7 and not as a believable
    // 0.
    std::vector<VornfileFormCount> counts(count + 2, VornfileFormCount{7, 7});
    EXPECT_EQ(vornfile_get_form_counts(stream.data(), stream.size(), counts.data(), count), VORNFILE_OK);
    EXPECT_EQ(counts[count].blocks, 7u);
    EXPECT_EQ(counts[count + 1].text, 7u);
    // Drops the two guard entries, so that callers can loop over size() and see only what they
    // asked for.
    counts.resize(count);
    return counts;
}

// Counts the blocks and text of each form in one stream by three routes that must agree: from the
// stream's bytes, from its info, and from the context that wrote it. The input joins records,
// integers and noise, cut at the smallest block size, so the automatic policy meets blocks of
// different kinds.
TEST(VornfileHeader, FormCountsAnswerEveryFormAndAgreeWithTheInfo) {
    std::mt19937_64 rng(30);
    Bytes mixed = json_records(rng, 300000);
    const Bytes numbers = integer_table(80000);
    mixed.insert(mixed.end(), numbers.begin(), numbers.end());
    const Bytes noise = random_bytes(rng, 100000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    const struct {
        int policy;
        int only_form;  // the form every block is in, or -1
    } cases[] = {
        {VORNFILE_POLICY_AUTO, -1},
        {VORNFILE_POLICY_PLAIN, VORNFILE_FORM_PLAIN},
        {VORNFILE_POLICY_CONTAINER, VORNFILE_FORM_CONTAINER},
        {VORNFILE_POLICY_CHANNELS, VORNFILE_FORM_CHANNELS},
        {VORNFILE_POLICY_NUMERIC, VORNFILE_FORM_NUMERIC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        const Settings settings{3, 2, c.policy, VORNFILE_MIN_BLOCK_SIZE};
        VornfileCCtx *cctx = make_cctx(settings);
        // The bound is asked for the block size the context uses, because the room needed depends
        // on how many blocks the text is cut into.
        Bytes stream(vornfile_compress_bound(mixed.size(), VORNFILE_MIN_BLOCK_SIZE));
        std::size_t stream_len = 0;
        ASSERT_EQ(vornfile_cctx_compress(cctx, stream.data(), stream.size(), mixed.data(), mixed.size(),
                                         &stream_len),
                  VORNFILE_OK);
        stream.resize(stream_len);
        const VornfileInfo info = info_of(stream);

        // More entries than forms: those past the library's forms are 0.
        const std::vector<VornfileFormCount> counts = form_counts(stream, VORNFILE_FORMS + 3);
        std::uint64_t blocks = 0, text = 0;
        for (std::size_t form = 0; form < counts.size(); ++form) {
            blocks += counts[form].blocks;
            text += counts[form].text;
            // The info's arrays have VORNFILE_INFO_FORMS entries while the loop runs on to
            // VORNFILE_FORMS + 3, so this condition also keeps the index inside them.
            if (form < VORNFILE_INFO_FORMS) {
                EXPECT_EQ(counts[form].blocks, info.form_blocks[form]) << form;
                EXPECT_EQ(counts[form].text, info.form_text[form]) << form;
            }
            if (form >= VORNFILE_FORMS) {
                EXPECT_EQ(counts[form].blocks + counts[form].text, 0u) << form;
            }
            // With the other forms at 0, the total checked after the loop puts every block in the
            // one form the policy names.
            if (c.only_form >= 0 && static_cast<int>(form) != c.only_form) {
                EXPECT_EQ(counts[form].blocks, 0u) << form;
            }
        }
        EXPECT_EQ(blocks, info.block_count);
        EXPECT_EQ(text, mixed.size());
        // Fewer entries: the first forms only.
        const std::vector<VornfileFormCount> first = form_counts(stream, 2);
        EXPECT_EQ(first[1].blocks, counts[1].blocks);

        // The context tells the same of the stream it wrote.
        std::vector<VornfileFormCount> written(VORNFILE_FORMS + 3, VornfileFormCount{7, 7});
        // Has to come before the context is freed. The array starts at 7 again, so the entries
        // past the last form must really be written as 0.
        ASSERT_EQ(vornfile_cctx_get_form_counts(cctx, written.data(), written.size()), VORNFILE_OK);
        for (std::size_t form = 0; form < written.size(); ++form) {
            EXPECT_EQ(written[form].blocks, counts[form].blocks) << form;
            EXPECT_EQ(written[form].text, counts[form].text) << form;
        }
        vornfile_cctx_free(cctx);
    }

    // The pointer rule, and damaged data gives get_info's status and no counts.
    const Bytes stream = compress_whole(mixed, {});
    // Shared by the failing calls below and never reset; the 7 must survive each damaged cut.
    VornfileFormCount one{7, 7};
    // A null array is accepted as long as no entries are asked for; with a count of 1 the same
    // pointer is an error.
    EXPECT_EQ(vornfile_get_form_counts(stream.data(), stream.size(), nullptr, 0), VORNFILE_OK);
    EXPECT_EQ(vornfile_get_form_counts(stream.data(), stream.size(), nullptr, 1),
              VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_get_form_counts(nullptr, 1, &one, 1), VORNFILE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(vornfile_cctx_get_form_counts(nullptr, &one, 1), VORNFILE_ERROR_INVALID_ARGUMENT);
    // Nothing at all, a piece of the stream header, and a stream lacking its last byte. The status
    // is taken from vornfile_get_info rather than written out, so the test fixes their agreement
    // and not a particular error.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{5}, stream.size() - 1}) {
        VornfileInfo info{};
        const VornfileStatus expected = vornfile_get_info(stream.data(), cut, &info);
        ASSERT_NE(expected, VORNFILE_OK);
        EXPECT_EQ(vornfile_get_form_counts(stream.data(), cut, &one, 1), expected) << cut;
        EXPECT_EQ(one.blocks, 7u);
    }
}

// Checks the recommended sizes from both sides: an output buffer must hold the headers and the
// largest block, yet exceed that block's stored data by less than a hundredth.
TEST(VornfileHeader, RecommendedBufferSizesHoldABlockOfTheDefaultSize) {
    EXPECT_EQ(vornfile_cstream_in_size(), VORNFILE_DEFAULT_BLOCK_SIZE);
    EXPECT_EQ(vornfile_dstream_out_size(), VORNFILE_DEFAULT_BLOCK_SIZE);
    EXPECT_EQ(vornfile_dstream_in_size(), vornfile_cstream_out_size());
    // The largest block of the automatic choice: random bytes, stored plain;
    // with the stream's header before it, it fits one output buffer.
    std::mt19937_64 rng(31);
    // Exactly one default block of noise, so block 0 carries the whole text; the text_len check
    // below confirms it.
    Bytes noise(VORNFILE_DEFAULT_BLOCK_SIZE);
    for (std::uint8_t &byte : noise) byte = static_cast<std::uint8_t>(rng());
    for (const int policy : {VORNFILE_POLICY_AUTO, VORNFILE_POLICY_PLAIN}) {
        const Bytes stream = compress_whole(noise, {1, 1, policy, 0});
        VornfileReader *reader = vornfile_reader_create();
        VornfileBlockEntry entry{};
        ASSERT_EQ(vornfile_reader_open_memory(reader, stream.data(), stream.size()), VORNFILE_OK);
        ASSERT_EQ(vornfile_reader_get_block(reader, 0, &entry), VORNFILE_OK);
        EXPECT_EQ(entry.form, VORNFILE_FORM_PLAIN);
        EXPECT_EQ(entry.text_len, VORNFILE_DEFAULT_BLOCK_SIZE);
        // data_offset counts from the start of the stream, so the sum covers whatever precedes the
        // block's data as well as the data itself.
        EXPECT_LE(entry.data_offset + entry.data_len, vornfile_cstream_out_size());
        // Not wasteful either: within a percent of the block.
        EXPECT_LT(vornfile_cstream_out_size(), entry.data_len + entry.data_len / 100);
        vornfile_reader_free(reader);
    }
}

}  // namespace
