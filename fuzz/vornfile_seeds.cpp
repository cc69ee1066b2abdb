#include "vornfile_seeds.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "file/crafted_streams.hpp"
#include "support/vrn_reseal.hpp"
#include "support/vrn_settings.hpp"
#include "vornfile.h"

namespace vorn_fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vorn_test::RawBlock;

constexpr std::uint32_t SMALL_BLOCK = VORNFILE_MIN_BLOCK_SIZE;
constexpr std::uint32_t LARGE_BLOCK = 32u << 20;  // the reader target's larger limit

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "vornfile seeds: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Texts

Bytes text_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes json_records(std::size_t size, unsigned seed) {
    static const char *names[] = {"alpha", "bravo", "charlie", "delta_team", "echo", "foxtrot"};
    static const char *levels[] = {"info", "warning", "error", "debug"};
    std::mt19937_64 rng(seed);
    std::string text;
    while (text.size() < size) {
        text += "{\"timestamp\": " + std::to_string(rng() % 100000) + ", \"severity\": \"" +
                levels[rng() % 4] + "\", \"component\": \"" + names[rng() % 6] +
                "\", \"description\": \"request from " + names[rng() % 6] + " took " +
                std::to_string(rng() % 1000) + " ms\"}\n";
    }
    text.resize(size);
    return text_of(text);
}

Bytes log_lines(std::size_t size) {
    static const char *parts[] = {"kernel", "systemd", "sshd", "cron", "dbus_daemon"};
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i) {
        text += "Dec 14 10:" + std::to_string(10 + i % 50) + ":0" + std::to_string(i % 10) + " host " +
                parts[i % 5] + "[" + std::to_string(100 + i * 7 % 900) + "]: session " + std::to_string(i) +
                " opened for user_" + std::to_string(i % 3) + "\n";
    }
    text.resize(size);
    return text_of(text);
}

Bytes source_code(std::size_t size) {
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "static int read_value_" + n + "(struct reader *reader, int count_" + n +
                ")\n{\n    if (reader->position + count_" + n +
                " > reader->length) {\n        return -1;\n    }\n"
                "    reader->position += count_" +
                n + ";\n    return 0;\n}\n\n";
    }
    text.resize(size);
    return text_of(text);
}

// Slowly growing 32-bit integers, and 'tail' bytes more.
Bytes integer_table(std::size_t count, std::size_t tail) {
    Bytes out(count * 4 + tail, 0x07);
    std::uint32_t value = 1000;
    for (std::size_t i = 0; i < count; ++i) {
        value += static_cast<std::uint32_t>(3 + (i * 7919) % 13);
        std::memcpy(out.data() + 4 * i, &value, 4);
    }
    return out;
}

// Random bytes, one in five of them 0xFF.
Bytes binary(std::size_t size) {
    std::mt19937_64 rng(5);
    Bytes out(size);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? 0xFF : rng());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// ---------------------------------------------------------------------------
// Streams the library writes

struct Write {
    int policy = VORNFILE_POLICY_AUTO;
    int level = 3;
    std::uint32_t block_size = SMALL_BLOCK;
};

VornfileCCtx *context(const Write &w) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    if (vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, 1) != VORNFILE_OK ||
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, w.level) != VORNFILE_OK ||
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, w.policy) != VORNFILE_OK ||
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE, w.block_size) != VORNFILE_OK) {
        fail("cannot set the parameters");
    }
    return cctx;
}

// In one call, as the writer frames it: a stream of one block or none is
// short (version 5).
Bytes compress_short(const Bytes &text, const Write &w = {}) {
    VornfileCCtx *cctx = context(w);
    Bytes out(vornfile_compress_bound(text.size(), w.block_size));
    std::size_t len = 0;
    if (vornfile_cctx_compress(cctx, out.data(), out.size(), text.data(), text.size(), &len) != VORNFILE_OK) {
        fail("cannot compress");
    }
    vornfile_cctx_free(cctx);
    out.resize(len);
    return out;
}

// In the layout of a stream of blocks (version 4) whatever the text's
// length, which a flush before the end keeps: the crafted seeds change
// its fields where that layout has them.
Bytes compress(const Bytes &text, const Write &w = {}) {
    VornfileCCtx *cctx = context(w);
    Bytes out(vornfile_compress_bound(text.size(), w.block_size));
    VornOutBuffer o{out.data(), out.size(), 0};
    VornInBuffer in{text.data(), text.size(), 0};
    std::size_t pending = 0;
    for (const VornfileDirective directive : {VORNFILE_FLUSH, VORNFILE_END}) {
        if (vornfile_compress_stream(cctx, &o, &in, directive, &pending) != VORNFILE_OK || pending != 0)
            fail("cannot compress");
    }
    vornfile_cctx_free(cctx);
    out.resize(o.pos);
    return out;
}

