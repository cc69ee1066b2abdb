// The decoders' block kernels, called directly with every build that this
// processor runs (16-, 32- and 64-byte registers, and the vector measure pass
// of the widest one) on token streams and dictionaries made from the input,
// against a plain walk of the token rules. Through the entry points the wider
// builds only take streams of 16 KiB or more, which fuzz inputs seldom reach;
// here every stream goes through all of them.
//
// Both code sources are covered: code bytes inline after each escape (a
// container's stream) and code bytes from an index channel. The output buffer
// is exactly as long as the decoded text, so a kernel writing one byte too
// many is caught by the address sanitizer.
#include <cstring>
#include <memory>
#include <optional>

#include "decoder/token_kernels.hpp"
#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

namespace {

// The dictionary's expansions: each code's slot holds a pattern of its own,
// so that a word copied from the wrong slot or at the wrong offset shows.
void build_table(Provider &provider, vorn::ExpansionTable &table) {
    std::memset(table.length, 0, sizeof table.length);
    const std::size_t count = provider.ConsumeIntegral<std::uint8_t>() % (vorn::MAX_DICTIONARY_ENTRIES + 1);
    for (std::size_t code = 0; code < count; ++code) {
        // 0..2 leave the code unused, which makes it invalid.
        const unsigned length = provider.ConsumeIntegral<std::uint8_t>() % (vorn::MAX_ENTRY_LEN + 1);
        table.length[code] = static_cast<std::uint8_t>(length >= vorn::MIN_ENTRY_LEN ? length : 0);
        for (std::size_t i = 0; i < vorn::MAX_ENTRY_LEN; ++i) {
            table.slot[code][i] = static_cast<std::uint8_t>(code * 31 + i * 7 + 1);
        }
    }
    table.length[vorn::LITERAL_FF_CODE] = 1;
    table.slot[vorn::LITERAL_FF_CODE][0] = vorn::ESCAPE_BYTE;
}

// The token rules, one byte at a time: a byte other than 0xFF is itself; an
// escape takes the next code (inline, or the next index byte) and stands for
// that code's expansion, and an unknown code, a missing code or a left-over
// index byte is a fault.
std::optional<Bytes> plain_decode(const Bytes &stream, const Bytes *index, const vorn::ExpansionTable &table) {
    Bytes text;
    std::size_t next_index = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] != vorn::ESCAPE_BYTE) {
            text.push_back(stream[i]);
            continue;
        }
        std::uint8_t code;
        if (index != nullptr) {
            if (next_index == index->size()) return std::nullopt;
            code = (*index)[next_index++];
        } else {
            if (i + 1 == stream.size()) return std::nullopt;
            code = stream[++i];
        }
        const std::size_t length = table.length[code];
        if (length == 0) return std::nullopt;
        text.insert(text.end(), table.slot[code], table.slot[code] + length);
    }
    if (index != nullptr && next_index != index->size()) return std::nullopt;
    return text;
}

template <vorn::CodeSource source>
void check_every_build(const Bytes &stream, const Bytes &index, const vorn::ExpansionTable &table) {
    const bool channel = source == vorn::CodeSource::index_channel;
    const std::optional<Bytes> expected = plain_decode(stream, channel ? &index : nullptr, table);
    const std::uint8_t *begin = stream.data();
    const std::uint8_t *end = begin + stream.size();
    const std::uint8_t *index_begin = channel ? index.data() : nullptr;
    const std::uint8_t *index_end = channel ? index_begin + index.size() : nullptr;
    const int widest = vorn::decode_cpu_level();
    for (int level = 0; level <= widest; ++level) {
        std::size_t decoded_len = 0;
        const bool valid = vorn::measure_tokens<source>(level, begin, end, index_begin, index_end,
                                                        table.lengths(), &decoded_len);
        FUZZ_CHECK(valid == expected.has_value());
        if (!valid) continue;
        FUZZ_CHECK(decoded_len == expected->size());
        Bytes text(decoded_len);
        vorn::fill_tokens<source>(level, begin, end, index_begin, table, text.data(), text.data() + text.size());
        FUZZ_CHECK(text == *expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    const bool channel = (provider.ConsumeIntegral<std::uint8_t>() & 1) != 0;
    auto table = std::make_unique<vorn::ExpansionTable>();
    build_table(provider, *table);
    if (channel) {
        const Bytes index = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegral<std::uint16_t>());
        const Bytes stream = provider.ConsumeRemainingBytes<std::uint8_t>();
        check_every_build<vorn::CodeSource::index_channel>(stream, index, *table);
    } else {
        const Bytes stream = provider.ConsumeRemainingBytes<std::uint8_t>();
        check_every_build<vorn::CodeSource::inline_pair>(stream, Bytes(), *table);
    }
    return 0;
}
