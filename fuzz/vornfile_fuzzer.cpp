// The .vrn reader of libvornfile on arbitrary bytes, and its writer on
// arbitrary text. Reading: the one-shot decompressor, the streaming one fed
// in fuzzer-chosen pieces and the header walk must agree (a stream is good
// for all of them or for none) and give the same text. Writing: the stream
// made in one call and in pieces is the same, for one thread and two, and
// restores the text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/provider.hpp"
#include "vornfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Not an assert: the condition is evaluated in every build, which matters because the writer's
// compress calls are made inside it. The abort is what makes a failed check show up as a crash.
#define CHECK(condition)                                                                    \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// Enough for any text a block within the reader's limit below can hold.
constexpr std::size_t MAX_BLOCK = VORNFILE_MIN_BLOCK_SIZE;
// A valid stream of several blocks can still hold more text than this. Both readers then report
// OUTPUT_TOO_SMALL, and check_reader draws no conclusion from such an input.
constexpr std::size_t CAPACITY = 4 * MAX_BLOCK;

// The text counts only when the status is OK: read_whole empties it on failure, while read_pieces
// leaves what it had gathered.
struct Decoded {
    VornfileStatus status = VORNFILE_OK;
    Bytes text;
};

// Decodes in one call into a buffer of CAPACITY bytes, then trims the text to the length reported.
// The context is made afresh for each call, so no state passes from one input to the next.
Decoded read_whole(const Bytes &data, int threads) {
    VornfileDCtx *dctx = vornfile_dctx_create();
    vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads);
    vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, MAX_BLOCK);
    Decoded result;
    result.text.resize(CAPACITY);
    std::size_t len = 0;
    result.status = vornfile_dctx_decompress(dctx, result.text.data(), CAPACITY, data.data(), data.size(), &len);
    result.text.resize(result.status == VORNFILE_OK ? len : 0);
    vornfile_dctx_free(dctx);
    return result;
}

// Feeds the data through the streaming call, with 'piece' bounding both the input offered and the
// output room of each call. 'piece' must be at least 1, or no call could make progress.
Decoded read_pieces(const Bytes &data, int threads, std::size_t piece) {
    VornfileDCtx *dctx = vornfile_dctx_create();
    vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, threads);
    vornfile_dctx_set_parameter(dctx, VORNFILE_D_MAX_BLOCK_SIZE, MAX_BLOCK);
    Decoded result;
    Bytes room(piece);
    std::size_t given = 0;
    std::size_t pending = 1;
    for (;;) {
        // Input the reader did not take is offered again, since 'given' advances by in.pos and not
        // by n. Once all is taken n is 0, and the calls go on only to drain the output.
        const std::size_t n = std::min(piece, data.size() - given);
        VornInBuffer in{data.data() + given, n, 0};
        VornOutBuffer out{room.data(), room.size(), 0};
        result.status = vornfile_decompress_stream(dctx, &out, &in, &pending);
        if (result.status != VORNFILE_OK) break;
        given += in.pos;
        result.text.insert(result.text.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
        // Applies the one-shot reader's capacity here too, so that an oversized text gets the same
        // status from both and the buffer cannot grow without end.
        if (result.text.size() > CAPACITY) {
            result.status = VORNFILE_ERROR_OUTPUT_TOO_SMALL;
            break;
        }
        // An empty input alone is not the end, as text may still be held back for lack of room.
        // Only a call that also gives nothing ends the loop, and anything still pending then means
        // the stream was cut short.
        if (n == 0 && out.pos == 0) {
            if (pending != 0) result.status = VORNFILE_ERROR_TRUNCATED;
            break;
        }
    }
    vornfile_dctx_free(dctx);
    return result;
}

