// Every function reads and writes only the buffers it was given. Here each
// buffer lies flush against an inaccessible page, after its last byte or
// before its first, so that a single byte read or written outside it (a wide
// load past the end of a container, a 64-byte store past the end of the
// text) ends the test with a fault, with or without sanitizers. The vector
// kernels work in 16- to 64-byte steps near both ends of every buffer, so
// inputs of every small length and large ones (which take the widest
// kernels) are run, whole and damaged.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "decoder/token_kernels.hpp"
#include "support/test_support.hpp"
#include "support/token_walk.hpp"

using namespace vorn_test;

namespace {

// Which end of a buffer touches the inaccessible page.
enum class Flush { end, start };

// 'size' usable bytes between two inaccessible pages, flush against one.
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t size, Flush flush) : size_(size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t span = (size + page - 1) / page * page;
        mapped_len_ = span + 2 * page;
        void *base = mmap(nullptr, mapped_len_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t *>(base);
        if (span != 0 && mprotect(base_ + page, span, PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, mapped_len_);
            throw std::bad_alloc();
        }
        data_ = base_ + page + (flush == Flush::end ? span - size : 0);
    }
    GuardedBuffer(const Bytes &bytes, Flush flush) : GuardedBuffer(bytes.size(), flush) {
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBuffer() { munmap(base_, mapped_len_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    Bytes bytes() const { return Bytes(data_, data_ + size_); }

private:
    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_len_ = 0;
};

// Text with recurring identifiers, short and long literal runs and now and
// then a 0xFF byte, so that containers hold every kind of token.
Bytes generate_text(std::mt19937_64 &rng, std::size_t length) {
    static const char *const WORDS[] = {
        "name",       "value",
        "identifier", "x_offset_in_bytes",
        "id",         "the_longest_identifier_of_this_text_by_quite_a_long_way_abcdef"};
    Bytes text;
    while (text.size() < length) {
        switch (rng() % 6) {
            case 0:
                text.push_back(0xFF);
                break;
            case 1:
                text.push_back(static_cast<std::uint8_t>(rng()));
                break;
            case 2: {
                const std::size_t run = rng() % 90;
                for (std::size_t i = 0; i < run; ++i)
                    text.push_back(static_cast<std::uint8_t>(' ' + rng() % 10));
                break;
            }
            default: {
                const char *word = WORDS[rng() % std::size(WORDS)];
                text.insert(text.end(), word, word + std::strlen(word));
                text.push_back(static_cast<std::uint8_t>("\":, \n{}"[rng() % 7]));
            }
        }
    }
    text.resize(length);
    return text;
}

// The texts to run: every length up to 300 from one generator, a few larger
// ones and, when present, the sample corpus.
std::vector<Bytes> texts() {
    std::mt19937_64 rng(4242);
    std::vector<Bytes> all;
    for (std::size_t n = 0; n <= 300; ++n) all.push_back(generate_text(rng, n));
    for (std::size_t n : {4095u, 16500u, 70000u, 140000u}) all.push_back(generate_text(rng, n));
    for (const auto &path : corpus_files()) all.push_back(read_file(path));
    return all;
}

StatusCode stream_decode(const Bytes &container, std::size_t piece, const GuardedBuffer &output,
                         Flush flush) {
    const std::unique_ptr<StructuredTextDecoder, void (*)(StructuredTextDecoder *)> decoder(
        vorn_structured_text_decoder_create(output.size()), vorn_structured_text_decoder_free);
    // Every full piece goes through the same guarded buffer, the last one
    // through its own.
    const GuardedBuffer full(std::min(piece, container.size()), flush);
    for (std::size_t at = 0; at < container.size(); at += piece) {
        const std::size_t len = std::min(piece, container.size() - at);
        std::unique_ptr<GuardedBuffer> last;
        const GuardedBuffer *chunk = &full;
        if (len != full.size()) {
            last = std::make_unique<GuardedBuffer>(len, flush);
            chunk = last.get();
        }
        std::memcpy(chunk->data(), container.data() + at, len);
        const StatusCode status = vorn_structured_text_decoder_update(decoder.get(), chunk->data(), len,
                                                                      output.data(), output.size());
        if (status != STATUS_OK) return status;
    }
    return vorn_structured_text_decoder_finish(decoder.get());
}

StatusCode zstd_decode(const GuardedBuffer &compressed, std::size_t container_len,
                       const GuardedBuffer &output, std::size_t chunk_size) {
    return vorn_structured_text_zstd_decode(
        compressed.data(), compressed.size(), container_len, output.data(), output.size(), chunk_size,
        reinterpret_cast<VornCreateFn>(&ZSTD_createDStream), reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream),
        reinterpret_cast<VornInitFn>(&ZSTD_initDStream),
        reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream),
        reinterpret_cast<VornIsErrorFn>(&ZSTD_isError));
}

// A split into heap buffers, for the channel sizes.
void split(const Bytes &container, Bytes &literal, Bytes &indices) {
    literal.assign(container.size(), 0);
    indices.assign(container.size(), 0);
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    ASSERT_EQ(vorn_structured_text_split_channels(container.data(), container.size(), literal.data(),
                                                  literal.size(), &literal_len, indices.data(),
                                                  indices.size(), &indices_len),
              STATUS_OK);
    literal.resize(literal_len);
    indices.resize(indices_len);
}

}  // namespace

