// Zstandard-fed decode driven by a fake decompressor whose every move is
// scripted by the input: the decompressed stream, how it is cut into pieces,
// how much compressed input each call claims to consume, the codes it
// returns, errors from create, init and free, and contract breaches (an output
// position past the chunk buffer, a grown output size, an input position past
// the input or moved backwards).
//
// Checked on every run: the call order of the caller's functions, exactly one
// free per created handle, the chunk buffer size min(max(container_len, 1),
// chunk_size) whatever the frame does, nothing written past the output, and
// the status: a breach or an error code ends the call with STATUS_CODEC_ERROR,
// a well-behaved frame yields exactly what the model of the format says, and
// STATUS_OK only ever comes with the right text.
#include <algorithm>
#include <cstring>

#include "support/fuzz_support.hpp"

using namespace vorn_fuzz;

namespace {

// Codes at or above this are errors, as with the Zstandard library.
constexpr std::size_t ERROR_BASE = SIZE_T_MAX - 63;

enum class Call { Create, Free, Init, Decompress, IsError };

enum class Move { Normal, End, Error, OutputBreach, InputBreach };

struct Script {
    Provider *provider = nullptr;
    Bytes stream;                // the decompressed container the frame holds
    std::size_t handed_out = 0;  // bytes of it handed out so far
    Bytes compressed;
    std::size_t chunk = 0;  // the chunk buffer size the driver must use
    bool create_null = false;
    bool init_error = false;
    bool free_error = false;

