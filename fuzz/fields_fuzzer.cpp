// The fields form's JSON parser and storage, called directly. The first
// byte picks the mode:
//  - decode: the rest is the two frame contents (cut where the next two
//    bytes say) and a text length; restoring may refuse them, and must
//    never write outside the text nor read outside the contents, and
//    restores as it does with every record walked;
//  - round trip of the bytes as they are (any text restores exactly);
//  - round trip of JSON generated from the bytes (records, arrays, strings
//    and every spelling of numbers, pretty or not), cut where the last
//    bytes say, so that blocks start inside strings and end inside numbers.
#include <string>

#include "file/fields/fields_block.hpp"
#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;
namespace fields = vorn::file::fields;

namespace {

// The first content as a reader gets it: the pieces one after the other.
std::vector<std::uint8_t> first_content(const fields::FieldsWork &work) {
    std::vector<std::uint8_t> content;
    for (const fields::ContentPiece &piece : work.first_pieces)
        content.insert(content.end(), piece.data, piece.data + piece.size);
    return content;
}

fields::FieldsWork &work() {
    static fields::FieldsWork kept;  // kept between inputs, as a worker keeps it
    return kept;
}

void round_trip(const std::uint8_t *text, std::size_t size) {
    fields::FieldsWork &w = work();
    if (!fields::build_fields(text, size, w)) return;
    const Bytes first = first_content(w);
    const Bytes second(w.second.data(), w.second.data() + w.second.size());
    GuardedBuffer restored(size);
    FUZZ_CHECK(fields::restore_fields({first.data(), first.size()}, {second.data(), second.size()},
                                      restored.data(), size, w) == VORNFILE_OK);
    FUZZ_CHECK(restored.guards_intact());
    FUZZ_CHECK(restored.equals(text, size));
}

// JSON from the bytes: each takes a step of a small grammar.
class Generator {
public:
    explicit Generator(const Bytes &steps) : steps_(steps) {}

    std::string json() {
        std::string out;
        while (at_ < steps_.size() && out.size() < (1u << 16)) {
            value(out, 0);
            out += next() % 3 == 0 ? "\n" : ",";
        }
        return out;
    }

private:
    std::uint8_t next() { return at_ < steps_.size() ? steps_[at_++] : 0; }
    void space(std::string &out) {
        const std::uint8_t s = next();
        if (s < 200) return;
        out += s < 230 ? " " : s < 250 ? "\n  " : "\t";
    }
    void number(std::string &out) {
        static const char *const signs[] = {"", "-"};
        static const char *const exponents[] = {"", "", "", "e5", "E-2", "e+10"};
        const std::uint8_t shape = next();
        out += signs[shape & 1];
        for (int i = 0, n = 1 + (shape >> 1) % 20; i < n; ++i) out += static_cast<char>('0' + next() % 10);
        if ((shape & 0x40) != 0) {
            out += '.';
            for (int i = 0, n = 1 + next() % 19; i < n; ++i) out += static_cast<char>('0' + next() % 10);
        }
        out += exponents[next() % 6];
    }
    void string(std::string &out) {
        out += '"';
        for (int i = 0, n = next() % 12; i < n; ++i) {
            const std::uint8_t c = next();
            if (c < 8) {
                out += "\\\"";
            } else if (c < 12) {
                out += "\\\\";
            } else if (c < 40) {
                number(out);
            } else {
                out += static_cast<char>(c < 128 ? c : 'a' + c % 26);
            }
        }
        out += '"';
    }
    void value(std::string &out, int depth) {
        space(out);
        const std::uint8_t kind = next() % (depth > 4 ? 5 : 8);
        switch (kind) {
            case 0:
            case 1:
                number(out);
                break;
            case 2:
                out += '"';
                number(out);
                out += '"';
                break;
            case 3:
                string(out);
                break;
            case 4:
                out += next() % 2 ? "true" : "null";
                break;
            case 5:
            case 6: {
                out += '{';
                for (int i = 0, n = next() % 6; i < n; ++i) {
                    if (i) out += ',';
                    space(out);
                    static const char *const keys[] = {"\"id\"", "\"lat\"", "\"name\"", "\"v\"", "\"k\\\"\""};
                    out += keys[next() % 5];
                    out += ':';
                    value(out, depth + 1);
                }
                out += '}';
                break;
            }
            default: {
                out += '[';
                for (int i = 0, n = next() % 6; i < n; ++i) {
                    if (i) out += ',';
                    value(out, depth + 1);
                }
                out += ']';
                break;
            }
        }
    }

    const Bytes &steps_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    switch (mode % 3) {
        case 0: {
            const auto cut = provider.ConsumeIntegral<std::uint16_t>();
            const auto text_len = provider.ConsumeIntegral<std::uint16_t>();
            const Bytes rest = provider.ConsumeRemainingBytes<std::uint8_t>();
            const std::size_t split = rest.empty() ? 0 : cut % (rest.size() + 1);
            // Exactly sized copies: an over-read runs off their ends.
            const Bytes first(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(split));
            const Bytes second(rest.begin() + static_cast<std::ptrdiff_t>(split), rest.end());
            GuardedBuffer text(text_len);
            const VornfileStatus status = fields::restore_fields(
                {first.data(), first.size()}, {second.data(), second.size()}, text.data(), text_len, work());
            FUZZ_CHECK(status == VORNFILE_OK || status == VORNFILE_ERROR_CORRUPT ||
                       status == VORNFILE_ERROR_OUT_OF_MEMORY);
            FUZZ_CHECK(text.guards_intact());
            // Every record walked, none put back from the one before: the
            // same text or the same refusal.
            GuardedBuffer walked(text_len);
            work().json.repeat_records = false;
            const VornfileStatus walked_status =
                fields::restore_fields({first.data(), first.size()}, {second.data(), second.size()},
                                       walked.data(), text_len, work());
            work().json.repeat_records = true;
            FUZZ_CHECK(walked_status == status);
            FUZZ_CHECK(walked.guards_intact());
            FUZZ_CHECK(status != VORNFILE_OK || walked.equals(text.data(), text_len));
            break;
        }
        case 1: {
            const Bytes text = provider.ConsumeRemainingBytes<std::uint8_t>();
            round_trip(text.data(), text.size());
            break;
        }
        default: {
            const auto from = provider.ConsumeIntegral<std::uint16_t>();
            const auto to = provider.ConsumeIntegral<std::uint16_t>();
            const Bytes steps = provider.ConsumeRemainingBytes<std::uint8_t>();
            const std::string json = Generator(steps).json();
            const auto *text = reinterpret_cast<const std::uint8_t *>(json.data());
            round_trip(text, json.size());
            const std::size_t begin = from % (json.size() + 1);
            const std::size_t end = begin + to % (json.size() - begin + 1);
            round_trip(text + begin, end - begin);
            break;
        }
    }
    return 0;
}
