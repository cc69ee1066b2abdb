#include "file/decompress/decompress_context.hpp"

#include <algorithm>

#include "file/decompress/frames_input.hpp"

namespace vorn::file {
namespace {

// Caller I/O reads headers and records through a buffer of this size.
constexpr std::size_t AHEAD = 64 << 10;

}  // namespace

DecompressContext::DecompressContext() noexcept : queue_(run_decode_job, nullptr) { grammar_.reset(); }

bool DecompressContext::between_streams() noexcept {
    return !started_ ||
           (error_ == VORNFILE_OK && grammar_.between_streams() && filling_ == nullptr && queue_.empty());
}

VornfileStatus DecompressContext::set_parameter(int parameter, std::int64_t value) noexcept {
    if (!between_streams()) return VORNFILE_ERROR_WRONG_STAGE;
    const VornfileStatus status = settings_.set(parameter, value);
    // The next stream starts with the new settings.
    if (status == VORNFILE_OK) started_ = false;
    return status;
}

void DecompressContext::reset() noexcept {
    abandon();
    limit_.refused = 0;
}

void DecompressContext::abandon() noexcept {
    queue_.reset();
    if (filling_ != nullptr) {
        queue_.release(filling_);
        filling_ = nullptr;
    }
    grammar_.reset();
    started_ = false;
    stable_ = false;
    placed_ = 0;
    error_ = VORNFILE_OK;
}

void DecompressContext::begin(bool stable) noexcept {
    limit_.max_text_len = settings_.max_block_size;
    limit_.limits_legacy = settings_.max_block_size < VORNFILE_MAX_BLOCK_SIZE;
    queue_.configure(settings_.threads, stable);
    stable_ = stable;
    stop_at_end_ = false;
    started_ = true;
}

void DecompressContext::body_filled() noexcept {
    queue_.submit(filling_);
    filling_ = nullptr;
    grammar_.body_done();
}

VornfileStatus DecompressContext::fill_body(VornInBuffer &input, const Sink &sink, bool &blocked) noexcept {
    const BlockHeader &block = grammar_.block();
    const std::uint64_t body = block.frames_len();
    const std::size_t left = input.size - input.pos;
    if (filling_ == nullptr) {
        // Stable buffers hold all of the data and all room for the text.
        if (stable_ && body > left) return VORNFILE_ERROR_TRUNCATED;
        if (stable_ && block.text_len > sink.output->size - sink.output->pos - placed_) {
            return VORNFILE_ERROR_OUTPUT_TOO_SMALL;
        }
        filling_ = queue_.acquire();
        if (filling_ == nullptr) {
            if (stable_) return retire_oldest(sink);
            // Every job is in flight: wait for the oldest, unless its text
            // has nowhere to go.
            if (sink.io != nullptr || sink.output->pos < sink.output->size) {
                queue_.wait_front();
            } else {
                blocked = true;
            }
            return VORNFILE_OK;
        }
        filling_->header = block;
        filling_->input.set_size(0);
        if (stable_) {
            filling_->input_view = input.src + input.pos;
            filling_->input_len = static_cast<std::size_t>(body);
            filling_->output_view = sink.output->dst + sink.output->pos + placed_;
            placed_ += block.text_len;
            input.pos += static_cast<std::size_t>(body);
            body_filled();
            return VORNFILE_OK;
        }
    }
    const VornfileStatus status = take_frames(*filling_, body, input);
    if (status != VORNFILE_OK) return status;
    if (filling_->input_len < body) {
        blocked = true;
        return VORNFILE_OK;
    }
    body_filled();
    return VORNFILE_OK;
}

VornfileStatus DecompressContext::step(VornInBuffer &input, const Sink &sink, bool &blocked) noexcept {
    blocked = false;
    if (grammar_.in_body()) return fill_body(input, sink, blocked);
    if (input.pos == input.size) {
        blocked = true;
        return VORNFILE_OK;
    }
    std::size_t taken = 0;
    StreamGrammar::Event event = StreamGrammar::Event::None;
    const VornfileStatus status = grammar_.feed(input.src + input.pos, input.size - input.pos, taken, event);
    input.pos += taken;
    return status;
}

VornfileStatus DecompressContext::deliver(const Sink &sink, bool wait) noexcept {
    for (;;) {
        BlockJob *job = wait ? queue_.wait_front() : queue_.front();
        if (job == nullptr || !queue_.is_done(job)) return VORNFILE_OK;
        if (job->status != VORNFILE_OK) return job->status;
        const std::size_t text_len = job->header.text_len;
        if (job->output_view != nullptr) {
            // Decoded in place: the text is where it belongs already.
            sink.output->pos += text_len;
            placed_ -= text_len;
        } else if (sink.io != nullptr) {
            if (text_len != 0 && sink.io->write(sink.io->opaque, job->output.data(), text_len) != 0) {
                return VORNFILE_ERROR_WRITE_FAILED;
            }
        } else {
            VornOutBuffer &output = *sink.output;
            const std::size_t n = std::min(text_len - job->drained, output.size - output.pos);
            copy_bytes(output.dst + output.pos, job->output.data() + job->drained, n);
            output.pos += n;
            job->drained += n;
            if (job->drained < text_len) return VORNFILE_OK;
        }
        queue_.pop_front();
    }
}

VornfileStatus DecompressContext::drain(const Sink &sink) noexcept {
    while (!queue_.empty() && (sink.io != nullptr || sink.output->pos < sink.output->size)) {
        queue_.wait_front();
        const VornfileStatus status = deliver(sink, false);
        if (status != VORNFILE_OK) return status;
    }
    return VORNFILE_OK;
}

VornfileStatus DecompressContext::retire_oldest(const Sink &sink) noexcept {
    BlockJob *job = queue_.wait_front();
    if (job->status != VORNFILE_OK) return job->status;
    sink.output->pos += job->header.text_len;
    placed_ -= job->header.text_len;
    queue_.pop_front();
    return VORNFILE_OK;
}

VornfileStatus DecompressContext::pump(VornInBuffer &input, const Sink &sink) noexcept {
    for (;;) {
        bool blocked = false;
        // With stable buffers a block's text is in place already; its job
        // is retired when its slot is needed (or at the end), so that a text
        // that does not fit is reported before a block's failure is known.
        VornfileStatus status = stable_ ? VORNFILE_OK : deliver(sink, false);
        if (status == VORNFILE_OK) status = step(input, sink, blocked);
        if (status == VORNFILE_ERROR_TRAILING_DATA && !stable_) {
            // The text of the streams before the foreign bytes comes out
            // first; the error, once all of it has. The bytes stay untaken,
            // so a later call meets them again.
            status = drain(sink);
            if (status == VORNFILE_OK && !queue_.empty()) return VORNFILE_OK;
            if (status == VORNFILE_OK) status = VORNFILE_ERROR_TRAILING_DATA;
        }
        if (status != VORNFILE_OK) {
            error_ = status;
            return status;
        }
        if (blocked) return VORNFILE_OK;
        // The bytes after the stream are left for the caller or a next call.
        if (stop_at_end_ && grammar_.after_stream()) return VORNFILE_OK;
    }
}

VornfileStatus DecompressContext::decompress_stream(VornOutBuffer &output, VornInBuffer &input,
                                                    std::size_t *pending) noexcept {
    if (error_ != VORNFILE_OK) return error_;
    if (!started_) {
        begin(false);
        stop_at_end_ = settings_.stop_at_stream_end;
    }
    const bool input_given = input.pos < input.size;
    const Sink sink{&output, nullptr};
    // A stream that stopped an earlier call hands out the rest of its text
    // before any byte of the next one is taken.
    const bool text_left = stop_at_end_ && grammar_.after_stream() && !queue_.empty();
    if (!text_left && pump(input, sink) != VORNFILE_OK) return error_;
    // A call without input means the caller has no more for now, and one
    // that stopped at a stream's end has taken all it will: wait for the
    // blocks already read while their text has somewhere to go. Otherwise
    // return at once and let the workers go on.
    if (!input_given || (stop_at_end_ && grammar_.after_stream())) {
        error_ = drain(sink);
        if (error_ != VORNFILE_OK) return error_;
    }
    if (pending != nullptr) {
        std::uint64_t want = 1;
        if (grammar_.in_body()) {
            want = grammar_.need() - (filling_ != nullptr ? filling_->input_len : 0);
        } else if (grammar_.in_index()) {
            want = grammar_.need();
        }
        const bool ended = grammar_.end_of_input() == VORNFILE_OK && queue_.empty();
        *pending = ended ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(want, SIZE_MAX));
    }
    return VORNFILE_OK;
}

