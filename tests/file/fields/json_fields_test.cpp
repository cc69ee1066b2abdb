// The fields form's JSON parser and its storage, called directly: every
// text restores exactly (hand-picked spellings cut at every offset,
// generated JSON cut anywhere, the corpus), values go where the design says,
// and damaged contents are refused or restore to some text of the right
// length (which the block's text checksum then refuses), never past it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "file/fields/fields_block.hpp"
#include "file/fields/streams/number_text.hpp"
#include "support/corpus.hpp"

namespace fields = vorn::file::fields;
using namespace std::string_literals;
using vorn_test::Bytes;

namespace {

// The first content as a reader gets it: the pieces one after the other.
std::vector<std::uint8_t> first_content(const fields::FieldsWork &work) {
    // The pieces only point at their bytes, so joining them makes a copy of its own. Tests can
    // damage that copy without touching 'work'. With no pieces the content is empty.
    std::vector<std::uint8_t> content;
    for (const fields::ContentPiece &piece : work.first_pieces)
        content.insert(content.end(), piece.data, piece.data + piece.size);
    return content;
}

// Copies by the string's length and not up to a zero byte, so texts with zero bytes inside arrive
// whole.
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Stores and restores 'text' as the form does; returns whether it came back.
::testing::AssertionResult round_trips(const std::uint8_t *text, std::size_t size, fields::FieldsWork &work) {
    // A text the builder declines counts as a failure here, so every caller also demands that its
    // text can be stored at all, the empty one included.
    if (!fields::build_fields(text, size, work)) return ::testing::AssertionFailure() << "not buildable";
    // Both contents are copied out before the restore because the same 'work' is handed to
    // restore_fields, which then reads from buffers of their own.
    Bytes first = first_content(work);
    Bytes second(work.second.data(), work.second.data() + work.second.size());
    Bytes restored(size + 1, 0xA5);  // one sentinel byte past the text
    const VornfileStatus status = fields::restore_fields(
        {first.data(), first.size()}, {second.data(), second.size()}, restored.data(), size, work);
    if (status != VORNFILE_OK) return ::testing::AssertionFailure() << "status " << status;
    if (restored[size] != 0xA5) return ::testing::AssertionFailure() << "wrote past the text";
    // An empty text may come with a null pointer, which memcmp must not get even for length zero.
    if (size != 0 && std::memcmp(restored.data(), text, size) != 0) {
        return ::testing::AssertionFailure() << "text differs";
    }
    return ::testing::AssertionSuccess();
}

// The texts mix valid JSON with broken JSON, number spellings an integer alone can't hold, and
// bytes such as 0x10 to 0x15 that the skeleton uses as marks. The last one needs the s suffix: it
// starts with a zero byte, so a plain literal would become an empty string instead of nine bytes.
const std::string SPELLINGS[] = {
    R"([{"a":1,"b":"x"},{"a":-2,"b":"y"},{"a":0,"b":""}])",
    R"({"n":[0,-0,00,007,-05,1.5,-1.50,0.05,00.5,1e5,1E-5,2.5e+3,-0.0,123456789012345678,1234567890123456789]})",
    R"({"q":["42.53176","03","-0","1.","-","","1e3"," 1","+1","9223372036854775807"]})",
    "{\"esc\":\"a\\\"b\\\\\",\"u\":\"\\u00e9\",\"k\\u0010\":1,\"\x10\x11\x12\x13\x14\":\"\x13\x14\x10\"}",
    "{\n  \"pretty\": [\n    1,\n    2.25\n  ],\n  \"t\": true, \"f\": false, \"z\": null\n}\n",
    "{\"a\":1}\n{\"a\":2}\n{\"a\":\"3\"}\n",
    "\"unterminated \n{\"k\": \"v\\\n\"}\n\"tail\\",
    "abc123 12abc a-1 x.5 .5 5. -- 1-2 \"x\":: [[[[]]]] }}}] ]",
    "\x00\xff\x80\x10\x14 \"\x00\""s,
};

// Tries every substring: n bytes give (n + 1)(n + 2) / 2 of them, 55 for the nine bytes of the
// last text. Cuts therefore fall inside strings, escapes and numbers. One 'work' serves them all,
// so anything a build or restore left behind for the next text would show up as a difference.
TEST(JsonFields, HandPickedSpellingsRestoreCutAtEveryOffset) {
    fields::FieldsWork work;
    for (const std::string &s : SPELLINGS) {
        const Bytes text = bytes_of(s);
        for (std::size_t from = 0; from <= text.size(); ++from) {
            // Starting at 'from' itself puts the empty text among the cuts.
            for (std::size_t to = from; to <= text.size(); ++to) {
                ASSERT_TRUE(round_trips(text.data() + from, to - from, work))
                    << s << " [" << from << ", " << to << ")";
            }
        }
    }
}

TEST(JsonFields, NumbersComeBackInEverySpelling) {
    struct Case {
        const char *text;
        // False where value and spelling can't give the text back; the number must then only be
        // measured.
        bool integer;
        // The digits with the point taken out, so "-1.50" is -150. Not compared when 'integer' is
        // false.
        std::int64_t value;
    };
    // "0.05" and "00.5" both have the value 5, so the spelling alone must tell them apart. "-0" is
    // no integer since 64 bits have no negative zero. The last two mark the limit on digits: 18
    // are taken, 19 are not, even though this number would still fit in 64 bits.
    const Case cases[] = {
        {"0", true, 0},
        {"-7", true, -7},
        {"007", true, 7},
        {"0.05", true, 5},
        {"-1.50", true, -150},
        {"00.5", true, 5},
        {"-0", false, 0},
        {"-0.0", false, 0},
        {"1e5", false, 0},
        {"123456789012345678", true, 123456789012345678},
        {"1234567890123456789", false, 0},
    };
    for (const Case &c : cases) {
        const Bytes text = bytes_of(c.text);
        bool integer = false;
        std::int64_t value = 0;
        std::uint8_t spelling = 0;
        // The whole text must be consumed even when the number is not taken as an integer.
        EXPECT_EQ(fields::scan_number(text.data(), text.data() + text.size(), integer, value, spelling),
                  text.size());
        EXPECT_EQ(integer, c.integer) << c.text;
        if (!integer) continue;
        EXPECT_EQ(value, c.value) << c.text;
        std::uint8_t written[fields::MAX_NUMBER_TEXT];
        const std::size_t len = fields::write_number(value, spelling, written);
        EXPECT_EQ(std::string(written, written + len), c.text);
    }
}

TEST(JsonFields, NumbersWrittenInRoomAsExactly) {
    // Every spelling with values of every length and both signs, the
    // extremes of 64 bits included; the room's end guarded.
    std::vector<std::int64_t> values = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    // The bound keeps both the products and the step from overflowing: the last round has 10^17,
    // whose sevenfold fits, and the step to 10^18 ends the loop. Around 100 the values are 99,
    // 100, 101 and 700, so each change of length is met from both sides. Values of 19 digits come
    // only from the extremes listed above.
    for (std::int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
        for (const std::int64_t v : {power - 1, power, power + 1, 7 * power}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // Counts in unsigned because a byte would wrap to 0 after 255 and never end the loop.
    for (unsigned spelling = 0; spelling < 256; ++spelling) {
        if (!fields::spelling_valid(spelling)) continue;
        for (const std::int64_t value : values) {
            std::uint8_t exact[fields::MAX_NUMBER_TEXT];
            const std::size_t len = fields::write_number(value, spelling, exact);
            // The eight bytes past NUMBER_ROOM are the guard. Bytes between the number's end and
            // NUMBER_ROOM are not checked, so the writer may use them as scratch space.
            std::uint8_t room[fields::NUMBER_ROOM + 8];
            std::memset(room, 0xAA, sizeof room);
            // The length is asserted first because the comparison below relies on it.
            ASSERT_EQ(fields::write_number_in_room(value, spelling, room), len) << value << " " << spelling;
            ASSERT_EQ(std::memcmp(room, exact, len), 0) << value << " " << spelling;
            for (std::size_t i = fields::NUMBER_ROOM; i < sizeof room; ++i) ASSERT_EQ(room[i], 0xAA);
        }
    }
}

TEST(JsonFields, ValuesGoToAStreamPerKeyAndNumbersToIntegers) {
    fields::FieldsWork work;
    const Bytes text =
        bytes_of(R"([{"id":10,"name":"ab","tags":["x","y"]},{"id":11,"name":"cd","tags":[]}])");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work));
    const fields::FieldStreams &fs = work.streams;
    // Streams are numbered in the order their keys first appear in the text.
    ASSERT_EQ(fs.used, 3u);  // id's integers, name's and tags' text
    EXPECT_EQ(fs.streams[0].kind, fields::StreamKind::INTEGER);
    EXPECT_EQ(fs.streams[0].count, 2u);
    // Each string is stored without its quotes and closed by a line feed.
    EXPECT_EQ(std::string(fs.streams[1].data.data(), fs.streams[1].data.data() + fs.streams[1].data.size()),
              "ab\ncd\n");
    EXPECT_EQ(std::string(fs.streams[2].data.data(), fs.streams[2].data.data() + fs.streams[2].data.size()),
              "x\ny\n");
    // Keys and punctuation stay in the skeleton. 0x15 stands for each number here and 0x11 for
    // each string together with its quotes; the empty array leaves no mark.
    const std::string skeleton(fs.skeleton.data(), fs.skeleton.data() + fs.skeleton.size());
    EXPECT_EQ(skeleton,
              "[{\"id\":\x15,\"name\":\x11,\"tags\":[\x11,\x11]},{\"id\":\x15,\"name\":\x11,\"tags\":[]}]"s);
}

// JSON of random shape, nesting, spacing and number spellings.
class JsonGenerator {
public:
    // The seed fixes the whole run of random draws, so the seed in a failure message is enough to
    // make the document again with the same build.
    explicit JsonGenerator(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        const bool lines = pick(2) == 0;
        const int records = 1 + static_cast<int>(pick(40));
        // Drawn once, before the first record, because record() and space() read it throughout the
        // document. It is independent of 'lines', so a record followed by a line feed may itself
        // span several lines.
        pretty_ = pick(3) == 0;
        if (!lines) out += "[";
        for (int i = 0; i < records; ++i) {
            if (!lines && i > 0) out += ",";
            record(out, 0);
            if (lines) out += "\n";
        }
        if (!lines) out += "]";
        return out;
    }

private:
    // Gives 0 to n - 1; n must not be zero. Each call advances the generator, so adding or moving
    // a call changes all documents that follow from a seed.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    void space(std::string &out, int depth) {
        if (pretty_) out += "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ');
    }
    void number(std::string &out) {
        static const char *const forms[] = {"%d",
                                            "-%d",
                                            "%d.%02d",
                                            "-%d.%d",
                                            "0.00%d",
                                            "%de%d",
                                            "%d.%dE-%d",
                                            "0%d",
                                            "-0",
                                            "-0.0",
                                            "1234567890123456789%d",
                                            "%d.000"};
        char buffer[64];
        // All three arguments are drawn whatever the form; printf ignores those a form doesn't
        // use. With 7 and 5, "%d.%02d" makes "7.05". The longest result is 24 characters, the 19
        // fixed digits and five more.
        std::snprintf(buffer, sizeof buffer, forms[pick(12)], static_cast<int>(pick(100000)),
                      static_cast<int>(pick(100)), static_cast<int>(pick(20)));
        out += buffer;
    }
    void value(std::string &out, int depth) {
        // Past depth 3 only the first four cases can come up, all of them scalars, which ends the
        // recursion.
        switch (depth > 3 ? pick(4) : pick(7)) {
            case 0:
            case 1:
                number(out);
                break;
            // A number in quotes: a string that reads like a number and must still come back with
            // its quotes.
            case 2:
                out += "\"";
                number(out);
                out += "\"";
                break;
            case 3: {
                // The escapes test where a string ends: the quote in a\"b doesn't close it, while
                // the one after two backslashes does.
                static const char *const strings[] = {
                    "", "abc", "a\\\"b", "\\u00e9x", "\xc3\xa9t\xc3\xa9", "two words", "\\\\"};
                out += "\"";
                out += strings[pick(7)];
                out += "\"";
                break;
            }
            case 4:
                // The nested draws give each of the three words one chance in three.
                out += pick(3) == 0 ? "true" : pick(2) ? "false" : "null";
                break;
            case 5: {
                out += "[";
                const int n = static_cast<int>(pick(5));
                for (int i = 0; i < n; ++i) {
                    if (i) out += ",";
                    value(out, depth + 1);
                }
                out += "]";
                break;
            }
            default:
                record(out, depth + 1);
                break;
        }
    }
    void record(std::string &out, int depth) {
        static const char *const keys[] = {"id", "name", "lat", "lng", "tags", "value", "x", "nested"};
        out += "{";
        // Zero members make an empty object. Keys are drawn independently, so one object may hold
        // the same key twice.
        const int n = static_cast<int>(pick(6));
        for (int i = 0; i < n; ++i) {
            if (i) out += ",";
            space(out, depth + 1);
            out += "\"";
            out += keys[pick(8)];
            out += pretty_ ? "\": " : "\":";
            value(out, depth);
        }
        space(out, depth);
        out += "}";
    }