// In one streaming pass, flushed after each of 'cuts' (text offsets).
Bytes compress_flushed(const Bytes &text, const std::vector<std::size_t> &cuts) {
    VornfileCCtx *cctx = context({});
    Bytes out;
    Bytes room(1 << 16);
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
        VornInBuffer in{text.data() + from, to - from, 0};
        const VornfileDirective directive = i < cuts.size() ? VORNFILE_FLUSH : VORNFILE_END;
        std::size_t pending = 0;
        do {
            VornOutBuffer o{room.data(), room.size(), 0};
            if (vornfile_compress_stream(cctx, &o, &in, directive, &pending) != VORNFILE_OK)
                fail("cannot flush");
            out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(o.pos));
        } while (in.pos < in.size || pending != 0);
        from = to;
    }
    vornfile_cctx_free(cctx);
    return out;
}

VornfileInfo info_of(const Bytes &stream) {
    VornfileInfo info{};
    if (vornfile_get_info(stream.data(), stream.size(), &info) != VORNFILE_OK)
        fail("a seed stream is not valid");
    return info;
}

// Where each block header of a version 3 stream starts, and where its index
// record does.
std::vector<std::size_t> block_offsets(const Bytes &stream, std::size_t &index_at) {
    std::vector<std::size_t> at;
    std::size_t pos = 16;
    while (stream.at(pos) != 0xFE) {
        at.push_back(pos);
        std::uint32_t first = 0, second = 0;
        std::memcpy(&first, stream.data() + pos + 16, 4);
        std::memcpy(&second, stream.data() + pos + 20, 4);
        pos += vorn_test::BLOCK_HEADER_V3 + first + second;
    }
    index_at = pos;
    return at;
}

// ---------------------------------------------------------------------------
// Streams written field by field

// 'count' plain blocks, each announcing 'text_len' bytes behind 'frame'.
Bytes plain_blocks(std::uint8_t version, std::uint32_t block_size, int count, std::uint32_t text_len,
                   const Bytes &frame, std::uint64_t text_checksum = 0) {
    Bytes out;
    vorn_test::put_stream_header(out, version, block_size);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (int i = 0; i < count; ++i) {
        RawBlock block;
        block.text_len = text_len;
        block.first_frame_len = static_cast<std::uint32_t>(frame.size());
        block.index = static_cast<std::uint64_t>(i);
        block.text_offset = std::uint64_t{text_len} * static_cast<std::uint64_t>(i);
        block.text_checksum = text_checksum;
        block.frames = frame;
        const std::size_t before = out.size();
        vorn_test::put_block(out, version, block);
        entries.emplace_back(static_cast<std::uint32_t>(out.size() - before), text_len);
    }
    if (version == 3) vorn_test::put_index(out, entries);
    const std::uint64_t end_len = version == 2 ? 24 : 32;
    vorn_test::put_end(out, version, static_cast<std::uint64_t>(count),
                       std::uint64_t{text_len} * static_cast<std::uint64_t>(count), out.size() + end_len);
    return out;
}

// A channels block announcing frames of twice its text each, then nothing.
Bytes channels_header_only(std::uint8_t version, std::uint32_t block_size) {
    Bytes out;
    vorn_test::put_stream_header(out, version, block_size);
    RawBlock block;
    block.form = VORNFILE_FORM_CHANNELS;
    block.text_len = block_size;
    block.first_len = 2 * block_size;
    block.second_len = 2 * block_size;
    block.first_frame_len = 2 * block_size + 4096;
    block.second_frame_len = 2 * block_size + 4096;
    vorn_test::put_block(out, version, block);
    return out;
}

Bytes from_hex(const char *hex) {
    Bytes out;
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes resealed(Bytes stream, bool rebuild = false) {
    reseal_streams(stream, rebuild);
    return stream;
}

void put_u32(Bytes &stream, std::size_t at, std::uint32_t value) {
    std::memcpy(stream.data() + at, &value, 4);
}
void put_u64(Bytes &stream, std::size_t at, std::uint64_t value) {
    std::memcpy(stream.data() + at, &value, 8);
}

Named reader_seed(const std::string &name, const Bytes &stream, const ReaderSettings &settings) {
    Seed seed;
    settings.append_to(seed);
    Named named{name, seed.bytes(stream).build()};
    Provider provider(named.bytes.data(), named.bytes.size());
    if (!(ReaderSettings::consume(provider) == settings)) fail(name + ": the settings do not read back");
    return named;
}

}  // namespace

