// The .vrn writer of libvornfile on arbitrary text, with a fuzzer-chosen form
// policy, level, dictionary size, sample budget and block size: the stream
// made in one call is the same inline and on two workers, and so is the
// stream made in pieces (fuzzer-chosen input pieces and output room) on one
// worker and two, which equals the one-call stream unless it was flushed on
// the way. Every stream restores the text, vornfile_get_info() reads from it
// what the writer reports, and the one-call writer fits exactly its stream's
// size and not one byte less.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "support/check.hpp"
#include "support/provider.hpp"
#include "support/vrn_read.hpp"
#include "support/vrn_settings.hpp"

using namespace vorn_fuzz;

namespace {

// A compression context kept from input to input, used one way only (one
// call, or pieces), so that its workers keep running between inputs.
class Writer {
public:
    explicit Writer(int threads) : cctx_(vornfile_cctx_create()), piece_(MAX_PIECE), room_(MAX_PIECE) {
        FUZZ_CHECK(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_THREADS, threads) == VORNFILE_OK);
    }
    ~Writer() { vornfile_cctx_free(cctx_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void configure(const WriterSettings &settings, int level) {
        FUZZ_CHECK(vornfile_cctx_reset(cctx_) == VORNFILE_OK);
        FUZZ_CHECK(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_LEVEL, level) == VORNFILE_OK);
        FUZZ_CHECK(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_BLOCK_SIZE,
                                               static_cast<std::int64_t>(settings.block_size)) ==
                   VORNFILE_OK);
        FUZZ_CHECK(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_FORM_POLICY, settings.policy) ==
                   VORNFILE_OK);
        FUZZ_CHECK(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_MAX_ENTRIES,
                                               static_cast<std::int64_t>(settings.max_entries)) ==
                   VORNFILE_OK);
        FUZZ_CHECK(vornfile_cctx_set_parameter(cctx_, VORNFILE_C_SAMPLE_BUDGET,
                                               static_cast<std::int64_t>(settings.sample_budget)) ==
                   VORNFILE_OK);
    }

    // One call into the last 'capacity' bytes of a buffer kept here.
    VornfileStatus whole(const Bytes &text, std::size_t capacity, Bytes &stream) {
        if (output_.size() < capacity) output_ = Bytes(capacity);
        std::uint8_t *out = output_.data() + (output_.size() - capacity);
        std::size_t len = 0;
        const VornfileStatus status =
            vornfile_cctx_compress(cctx_, out, capacity, text.data(), text.size(), &len);
        if (status == VORNFILE_OK) {
            FUZZ_CHECK(len <= capacity);
            stream.assign(out, out + len);
        }
        return status;
    }

    // In pieces, each a copy that ends where its buffer ends; the call that
    // gives piece 'flush_after' (if not negative) flushes, so that the
    // stream is the same whatever the workers have ready at each call.
    Bytes pieces(const Bytes &text, std::size_t in_piece, std::size_t out_room, int flush_after) {
        std::uint8_t *const room = room_.data() + (room_.size() - out_room);
        Bytes stream;
        for (std::size_t k = 0;; ++k) {
            const std::size_t from = k * in_piece;
            const std::size_t n = std::min(in_piece, text.size() - from);
            const bool last = from + n == text.size();
            VornfileDirective directive = VORNFILE_CONTINUE;
            if (last) {
                directive = VORNFILE_END;
            } else if (flush_after >= 0 && k == static_cast<std::size_t>(flush_after)) {
                directive = VORNFILE_FLUSH;
            }
            std::uint8_t *const piece = piece_.data() + (piece_.size() - n);
            if (n != 0) std::memcpy(piece, text.data() + from, n);
            VornInBuffer in{piece, n, 0};
            std::size_t pending = 0;
            // A piece is given until it is taken; a flush or the end until
            // nothing is pending.
            for (;;) {
                VornOutBuffer out{room, out_room, 0};
                FUZZ_CHECK(vornfile_compress_stream(cctx_, &out, &in, directive, &pending) == VORNFILE_OK);
                stream.insert(stream.end(), room, room + out.pos);
                if (directive == VORNFILE_CONTINUE) {
                    // It returns once the input is taken, or the room is full.
                    FUZZ_CHECK(in.pos == in.size || out.pos == out.size);
                    if (in.pos == in.size) break;
                } else if (in.pos == in.size && pending == 0) {
                    break;
                }
            }
            if (last) return stream;
        }
    }

    VornfileInfo info() const {
        VornfileInfo info{};
        FUZZ_CHECK(vornfile_cctx_get_info(cctx_, &info) == VORNFILE_OK);
        return info;
    }

private:
    VornfileCCtx *cctx_;
    Bytes output_;
    Bytes piece_;
    Bytes room_;
};

struct Writers {
    Writer whole_inline{1};
    Writer whole_workers{2};
    Writer one_worker{1};
    Writer two_workers{2};
    VrnReader reader{1};