    std::mt19937 rng_;
    bool pretty_ = false;
};

TEST(JsonFields, GeneratedJsonRestoresCutAnywhere) {
    fields::FieldsWork work;
    std::mt19937 cuts(7);
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        const Bytes text = bytes_of(JsonGenerator(seed).document());
        ASSERT_TRUE(round_trips(text.data(), text.size(), work)) << "seed " << seed;
        for (int i = 0; i < 20; ++i) {
            // Adding one lets a cut start at the very end and keeps the second modulus from being
            // zero: with from at size 10, the length is taken modulo 1 and the text is empty.
            const std::size_t from = cuts() % (text.size() + 1);
            const std::size_t to = from + cuts() % (text.size() - from + 1);
            ASSERT_TRUE(round_trips(text.data() + from, to - from, work))
                << "seed " << seed << " [" << from << ", " << to << ")";
        }
    }
}

// Records of a few shapes, most like the one before: spellings that
// change, a value that turns null, a member more or less, arrays of pairs
// of any length, mark bytes in names, one document on a line or pretty.
std::string similar_records(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const bool pretty = pick(2) == 0;
    std::string out = "[";
    for (int i = 0, n = 20 + static_cast<int>(pick(200)); i < n; ++i) {
        if (i) out += pretty ? ",\n  " : ",";
        char number[64];
        // One number in eight drops the padding, so 7 and 5 give "7.5" instead of "7.05": the same
        // place in the record, but another spelling.
        std::snprintf(number, sizeof number, pick(8) ? "%d.%02d" : "%d.%d", static_cast<int>(pick(90)),
                      static_cast<int>(pick(100)));
        out += "{\"name\":\"n" + std::to_string(pick(1000)) + "\",\"lat\":" + number;
        out += pick(10) ? ",\"count\":" + std::to_string(pick(5000)) : ",\"count\":null";
        if (pick(8) == 0) out += ",\"extra\":\"\x10\x16\"";
        if (pick(12) == 0) out += ",\"k\x13\":1";
        out += ",\"arcs\":[";
        for (int j = 0, m = static_cast<int>(pick(7)); j < m; ++j) {
            if (j) out += ",";
            out += "[" + std::to_string(pick(300)) + "," + std::to_string(static_cast<int>(pick(300)) - 150) +
                   "]";
        }
        // One record in six has no id, so the closing of the array is written in either branch.
        out += pick(6) ? "],\"id\":\"" + std::to_string(pick(99)) + "\"}" : "]}";
    }
    return out + "]";
}

