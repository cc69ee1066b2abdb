/*
 * Wraps the vornfile C interface for tests: each compression or decompression helper creates a
 * context, sets its parameters, runs one mode of operation, frees the context and returns the
 * bytes by value. The same data can so be sent through one-shot calls, streaming calls with random
 * buffer sizes, or read and write callbacks, and the results compared. The callback helpers share
 * a state struct that feeds input, collects output and can fail at a chosen byte count. The
 * generators further down build repeatable inputs, as their randomness comes from the caller's
 * engine or a fixed seed. The block limit table at the end combines both halves into inputs with
 * their expected answers.
 */
#include "file/file_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "file/crafted_streams.hpp"

namespace vorn_test {

// The caller owns the returned context and must release it with vornfile_cctx_free. Failures are
// recorded with EXPECT rather than ASSERT because the ASSERT macros return void, which a function
// with a result cannot do; execution therefore goes on after a refused parameter.
VornfileCCtx *make_cctx(const Settings &settings) {
    VornfileCCtx *cctx = vornfile_cctx_create();
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, settings.level), VORNFILE_OK);
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, settings.threads), VORNFILE_OK);
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, settings.policy), VORNFILE_OK);
    // Zero never reaches the library: the parameter is left unset, so its own default stays in
    // force.
    if (settings.block_size != 0) {
        EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE, settings.block_size), VORNFILE_OK);
    }
    EXPECT_EQ(vornfile_cctx_set_parameter(cctx, VORNFILE_C_ELEMENT_SIZE, settings.element_size), VORNFILE_OK);
    return cctx;
}

Bytes compress_whole(const Bytes &text, const Settings &settings) {
    VornfileCCtx *cctx = make_cctx(settings);
    // The bound takes the same block size as the context, zero included, so that the buffer fits
    // the worst case for these settings; the real length replaces it after the call.
    Bytes out(vornfile_compress_bound(text.size(), static_cast<std::size_t>(settings.block_size)));
    std::size_t len = 0;
    EXPECT_EQ(vornfile_cctx_compress(cctx, out.data(), out.size(), text.data(), text.size(), &len),
              VORNFILE_OK);
    out.resize(len);
    vornfile_cctx_free(cctx);
    return out;
}

Bytes compress_pieces(const Bytes &text, const Settings &settings, std::mt19937_64 &rng,
                      std::size_t max_piece) {
    VornfileCCtx *cctx = make_cctx(settings);
    Bytes out;
    std::uniform_int_distribution<std::size_t> piece(0, max_piece);
    std::size_t given = 0;
    std::size_t pending = 1;
    for (int guard = 0; guard < 10000000; ++guard) {
        // The draw is cut to what remains: with 20 of 25 bytes given, a draw of 8 becomes 5 and
        // the call is the last. Once all is given, each further call passes no input and still
        // asks for END, which drains the output. Empty text asks for END from the first call.
        const std::size_t in_len = std::min(piece(rng), text.size() - given);
        const bool last = given + in_len == text.size();
        VornInBuffer in{text.data() + given, in_len, 0};
        // A draw of 0 is raised to 1, since a call without any output room could not drain what is
        // pending.
        Bytes room(std::max<std::size_t>(1, piece(rng)));
        VornOutBuffer output{room.data(), room.size(), 0};
        const VornfileStatus status =
            vornfile_compress_stream(cctx, &output, &in, last ? VORNFILE_END : VORNFILE_CONTINUE, &pending);
        EXPECT_EQ(status, VORNFILE_OK);
        // EXPECT_EQ does not leave the loop, so without this break a failing context would be
        // called again up to the guard's limit.
        if (status != VORNFILE_OK) break;
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(output.pos));
        // Advances by what the call consumed, not by what was offered; the unread rest is offered
        // again in a later piece.
        given += in.pos;
        if (last && in.pos == in_len && pending == 0) break;
    }
    vornfile_cctx_free(cctx);
    return out;
}

Bytes compress_indexed(const Bytes &text, const Settings &settings) {
    VornfileCCtx *cctx = make_cctx(settings);
    Bytes out(vornfile_compress_bound(text.size(), static_cast<std::size_t>(settings.block_size)));
    VornOutBuffer output{out.data(), out.size(), 0};
    VornInBuffer in{text.data(), text.size(), 0};
    std::size_t pending = 0;
    // Both directives work on the same two buffers, so END continues at the positions that FLUSH
    // left. The output has room for the whole result, which is why nothing may be pending after
    // either call.
    for (const VornfileDirective directive : {VORNFILE_FLUSH, VORNFILE_END}) {
        EXPECT_EQ(vornfile_compress_stream(cctx, &output, &in, directive, &pending), VORNFILE_OK);
        EXPECT_EQ(pending, 0u);
    }
    vornfile_cctx_free(cctx);
    out.resize(output.pos);
    return out;
}