TEST(GuardPages, EveryFunctionStaysInsideItsBuffers) {
    for (const Bytes &text : texts()) {
        const Bytes container = encode(text);
        Bytes literal;
        Bytes indices;
        split(container, literal, indices);
        Bytes frame(ZSTD_compressBound(container.size()));
        frame.resize(ZSTD_compress(frame.data(), frame.size(), container.data(), container.size(), 1));
        for (const Flush flush : {Flush::end, Flush::start}) {
            SCOPED_TRACE(testing::Message()
                         << "text of " << text.size() << " bytes, buffers flush against the "
                         << (flush == Flush::end ? "page after" : "page before"));
            const GuardedBuffer input(text, flush);
            const GuardedBuffer guarded_container(container, flush);

            // Encoding into exactly the container's room, and one byte less.
            for (const std::size_t budget : {std::size_t{0}, std::size_t{1000}}) {
                Bytes expected = encode(text, 254, budget);
                const GuardedBuffer out(expected.size(), flush);
                std::size_t out_len = 0;
                ASSERT_EQ(vorn_structured_text_encode(input.data(), input.size(), 254, budget, out.data(),
                                                      out.size(), &out_len),
                          STATUS_OK);
                ASSERT_EQ(out.bytes(), expected);
                const GuardedBuffer short_out(expected.size() - 1, flush);
                ASSERT_EQ(vorn_structured_text_encode(input.data(), input.size(), 254, budget,
                                                      short_out.data(), short_out.size(), &out_len),
                          STATUS_OUTPUT_TOO_SMALL);
            }

            {
                const GuardedBuffer out(text.size(), flush);
                ASSERT_EQ(vorn_structured_text_decode(guarded_container.data(), guarded_container.size(),
                                                      out.data(), out.size()),
                          STATUS_OK);
                ASSERT_EQ(out.bytes(), text);
            }
            for (const std::size_t piece : {std::size_t{1}, std::size_t{300}, std::size_t{65536}}) {
                const GuardedBuffer out(text.size(), flush);
                ASSERT_EQ(stream_decode(container, piece, out, flush), STATUS_OK) << "pieces of " << piece;
                ASSERT_EQ(out.bytes(), text);
            }
            {
                const GuardedBuffer literal_out(literal.size(), flush);
                const GuardedBuffer indices_out(indices.size(), flush);
                std::size_t literal_len = 0;
                std::size_t indices_len = 0;
                ASSERT_EQ(
                    vorn_structured_text_split_channels(guarded_container.data(), guarded_container.size(),
                                                        literal_out.data(), literal_out.size(), &literal_len,
                                                        indices_out.data(), indices_out.size(), &indices_len),
                    STATUS_OK);
                ASSERT_EQ(literal_out.bytes(), literal);
                ASSERT_EQ(indices_out.bytes(), indices);
                const GuardedBuffer out(text.size(), flush);
                ASSERT_EQ(vorn_structured_text_decode_channels(literal_out.data(), literal_out.size(),
                                                               indices_out.data(), indices_out.size(),
                                                               out.data(), out.size()),
                          STATUS_OK);
                ASSERT_EQ(out.bytes(), text);
            }
            {
                const GuardedBuffer compressed(frame, flush);
                for (const std::size_t chunk_size : {std::size_t{100}, std::size_t{65536}}) {
                    const GuardedBuffer out(text.size(), flush);
                    ASSERT_EQ(zstd_decode(compressed, container.size(), out, chunk_size), STATUS_OK);
                    ASSERT_EQ(out.bytes(), text);
                }
            }
            {
                const GuardedBuffer planes(text.size(), flush);
                ASSERT_EQ(vorn_delta_transpose(input.data(), input.size(), planes.data()), STATUS_OK);
                const GuardedBuffer restored(text.size(), flush);
                ASSERT_EQ(vorn_inverse_delta_transpose(planes.data(), planes.size(), restored.data()),
                          STATUS_OK);
                ASSERT_EQ(restored.bytes(), text);
            }
        }
    }
}