TEST(JsonFields, SimilarRecordsRestoreCutAnywhere) {
    fields::FieldsWork work;
    std::mt19937 cuts(5);
    for (std::uint32_t seed = 0; seed < 100; ++seed) {
        const Bytes text = bytes_of(similar_records(seed));
        ASSERT_TRUE(round_trips(text.data(), text.size(), work)) << "seed " << seed;
        for (int i = 0; i < 10; ++i) {
            const std::size_t from = cuts() % (text.size() + 1);
            const std::size_t to = from + cuts() % (text.size() - from + 1);
            ASSERT_TRUE(round_trips(text.data() + from, to - from, work))
                << "seed " << seed << " [" << from << ", " << to << ")";
        }
    }
}

// Records put back from the one before and records walked make the same
// text, or the same refusal, from any damaged contents.
TEST(JsonFields, DamagedRecordsRestoreAsWalked) {
    fields::FieldsWork work;
    std::mt19937 rng(13);
    for (std::uint32_t seed = 0; seed < 6; ++seed) {
        const Bytes text = bytes_of(similar_records(seed));
        ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work));
        const Bytes first = first_content(work);
        const Bytes second(work.second.data(), work.second.data() + work.second.size());
        for (int trial = 0; trial < 500; ++trial) {
            Bytes a = first;
            Bytes b = second;
            // Every fourth trial damages the second content, unless it is empty, where the modulus
            // below would be zero.
            Bytes &target = (trial % 4 == 3 && !b.empty()) ? b : a;
            // One to three changes by trial number. The XOR value is 1 to 255, never 0, so each
            // change really alters its byte.
            for (int k = 0, n = 1 + trial % 3; k < n; ++k)
                target[rng() % target.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            Bytes restored[2] = {Bytes(text.size(), 0), Bytes(text.size(), 0)};
            VornfileStatus status[2];
            for (int walked = 0; walked < 2; ++walked) {
                // A new 'work' for each run keeps the first run's state from helping the second.
                // Run 0 has repeat_records on, run 1 walks each record.
                fields::FieldsWork fresh;
                fresh.json.repeat_records = walked == 0;
                status[walked] = fields::restore_fields({a.data(), a.size()}, {b.data(), b.size()},
                                                        restored[walked].data(), text.size(), fresh);
            }
            ASSERT_EQ(status[0], status[1]) << "seed " << seed << " trial " << trial;
            // After a refusal the two buffers may differ in how far they were filled, so only
            // accepted texts are compared.
            if (status[0] == VORNFILE_OK) {
                ASSERT_EQ(restored[0], restored[1]) << "seed " << seed << " trial " << trial;
            }
        }
    }
}

