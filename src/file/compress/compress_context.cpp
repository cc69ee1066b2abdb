#include "file/compress/compress_context.hpp"

#include <algorithm>

#include "file/common/parameters.hpp"

namespace vorn::file {
CompressContext::CompressContext() noexcept : queue_(run_compress_job, &settings_) {
    settings_.buffers = &buffers_;
    for (const ParameterSpec &spec : compression_parameters())
        set_parameter(spec.parameter, spec.default_value);
}

VornfileStatus CompressContext::set_parameter(int parameter, std::int64_t value) noexcept {
    if (in_stream_) return VORNFILE_ERROR_WRONG_STAGE;
    const ParameterSpec *spec = compression_parameter(parameter);
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    if (!accepts(*spec, value)) return VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE;
    switch (parameter) {
        // 0 stands for the default level, as in Zstandard.
        case VORNFILE_C_LEVEL:
            settings_.level = static_cast<int>(value != 0 ? value : spec->default_value);
            break;
        case VORNFILE_C_THREADS:
            threads_ = static_cast<unsigned>(value);
            break;
        case VORNFILE_C_BLOCK_SIZE:
            block_size_ = static_cast<std::uint32_t>(value);
            break;
        case VORNFILE_C_FORM_POLICY:
            settings_.policy = static_cast<int>(value);
            break;
        case VORNFILE_C_MAX_ENTRIES:
            settings_.max_entries = static_cast<std::size_t>(value);
            break;
        case VORNFILE_C_SAMPLE_BUDGET:
            settings_.sample_budget = static_cast<std::size_t>(value);
            break;
        case VORNFILE_C_ELEMENT_SIZE:
            settings_.element_size = static_cast<unsigned>(value);
            break;
        default:
            return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    }
    return VORNFILE_OK;
}

void CompressContext::reset() noexcept {
    queue_.reset();
    if (filling_ != nullptr) {
        queue_.release(filling_);
        filling_ = nullptr;
    }
    in_stream_ = false;
    end_written_ = false;
    tail_.set_size(0);
    tail_pos_ = 0;
    error_ = VORNFILE_OK;
}

void CompressContext::put_tail(const std::uint8_t *bytes, std::size_t size) noexcept {
    tail_.resize(size);
    copy_bytes(tail_.data(), bytes, size);
    tail_pos_ = 0;
}

void CompressContext::put_stream_end() noexcept {
    tail_.set_size(0);
    tail_pos_ = 0;
    if (framing_ == Framing::Short) {
        std::uint8_t bytes[SHORT_HEADER_MAX + SHORT_TRAILER_MAX];
        // An empty stream's header goes out with its trailer.
        std::size_t len = blocks_ == 0 ? write_short_header(nullptr, bytes) : 0;
        len += write_short_trailer(short_stream_len(info_.data_len + len), bytes + len);
        put_tail(bytes, len);
        return;
    }
    index_.write(tail_);
    const std::size_t at = tail_.size();
    tail_.reserve_keep(at + END_RECORD_LEN);
    tail_.set_size(at + END_RECORD_LEN);
    // Every byte handed out so far is this stream's, and the records follow.
    write_end_record(EndRecord{blocks_, text_len_, info_.data_len + tail_.size()}, tail_.data() + at);
}

void CompressContext::begin_stream(bool run_inline, std::uint64_t text_len) noexcept {
    stream_block_size_ = block_size_ != 0 ? block_size_ : default_block_size(settings_.level);
    const std::uint64_t blocks =
        text_len == UNKNOWN_LEN ? UNKNOWN_LEN : (text_len + stream_block_size_ - 1) / stream_block_size_;
    queue_.configure(threads_, run_inline, blocks);
    // A block not yet stored holds its text (8 MiB at the default level) and
    // a stored one only its frames: one text beyond the workers' own, read
    // while they work, and room for stored blocks to wait their turn
    // (1 GiB of mixed text at -3 -T8: the workers waited 90 of 3200 ms
    // without it, 20 with four; one text fewer took 8 MiB less).
    const unsigned threads = queue_.threads();
    queue_.set_jobs(threads + 1, threads == 1 ? 0 : std::max(2u, threads / 2));
    in_stream_ = true;
    end_written_ = false;
    blocks_ = 0;
    text_len_ = 0;
    info_ = StreamInfo{};
    info_.format_version = CURRENT_VERSION;
    info_.stream_count = 1;
    index_.reset();
    framing_ = Framing::Open;
}

void CompressContext::frame_as(Framing framing) noexcept {
    if (framing_ != Framing::Open) return;
    framing_ = framing;
    if (framing == Framing::Short) {
        info_.format_version = VERSION_5;
        return;
    }
    std::uint8_t header[STREAM_HEADER_LEN];
    write_stream_header(StreamHeader{CURRENT_VERSION, stream_block_size_}, header);
    info_.block_size = stream_block_size_;
    put_tail(header, sizeof header);
}

VornfileStatus CompressContext::shorten(BlockJob &job) noexcept {
    // The header this context's worker wrote, read back as any reader would.
    BlockHeader block;
    const VornfileStatus status =
        parse_block_header(job.output.data(), CURRENT_VERSION, stream_block_size_, BlockPlace{}, block);
    if (status != VORNFILE_OK) return VORNFILE_ERROR_COMPRESSION_FAILED;
    std::uint8_t header[SHORT_HEADER_MAX];
    put_tail(header, write_short_header(&block, header));
    job.drained = BLOCK_HEADER_LEN;
    return VORNFILE_OK;
}

void CompressContext::submit(BlockJob *job) noexcept {
    job->header.index = blocks_++;
    job->header.text_offset = text_len_;
    text_len_ += job->input_len;
    queue_.submit(job);
}

BlockJob *CompressContext::acquire_filling(const TextSource &in) noexcept {
    BlockJob *job = queue_.acquire();
    if (job == nullptr || in.in_place() || job->input.capacity() != 0) return job;
    job->input = buffers_.take();
    const bool fresh = job->input.capacity() == 0;
    // Room for a container too: a worker may encode one into this buffer
    // once the block is stored and the buffer is given back.
    const std::uint64_t container = max_container_len(stream_block_size_);
    job->input.resize(static_cast<std::size_t>(std::max<std::uint64_t>(stream_block_size_, container)));
    job->input.set_size(0);
    // Once a whole block was read, the next ones are likely whole too: a
    // fresh buffer's pages are mapped at once, not faulted in one by one
    // while this thread, which every worker waits for, reads into them.
    if (fresh && blocks_ != 0) job->input.populate(stream_block_size_);
    return job;
}

void CompressContext::close_filling() noexcept {
    if (filling_ == nullptr) return;
    if (filling_->input_len != 0) {
        submit(filling_);
    } else {
        queue_.release(filling_);
    }
    filling_ = nullptr;
}

VornfileStatus CompressContext::hand_out(StreamSink &out) noexcept {
    for (;;) {
        std::size_t taken = 0;
        if (tail_pos_ < tail_.size()) {
            const VornfileStatus status = out.put(tail_.data() + tail_pos_, tail_.size() - tail_pos_, taken);
            tail_pos_ += taken;
            info_.data_len += taken;
            if (status != VORNFILE_OK || tail_pos_ < tail_.size()) return status;
            continue;
        }
        BlockJob *job = queue_.front();
        if (job == nullptr || !queue_.is_done(job) || framing_ == Framing::Open) return VORNFILE_OK;
        if (job->status != VORNFILE_OK) return job->status;
        if (framing_ == Framing::Short && job->drained == 0) {
            const VornfileStatus status = shorten(*job);
            if (status != VORNFILE_OK) return status;
            continue;
        }
        const VornfileStatus status =
            out.put(job->output.data() + job->drained, job->output.size() - job->drained, taken);
        job->drained += taken;
        info_.data_len += taken;
        if (status != VORNFILE_OK || job->drained < job->output.size()) return status;
        retire_front(*job);
    }
}

void CompressContext::retire_front(const BlockJob &job) noexcept {
    const std::uint8_t form = job.output.data()[0];  // the block header's first byte
    index_.add(job.output.size(), static_cast<std::uint32_t>(job.input_len));
    info_.count_block(form, job.input_len);
    queue_.pop_front();
}

VornfileStatus CompressContext::advance(TextSource &in, StreamSink &out, int directive) noexcept {
    for (;;) {
        error_ = hand_out(out);
        if (error_ != VORNFILE_OK) return error_;

        // Take text into the block being filled; a full block goes out.
        while (!in.exhausted()) {
            if (filling_ == nullptr) {
                filling_ = acquire_filling(in);
                // The block held back must go out for another to be filled.
                if (filling_ == nullptr) {
                    frame_as(Framing::Indexed);
                    break;
                }
            }
            error_ = in.fill(*filling_, stream_block_size_);
            if (error_ != VORNFILE_OK) return error_;
            // Text for a second block: the stream is no short one.
            if (blocks_ != 0 && filling_->input_len != 0) frame_as(Framing::Indexed);
            if (filling_->input_len == stream_block_size_) {
                submit(filling_);
                filling_ = nullptr;
            }
        }
        if (!in.exhausted()) {
            // Every job is in flight: wait for the oldest, unless its output
            // has nowhere to go.
            if (out.full()) return VORNFILE_OK;
            queue_.wait_front_or_room();
            continue;
        }
        // What the text taken has decided goes out at once.
        if (directive == VORNFILE_CONTINUE) {
            error_ = hand_out(out);
            return error_;
        }

        // What a flush hands out must stay as it is when more text follows.
        frame_as(directive == VORNFILE_FLUSH ? Framing::Indexed : Framing::Short);
        close_filling();
        if (queue_.empty() && tail_pos_ == tail_.size()) {
            if (directive == VORNFILE_FLUSH) return VORNFILE_OK;
            if (!end_written_) {
                put_stream_end();
                end_written_ = true;
                continue;
            }
            in_stream_ = false;
            return VORNFILE_OK;
        }
        if (out.full()) return VORNFILE_OK;
        queue_.wait_front();
    }
}

std::size_t CompressContext::pending_bytes() noexcept {
    std::size_t pending = tail_.size() - tail_pos_;
    if (filling_ != nullptr && filling_->input_len != 0) ++pending;
    BlockJob *job = queue_.front();
    if (job != nullptr) {
        pending += queue_.is_done(job) ? job->output.size() - job->drained : 1;
        if (pending == 0) pending = 1;
    }
    return pending;
}

VornfileStatus CompressContext::compress_stream(VornOutBuffer &output, VornInBuffer &input, int directive,
                                                std::size_t *pending) noexcept {
    if (error_ != VORNFILE_OK) return error_;
    if (!in_stream_) begin_stream(false);
    if (end_written_ || framing_ == Framing::Short) {
        // The end record is on its way out (or the end framed the stream
        // short, for its one block): input now would land behind it, in a
        // stream that every reader refuses. The call only delivers the rest
        // of the stream, whatever its directive, and completes it.
        if (input.pos < input.size) return VORNFILE_ERROR_WRONG_STAGE;
        directive = VORNFILE_END;
    }
    TextSource in = TextSource::copied(input);
    StreamSink out(output);
    const VornfileStatus status = advance(in, out, directive);
    if (status != VORNFILE_OK) return status;
    if (pending != nullptr) *pending = in_stream_ ? pending_bytes() : 0;
    return VORNFILE_OK;
}

VornfileStatus CompressContext::compress_io(const VornfileIO &io) noexcept {
    reset();
    // A worker even with one thread: the caller's thread reads and writes
    // while it compresses.
    begin_stream(false);
    TextSource in = TextSource::reader(io);
    StreamSink out(io);
    const VornfileStatus status = advance(in, out, VORNFILE_END);
    reset();
    return status;
}

VornfileStatus CompressContext::compress_whole(std::uint8_t *output, std::size_t capacity,
                                               const std::uint8_t *text, std::size_t size,
                                               std::size_t &output_len) noexcept {
    reset();
    // The jobs run on this thread where threads cannot pay: one thread, or
    // a text of one block.
    begin_stream(true, size);
    VornInBuffer input{text, size, 0};
    VornOutBuffer out_buffer{output, capacity, 0};
    TextSource in = TextSource::in_place(input);
    StreamSink out(out_buffer);
    VornfileStatus status = advance(in, out, VORNFILE_END);
    // The engine stops short of the end only where the output is full.
    if (status == VORNFILE_OK && in_stream_) status = VORNFILE_ERROR_OUTPUT_TOO_SMALL;
    reset();
    if (status == VORNFILE_OK) output_len = out_buffer.pos;
    return status;
}

}  // namespace vorn::file
