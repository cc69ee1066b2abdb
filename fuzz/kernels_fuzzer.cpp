// The decoders' block kernels, called directly with every build that this
// processor runs (16-, 32- and 64-byte registers, and the vector measure pass
// of the widest one) on token streams and dictionaries made from the input,
// against a plain walk of the token rules. Through the entry points the wider
// builds only take streams of 16 KiB or more (128 KiB where cpuid has to be
// asked), which fuzz inputs hardly reach; here every stream goes through all
// of them, and through the streaming decoder's checked kernel of the widest
// build with a room chosen by the input.
//
// Both code sources are covered: code bytes inline after each escape (a
// container's stream) and code bytes from an index channel. The output buffer
// is exactly as long as the decoded text, so a kernel writing one byte too
// many is caught by the address sanitizer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "decoder/token_kernels.hpp"
#include "support/fuzz_support.hpp"
#include "support/token_walk.hpp"

using vorn_test::plain_walk;
using vorn_test::PlainWalk;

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
std::optional<Bytes> plain_decode(const Bytes &stream, const Bytes *index,
                                  const vorn::ExpansionTable &table) {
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
    const int widest = vorn::widest_cpu_build();
    for (int level = 0; level <= widest; ++level) {
        std::size_t decoded_len = 0;
        const bool valid =
            vorn::measure_tokens<source>(static_cast<vorn::CpuBuild>(level), begin, end, index_begin,
                                         index_end, table.lengths(), &decoded_len);
        FUZZ_CHECK(valid == expected.has_value());
        if (!valid) continue;
        FUZZ_CHECK(decoded_len == expected->size());
        Bytes text(decoded_len);
        vorn::fill_tokens<source>(static_cast<vorn::CpuBuild>(level), begin, end, index_begin, table,
                                  text.data(), text.data() + text.size());
        FUZZ_CHECK(text == *expected);
    }
}

// The streaming decoder's kernel on an unchecked stream, as the decoder calls
// it: a final escape byte is left out of the range (the byte stays readable).
// It must stop at a boundary of the plain walk, no sooner than the segment
// holding the failing token, having written exactly the walk's text up to
// there into a buffer of exactly the walk's length.
void check_checked_decode(const Bytes &stream, const vorn::ExpansionTable &table, unsigned room_kind,
                          unsigned cut) {
#if defined(VORN_WIDE_BUILDS)
    if (vorn::widest_cpu_build() < vorn::BUILD_AVX512 || stream.empty()) return;
    const std::size_t end = stream.back() == vorn::ESCAPE_BYTE ? stream.size() - 1 : stream.size();
    const std::size_t full = plain_walk(stream, end, table, SIZE_T_MAX).text.size();
    std::size_t room = SIZE_T_MAX;
    switch (room_kind) {
        case 1:
            room = full;
            break;
        case 2:
            room = full - std::min<std::size_t>(full, std::size_t{cut} * 7);
            break;
        case 3:
            room = full + cut;
            break;
        default:
            break;
    }
    const PlainWalk walk = plain_walk(stream, end, table, room);
    Bytes text(walk.text.size());
    text.reserve(1);
    std::uint8_t *out = text.data();
    const std::uint8_t *reached =
        vorn::kernels_avx512::decode_checked(stream.data(), stream.data() + end, table, out, room);
    const auto stop = static_cast<std::size_t>(reached - stream.data());
    const auto written = static_cast<std::size_t>(out - text.data());
    std::size_t before = SIZE_T_MAX;
    for (const auto &[offset, bytes] : walk.boundaries) {
        if (offset == stop) before = bytes;
    }
    FUZZ_CHECK(before != SIZE_T_MAX);
    FUZZ_CHECK(written == before);
    FUZZ_CHECK(
        std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(written), walk.text.begin()));
    if (walk.complete) {
        FUZZ_CHECK(stop == end);
    } else {
        FUZZ_CHECK(walk.boundaries.back().first < stop + vorn::SEGMENT);
    }
#else
    (void)stream;
    (void)table;
    (void)room_kind;
    (void)cut;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    // Bit 0: code bytes from an index channel; bits 1-2 and 3-7: the room
    // of the checked kernel (unbounded, exact, short by 7 * n, or long by n).
    const std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
    const bool channel = (mode & 1) != 0;
    auto table = std::make_unique<vorn::ExpansionTable>();
    build_table(provider, *table);
    if (channel) {
        const Bytes index = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegral<std::uint16_t>());
        const Bytes stream = provider.ConsumeRemainingBytes<std::uint8_t>();
        check_every_build<vorn::CodeSource::index_channel>(stream, index, *table);
    } else {
        const Bytes stream = provider.ConsumeRemainingBytes<std::uint8_t>();
        check_every_build<vorn::CodeSource::inline_pair>(stream, Bytes(), *table);
        check_checked_decode(stream, *table, (mode >> 1) & 3u, mode >> 3);
    }
    return 0;
}