VornfileStatus DecompressContext::decompress_io(const VornfileIO &io) noexcept {
    reset();
    begin(false);
    ahead_.resize(AHEAD);
    VornInBuffer in{ahead_.data(), 0, 0};
    const Sink sink{nullptr, &io};
    bool at_end = false;
    VornfileStatus status = VORNFILE_OK;
    while (status == VORNFILE_OK) {
        status = pump(in, sink);
        if (status != VORNFILE_OK || at_end) break;
        if (filling_ != nullptr) {
            // A block's frames, once the buffer ahead is used up, straight
            // into its job.
            status = read_frames(*filling_, grammar_.need(), io, AHEAD, at_end);
            if (filling_->input_len == grammar_.need()) body_filled();
            continue;
        }
        const std::size_t got = io_read(io, ahead_.data(), AHEAD, at_end);
        if (got == IO_FAILED) status = VORNFILE_ERROR_READ_FAILED;
        in = VornInBuffer{ahead_.data(), got == IO_FAILED ? 0 : got, 0};
    }
    if (status == VORNFILE_OK) status = deliver(sink, true);
    // The input must end where a stream ends (an empty input holds none).
    if (status == VORNFILE_OK) status = grammar_.end_of_input();
    abandon();
    return status;
}

VornfileStatus DecompressContext::first_block_failure() noexcept {
    while (BlockJob *job = queue_.wait_front()) {
        if (job->status != VORNFILE_OK) return job->status;
        queue_.pop_front();
    }
    return VORNFILE_OK;
}

VornfileStatus DecompressContext::decompress_whole(std::uint8_t *output, std::size_t capacity,
                                                   const std::uint8_t *data, std::size_t size,
                                                   std::size_t &output_len) noexcept {
    reset();
    begin(true);
    VornOutBuffer out{output, capacity, 0};
    VornInBuffer in{data, size, 0};
    const Sink sink{&out, nullptr};
    VornfileStatus status = pump(in, sink);
    if (status == VORNFILE_OK) status = deliver(sink, true);
    if (status == VORNFILE_OK) status = grammar_.end_of_input();
    // A block's own failure comes before a later header's; a text that
    // does not fit is known before the blocks in flight are.
    if (status != VORNFILE_OK && status != VORNFILE_ERROR_OUTPUT_TOO_SMALL) {
        const VornfileStatus blocks = first_block_failure();
        if (blocks != VORNFILE_OK) status = blocks;
    }
    if (status != VORNFILE_ERROR_BLOCK_TOO_LARGE) limit_.refused = 0;
    abandon();
    if (status == VORNFILE_OK) output_len = out.pos;
    return status;
}

}  // namespace vorn::file