// Cut and damaged containers end in the middle of a token, an entry or the
// header, right against the page: the decoders must notice the end before
// reading past it, and give the same status as from an ordinary buffer.
TEST(GuardPages, DamagedContainersStayInsideTheirBuffers) {
    std::mt19937_64 rng(977);
    for (int round = 0; round < 12; ++round) {
        const GeneratedContainer generated = generate_container(rng, round < 8 ? 40 : 4000);
        std::vector<Bytes> damaged;
        for (std::size_t cut = 0; cut <= generated.container.size(); cut += cut < 400 ? 1 : 97) {
            damaged.emplace_back(generated.container.begin(),
                                 generated.container.begin() + static_cast<std::ptrdiff_t>(cut));
            // The same cut ending in an escape byte, whose code byte would
            // lie just past the buffer.
            if (cut != 0) {
                damaged.push_back(damaged.back());
                damaged.back().back() = 0xFF;
            }
        }
        for (int i = 0; i < 40; ++i) {
            Bytes bytes = generated.container;
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
            damaged.push_back(std::move(bytes));
        }
        const std::size_t text_len = generated.text.size();
        for (const Bytes &container : damaged) {
            SCOPED_TRACE(testing::Message()
                         << "container of " << container.size() << " bytes, round " << round);
            // One spare byte each, so that empty ranges still have a pointer.
            Bytes heap_container = container;
            heap_container.push_back(0);
            Bytes heap_out(text_len + 1);
            const StatusCode expected = vorn_structured_text_decode(heap_container.data(), container.size(),
                                                                    heap_out.data(), text_len);
            const GuardedBuffer guarded(container, Flush::end);
            const GuardedBuffer out(text_len, Flush::end);
            EXPECT_EQ(vorn_structured_text_decode(guarded.data(), guarded.size(), out.data(), out.size()),
                      expected);
            EXPECT_EQ(stream_decode(container, container.size() + 1, out, Flush::end), expected);

            const GuardedBuffer literal_out(container.size(), Flush::end);
            const GuardedBuffer indices_out(container.size(), Flush::end);
            std::size_t literal_len = 0;
            std::size_t indices_len = 0;
            const StatusCode split_status = vorn_structured_text_split_channels(
                guarded.data(), guarded.size(), literal_out.data(), literal_out.size(), &literal_len,
                indices_out.data(), indices_out.size(), &indices_len);
            if (split_status != STATUS_OK) {
                EXPECT_NE(expected, STATUS_OK);
            }
            if (split_status == STATUS_OK) {
                // The channels again, each flush against the page.
                const GuardedBuffer literal_in(Bytes(literal_out.data(), literal_out.data() + literal_len),
                                               Flush::end);
                const GuardedBuffer indices_in(Bytes(indices_out.data(), indices_out.data() + indices_len),
                                               Flush::end);
                EXPECT_EQ(vorn_structured_text_decode_channels(literal_in.data(), literal_in.size(),
                                                               indices_in.data(), indices_in.size(),
                                                               out.data(), out.size()),
                          expected);
            }
        }
    }
}