Decoded decompress_whole(const Bytes &data, std::size_t capacity, int threads) {
    VornfileDCtx *dctx = vornfile_dctx_create();
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
    Decoded result;
    result.text.resize(capacity);
    std::size_t len = 0;
    result.status =
        vornfile_dctx_decompress(dctx, result.text.data(), capacity, data.data(), data.size(), &len);
    // On failure the text is emptied, so that the zeros or partial output in the buffer cannot
    // pass for a result.
    result.text.resize(result.status == VORNFILE_OK ? len : 0);
    vornfile_dctx_free(dctx);
    return result;
}

// Unlike the one-shot helper, a failure here keeps the text decoded by the earlier calls; only the
// output of the failing call is dropped.
Decoded decompress_pieces(const Bytes &data, int threads, std::mt19937_64 &rng, std::size_t max_piece) {
    VornfileDCtx *dctx = vornfile_dctx_create();
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
    Decoded result;
    std::uniform_int_distribution<std::size_t> piece(0, max_piece);
    std::size_t given = 0;
    std::size_t pending = 1;
    for (int guard = 0; guard < 10000000; ++guard) {
        const std::size_t in_len = std::min(piece(rng), data.size() - given);
        VornInBuffer in{data.data() + given, in_len, 0};
        Bytes room(std::max<std::size_t>(1, piece(rng)));
        VornOutBuffer output{room.data(), room.size(), 0};
        result.status = vornfile_decompress_stream(dctx, &output, &in, &pending);
        if (result.status != VORNFILE_OK) break;
        result.text.insert(result.text.end(), room.begin(),
                           room.begin() + static_cast<std::ptrdiff_t>(output.pos));
        given += in.pos;
        // At the end of the input, call until nothing more comes out.
        if (given == data.size() && in_len == 0 && output.pos == 0) {
            // The decoder reports no error for input that merely stops, as more could follow. Only
            // the caller knows that there is none, so what is still pending is turned into an
            // error here.
            if (pending != 0) result.status = VORNFILE_ERROR_TRUNCATED;
            break;
        }
    }
    vornfile_dctx_free(dctx);
    return result;
}

namespace {

struct IoState {
    const Bytes *input;
    std::size_t read = 0;
    std::mt19937_64 *rng;
    std::size_t max_piece;
    std::size_t fail_read_at;
    std::size_t fail_write_at;
    Bytes written;
};

// Returns the bytes copied, 0 at the end of the input, or -1 for the planned failure. The limit is
// tested before the copy, against what was already delivered: with a limit of 10 and 8 bytes read,
// a piece of 5 still succeeds, and the next call fails at 13. A limit of 0 fails the first call.
// max_piece must be at least 1 for the distribution's range to be valid.
std::int64_t read_piece(void *opaque, std::uint8_t *dst, std::size_t size) {
    auto &io = *static_cast<IoState *>(opaque);
    if (io.read >= io.fail_read_at) return -1;
    std::uniform_int_distribution<std::size_t> piece(1, io.max_piece);
    const std::size_t n = std::min({size, piece(*io.rng), io.input->size() - io.read});
    // An empty vector may have a null data pointer, which memcpy does not accept even for a length
    // of 0.
    if (n != 0) std::memcpy(dst, io.input->data() + io.read, n);
    io.read += n;
    return static_cast<std::int64_t>(n);
}

// Stores all of a call's bytes or none. With a limit of 100 and 90 bytes stored, 10 more are
// accepted but 20 are refused and the 90 stay, so the collected output never exceeds the limit.
int write_all(void *opaque, const std::uint8_t *src, std::size_t size) {
    auto &io = *static_cast<IoState *>(opaque);
    if (io.written.size() + size > io.fail_write_at) return 1;
    io.written.insert(io.written.end(), src, src + size);
    return 0;
}

}  // namespace

