// The fields form's table and log parsers, called directly: every text
// restores exactly through either parser (hand-picked rows cut at every
// offset, generated tables and logs with every quoting and spelling cut
// anywhere, the corpus), values go where the design says, and damaged
// contents are refused or restore to some text of the right length.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "file/fields/fields_block.hpp"
#include "file/fields/parser_choice.hpp"
#include "support/corpus.hpp"

namespace fields = vorn::file::fields;
using namespace std::string_literals;
using vorn_test::Bytes;

namespace {

constexpr fields::Parser PARSERS[] = {fields::TABLE_PARSER, fields::LOG_PARSER, fields::TEMPLATE_PARSER};

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The first content as a reader gets it: the pieces one after the other.
Bytes first_content(const fields::FieldsWork &work) {
    Bytes content;
    for (const fields::ContentPiece &piece : work.first_pieces)
        content.insert(content.end(), piece.data, piece.data + piece.size);
    return content;
}
std::string string_of(const vorn::file::Bytes &b) { return std::string(b.data(), b.data() + b.size()); }

// Stores and restores 'text' as the form does; returns whether it came back.
::testing::AssertionResult round_trips(const std::uint8_t *text, std::size_t size, fields::Parser parser,
                                       fields::FieldsWork &work) {
    if (!fields::build_fields(text, size, work, parser))
        return ::testing::AssertionFailure() << "not buildable";
    const Bytes first = first_content(work);
    const Bytes second(work.second.data(), work.second.data() + work.second.size());
    Bytes restored(size + 1, 0xA5);  // one sentinel byte past the text
    const VornfileStatus status = fields::restore_fields(
        {first.data(), first.size()}, {second.data(), second.size()}, restored.data(), size, work);
    if (status != VORNFILE_OK)
        return ::testing::AssertionFailure() << "status " << status << " parser " << parser;
    if (restored[size] != 0xA5) return ::testing::AssertionFailure() << "wrote past the text";
    if (size != 0 && std::memcmp(restored.data(), text, size) != 0) {
        return ::testing::AssertionFailure() << "text differs, parser " << parser;
    }
    return ::testing::AssertionSuccess();
}

const std::string TEXTS[] = {
    "a,b,c\n1,2,3\n-4,05,6.50\n,,\n\"x,y\",\"q\"\"q\",\"\"\n",
    "id;v\r\n1;0.5\r\n2;-0.0\r\n3;00.7\r\n4;1e5\r\n",
    "k\tv\n007\t\"open\nquote\"\n1\t2\t3\n\x10\x14\t\x11\n12345678901234567890\t9\n",
    "h|h\n\"a\"x|1\n|\n\"\"|\"\"\"\"\n-|-0\n.5|5.\n",
    "2025-06-24 14:36:25 status half-configured libsystemd0:amd64 252.36-1~deb12u1\n"
    "127.0.0.1:38037 [09/Dec/2013:12:00:03.205] 0/133/0/294/430 x86_64 0x7ffd 0000000001\n",
    "no digits here\n\x10\x11\x12\x13\x14 9\x12 \x13\n\xff\x00 12\n"s,
    // Lines of templates: a constant, a fixed width, a free width, a free
    // token, CRLF; then a hole too wide and zeros in front of a free width.
    "a 07:5 x 1\r\na 08:60 y 2\r\na 09:700 \x10\xff 3\r\nb 12345678901234567890 0\n"
    "b 1 00\nb 2 1\n"s,
    // Free tokens of a shared prefix and suffix, one whose runs meet them.
    "p src/a.c:15:3: e x\np src/bb.c:7:12: e y\np src/c9.c:100:1: e z\np src/:1:2: e w\np 7:1:2: e v\n"s,
};

TEST(TableLogFields, HandPickedTextsRestoreCutAtEveryOffset) {
    fields::FieldsWork work;
    for (const std::string &s : TEXTS) {
        const Bytes text = bytes_of(s);
        for (const fields::Parser parser : PARSERS) {
            for (std::size_t from = 0; from <= text.size(); ++from) {
                for (std::size_t to = from; to <= text.size(); ++to) {
                    ASSERT_TRUE(round_trips(text.data() + from, to - from, parser, work))
                        << s << " [" << from << ", " << to << ")";
                }
            }
        }
    }
}

TEST(TableLogFields, TableFieldsGoToAStreamPerColumnAndNumbersToIntegers) {
    fields::FieldsWork work;
    const Bytes text =
        bytes_of("id,name,price\r\n7,\"a,b\",1.50\r\n08,c,\r\nbroken line\r\n10,d,2.25\r\n11,e\r\n");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::TABLE_PARSER));
    const fields::FieldStreams &fs = work.streams;
    // The header's text, then id's and price's integers.
    ASSERT_EQ(fs.used, 5u);
    EXPECT_EQ(string_of(fs.streams[0].data), "id\n");
    EXPECT_EQ(string_of(fs.streams[1].data), "name\n\"a,b\"\nc\nd\ne\n");
    EXPECT_EQ(string_of(fs.streams[2].data), "price\n");
    EXPECT_EQ(fs.streams[3].kind, fields::StreamKind::INTEGER);
    EXPECT_EQ(fs.streams[3].count, 4u);  // 7, 8 (spelled "08"), 10, 11
    EXPECT_EQ(fs.streams[4].count, 2u);  // 150 and 225, two digits after the point
    // "08" takes the spelling of two digits; "10" keeps it. The ragged row
    // is split too, the line of one field is not.
    EXPECT_EQ(string_of(fs.skeleton),
              ",\x11\x11\x11\r\n\x13\x11\x12\x02\r\n\x12\x20\x11\x14\r\nbroken line\r\n"
              "\x12\x20\x11\x12\x02\r\n\x12\x20\x11\r\n"s);
}