    Writers() { reader.set_max_block_size(WriterSettings::LARGE_BLOCK); }
};

bool same_info(const VornfileInfo &a, const VornfileInfo &b) {
    return a.format_version == b.format_version && a.stream_count == b.stream_count &&
           a.block_size == b.block_size && a.text_len == b.text_len && a.data_len == b.data_len &&
           a.block_count == b.block_count &&
           std::equal(std::begin(a.form_blocks), std::end(a.form_blocks), std::begin(b.form_blocks)) &&
           std::equal(std::begin(a.form_text), std::end(a.form_text), std::begin(b.form_text));
}

// The stream is read back, and its headers say what its writer said.
void check_stream(Writers &writers, const Bytes &stream, const Bytes &text, std::size_t block_size,
                  const Writer &writer) {
    VornfileInfo info{};
    FUZZ_CHECK(vornfile_get_info(stream.data(), stream.size(), &info) == VORNFILE_OK);
    FUZZ_CHECK(same_info(info, writer.info()));
    // A stream of one block or none may take the short framing, which names no block size.
    const bool short_form = info.format_version == 5;
    FUZZ_CHECK(info.stream_count == 1 && (short_form ? info.block_count <= 1 : info.format_version == 6));
    FUZZ_CHECK(info.block_size == (short_form ? 0 : block_size) && info.text_len == text.size() &&
               info.data_len == stream.size());
    const VrnReader::Whole back = writers.reader.whole(stream, text.size());
    FUZZ_CHECK(back.status == VORNFILE_OK && back.text_len == text.size());
    FUZZ_CHECK(text.empty() || std::memcmp(back.text, text.data(), text.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Writers writers;
    Provider provider(data, size);
    const WriterSettings settings = WriterSettings::consume(provider);
    Bytes text = provider.ConsumeRemainingBytes<std::uint8_t>();
    if (settings.stretch_to != 0) {
        // The text over and over (zeros, if it is empty).
        const Bytes unit = text.empty() ? Bytes(1, 0) : text;
        text.resize(settings.stretch_to);
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = unit[i % unit.size()];
    }
    const int level =
        settings.level > 9 && text.size() > WriterSettings::HIGH_LEVEL_TEXT ? 9 : settings.level;
    // A short text is written four ways. A stretched one costs fifty times as
    // much, so it is written twice: in one call and in pieces, on different
    // thread counts (the input says which is which), which still differ if
    // either the way or the thread count changes a byte.
    std::vector<Writer *> in_one_call = {&writers.whole_inline, &writers.whole_workers};
    std::vector<Writer *> in_pieces = {&writers.one_worker, &writers.two_workers};
    if (settings.stretch_to != 0) {
        in_one_call = {settings.swap_threads ? &writers.whole_workers : &writers.whole_inline};
        in_pieces = {settings.swap_threads ? &writers.one_worker : &writers.two_workers};
    }
    for (Writer *writer : in_one_call) writer->configure(settings, level);
    for (Writer *writer : in_pieces) writer->configure(settings, level);

    const std::size_t bound = vornfile_compress_bound(text.size(), settings.block_size);
    Writer &first = *in_one_call.front();
    Bytes reference;
    Bytes other;
    FUZZ_CHECK(first.whole(text, bound, reference) == VORNFILE_OK);
    check_stream(writers, reference, text, settings.block_size, first);
    FUZZ_CHECK(first.info().block_count == (text.size() + settings.block_size - 1) / settings.block_size);
    for (Writer *writer : in_one_call) {
        if (writer == &first) continue;
        FUZZ_CHECK(writer->whole(text, bound, other) == VORNFILE_OK);
        FUZZ_CHECK(other == reference);
        FUZZ_CHECK(same_info(writer->info(), first.info()));
    }

    Bytes pieces;
    for (Writer *writer : in_pieces) {
        const Bytes stream = writer->pieces(text, settings.in_piece, settings.out_room, settings.flush_after);
        if (writer != in_pieces.front()) {
            FUZZ_CHECK(stream == pieces);
            FUZZ_CHECK(same_info(writer->info(), in_pieces.front()->info()));
            continue;
        }
        pieces = stream;
        if (pieces != reference) {
            // Only a flush that closed a block early makes other bytes.
            FUZZ_CHECK(settings.flush_after >= 0);
            check_stream(writers, pieces, text, settings.block_size, *writer);
        } else {
            FUZZ_CHECK(same_info(writer->info(), first.info()));
        }
    }

    if (settings.exact_capacity) {
        FUZZ_CHECK(first.whole(text, reference.size(), other) == VORNFILE_OK);
        FUZZ_CHECK(other == reference);
        FUZZ_CHECK(first.whole(text, reference.size() - 1, other) == VORNFILE_ERROR_OUTPUT_TOO_SMALL);
    }
    return 0;
}