// The decode kernels themselves, in every build this processor runs: through
// the entry points the wider builds only take streams of 16 KiB or more
// (128 KiB where cpuid has to be asked), so short and damaged streams reach
// them only here. Streams of every length up
// to 300 and some longer ones, whole, cut after an escape, or with a damaged
// code, lie flush against the page at either end, and so does an output of
// exactly the text's length.
TEST(GuardPages, KernelsStayInsideTheirBuffers) {
    auto table = std::make_unique<vorn::ExpansionTable>();
    std::memset(table->length, 0, sizeof table->length);
    static const char *const WORDS[] = {"abc", "identifier", "x_offset_in_bytes_of_the_thing",
                                        "the_longest_identifier_of_this_text_by_quite_a_long_way_abcdefgh"};
    for (std::size_t c = 0; c < std::size(WORDS); ++c) {
        table->length[c] = static_cast<std::uint8_t>(std::strlen(WORDS[c]));
        std::memcpy(table->slot[c], WORDS[c], table->length[c]);
    }
    table->length[vorn::LITERAL_FF_CODE] = 1;
    table->slot[vorn::LITERAL_FF_CODE][0] = 0xFF;
    const int levels = vorn::widest_cpu_build();
    std::mt19937_64 rng(5150);

    std::vector<Bytes> streams;
    for (std::size_t n = 0; n <= 300; ++n) {
        Bytes stream;
        const unsigned density = 2 + static_cast<unsigned>(n % 40);
        while (stream.size() < n) {
            if (rng() % density == 0) {
                stream.push_back(0xFF);
                stream.push_back(rng() % 8 == 0 ? vorn::LITERAL_FF_CODE
                                                : static_cast<std::uint8_t>(rng() % 4));
            } else {
                stream.push_back(static_cast<std::uint8_t>(rng() % 0xFF));
            }
        }
        stream.resize(n);
        streams.push_back(stream);
        if (n > 0) {
            streams.push_back(stream);
            streams.back().back() = 0xFF;  // cut after an escape
            streams.push_back(stream);
            streams.back()[rng() % n] = 0xFF;  // an escape that may take a bad code
        }
    }
    for (const std::size_t n : {4096u, 5000u, 9000u}) {
        Bytes stream;
        while (stream.size() < n) {
            stream.push_back(rng() % 9 == 0 ? 0xFF : static_cast<std::uint8_t>(rng() % 0xFF));
            if (stream.back() == 0xFF) stream.push_back(static_cast<std::uint8_t>(rng() % 4));
        }
        stream.resize(n);
        streams.push_back(stream);
        streams.push_back(stream);
        streams.back().back() = 0xFF;
    }

    for (const Bytes &stream : streams) {
        SCOPED_TRACE(testing::Message() << "stream of " << stream.size() << " bytes");
        for (const Flush flush : {Flush::end, Flush::start}) {
            const GuardedBuffer guarded(stream, flush);
            const std::uint8_t *p = guarded.data();
            // The text of the whole tokens, and whether every token was whole
            // and valid.
            const PlainWalk whole = plain_walk(stream, stream.size(), *table, SIZE_MAX);
            const bool valid = whole.complete;
            const Bytes &text = whole.text;
            for (int level = 0; level <= levels; ++level) {
                std::size_t decoded = 0;
                ASSERT_EQ(vorn::measure_tokens<vorn::CodeSource::inline_pair>(
                              static_cast<vorn::CpuBuild>(level), p, p + stream.size(), nullptr, nullptr,
                              table->lengths(), &decoded),
                          valid);
                if (!valid) continue;
                ASSERT_EQ(decoded, text.size());
                const GuardedBuffer out(text.size(), flush);
                vorn::fill_tokens<vorn::CodeSource::inline_pair>(static_cast<vorn::CpuBuild>(level), p,
                                                                 p + stream.size(), nullptr, *table,
                                                                 out.data(), out.data() + out.size());
                ASSERT_EQ(out.bytes(), text);
            }
#if defined(VORN_WIDE_BUILDS)
            if (levels == vorn::BUILD_AVX512) {
                // As the streaming decoder calls it: a final escape byte is
                // left for the next piece. The output holds exactly the text
                // of the whole valid tokens, which is all it may write.
                const std::size_t end =
                    !stream.empty() && stream.back() == 0xFF ? stream.size() - 1 : stream.size();
                const std::size_t room = plain_walk(stream, end, *table, SIZE_MAX).text.size();
                const GuardedBuffer out(room, flush);
                std::uint8_t *o = out.data();
                vorn::kernels_avx512::decode_checked(p, p + end, *table, o, room);
                ASSERT_LE(static_cast<std::size_t>(o - out.data()), room);
            }
#endif
        }
    }
}