TEST(TableLogFields, LogVariablesGoToStreamsByTheirPlaceInTheTemplate) {
    fields::FieldsWork work;
    const Bytes text = bytes_of("t=09 up v1 x\nt=10 up v2 x\nt=11 down 7\n");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::LOG_PARSER));
    const fields::FieldStreams &fs = work.streams;
    ASSERT_EQ(fs.used, 3u);  // t's integers, the text after "up", the integer after "down"
    EXPECT_EQ(fs.streams[0].count, 3u);
    EXPECT_EQ(string_of(fs.streams[1].data), "v1\nv2\n");
    EXPECT_EQ(fs.streams[2].count, 1u);
    EXPECT_EQ(string_of(fs.skeleton), "t=\x12\x20 up \x11 x\nt=\x12\x20 up \x11 x\nt=\x12\x20 down \x13\n"s);
}

TEST(TableLogFields, TemplatesKeepTheirConstantsOnceAndValuesByPlace) {
    fields::FieldsWork work;
    const Bytes text = bytes_of(
        "up 07:05 id=1 on a\nup 08:15 id=20 on b\nup 09:25 id=300 on c\nodd line\nup 10:35 id=4 on d");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::TEMPLATE_PARSER));
    const fields::FieldStreams &fs = work.streams;
    // No final line feed; one template of five tokens: "up", a time of two
    // fixed widths, "id=" and a free width, "on", a free token; each value
    // names its stream.
    EXPECT_EQ(string_of(fs.skeleton),
              "\x00\x01"
              "\x00\x03up \x02\x02\x02\x00\x01:\x02\x02\x03\x00\x04 id=\x02\x00\x04"
              "\x00\x04 on \x01\x05\x03"s);
    ASSERT_EQ(fs.used, 6u);
    EXPECT_EQ(fs.streams[0].count, 5u);  // the lines' templates: 1 1 1 0 1
    EXPECT_EQ(string_of(fs.streams[1].data), "odd line\n");
    EXPECT_EQ(fs.streams[3].count, 4u);
    EXPECT_EQ(vorn::file::get_le64(fs.streams[4].data.data() + 16), 300u);
    EXPECT_EQ(string_of(fs.streams[5].data), "a\nb\nc\nd\n");
    EXPECT_TRUE(round_trips(text.data(), text.size(), fields::TEMPLATE_PARSER, work));
}

