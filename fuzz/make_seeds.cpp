// Writes the seed corpora of the fuzz targets: the worked examples of the
// format, a few hand-made edge cases, and the first kilobytes of each file of
// the sample corpus (encoded where a target wants containers); where the file
// library is built, the .vrn targets' seeds too (vornfile_seeds.cpp).
//
//   fuzz_make_seeds SEEDS_FOLDER [CORPUS_FOLDER]
//
// Every seed is laid out the way its target carves its input (support/seed.hpp).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fuzz_support.hpp"
#include "support/seed.hpp"
#if defined(VORN_FUZZ_VORNFILE_SEEDS)
#include "vornfile_seeds.hpp"
#endif

using namespace vorn_fuzz;
namespace fs = std::filesystem;

namespace {

// Reads two hex digits at a time and skips spaces between pairs, so "61 FF" gives the two bytes
// 0x61 and 0xFF. The digits of a pair have to stand together. The loop needs two characters to go
// on, so a single character left at the end is dropped, and std::stoul throws on a pair that does
// not start as a number.
Bytes hex(const std::string &text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes text_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Encodes into a buffer sized by the container bound for the text and trims it to the length
// reported. A failure ends the whole program, so callers need not check the result.
Bytes encode(const Bytes &text, std::size_t max_entries, std::size_t sample_budget) {
    Bytes out(VORN_CONTAINER_BOUND(text.size()));
    std::size_t len = 0;
    Bytes input = text;
    // Gives the copy allocated storage even when the text is empty, because data() of a vector
    // without capacity may be null. The size stays 0.
    input.reserve(1);
    if (vorn_structured_text_encode(input.data(), input.size(), max_entries, sample_budget, out.data(),
                                    out.size(), &len) != STATUS_OK) {
        std::fprintf(stderr, "encoding a seed failed\n");
        std::exit(1);
    }
    out.resize(len);
    return out;
}

// Separates a container's token stream into its literal and index channels. Both callers first
// make sure that model_decode accepts the container, since a failure here exits the program. Each
// buffer is one byte larger than the capacity passed, so its pointer stays valid even for a
// container of no bytes.
std::pair<Bytes, Bytes> split(const Bytes &container) {
    Bytes literal(container.size() + 1);
    Bytes indices(container.size() + 1);
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    if (vorn_structured_text_split_channels(container.data(), container.size(), literal.data(),
                                            container.size(), &literal_len, indices.data(), container.size(),
                                            &indices_len) != STATUS_OK) {
        std::fprintf(stderr, "splitting a seed failed\n");
        std::exit(1);
    }
    literal.resize(literal_len);
    indices.resize(indices_len);
    return {literal, indices};
}

// Creates the target's folder on demand and replaces a file of the same name, so two seeds of one
// target need different names or the later one wins.
void write(const fs::path &folder, const std::string &name, const Bytes &bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", (folder / name).c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s SEEDS_FOLDER [CORPUS_FOLDER]\n", argv[0]);
        return 2;
    }
    const fs::path seeds = argv[1];