    std::vector<Call> calls;
    int handle = 0;
    int live_handles = 0;
    std::size_t input_pos = 0;  // where the input position was left
    Move last = Move::Normal;
    bool breached = false;
    bool error_returned = false;
};

thread_local Script *script = nullptr;  // plain function pointers carry no context

void *fake_create() {
    script->calls.push_back(Call::Create);
    if (script->create_null) {
        return nullptr;
    }
    ++script->live_handles;
    return &script->handle;
}

std::size_t fake_free(void *handle) {
    script->calls.push_back(Call::Free);
    FUZZ_CHECK(handle == &script->handle && script->live_handles == 1);
    --script->live_handles;
    return script->free_error ? ERROR_BASE + 1 : 0;
}

std::size_t fake_init(void *handle) {
    script->calls.push_back(Call::Init);
    FUZZ_CHECK(handle == &script->handle && script->live_handles == 1);
    return script->init_error ? ERROR_BASE + 2 : 0;
}

std::uint32_t fake_is_error(std::size_t code) {
    script->calls.push_back(Call::IsError);
    return code >= ERROR_BASE ? 1 : 0;
}

// Hands out up to 'want' bytes of the stream (never more than the chunk).
void hand_out(VornOutBuffer *out, std::size_t want) {
    const std::size_t n = std::min({want, out->size, script->stream.size() - script->handed_out});
    if (n != 0) {
        std::memcpy(out->dst, script->stream.data() + script->handed_out, n);
    }
    script->handed_out += n;
    out->pos = n;
}

std::size_t fake_decompress(void *handle, VornOutBuffer *out, VornInBuffer *in) {
    Script &s = *script;
    s.calls.push_back(Call::Decompress);
    FUZZ_CHECK(handle == &s.handle && s.live_handles == 1);
    // The driver's side of the contract: a fresh chunk of the fixed size every
    // call, the input descriptor set once and never reset.
    FUZZ_CHECK(out->size == s.chunk && out->pos == 0 && out->dst != nullptr);
    FUZZ_CHECK(in->src == s.compressed.data() && in->size == s.compressed.size());
    if (!s.breached) {
        FUZZ_CHECK(in->pos == s.input_pos);
    }
    std::memset(out->dst, 0xCC, out->size);  // the whole chunk must be writable

    const std::size_t left_in = in->size - std::min(in->pos, in->size);
    std::size_t code = 1;
    s.last = Move::Normal;
    if (s.provider->remaining_bytes() == 0) {
        // Script used up: behave well, one full chunk at a time, and end the
        // frame with the last piece.
        hand_out(out, out->size);
        const bool done = s.handed_out == s.stream.size();
        in->pos = done ? in->size : std::min(in->size, in->pos + 1);
        code = done ? 0 : 1;
        s.last = done ? Move::End : Move::Normal;
    } else {
        const auto op = s.provider->ConsumeIntegral<std::uint8_t>();
        const auto amount = s.provider->ConsumeIntegral<std::uint16_t>();
        const std::size_t consume = std::min<std::size_t>(left_in, op >> 3);
        switch (op % 8) {
            case 0:  // a piece, more to come
                hand_out(out, amount);
                in->pos += consume;
                break;
            case 1:  // a piece, and the frame ends here
                hand_out(out, amount);
                in->pos += (amount & 1) ? left_in : consume;
                code = 0;
                s.last = Move::End;
                break;
            case 2:  // an error code, perhaps after writing a piece
                hand_out(out, amount);
                code = ERROR_BASE + 3 + (amount & 7);
                s.last = Move::Error;
                s.error_returned = true;
                break;
            case 3:  // no progress at all
                break;
            case 4:  // breach: output position past the chunk buffer
                out->pos = out->size + 1 + amount % 64;
                s.last = Move::OutputBreach;
                s.breached = true;
                break;
            case 5:  // breach: the output size grown, the position inside it but past the chunk
                out->size += 1 + amount % 64;
                out->pos = s.chunk + 1 + (amount >> 8) % (out->size - s.chunk);
                s.last = Move::OutputBreach;
                s.breached = true;
                break;
            case 6: {  // breach: input position past the input, or moved backwards
                const std::size_t before = in->pos;
                in->pos =
                    (amount & 1) ? in->size + 1 + amount % 64 : before - std::min<std::size_t>(before, 1);
                hand_out(out, amount >> 1);
                code = (amount & 2) ? 0 : 1;
                // At position 0 there is nothing to move back over: no breach then.
                if (in->pos != before) {
                    s.last = Move::InputBreach;
                    s.breached = true;
                } else if (code == 0) {
                    s.last = Move::End;
                }
                break;
            }
            default:  // a full chunk, all input consumed
                hand_out(out, out->size);
                in->pos = in->size;
                break;
        }
    }
    s.input_pos = in->pos;
    return code;
}

std::size_t pick_chunk_size(std::uint8_t mode, std::uint32_t value) {
    switch (mode % 8) {
        case 0:
            return 1;
        case 1:
            return 2 + value % 7;
        case 2:
            return 1 + value % 64;
        case 3:
            return 4096;
        case 4:
            return 16777216;
        case 5:
            return (value & 1) ? 0 : 16777217;  // refused before anything is called
        default:
            return 1 + value % 512;
    }
}

std::size_t pick_container_len(std::uint8_t mode, std::uint32_t value, std::size_t stream_len) {
    switch (mode % 8) {
        case 5:
            return stream_len + 1;
        case 6:
            return stream_len == 0 ? 0 : stream_len - 1;
        case 7:
            return (value & 1) ? SIZE_T_MAX : value % 1024;
        default:
            return stream_len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Provider provider(data, size);
    Script s;
    s.provider = &provider;
    const auto flags = provider.ConsumeIntegral<std::uint8_t>();
    const auto chunk_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto chunk_value = provider.ConsumeIntegral<std::uint32_t>();
    const auto container_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto container_value = provider.ConsumeIntegral<std::uint32_t>();
    const auto length_mode = provider.ConsumeIntegral<std::uint8_t>();
    const auto length_value = provider.ConsumeIntegral<std::uint64_t>();
    const auto compressed_len = provider.ConsumeIntegral<std::uint16_t>() % 512;
    const auto stream_len = provider.ConsumeIntegral<std::uint16_t>();
    s.stream = provider.ConsumeBytes<std::uint8_t>(stream_len);
    // What is left in the middle is the script of the decompress calls.

    s.create_null = (flags & 0x07) == 0x07;
    s.init_error = (flags & 0x18) == 0x18;
    s.free_error = (flags & 0x60) == 0x60;
    s.compressed.assign(compressed_len + 1u, 0xC5);  // never null, even when empty
    s.compressed.resize(compressed_len);
    const std::size_t chunk_size = pick_chunk_size(chunk_mode, chunk_value);
    const std::size_t container_len = pick_container_len(container_mode, container_value, s.stream.size());
    s.chunk = std::min(std::max<std::size_t>(container_len, 1), chunk_size);

    const auto text = model_decode(s.stream.data(), s.stream.size());
    const std::size_t output_len = pick_length(
        length_mode, length_value, text ? std::optional(text->size()) : std::nullopt, s.stream.size());
    const std::size_t room = writable_bound(output_len, s.stream.size());
    GuardedBuffer output(room);

    script = &s;
    const StatusCode status = vorn_structured_text_zstd_decode(
        s.compressed.data(), s.compressed.size(), container_len, output.data(), output_len, chunk_size,
        fake_create, fake_free, fake_init, fake_decompress, fake_is_error);
    script = nullptr;
    FUZZ_CHECK(output.guards_intact());

    if (chunk_size == 0 || chunk_size > 16777216) {
        FUZZ_CHECK(status == STATUS_INVALID_ARGUMENT && s.calls.empty() && output.untouched());
        return 0;
    }
    if (s.create_null) {
        FUZZ_CHECK(status == STATUS_CODEC_CREATE_FAILED && s.calls.size() == 1);
        return 0;
    }

    // create, init, is_error, (decompress, is_error)*, free, [is_error]
    FUZZ_CHECK(s.live_handles == 0);
    const auto &calls = s.calls;
    FUZZ_CHECK(calls.size() >= 4 && calls[0] == Call::Create && calls[1] == Call::Init &&
               calls[2] == Call::IsError);
    std::size_t i = 3;
    std::size_t decompress_calls = 0;
    while (i + 1 < calls.size() && calls[i] == Call::Decompress) {
        FUZZ_CHECK(calls[i + 1] == Call::IsError);
        i += 2;
        ++decompress_calls;
    }
    FUZZ_CHECK(i < calls.size() && calls[i] == Call::Free);
    const bool free_checked = i + 1 < calls.size();
    FUZZ_CHECK(!free_checked || (i + 2 == calls.size() && calls[i + 1] == Call::IsError));

    if (s.init_error) {
        FUZZ_CHECK(status == STATUS_CODEC_ERROR && decompress_calls == 0 && !free_checked);
        return 0;
    }
    FUZZ_CHECK(decompress_calls >= 1);
    FUZZ_CHECK(status == STATUS_OK || status == STATUS_INVALID_DATA || status == STATUS_CODEC_ERROR);
    if (s.last == Move::Error || s.last == Move::OutputBreach) {
        FUZZ_CHECK(status == STATUS_CODEC_ERROR && !free_checked);
        return 0;
    }
    // free's code is looked at only when everything else succeeded, and then
    // decides between success and a codec error.
    FUZZ_CHECK(free_checked || status != STATUS_OK);
    if (free_checked) {
        FUZZ_CHECK(status == (s.free_error ? STATUS_CODEC_ERROR : STATUS_OK));
        FUZZ_CHECK(s.last == Move::End && s.handed_out == container_len);
        const auto decoded = model_decode(s.stream.data(), s.handed_out);
        FUZZ_CHECK(decoded && decoded->size() == output_len && output.equals(decoded->data(), output_len));
    }
    if (!s.breached && s.last == Move::End) {
        // A well-behaved frame: the status follows from the lengths and the
        // container alone.
        const auto decoded = model_decode(s.stream.data(), s.handed_out);
        const bool valid = s.input_pos == s.compressed.size() && s.handed_out == container_len && decoded &&
                           decoded->size() == output_len;
        FUZZ_CHECK(status == (valid ? (s.free_error ? STATUS_CODEC_ERROR : STATUS_OK) : STATUS_INVALID_DATA));
    }
    return 0;
}