TEST(JsonFields, CorpusFilesRestore) {
    const auto files = vorn_test::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    fields::FieldsWork work;
    for (const auto &path : files) {
        const Bytes text = vorn_test::read_file(path);
        // EXPECT rather than ASSERT, so one failing file doesn't keep the others from being tried.
        EXPECT_TRUE(round_trips(text.data(), text.size(), work)) << path;
    }
}

// Changed bytes in either content are refused or make a text of exactly the
// block's length; nothing is written past it (the sentinel) or read past
// the contents (sanitizer builds).
TEST(JsonFields, DamagedContentsStayWithinTheirBounds) {
    fields::FieldsWork work;
    const Bytes text = bytes_of(JsonGenerator(3).document() + JsonGenerator(4).document());
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work));
    const Bytes first = first_content(work);
    const Bytes second(work.second.data(), work.second.data() + work.second.size());
    std::mt19937 rng(11);
    int refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes a = first;
        Bytes b = second;
        Bytes &target = (trial % 4 == 3 && !b.empty()) ? b : a;
        target[rng() % target.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        Bytes restored(text.size() + 1, 0xA5);
        // A new 'work' leaves the restore nothing but the damaged contents to go by; the intact
        // streams of the build are out of its reach.
        fields::FieldsWork fresh;
        const VornfileStatus status = fields::restore_fields({a.data(), a.size()}, {b.data(), b.size()},
                                                             restored.data(), text.size(), fresh);
        // Checked before the status, so a refused restore must respect the end of the text as
        // well.
        ASSERT_EQ(restored[text.size()], 0xA5);
        if (status != VORNFILE_OK) {
            ASSERT_EQ(status, VORNFILE_ERROR_CORRUPT);
            ++refused;
        }
    }
    // An accepted text isn't compared with the original, so a restore that refused nothing could
    // pass the loop. More than a third of the 3000 trials must be refused.
    EXPECT_GT(refused, 1000);
}

}  // namespace