    // Texts: the encoder's worked example, small hand-made cases, corpus cuts.
    std::vector<Named> texts = {
        {"alpha-beta", text_of("alpha beta alpha beta alpha beta xy alphabet\xff")},
        {"empty", {}},
        {"ff-fe", hex("61 FF 62 FE FF FF")},
        {"long-run", text_of(std::string(70, 'a') + " " + std::string(70, 'a') +
                             " 9alpha alpha_1 alpha alpha "
                             "alpha .alpha")},
        {"moves", text_of("let value = 1; if (count_ok) { value = value + 1; }else { co")},
    };
    // Without a corpus folder only the hand-made texts are used, and the seeds derived from corpus
    // files further down are simply not written.
    if (argc == 3) {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(argv[2])) {
            if (entry.is_regular_file() && entry.path().filename() != "MANIFEST.md") {
                files.push_back(entry.path());
            }
        }
        // Directory iteration has no defined order; sorting keeps the order of the texts, and of
        // the lists built from them, the same between runs.
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            std::ifstream in(file, std::ios::binary);
            Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The minimum keeps a file shorter than 2048 bytes at its own size, where a plain
            // resize would pad it with zeros.
            bytes.resize(std::min<std::size_t>(bytes.size(), 2048));
            // The prefix is more than a label: the writer seeds select their texts by it. The
            // file's extension stays at the end of the name, where the search for integer tables
            // looks for it.
            texts.push_back({"corpus-" + file.filename().string(), bytes});
        }
    }

    // Containers: the format's worked examples, edge cases and encoded texts.
    std::vector<Named> containers = {
        {"name-value", hex("53 54 58 31 00 02 04 6E 61 6D 65 05 76 61 6C 75 65 FF 00 3D FF 01 20 FF FE 0A")},
        {"foo-split", hex("53 54 58 31 00 01 03 66 6F 6F 61 FF 00 62 FF FE")},
        {"header-only", hex("53 54 58 31 00 00")},
        {"short", hex("53 54 58 31 00")},
        {"lone-escape", hex("53 54 58 31 00 00 61 62 FF")},
        {"bad-count", hex("53 54 58 31 00 FF")},
        {"duplicate", hex("53 54 58 31 00 02 04 6E 61 6D 65 04 6E 61 6D 65 FF 01")},
    };
    {
        // 254 entries of the longest length, and a stream using the last code.
        Bytes big = hex("53 54 58 31 00 FE");
        // The number of entries has to match the count byte 0xFE (254) pushed before the loop.
        // Each entry is a length byte of 64 and a word of that length. The number in the word
        // keeps the entries distinct after padding: "w1" and "w10" differ in their third
        // character.
        for (int i = 0; i < 254; ++i) {
            big.push_back(64);
            std::string word = "w" + std::to_string(i);
            word.resize(64, '_');
            big.insert(big.end(), word.begin(), word.end());
        }
        big.insert(big.end(), {0xFF, 0xFD, 0x20, 0xFF, 0x00, 0xFF, 0xFE});
        containers.push_back({"max-entries", big});
    }
    // Every text also becomes a container, with up to 254 entries allowed. This has to come before
    // the loops below, which take their seeds from the finished list.
    for (const auto &text : texts) {
        containers.push_back({"encoded-" + text.name, encode(text.bytes, 254, 0)});
    }

    for (const auto &c : containers) {
        const auto decoded = model_decode(c.bytes.data(), c.bytes.size());
        // A container the model refuses gets length 0 and is still written for the decode, stream,
        // differential and split-channels seeds, as malformed input is wanted there. The pair and
        // zstd seeds need one that decodes.
        const std::uint64_t length = decoded ? decoded->size() : 0;
        write(seeds / "decode", c.name,
              Seed().num<std::uint8_t>(0).num<std::uint64_t>(length).bytes(c.bytes).build());
        write(seeds / "stream", c.name,
              Seed()
                  .num<std::uint8_t>(0)
                  .num<std::uint64_t>(0)
                  .num<std::uint8_t>(0)
                  .num<std::uint32_t>(0)
                  .chunking(hex("01 07 00 40"), 0x11)
                  .bytes(c.bytes)
                  .build());
        write(seeds / "differential", c.name,
              Seed()
                  .num<std::uint8_t>(0)
                  .num<std::uint64_t>(0)
                  .chunking(hex("03 00 05"), 0x02)
                  .bytes(c.bytes)
                  .build());
        write(seeds / "channels", "split-" + c.name,
              Seed()
                  .num<std::uint8_t>(0)
                  .num<std::uint8_t>(0)
                  .num<std::uint16_t>(0)
                  .num<std::uint8_t>(0)
                  .num<std::uint16_t>(0)
                  .num<std::uint8_t>(0)
                  .num<std::uint64_t>(0)
                  .bytes(c.bytes)
                  .build());
        if (decoded) {
            const auto [literal, indices] = split(c.bytes);
            // The two channels are stored back to back, with the literal channel's size written
            // before them to mark the boundary. That size and the container size in the zstd seeds
            // are cast to 16 bits. The hand-made "max-entries" takes 6 + 254 * 65 + 7 = 16523
            // bytes, well within range, but longer corpus cuts would need these casts checked
            // again.
            Bytes pair = literal;
            pair.insert(pair.end(), indices.begin(), indices.end());
            write(seeds / "channels", "pair-" + c.name,
                  Seed()
                      .num<std::uint8_t>(1)
                      .num<std::uint16_t>(static_cast<std::uint16_t>(literal.size()))
                      .num<std::uint8_t>(0)
                      .num<std::uint64_t>(0)
                      .bytes(pair)
                      .build());
            // A well-behaved frame, and one cut into small pieces.
            for (const std::uint8_t chunk_mode : {2, 3}) {
                // The suffix keeps the two chunk modes from overwriting each other: mode 2 writes
                // the "-pieces" file and mode 3 the one with the plain name.
                write(seeds / "zstd", c.name + (chunk_mode == 2 ? "-pieces" : ""),
                      Seed()
                          .num<std::uint8_t>(0)
                          .num<std::uint8_t>(chunk_mode)
                          .num<std::uint32_t>(6)
                          .num<std::uint8_t>(0)
                          .num<std::uint32_t>(0)
                          .num<std::uint8_t>(0)
                          .num<std::uint64_t>(0)
                          .num<std::uint16_t>(17)
                          .num<std::uint16_t>(static_cast<std::uint16_t>(c.bytes.size()))
                          .bytes(c.bytes)
                          .build());
            }
        }
    }
    // The kernels target: a container's code lengths and token stream, and
    // the same as a literal channel with its index channel.
    for (const auto &c : containers) {
        // Only containers that both parse and decode are used, because the header supplies the
        // entry lengths and the stream's offset, and split() would end the program on a bad one.
        const auto header = model_header(c.bytes.data(), c.bytes.size());
        if (!header || !model_decode(c.bytes.data(), c.bytes.size())) {
            continue;
        }
        const Bytes stream(c.bytes.begin() + static_cast<std::ptrdiff_t>(header->stream_offset),
                           c.bytes.end());
        const auto [literal, indices] = split(c.bytes);
        for (const bool channel : {false, true}) {
            Seed seed;
            // The first number tells the two forms apart: 0 for the plain token stream, 1 for
            // separate channels. The entry count follows, then one length for each entry.
            seed.num<std::uint8_t>(channel ? 1 : 0)
                .num<std::uint8_t>(static_cast<std::uint8_t>(header->entry_count));
            for (const auto &entry : header->entries) {
                seed.num<std::uint8_t>(static_cast<std::uint8_t>(entry.second));
            }
            if (channel) {
                // Only the index channel carries a size; the literals come last and take the rest.
                // This is the reverse of the "pair-" seeds, where the literals come first.
                seed.num<std::uint16_t>(static_cast<std::uint16_t>(indices.size()))
                    .bytes(indices)
                    .bytes(literal);
            } else {
                seed.bytes(stream);
            }
            write(seeds / "kernels", c.name + (channel ? "-channels" : ""), seed.build());
        }
    }

    // Extreme expected lengths on the worked example.
    const Bytes &example = containers.front().bytes;
    // The seed names rely on "name-value" being the first container, so a new entry must not be
    // put before it. The example is a reference into the vector, which must not grow while it is
    // in use.
    for (const std::uint8_t mode : {6, 7, 10, 11, 14}) {
        write(seeds / "decode", "name-value-length-mode-" + std::to_string(mode),
              Seed().num<std::uint8_t>(mode).num<std::uint64_t>(1).bytes(example).build());
    }

    for (const auto &text : texts) {
        write(seeds / "encode", text.name,
              Seed()
                  .num<std::uint8_t>(2)
                  .num<std::uint16_t>(0)
                  .num<std::uint8_t>(0)
                  .num<std::uint32_t>(0)
                  .chunking(hex("05 00 1F"), 0x04)
                  .bytes(text.bytes)
                  .build());
        // The last number grows with the text: a full cut of 2048 bytes gives 2048 / 3 = 682, and
        // the empty text gives 0.
        write(seeds / "encode", text.name + "-sampled",
              Seed()
                  .num<std::uint8_t>(6)
                  .num<std::uint16_t>(40)
                  .num<std::uint8_t>(7)
                  .num<std::uint32_t>(static_cast<std::uint32_t>(text.bytes.size() / 3))
                  .chunking({}, 0)
                  .bytes(text.bytes)
                  .build());
        write(seeds / "delta", text.name, Seed().num<std::uint8_t>(0x23).bytes(text.bytes).build());
    }
    // The 18 bytes make four elements of four bytes with two bytes left over, so the example also
    // covers a tail that fills no element.
    write(seeds / "delta", "worked-example",
          Seed()
              .num<std::uint8_t>(0)
              .bytes(hex("10 00 00 00 15 00 00 00 0F 00 00 00 00 00 01 00 AA BB"))
              .build());

