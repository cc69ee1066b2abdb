// Writes the seed corpus of the seekable reader's fuzz target: .vrn data of
// every layout (version 3 streams of several blocks and forms, alone and
// joined, the version 2 and 1 fixtures, all of them mixed, a damaged block
// and a stream cut short), each followed by the reading instructions that
// the target takes from the end of its input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vornfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes fixture(int version, const char *name) {
    return read_file(std::filesystem::path(VORN_SOURCE_DIR) / "tests/fixtures" /
                     ("v" + std::to_string(version)) / name);
}

Bytes log_lines(std::mt19937 &rng, std::size_t size) {
    static const char *words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    std::string text;
    while (text.size() < size) {
        text += "{\"id\": " + std::to_string(rng() % 100000) + ", \"name\": \"" + words[rng() % 6] +
                "\", \"level\": \"" + words[rng() % 6] + "\"}\n";
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes integers(std::size_t count) {
    Bytes out;
    std::uint32_t value = 1000;
    for (std::size_t i = 0; i < count; ++i) {
        value += static_cast<std::uint32_t>(3 + i % 11);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
    return out;
}

Bytes compress(const Bytes &text, int policy) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, 1);
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, 1);
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, policy);
    vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE, VORNFILE_MIN_BLOCK_SIZE);
    Bytes out(vornfile_compress_bound(text.size(), VORNFILE_MIN_BLOCK_SIZE));
    std::size_t len = 0;
    if (vornfile_cctx_compress(cctx, out.data(), out.size(), text.data(), text.size(), &len) != VORNFILE_OK) {
        std::fprintf(stderr, "compression failed\n");
        std::exit(1);
    }
    out.resize(len);
    vornfile_cctx_free(cctx);
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Appends 'value' so that the target, which takes integers from the end of
// its input (the last byte the most significant), reads it back.
void put_integer(Bytes &tail, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) tail.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The instructions the target reads first: mode, piece size, ranges.
Bytes instructions(std::mt19937 &rng, std::uint8_t mode, std::size_t piece) {
    constexpr std::size_t RANGES = 8;
    Bytes tail;
    for (std::size_t i = 0; i < RANGES; ++i) {
        put_integer(tail, rng() % (3 * VORNFILE_MIN_BLOCK_SIZE), 4);  // size
        put_integer(tail, rng(), 4);                                  // offset
    }
    put_integer(tail, RANGES, 1);
    put_integer(tail, piece - 1, 2);
    put_integer(tail, mode, 1);
    return tail;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    std::mt19937 rng(2024);

    // Texts within the target's 512 KiB, in blocks within its limit (the
    // other version 2 fixtures declare 8 MiB blocks).
    const Bytes lines = log_lines(rng, 100000);
    Bytes noise(40000);
    for (auto &b : noise) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    const Bytes mixed = join({lines, integers(20000), noise});
    const Bytes blocks = compress(mixed, VORNFILE_POLICY_AUTO);
    const Bytes small = compress(log_lines(rng, 3000), VORNFILE_POLICY_AUTO);
    const Bytes two_blocks = compress(log_lines(rng, 80000), VORNFILE_POLICY_AUTO);
    const Bytes empty = compress({}, VORNFILE_POLICY_AUTO);
    Bytes damaged = blocks;
    damaged[damaged.size() / 3] ^= 0x10;
    const Bytes cut(blocks.begin(), blocks.end() - 40);

    struct Seed {
        const char *name;
        Bytes data;
    };
    const Seed seeds[] = {
        {"v3-blocks", blocks},
        {"v3-channels", compress(log_lines(rng, 140000), VORNFILE_POLICY_CHANNELS)},
        {"v3-numeric", compress(integers(40000), VORNFILE_POLICY_NUMERIC)},
        {"v3-joined", join({small, empty, blocks, small})},
        {"v3-empty", empty},
        {"v3-damaged-block", damaged},
        {"v3-cut", cut},
        {"v2-blocks", fixture(2, "blocks.json.vrn")},
        // Its first stream declares 32 MiB blocks, above the target's limit.
        {"v2-joined", fixture(2, "joined.vrn")},
        {"v1-channels", fixture(1, "text.json.channels.vrn")},
        {"v1-single", fixture(1, "binary.bin.single.vrn")},
        {"v1-empty", fixture(1, "empty.txt.vrn")},
        {"all-versions", join({fixture(1, "text.md.single.vrn"), small, fixture(2, "blocks.json.vrn"),
                               fixture(1, "empty.txt.vrn"), two_blocks, empty, small})},
    };
    std::uint8_t mode = 0;
    for (const Seed &seed : seeds) {
        if (seed.data.empty()) {
            std::fprintf(stderr, "%s: no data (fixtures not found?)\n", seed.name);
            return 1;
        }
        // Memory and callbacks, one thread and two, by turns.
        const Bytes input = join({seed.data, instructions(rng, mode++ % 4, 1 + rng() % 4096)});
        std::ofstream out(folder / seed.name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    std::printf("wrote %zu seeds into %s\n", std::size(seeds), folder.c_str());
    return 0;
}