IoRun compress_io(const Bytes &text, const Settings &settings, std::mt19937_64 &rng, std::size_t max_piece,
                  std::size_t fail_read_at, std::size_t fail_write_at) {
    VornfileCCtx *cctx = make_cctx(settings);
    // The callbacks reach this object through the opaque pointer, so it must outlive the library
    // call; the output is moved out only afterwards. The status is returned unchecked, which lets
    // tests provoke failures on purpose.
    IoState state{&text, 0, &rng, max_piece, fail_read_at, fail_write_at, {}};
    const VornfileIO io{&state, read_piece, write_all};
    IoRun run;
    run.status = vornfile_compress_io(cctx, &io);
    run.written = std::move(state.written);
    vornfile_cctx_free(cctx);
    return run;
}

IoRun decompress_io(const Bytes &data, int threads, std::mt19937_64 &rng, std::size_t max_piece,
                    std::size_t fail_read_at, std::size_t fail_write_at) {
    VornfileDCtx *dctx = vornfile_dctx_create();
    EXPECT_EQ(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads), VORNFILE_OK);
    IoState state{&data, 0, &rng, max_piece, fail_read_at, fail_write_at, {}};
    const VornfileIO io{&state, read_piece, write_all};
    IoRun run;
    run.status = vornfile_decompress_io(dctx, &io);
    run.written = std::move(state.written);
    vornfile_dctx_free(dctx);
    return run;
}

std::uint64_t blocks_in_form(const Bytes &data, int form) {
    VornfileFormCount counts[VORNFILE_FORMS] = {};
    EXPECT_EQ(vornfile_get_form_counts(data.data(), data.size(), counts, VORNFILE_FORMS), VORNFILE_OK);
    // A form outside the array counts as 0 blocks instead of being read out of bounds.
    return form >= 0 && form < VORNFILE_FORMS ? counts[form].blocks : 0;
}

VornfileInfo info_of(const Bytes &data) {
    VornfileInfo info{};
    EXPECT_EQ(vornfile_get_info(data.data(), data.size(), &info), VORNFILE_OK);
    return info;
}

// Whole records are appended until the size is reached, then the text is cut to exactly that size,
// so the last record usually ends in the middle and the whole need not parse as JSON.
Bytes json_records(std::mt19937_64 &rng, std::size_t size) {
    static const char *names[] = {"alpha", "bravo", "charlie", "delta_team", "echo", "foxtrot"};
    static const char *levels[] = {"info", "warning", "error", "debug"};
    std::string text;
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> value(0, 99999);
    while (text.size() < size) {
        text += "{\"timestamp\": " + std::to_string(value(rng)) + ", \"severity\": \"" +
                levels[pick(rng) % 4] + "\", \"component\": \"" + names[pick(rng)] +
                "\", \"description\": \"request from " + names[pick(rng)] + " took " +
                std::to_string(value(rng) % 1000) + " ms\"}\n";
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Uses no random engine, so equal counts give equal tables. The steps lie between 3 and 15: as
// 7919 leaves 2 when divided by 13, they begin 3, 5, 7 and the values 1003, 1008, 1015, with the
// pattern repeating every 13 elements. Values are stored in the machine's byte order.
Bytes integer_table(std::size_t count) {
    Bytes out(count * 4);
    std::uint32_t value = 1000;
    for (std::size_t i = 0; i < count; ++i) {
        value += static_cast<std::uint32_t>(3 + (i * 7919) % 13);
        std::memcpy(out.data() + 4 * i, &value, 4);
    }
    return out;
}

template <class T>
static Bytes bytes_of(const std::vector<T> &values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// One loop fills all columns and draws from the one engine in turn, so adding, removing or moving
// a draw changes the other columns as well.
std::vector<Column> numeric_columns(std::mt19937_64 &rng, std::size_t count) {
    std::normal_distribution<double> normal(0, 1);
    std::vector<std::int64_t> timestamps(count);
    std::vector<float> walk(count);
    std::vector<double> prices(count);
    std::vector<std::int32_t> counters(count);
    std::vector<std::int16_t> tone(count);
    std::vector<std::uint8_t> gradient(count);
    std::int64_t t = 1700000000000;
    double w = 0, p = 100;
    std::int32_t c = 0;
    for (std::size_t i = 0; i < count; ++i) {
        t += 900 + static_cast<std::int64_t>(rng() % 200);
        timestamps[i] = t;
        w += 0.01 * normal(rng);
        walk[i] = static_cast<float>(w);
        p += 0.05 * normal(rng);
        // Only the stored price is rounded; the walk continues from the exact value. A p of
        // 100.034 is stored as 100.03 without the error being carried on.
        prices[i] = std::round(p * 100) / 100;
        c += static_cast<std::int32_t>(rng() % 7);
        counters[i] = c;
        // The peak of 8000 plus noise of deviation 200 stays far inside the 16-bit range.
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) / 37) + 200 * normal(rng));
        // The ramp climbs from 0 to 255 over 1024 elements; the noise of 0 to 2 may wrap around at
        // the top, as 255 + 2 is stored as 1.
        gradient[i] = static_cast<std::uint8_t>((i % 1024) / 4 + rng() % 3);
    }
    return {{"timestamps", 8, bytes_of(timestamps)},
            {"float walk", 4, bytes_of(walk)},
            {"prices", 8, bytes_of(prices)},
            {"counters", 4, bytes_of(counters)},
            {"tone", 2, bytes_of(tone)},
            {"gradient", 1, bytes_of(gradient)}};
}

