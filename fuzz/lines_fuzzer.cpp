// The fields form's table and log parsers, called directly. The first byte
// picks the mode:
//  - round trip of the bytes as they are through either parser (any text
//    restores exactly), and through the one the writer would pick;
//  - round trip of a table generated from the bytes (separators, quotes
//    around separators, quotes and line breaks, line endings, numbers,
//    dates and times of every spelling, ragged rows), cut where the last
//    bytes say, so that blocks start inside quotes and end inside numbers;
//  - the same for log lines (timestamps, addresses, identifiers, marks),
//    through both log parsers, and the template parser's contents of them
//    restored with a byte changed (refused, or restored within bounds).
// Decoding any contents is the fields target's (the directory names the
// parser).
#include <string>

#include "file/fields/fields_block.hpp"
#include "file/fields/parser_choice.hpp"
#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;
namespace fields = vorn::file::fields;

namespace {

// The first content as a reader gets it: the pieces one after the other.
Bytes first_content(const fields::FieldsWork &work) {
    Bytes content;
    for (const fields::ContentPiece &piece : work.first_pieces)
        content.insert(content.end(), piece.data, piece.data + piece.size);
    return content;
}

fields::FieldsWork &work() {
    static fields::FieldsWork kept;  // kept between inputs, as a worker keeps it
    return kept;
}

// Stores and restores the text; then, where 'damage' is not 0, restores
// the contents with the byte it names changed, which may be refused but
// must stay within the text and the contents.
void round_trip(const std::uint8_t *text, std::size_t size, fields::Parser parser, std::uint32_t damage = 0) {
    fields::FieldsWork &w = work();
    if (!fields::build_fields(text, size, w, parser)) return;
    Bytes first = first_content(w);
    const Bytes second(w.second.data(), w.second.data() + w.second.size());
    GuardedBuffer restored(size);
    FUZZ_CHECK(fields::restore_fields({first.data(), first.size()}, {second.data(), second.size()},
                                      restored.data(), size, w) == VORNFILE_OK);
    FUZZ_CHECK(restored.guards_intact());
    FUZZ_CHECK(restored.equals(text, size));
    if (damage == 0 || first.empty()) return;
    first[(damage >> 8) % first.size()] ^= static_cast<std::uint8_t>(damage);
    const VornfileStatus status = fields::restore_fields(
        {first.data(), first.size()}, {second.data(), second.size()}, restored.data(), size, w);
    FUZZ_CHECK(status == VORNFILE_OK || status == VORNFILE_ERROR_CORRUPT);
    FUZZ_CHECK(restored.guards_intact());
}

// Text from the bytes: each takes a step of a small grammar.
class Generator {
public:
    explicit Generator(const Bytes &steps) : steps_(steps) {}

    std::string table() {
        static const char separators[] = {',', '\t', ';', '|'};
        const char separator = separators[next() % 4];
        const std::string line_end = next() % 3 == 0 ? "\r\n" : "\n";
        const unsigned columns = 1 + next() % 8;
        std::string out;
        while (at_ < steps_.size() && out.size() < (1u << 16)) {
            const unsigned n = next() % 8 == 0 ? next() % 12 : columns;
            for (unsigned c = 0; c < n; ++c) {
                if (c) out += separator;
                field(out, separator);
            }
            out += line_end;
        }
        return out;
    }

    std::string log() {
        static const char *const words[] = {"status",  "GET", "pid=", "x86_64", "0x",
                                            "deb12u1", "[",   "]:",   "\x10",   "\x15"};
        std::string out;
        while (at_ < steps_.size() && out.size() < (1u << 16)) {
            for (unsigned i = 0, n = next() % 8; i < n; ++i) {
                if (i) out += next() % 5 == 0 ? "  " : " ";
                const std::uint8_t kind = next();
                if (kind < 100) {
                    number(out);
                } else if (kind < 140) {
                    time(out);
                } else if (kind < 170) {
                    for (int k = 0; k < 4; ++k) {
                        if (k) out += '.';
                        out += std::to_string(next());
                    }
                } else {
                    out += words[kind % 10];
                }
            }
            out += next() % 7 == 0 ? "\r\n" : "\n";
        }
        return out;
    }

private:
    std::uint8_t next() { return at_ < steps_.size() ? steps_[at_++] : 0; }
    void digits(std::string &out, unsigned n) {
        for (unsigned i = 0; i < n; ++i) out += static_cast<char>('0' + next() % 10);
    }
    void number(std::string &out) {
        const std::uint8_t shape = next();
        if (shape & 1) out += '-';
        digits(out, 1 + (shape >> 1) % 20);
        if ((shape & 0x40) != 0) {
            out += '.';
            digits(out, next() % 20);
        }
    }
    void time(std::string &out) {
        static const char joiners[] = {'-', ':', '/', 'T', ' ', '.', ','};
        digits(out, 1 + next() % 5);
        for (unsigned i = 0, n = next() % 7; i < n; ++i) {
            out += joiners[next() % 7];
            digits(out, next() % 4 == 0 ? next() % 10 : 2);
        }
    }
    void field(std::string &out, char separator) {
        switch (next() % 8) {
            case 0:
            case 1:
                number(out);
                break;
            case 2:
                time(out);
                break;
            case 3:
                break;
            case 4:
                out += "\"";
                out += separator;
                out += "x\"\"y\"";
                break;
            case 5:
                out += next() % 3 == 0 ? "\"two\nlines\"" : "\"q\"";
                break;
            case 6:
                out += next() % 2 ? "a\"b" : "\"open";
                break;
            default:
                out += next() % 2 ? "word\x11" : "12ab\r";
                break;
        }
    }

    const Bytes &steps_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    if (mode % 3 == 0) {
        const Bytes text = provider.ConsumeRemainingBytes<std::uint8_t>();
        round_trip(text.data(), text.size(), fields::TABLE_PARSER);
        round_trip(text.data(), text.size(), fields::LOG_PARSER);
        round_trip(text.data(), text.size(), fields::TEMPLATE_PARSER);
        round_trip(text.data(), text.size(), fields::choose_parser(text.data(), text.size()));
        return 0;
    }
    const auto from = provider.ConsumeIntegral<std::uint16_t>();
    const auto to = provider.ConsumeIntegral<std::uint16_t>();
    const Bytes steps = provider.ConsumeRemainingBytes<std::uint8_t>();
    const std::string generated = mode % 3 == 1 ? Generator(steps).table() : Generator(steps).log();
    const fields::Parser parser = mode % 3 == 1 ? fields::TABLE_PARSER : fields::LOG_PARSER;
    const auto *text = reinterpret_cast<const std::uint8_t *>(generated.data());
    round_trip(text, generated.size(), parser);
    const std::size_t begin = from % (generated.size() + 1);
    const std::size_t end = begin + to % (generated.size() - begin + 1);
    round_trip(text + begin, end - begin, parser);
    if (parser == fields::LOG_PARSER) {
        // The template parser on the same lines, whole, cut, and damaged.
        round_trip(text, generated.size(), fields::TEMPLATE_PARSER, std::uint32_t{from} << 8 | (to & 0xFF));
        round_trip(text + begin, end - begin, fields::TEMPLATE_PARSER);
    }
    return 0;
}