TEST(TableLogFields, FreeTokensKeepTheirSharedPrefixAndSuffixInTheTemplate) {
    fields::FieldsWork work;
    const Bytes text = bytes_of("p src/a.c:15:3: e 1\np src/bb.c:7:12: e 2\np src/c.c:100:1: e 3\n");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::TEMPLATE_PARSER));
    const fields::FieldStreams &fs = work.streams;
    // "src/" and ".c:#:#:" are the template's, the file names a text stream,
    // the line and column numbers integers.
    ASSERT_GE(fs.used, 5u);
    EXPECT_EQ(string_of(fs.streams[2].data), "a\nbb\nc\n");
    ASSERT_EQ(fs.streams[3].count, 3u);
    EXPECT_EQ(vorn::file::get_le64(fs.streams[3].data.data() + 16), 100u);
    EXPECT_EQ(fs.streams[4].count, 3u);
    EXPECT_TRUE(round_trips(text.data(), text.size(), fields::TEMPLATE_PARSER, work));
}

TEST(TableLogFields, DatesAndTimesGoAsOneNumber) {
    fields::FieldsWork work;
    Bytes text = bytes_of("2025-06-24 14:36:25.5 up 10.0.0.1 12:30pm 2010-01-01T01:00:00,250\n");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::LOG_PARSER));
    const fields::FieldStreams &fs = work.streams;
    // The fraction of one digit and the address are numbers of their own,
    // "12:30pm" a number and a word.
    EXPECT_EQ(string_of(fs.skeleton),
              "\x15\x04-\x02-\x02 \x02:\x02:\x02\x00.\x13 up \x13.\x13.\x13.\x13 \x13:\x11 "
              "\x15\x04-\x02-\x02T\x02:\x02:\x02,\x03\x00\n"s);
    ASSERT_EQ(fs.used, 8u);  // the address's last two numbers share their context
    EXPECT_EQ(fs.streams[0].count, 1u);
    EXPECT_EQ(vorn::file::get_le64(fs.streams[0].data.data()), 20250624143625u);

    text = bytes_of("d,t\n2015-01-02,10:30\n2015-01-03,1:2:3\n");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::TABLE_PARSER));
    EXPECT_EQ(string_of(fs.skeleton),
              ",\x11\x11\n\x15\x04-\x02-\x02\x00\x15\x02:\x02\x00\n"
              "\x15\x04-\x02-\x02\x00\x15\x01:\x01:\x01\x00\n"s);

    // A column of codes from its first with letters; short ones stay numbers.
    text = bytes_of("c,d\n002272,1\n00D0EF,2\n002273,3\n12,4\nbeef,5\n");
    ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, fields::TABLE_PARSER));
    EXPECT_EQ(string_of(fs.skeleton),
              ",\x11\x11\n\x12\xa0\x13\n\x16\x06\x13\n\x16\x06\x13\n\x13\x13\n\x16\x84\x13\n"s);
}