Bytes random_bytes(std::mt19937_64 &rng, std::size_t size) {
    Bytes out(size);
    // About one byte in five is forced to 0xFF. The others take a second draw, so their value does
    // not depend on the test modulo 5.
    for (auto &b : out) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? 0xFF : rng());
    return out;
}

std::vector<LimitCase> block_limit_cases() {
    constexpr std::int64_t K64 = 64 << 10;
    std::mt19937_64 rng(30);
    const Bytes hi = {'h', 'i', '\n'};
    // The engine's fixed seed makes these 300000 bytes the same in every run. Blocks of 128 KiB
    // split them into 131072, 131072 and 37856 bytes, blocks of 256 KiB into 262144 and 37856.
    const Bytes text = json_records(rng, 300000);
    const Bytes small_blocks = compress_whole(text, {1, 1, VORNFILE_POLICY_PLAIN, 2 * K64});
    // A short stream of the default 8 MiB blocks, then one whose first block
    // is larger than its second: the first refused names its own length.
    Bytes joined = compress_whole(hi, {});
    const Bytes large_first = compress_whole(text, {1, 1, VORNFILE_POLICY_PLAIN, 4 * K64});
    // Under a limit of 200000 the 3-byte block in front passes and the 262144-byte block behind it
    // is refused, which shows that the limit still applies after the first stream.
    joined.insert(joined.end(), large_first.begin(), large_first.end());
    const auto fixture = [](const char *path) {
        return read_file(std::string(VORN_SOURCE_DIR "/tests/fixtures/") + path);
    };
    return {
        {"3 bytes in 8 MiB blocks", compress_whole(hi, {}), K64, VORNFILE_OK, 0},
        {"3 bytes in 256 MiB blocks", compress_whole(hi, {22, 1, VORNFILE_POLICY_PLAIN, 0}), K64, VORNFILE_OK,
         0},
        {"128 KiB blocks under 64 KiB", small_blocks, K64, VORNFILE_ERROR_BLOCK_TOO_LARGE, 2 * K64},
        {"128 KiB blocks under 128 KiB - 1", small_blocks, 2 * K64 - 1, VORNFILE_ERROR_BLOCK_TOO_LARGE,
         2 * K64},
        {"128 KiB blocks under 128 KiB", small_blocks, 2 * K64, VORNFILE_OK, 0},
        {"second stream's first block", joined, 200000, VORNFILE_ERROR_BLOCK_TOO_LARGE, 4 * K64},
        {"second stream under its largest block", joined, 4 * K64, VORNFILE_OK, 0},
        {"version 2, 12000 bytes in 32 MiB blocks", fixture("v2/text.md.vrn"), K64, VORNFILE_OK, 0},
        {"version 2, 64 KiB blocks under 64 KiB", fixture("v2/blocks.json.vrn"), K64, VORNFILE_OK, 0},
        {"version 1, 20000 bytes", fixture("v1/text.json.plain.vrn"), K64, VORNFILE_OK, 0},
        // A stream of one block (version 5) is judged by its text as well.
        {"one block of 100000 bytes under 64 KiB",
         compress_whole(Bytes(text.begin(), text.begin() + 100000), {}), K64, VORNFILE_ERROR_BLOCK_TOO_LARGE,
         100000},
        {"version 4, 3 bytes in 8 MiB blocks", compress_indexed(hi, {}), K64, VORNFILE_OK, 0},
        // A version 1 file is one block: all of its text counts.
        {"version 1, 100000 bytes under 64 KiB",
         legacy_plain_file(Bytes(text.begin(), text.begin() + 100000)), K64, VORNFILE_ERROR_BLOCK_TOO_LARGE,
         100000},
    };
}

}  // namespace vorn_test