#if defined(VORN_FUZZ_VORNFILE_SEEDS)
    for (const Named &seed : vornfile_reader_seeds(fs::path(VORN_SOURCE_DIR) / "tests" / "fixtures")) {
        write(seeds / "vornfile_reader", seed.name, seed.bytes);
    }
    std::vector<Named> corpus_cuts;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test that
    // leaves out the hand-made texts.
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(corpus_cuts),
                 [](const Named &text) { return text.name.rfind("corpus-", 0) == 0; });
    for (const Named &seed : vornfile_writer_seeds(corpus_cuts)) {
        write(seeds / "vornfile_writer", seed.name, seed.bytes);
    }
#endif
    // The numeric target: the corpus's integer tables and a slowly changing
    // walk in every element size and arrangement, and numbers with two
    // decimals in the decimal layouts of floats.
    std::vector<Named> tables;
    // The length is tested first because size() - 4 would wrap around for a shorter name, and
    // compare would then throw.
    for (const auto &text : texts) {
        if (text.name.size() > 4 && text.name.compare(text.name.size() - 4, 4, ".i32") == 0)
            tables.push_back(text);
    }
    {
        Bytes walk;
        std::uint64_t value = 1700000000000ull;
        for (int i = 0; i < 512; ++i) {
            // The steps lie between 0 and 22, so the walk never falls: 7919 % 23 is 7, which gives
            // 0, 7, 14, 21, 5 and so on. Elements are stored as eight bytes, lowest first.
            value += static_cast<std::uint64_t>((i * 7919) % 23);
            for (int k = 0; k < 8; ++k) walk.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        }
        // The 512 elements take 4096 bytes, so this one leaves a remainder for element sizes 2, 4
        // and 8.
        walk.push_back(0x5A);  // a partial element
        tables.push_back({"walk", walk});
    }
    // The index into this list goes into the mode byte, so the order has to follow the target's
    // arrangement numbers or the file names would be wrong.
    const char *arrangements[] = {"delta-bytes", "bytes", "zigzag-bytes", "zigzag-bits", "bits"};
    for (const auto &table : tables) {
        for (unsigned size_index = 0; size_index < 4; ++size_index) {
            for (unsigned a = 0; a < 5; ++a) {
                // Bits 0 and 1 pick the element size and the bits from 2 on the arrangement:
                // size_index 2 with a = 3 gives 2 | 12 = 14, four-byte elements in "zigzag-bits".
                // The upper bits stay clear, so there is no decimal mapping and no previous
                // element.
                const auto mode = static_cast<std::uint8_t>(size_index | a << 2);
                write(seeds / "numeric",
                      table.name + "-w" + std::to_string(1u << size_index) + "-" + arrangements[a],
                      Seed().num<std::uint8_t>(mode).num<std::uint8_t>(0x12).bytes(table.bytes).build());
            }
        }
        // The differences continuing from a previous element, at offsets.
        write(seeds / "numeric", table.name + "-w4-zigzag-bits-after",
              Seed().num<std::uint8_t>(0x80 | 2 | 3 << 2).num<std::uint8_t>(0xB0).bytes(table.bytes).build());
    }
    Bytes prices;  // control byte (a number when below 200) and one change
    for (int i = 0; i < 600; ++i) {
        // As a control byte, 250 makes the target take an element's raw bits, while i % 200 always
        // stays below the limit and stands for a number.
        prices.push_back(static_cast<std::uint8_t>(i % 37 == 0 ? 250 : i % 200));
        // The changes run from -4 to 4 and are stored as signed bytes, so -4 becomes 0xFC.
        for (int k = 0; k < 8; ++k) prices.push_back(static_cast<std::uint8_t>((i * 31 + k) % 9 - 4));
    }
    for (const unsigned size_index : {2u, 3u}) {
        for (const unsigned a : {2u, 3u}) {
            // 0x60 sets both the decimal mapping (0x20) and the building of decimal elements
            // (0x40). The target honours them only for elements of four bytes or more, hence size
            // indices 2 and 3. For example, 3 | 12 | 0x60 is 0x6F.
            const auto mode = static_cast<std::uint8_t>(size_index | a << 2 | 0x60);
            write(seeds / "numeric", "decimals-w" + std::to_string(1u << size_index) + "-" + arrangements[a],
                  Seed().num<std::uint8_t>(mode).num<std::uint8_t>(0x02).bytes(prices).build());
        }
    }
    std::printf("seeds written to %s\n", seeds.c_str());
    return 0;
}