// Tables of random shape: separator, quoting (separators, quotes and line
// breaks inside), line endings, number spellings, empty and ragged rows.
std::string generated_table(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    static const char separators[] = {',', '\t', ';', '|'};
    const char sep = separators[pick(4)];
    const std::string line_end = pick(3) == 0 ? "\r\n" : "\n";
    const std::size_t columns = 1 + pick(8);
    std::string out;
    const int rows = 1 + static_cast<int>(pick(60));
    for (int r = 0; r < rows; ++r) {
        const std::size_t n = pick(10) == 0 ? 1 + pick(10) : columns;  // now and then a ragged row
        for (std::size_t c = 0; c < n; ++c) {
            if (c) out += sep;
            char buffer[64];
            static const char *const forms[] = {"%d",    "-%d", "%d.%02d",     "0%d",  "-0",
                                                "00.%d", "%d.", "1%d%d%d%d%d", "%de3", "-0.%d"};
            switch (pick(8)) {
                case 0:
                case 1:
                case 2:
                    std::snprintf(buffer, sizeof buffer, forms[pick(10)], static_cast<int>(pick(100000)),
                                  static_cast<int>(pick(100)), static_cast<int>(pick(1000)), 1, 2);
                    out += buffer;
                    break;
                case 3:
                    break;  // empty
                case 4:
                    out += "\"" + std::string(1, sep) + "x\"\"y\"";
                    break;
                case 5:
                    out += pick(4) == 0 ? "\"two\nlines\"" : "\"q\"";
                    break;
                case 6:
                    out += pick(5) == 0 ? "a\"b" : "\"open";
                    break;
                default:
                    out += pick(2) ? "word" : "2025-06-24T14:36:25\r";
                    break;
            }
        }
        out += line_end;
    }
    return out;
}

// Log lines of templates with numbers, timestamps, identifiers, addresses.
std::string generated_log(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::string out;
    int second = 0;
    const int lines = 1 + static_cast<int>(pick(80));
    for (int i = 0; i < lines; ++i) {
        char buffer[256];
        second += static_cast<int>(pick(3));
        switch (pick(5)) {
            case 0:
                std::snprintf(buffer, sizeof buffer, "2025-06-%02d %02d:%02d:%02d status %s:amd64 %d.%d-%d\n",
                              1 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60,
                              pick(2) ? "libc6" : "x11", static_cast<int>(pick(300)),
                              static_cast<int>(pick(10)), static_cast<int>(pick(5)));
                break;
            case 1:
                std::snprintf(buffer, sizeof buffer, "%u.%u.0.1:%u [pid %05u] 0x%x id=%08x%08x\n", pick(256),
                              pick(256), pick(65536), pick(100000), pick(1u << 31), pick(1u << 31),
                              pick(1u << 31));
                break;
            case 2:
                std::snprintf(buffer, sizeof buffer, "PASS: test-%u.c (%u lines) 12345678901234567890123\n",
                              pick(40), pick(5));
                break;
            case 3:
                std::snprintf(buffer, sizeof buffer, "no digits in this line\r\n");
                break;
            default:
                std::snprintf(buffer, sizeof buffer, "\x10\x12 %d \x13%u\t-%u.%03u\n",
                              -static_cast<int>(pick(9)), pick(99), pick(9), pick(1000));
                break;
        }
        out += buffer;
    }
    return out;
}

TEST(TableLogFields, GeneratedTablesAndLogsRestoreCutAnywhere) {
    fields::FieldsWork work;
    std::mt19937 cuts(7);
    for (std::uint32_t seed = 0; seed < 400; ++seed) {
        const Bytes text = bytes_of(seed % 2 ? generated_table(seed) : generated_log(seed));
        for (const fields::Parser parser : PARSERS) {
            ASSERT_TRUE(round_trips(text.data(), text.size(), parser, work)) << "seed " << seed;
            for (int i = 0; i < 20; ++i) {
                const std::size_t from = cuts() % (text.size() + 1);
                const std::size_t to = from + cuts() % (text.size() - from + 1);
                ASSERT_TRUE(round_trips(text.data() + from, to - from, parser, work))
                    << "seed " << seed << " [" << from << ", " << to << ")";
            }
        }
    }
}

TEST(TableLogFields, CorpusFilesRestore) {
    const auto files = vorn_test::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    fields::FieldsWork work;
    for (const auto &path : files) {
        const Bytes text = vorn_test::read_file(path);
        for (const fields::Parser parser : PARSERS)
            EXPECT_TRUE(round_trips(text.data(), text.size(), parser, work)) << path;
    }
}