std::vector<Named> vornfile_reader_seeds(const std::filesystem::path &fixtures) {
    std::vector<Named> seeds;
    // Valid streams keep passing with their checksums recomputed and their
    // records rebuilt; their text fits exactly and not one byte less.
    ReaderSettings valid;
    valid.reseal = true;
    valid.rebuild_records = true;
    valid.short_output = true;
    const auto add_valid = [&](const std::string &name, const Bytes &stream, ReaderSettings settings) {
        info_of(stream);
        if (resealed(stream, true) != stream) fail(name + ": resealing changes a valid stream");
        seeds.push_back(reader_seed(name, stream, settings));
    };

    // Every form, one block each.
    const Bytes json = json_records(5000, 1);
    const Bytes numbers = integer_table(1500, 2);
    const Bytes plain = compress(json, {VORNFILE_POLICY_PLAIN});
    const Bytes container = compress(json, {VORNFILE_POLICY_CONTAINER});
    add_valid("plain", plain, valid);
    add_valid("container", container, valid);
    add_valid("channels", compress(json, {VORNFILE_POLICY_CHANNELS}), valid);
    add_valid("numeric", compress(numbers, {VORNFILE_POLICY_NUMERIC}), valid);
    add_valid("auto-log", compress(log_lines(4000), {VORNFILE_POLICY_AUTO, 6}), valid);
    add_valid("exhaustive-source", compress(source_code(4000), {VORNFILE_POLICY_EXHAUSTIVE, 1}), valid);
    add_valid("binary", compress(binary(1500)), valid);
    add_valid("empty", compress({}), valid);
    add_valid("one-byte", compress(text_of("x")), valid);

    // Short streams (version 5) of every form, alone and among the others.
    const Bytes short_plain = compress_short(json, {VORNFILE_POLICY_PLAIN});
    add_valid("short-plain", short_plain, valid);
    add_valid("short-container", compress_short(json, {VORNFILE_POLICY_CONTAINER}), valid);
    add_valid("short-channels", compress_short(json, {VORNFILE_POLICY_CHANNELS}), valid);
    add_valid("short-numeric", compress_short(numbers, {VORNFILE_POLICY_NUMERIC}), valid);
    add_valid("short-fields", compress_short(log_lines(3000), {VORNFILE_POLICY_FIELDS}), valid);
    add_valid("short-empty", compress_short({}), valid);
    add_valid("short-one-byte", compress_short(text_of("x")), valid);
    add_valid("short-among-others", join({short_plain, plain, compress_short({}), short_plain}), valid);

    // Several blocks, read in small pieces and in larger ones, on a reader
    // whose two-worker one-shot path decodes them at once.
    const Bytes blocks = compress(json_records(5 * SMALL_BLOCK / 2 + 999, 2));
    ReaderSettings pieces = valid;
    pieces.in_piece = 333;
    pieces.out_room = 1000;
    pieces.whole_on_two_threads = true;
    add_valid("blocks", blocks, pieces);
    const Bytes mixed =
        join({json_records(SMALL_BLOCK, 3), integer_table(SMALL_BLOCK / 4, 0), log_lines(9000)});
    add_valid("blocks-mixed-forms", compress(mixed), valid);
    add_valid("flushed", compress_flushed(json_records(9000, 4), {10, 4000, 4001}), pieces);
    add_valid("concatenated", join({plain, compress({}), compress(numbers, {VORNFILE_POLICY_NUMERIC})}),
              valid);
    // The same streams read one at a time, in pieces that straddle their ends.
    ReaderSettings by_stream = pieces;
    by_stream.by_stream = true;
    add_valid("concatenated-by-stream",
              join({plain, compress({}), blocks, compress(numbers, {VORNFILE_POLICY_NUMERIC})}), by_stream);
    ReaderSettings tiny = valid;
    tiny.in_piece = 1;
    tiny.out_room = 7;
    add_valid("channels-one-byte-pieces", compress(json_records(700, 5), {VORNFILE_POLICY_CHANNELS}), tiny);

    // Honest blocks of zeros in a few bytes of frame: the most text the
    // frame-to-text rule lets so few bytes hold.
    add_valid("zeros",
              plain_blocks(3, SMALL_BLOCK, 2, SMALL_BLOCK, vorn_test::zero_run_frame(SMALL_BLOCK),
                           vorn_test::xxh3_of_zeros(SMALL_BLOCK)),
              valid);
    ReaderSettings large = valid;
    large.large_blocks = true;
    add_valid("zeros-4-mib",
              plain_blocks(3, 4u << 20, 1, 4u << 20, vorn_test::zero_run_frame(4u << 20),
                           vorn_test::xxh3_of_zeros(4u << 20)),
              large);

    // The files of the earlier layouts, read with blocks of up to 32 MiB.
    std::vector<std::filesystem::path> files;
    for (const char *version : {"v1", "v2"}) {
        for (const auto &entry : std::filesystem::directory_iterator(fixtures / version)) {
            if (entry.path().extension() == ".vrn") files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        add_valid(file.parent_path().filename().string() + "-" + file.filename().string(), read_file(file),
                  large);
    }

    // Crafted streams, each checksum matching, so resealing keeps them as
    // they are (a cut frame's checksum then covers what there is of it); the
    // records are not rebuilt, since some of them are the point.
    ReaderSettings crafted;
    crafted.reseal = true;
    ReaderSettings crafted_large = crafted;
    crafted_large.large_blocks = true;
    const auto add = [&](const std::string &name, const Bytes &stream, ReaderSettings settings) {
        seeds.push_back(reader_seed("crafted-" + name, stream, settings));
    };
    const Bytes one_byte = {0x00};
    // 256 MiB behind a 1-byte frame (81 bytes, as an earlier release's
    // header rules allowed), and the same within the reader's limit.
    add("v2-256-mib-behind-1-byte",
        from_hex("56524e1a020000000000001052e17e2e00000000000000100000000000000000010000000000"
                 "000000000000000000003eb065cf50650a0c00ff00000001000000000000000000001000000000a0be36ef"),
        crafted_large);
    for (const std::uint8_t version : {2, 3}) {
        const std::string v = "v" + std::to_string(version) + "-";
        add(v + "32-mib-behind-1-byte", plain_blocks(version, LARGE_BLOCK, 1, LARGE_BLOCK, one_byte),
            crafted_large);
        add(v + "32-mib-behind-1-byte-x4", plain_blocks(version, LARGE_BLOCK, 4, LARGE_BLOCK, one_byte),
            crafted_large);
        // Enough frame for the text by the frame-to-text rule; nothing a
        // Zstandard decoder accepts.
        add(v + "32-mib-behind-garbage", plain_blocks(version, LARGE_BLOCK, 2, LARGE_BLOCK, Bytes(800, 0x5A)),
            crafted_large);
        // Frames of twice a block announced, none given.
        add(v + "channels-frames-announced-none-given", channels_header_only(version, LARGE_BLOCK),
            crafted_large);
    }
    // A channels block announcing about 1 GiB of frames, then nothing (56
    // bytes, as reported against an earlier release).
    add("v2-1-gib-of-frames-announced",
        from_hex("56524e1a020000000000001052e17e2e0200000000000010844000208440002004412020044120200000"
                 "0000000000000000000060820600"),
        crafted_large);

    // A frame cut short: the stream ends inside it.
    add("frame-cut", Bytes(plain.begin(), plain.begin() + 16 + vorn_test::BLOCK_HEADER_V3 + 100), crafted);

    // Forms changed with the header's checksum made to match: only the text
    // checksum can tell (version 2, which has none, cannot).
    Bytes swapped = compress(numbers, {VORNFILE_POLICY_PLAIN});
    swapped[16] = VORNFILE_FORM_NUMERIC;
    swapped[17] = 4;
    swapped[18] = 1;
    add("form-plain-to-numeric", resealed(swapped), crafted);
    swapped = compress(numbers, {VORNFILE_POLICY_NUMERIC});
    swapped[16] = VORNFILE_FORM_PLAIN;
    swapped[17] = 0;
    swapped[18] = 0;
    add("form-numeric-to-plain", resealed(swapped), crafted);
    swapped = read_file(fixtures / "v2" / "integers.i32.vrn");
    swapped[16] = VORNFILE_FORM_PLAIN;
    add("v2-form-numeric-to-plain", resealed(swapped), crafted_large);
    // A container's block made plain, its container length cleared: the
    // frame's content is not the length the header gives.
    swapped = container;
    swapped[16] = VORNFILE_FORM_PLAIN;
    put_u32(swapped, 16 + 8, 0);
    add("form-container-to-plain", resealed(swapped), crafted);
    // The text checksum alone wrong.
    Bytes text_sum = plain;
    text_sum[16 + 36] ^= 1;
    add("text-checksum", resealed(text_sum), crafted);

    // Records that disagree with the blocks before them.
    std::size_t index_at = 0;
    const std::vector<std::size_t> at = block_offsets(blocks, index_at);
    if (at.size() != 3) fail("the seed of several blocks has " + std::to_string(at.size()));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const std::size_t next = i + 1 < at.size() ? at[i + 1] : index_at;
        std::uint32_t text_len = 0;
        std::memcpy(&text_len, blocks.data() + at[i] + 4, 4);
        entries.emplace_back(static_cast<std::uint32_t>(next - at[i]), text_len);
    }
    const Bytes before_index(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(index_at));
    const VornfileInfo blocks_info = info_of(blocks);
    const auto with_records = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>> &index,
                                  std::uint64_t count, std::uint64_t text_len, std::uint64_t stream_len) {
        Bytes out = before_index;
        vorn_test::put_index(out, index);
        vorn_test::put_end(out, 3, count, text_len, stream_len);
        return out;
    };
    const std::uint64_t text_len = blocks_info.text_len;
    const std::uint64_t stream_len = blocks.size();
    if (with_records(entries, at.size(), text_len, stream_len) != blocks) {
        fail("the records are not rebuilt as written");
    }
    auto swapped_entries = entries;
    std::swap(swapped_entries[0], swapped_entries[1]);
    auto moved = entries;
    moved[0].first += 1;
    moved[1].first -= 1;
    auto shorter = entries;
    shorter.pop_back();
    add("index-entries-swapped", with_records(swapped_entries, at.size(), text_len, stream_len), crafted);
    add("index-lengths-moved", with_records(moved, at.size(), text_len, stream_len), crafted);
    add("index-one-entry-short", with_records(shorter, at.size(), text_len, stream_len - 8), crafted);
    add("end-stream-length", with_records(entries, at.size(), text_len, stream_len + 1), crafted);
    add("end-text-length", with_records(entries, at.size(), text_len + 1, stream_len), crafted);
    add("end-block-count", with_records(entries, at.size() + 1, text_len, stream_len), crafted);
    // A block's index skipped, and two blocks in the wrong order.
    Bytes skipped = blocks;
    put_u64(skipped, at[1] + 24, 2);
    add("block-index-skipped", resealed(skipped), crafted);
    Bytes reordered(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(at[0]));
    reordered.insert(reordered.end(), blocks.begin() + static_cast<std::ptrdiff_t>(at[1]),
                     blocks.begin() + static_cast<std::ptrdiff_t>(at[2]));
    reordered.insert(reordered.end(), blocks.begin() + static_cast<std::ptrdiff_t>(at[0]),
                     blocks.begin() + static_cast<std::ptrdiff_t>(at[1]));
    reordered.insert(reordered.end(), blocks.begin() + static_cast<std::ptrdiff_t>(at[2]), blocks.end());
    add("blocks-swapped", reordered, crafted);

    // Stream headers: block sizes just outside the range, a future version.
    for (const std::uint32_t size : {SMALL_BLOCK - 1, VORNFILE_MAX_BLOCK_SIZE + 1}) {
        Bytes out = plain;
        put_u32(out, 8, size);
        add("block-size-" + std::to_string(size), resealed(out), crafted);
    }
    Bytes future = plain;
    future[4] = 4;
    add("version-4", future, crafted);
    // What may follow a stream: another one after garbage, or a cut magic.
    add("garbage-between-streams", join({plain, Bytes(9, 0x20), plain}), crafted);
    add("magic-cut", join({plain, Bytes(plain.begin(), plain.begin() + 3)}), crafted);
    // Short streams whose trailer claims another length, or that are cut.
    Bytes lying = short_plain;
    lying.back() ^= 0x01;
    add("short-trailer-length", lying, crafted);
    add("short-cut", Bytes(short_plain.begin(), short_plain.end() - 3), crafted);
    add("short-after-its-trailer", join({short_plain, Bytes(short_plain.begin(), short_plain.begin() + 7)}),
        crafted);
    // A version 1 file whose text length doubled, its CRCs made to match.
    Bytes legacy = read_file(fixtures / "v1" / "text.json.plain.vrn");
    legacy[8 + 2] ^= 0x01;
    add("v1-text-length", resealed(legacy), crafted_large);
    return seeds;
}