void check_reader(const Bytes &data, int threads, std::size_t piece) {
    const Decoded whole = read_whole(data, threads);
    const Decoded pieces = read_pieces(data, threads, piece);
    VornfileInfo info{};
    const VornfileStatus walked = vornfile_get_info(data.data(), data.size(), &info);
    if (whole.status == VORNFILE_ERROR_OUTPUT_TOO_SMALL || pieces.status == VORNFILE_ERROR_OUTPUT_TOO_SMALL) {
        return;  // a text beyond what this target holds
    }
    // Only success is compared, not the exact code: the two readers may meet different errors
    // first in the same broken data.
    CHECK((whole.status == VORNFILE_OK) == (pieces.status == VORNFILE_OK));
    if (whole.status == VORNFILE_OK) {
        CHECK(whole.text == pieces.text);
        CHECK(walked == VORNFILE_OK);
        CHECK(info.text_len == whole.text.size());
        CHECK(info.data_len == data.size());
    }
    // Headers that do not hold up never decode.
    if (walked != VORNFILE_OK && walked != VORNFILE_ERROR_BLOCK_TOO_LARGE) {
        CHECK(whole.status != VORNFILE_OK);
    }
}

// Takes the level from the low two bits (1 to 4) and the policy from the bits above, modulo 6. The
// caller passes modes with the top bit set, so mode 0x95 gives 0x25 = 37, hence policy 1, and
// level 2.
void check_writer(const Bytes &text, std::uint8_t mode, std::size_t piece) {
    const int policy = (mode >> 2) % 6;
    const int level = 1 + (mode & 3);
    Bytes reference;
    // One thread has to come first, as its output becomes the reference for both the two-thread
    // stream and the piecewise ones.
    for (int threads : {1, 2}) {
        VornfileCCtx *cctx = vornfile_cctx_create();
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, level);
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, policy);
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, threads);
        vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE, MAX_BLOCK);
        Bytes whole(vornfile_compress_bound(text.size(), MAX_BLOCK));
        std::size_t whole_len = 0;
        CHECK(vornfile_cctx_compress(cctx, whole.data(), whole.size(), text.data(), text.size(), &whole_len) ==
              VORNFILE_OK);
        whole.resize(whole_len);
        if (threads == 1) reference = whole;
        CHECK(whole == reference);

        Bytes streamed;
        Bytes room(piece);
        std::size_t given = 0;
        std::size_t pending = 1;
        for (;;) {
            const std::size_t n = std::min(piece, text.size() - given);
            // Tells the writer to end the stream as soon as the piece reaches the end of the text:
            // 10 bytes in pieces of 4 give CONTINUE twice, then END with 2. An empty text gets END
            // on the first call.
            const bool last = given + n == text.size();
            VornInBuffer in{text.data() + given, n, 0};
            VornOutBuffer out{room.data(), room.size(), 0};
            CHECK(vornfile_compress_stream(cctx, &out, &in, last ? VORNFILE_END : VORNFILE_CONTINUE, &pending) ==
                  VORNFILE_OK);
            given += in.pos;
            streamed.insert(streamed.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
            // The room may be far smaller than what is left to write, so END is repeated, with
            // empty input if need be, until nothing is pending.
            if (last && in.pos == n && pending == 0) break;
        }
        CHECK(streamed == reference);
        vornfile_cctx_free(cctx);
    }
    // Reading back one stream is enough, since every other one was found equal to it.
    const Decoded back = read_whole(reference, 1);
    CHECK(back.status == VORNFILE_OK);
    CHECK(back.text == text);
}

}  // namespace

// The last input byte is the mode and the two before it choose the piece size; the rest is the
// data. The mode's top bit selects the writer; otherwise its lowest bit selects one or two reader
// threads. An empty input thus runs the reader on no data, with one thread and pieces of 1 byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vorn_fuzz::Provider provider(data, size);
    const auto mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto piece = provider.ConsumeIntegralInRange<std::size_t>(1, 4096);
    const Bytes bytes = provider.ConsumeRemainingBytes<std::uint8_t>();
    if (mode & 0x80) {
        check_writer(bytes, mode, piece);
    } else {
        check_reader(bytes, 1 + (mode & 1), piece);
    }
    return 0;
}