TEST(TableLogFields, DetectorsTellTablesAndLogsFromOtherText) {
    const std::string table = generated_table(2) + generated_table(2) + generated_table(2);
    std::string csv = "a,b,c\n";
    for (int i = 0; i < 40; ++i) csv += std::to_string(i) + ",x,\"y,z\"\n";
    std::string log;
    for (int i = 0; i < 40; ++i)
        log += "Jan  4 20:" + std::to_string(10 + i) + " host sshd[" + std::to_string(i) + "]: ok\n";
    std::string prose;
    for (int i = 0; i < 40; ++i)
        prose += "Words of prose and more words here" + std::string(i % 3 + 1, ',') + "\n";
    const std::string binary =
        "\x00\x01\x02\x03\n"s + std::string(200, '\x07') + "\n1\n2\n3\n4\n5\n6\n7\n8\n";
    auto is_table = [](const std::string &s) {
        return fields::looks_like_table(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    auto is_log = [](const std::string &s) {
        return fields::looks_like_log(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    EXPECT_TRUE(is_table(csv));
    EXPECT_FALSE(is_table(prose));
    EXPECT_FALSE(is_table(log));
    EXPECT_TRUE(is_log(log));
    EXPECT_FALSE(is_log(prose));
    EXPECT_FALSE(is_log(binary));

    // The writer's pick: JSON lines and pretty JSON keep the JSON parser
    // though their commas agree, a table whose first fields are quoted is
    // still a table.
    std::string json_lines;
    for (int i = 0; i < 40; ++i) json_lines += "{\"id\":" + std::to_string(i) + ",\"v\":\"x\"}\n";
    std::string pretty = "[\n";
    for (int i = 0; i < 20; ++i)
        pretty += "  {\n    \"id\": " + std::to_string(i) + ",\n    \"v\": 1\n  },\n";
    std::string quoted;
    for (int i = 0; i < 40; ++i) quoted += "\"name " + std::to_string(i) + "\",\"x\",3\n";
    auto parser_of = [](const std::string &s) {
        return fields::choose_parser(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(parser_of(json_lines), fields::JSON_PARSER);
    EXPECT_EQ(parser_of(pretty), fields::JSON_PARSER);
    EXPECT_EQ(parser_of(csv), fields::TABLE_PARSER);
    EXPECT_EQ(parser_of(quoted), fields::TABLE_PARSER);
    EXPECT_EQ(parser_of(log), fields::LOG_PARSER);
    EXPECT_EQ(parser_of(prose), fields::JSON_PARSER);
}

// Changed bytes in either content are refused or make a text of exactly the
// block's length; nothing is written past it (the sentinel) or read past
// the contents (sanitizer builds). The template parser's first content is
// mostly text (its tables' bytes and the tokens), where a changed byte only
// changes the text: fewer changes are refused.
TEST(TableLogFields, DamagedContentsStayWithinTheirBounds) {
    constexpr int LEAST_REFUSED[] = {1000, 1000, 600};
    std::string table = "id,name,v\n";
    for (int i = 0; i < 200; ++i)
        table += std::to_string(i) + ",n" + std::to_string(i % 7) + "," + std::to_string(i % 13) + ".5\n";
    const Bytes texts[] = {bytes_of(table + generated_table(5)),
                           bytes_of(generated_log(6) + generated_log(8)),
                           bytes_of(generated_log(6) + generated_log(8))};
    for (std::size_t k = 0; k < 3; ++k) {
        const Bytes &text = texts[k];
        fields::FieldsWork work;
        ASSERT_TRUE(fields::build_fields(text.data(), text.size(), work, PARSERS[k]));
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
            const VornfileStatus status = fields::restore_fields({a.data(), a.size()}, {b.data(), b.size()},
                                                                 restored.data(), text.size(), work);
            ASSERT_EQ(restored[text.size()], 0xA5);
            if (status != VORNFILE_OK) {
                ASSERT_EQ(status, VORNFILE_ERROR_CORRUPT);
                ++refused;
            }
        }
        EXPECT_GT(refused, LEAST_REFUSED[k]);
    }
}

}  // namespace