std::vector<Named> vornfile_writer_seeds(const std::vector<Named> &extra) {
    std::vector<Named> texts = {
        {"json", json_records(3000, 6)},
        {"log", log_lines(3000)},
        {"source", source_code(3000)},
        {"integers", integer_table(1000, 3)},
        {"binary", binary(2000)},
        {"empty", {}},
        {"one-byte", text_of("a")},
        {"all-ff", Bytes(300, 0xFF)},
        {"digits", text_of("12 345 6789 0 12 345 6789 0 12 345 6789 0 3.14159 2.71828")},
    };
    std::vector<Named> seeds;
    const auto add = [&](const std::string &name, const Bytes &text, const WriterSettings &settings) {
        Seed seed;
        settings.append_to(seed);
        seeds.push_back({name, seed.bytes(text).build()});
        Provider provider(seeds.back().bytes.data(), seeds.back().bytes.size());
        if (!(WriterSettings::consume(provider) == settings)) fail(name + ": the settings do not read back");
    };
    // Each text with the default policy, and with one other policy and level
    // in turn; pieces of several sizes.
    const std::pair<int, const char *> policies[] = {{VORNFILE_POLICY_PLAIN, "plain"},
                                                     {VORNFILE_POLICY_CONTAINER, "container"},
                                                     {VORNFILE_POLICY_CHANNELS, "channels"},
                                                     {VORNFILE_POLICY_NUMERIC, "numeric"},
                                                     {VORNFILE_POLICY_EXHAUSTIVE, "exhaustive"}};
    const int levels[] = {1, 2, 5, 6, 7, 8, 9, 19};
    std::size_t turn = 0;
    for (const Named &text : texts) {
        WriterSettings settings;
        add(text.name, text.bytes, settings);
        const auto &[policy, policy_name] = policies[turn % std::size(policies)];
        settings.policy = policy;
        settings.level = levels[turn % std::size(levels)];
        settings.in_piece = 1 + 97 * turn;
        settings.out_room = 1 + 61 * turn;
        ++turn;
        add(text.name + "-" + policy_name + "-level-" + std::to_string(settings.level), text.bytes, settings);
    }
    for (const Named &text : extra) add(text.name, text.bytes, WriterSettings{});

    // Several blocks (the text repeated), a flush, the exact capacity, a
    // small dictionary and sample budget.
    WriterSettings stretched;
    stretched.stretch_to = WriterSettings::STRETCH_BASE + 3 * WriterSettings::STRETCH_STEP;
    stretched.in_piece = 4096;
    stretched.out_room = 1500;
    add("json-stretched", texts[0].bytes, stretched);
    stretched.stretch_to = WriterSettings::STRETCH_BASE + 8 * WriterSettings::STRETCH_STEP;
    stretched.block_size = WriterSettings::LARGE_BLOCK;
    add("log-stretched-sampled", texts[1].bytes, stretched);
    stretched.policy = VORNFILE_POLICY_NUMERIC;
    stretched.stretch_to = WriterSettings::STRETCH_BASE + 1 * WriterSettings::STRETCH_STEP;
    stretched.block_size = WriterSettings::SMALL_BLOCK;
    add("integers-stretched-numeric", texts[3].bytes, stretched);
    WriterSettings flushed;
    flushed.flush_after = 2;
    flushed.in_piece = 700;
    add("json-flushed", texts[0].bytes, flushed);
    // A flush with output room of one byte: the workers have different
    // amounts ready at each call on one thread and on two, and the stream
    // must not depend on it.
    flushed.policy = VORNFILE_POLICY_EXHAUSTIVE;
    flushed.level = 1;
    flushed.in_piece = 1000;
    flushed.out_room = 1;
    flushed.flush_after = 1;
    add("json-flushed-one-byte-room", texts[0].bytes, flushed);
    WriterSettings exact;
    exact.exact_capacity = true;
    add("log-exact-capacity", texts[1].bytes, exact);
    WriterSettings small_dictionary;
    small_dictionary.policy = VORNFILE_POLICY_CONTAINER;
    small_dictionary.max_entries = 1;
    small_dictionary.sample_budget = 512;
    add("source-one-entry", texts[2].bytes, small_dictionary);

    return seeds;
}

}  // namespace vorn_fuzz
