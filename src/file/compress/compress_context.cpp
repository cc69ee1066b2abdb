#include "file/compress/compress_context.hpp"

#include <algorithm>

#include "file/common/parameters.hpp"

namespace vorn::file {
CompressContext::CompressContext() noexcept : queue_(run_compress_job, &settings_) {
    for (const ParameterSpec &spec : compression_parameters()) set_parameter(spec.parameter, spec.default_value);
}

VornfileStatus CompressContext::set_parameter(int parameter, std::int64_t value) noexcept {
    if (in_stream_) return VORNFILE_ERROR_WRONG_STAGE;
    const ParameterSpec *spec = compression_parameter(parameter);
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    if (!accepts(*spec, value)) return VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE;
    switch (parameter) {
        // 0 stands for the default level, as in Zstandard.
        case VORNFILE_C_LEVEL: settings_.level = static_cast<int>(value != 0 ? value : spec->default_value); break;
        case VORNFILE_C_THREADS: threads_ = static_cast<unsigned>(value); break;
        case VORNFILE_C_BLOCK_SIZE: block_size_ = static_cast<std::uint32_t>(value); break;
        case VORNFILE_C_FORM_POLICY: settings_.policy = static_cast<int>(value); break;
        case VORNFILE_C_MAX_ENTRIES: settings_.max_entries = static_cast<std::size_t>(value); break;
        case VORNFILE_C_SAMPLE_BUDGET: settings_.sample_budget = static_cast<std::size_t>(value); break;
        case VORNFILE_C_ELEMENT_SIZE: settings_.element_size = static_cast<unsigned>(value); break;
        default: return VORNFILE_ERROR_UNKNOWN_PARAMETER;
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
    index_.write(tail_);
    const std::size_t at = tail_.size();
    tail_.reserve_keep(at + END_RECORD_LEN);
    tail_.set_size(at + END_RECORD_LEN);
    // Every byte handed out so far is this stream's, and the records follow.
    write_end_record(EndRecord{blocks_, text_len_, info_.data_len + tail_.size()}, tail_.data() + at);
}

void CompressContext::begin_stream(bool whole) noexcept {
    queue_.configure(threads_, whole);
    in_stream_ = true;
    end_written_ = false;
    blocks_ = 0;
    text_len_ = 0;
    info_ = VornfileInfo{};
    info_.format_version = CURRENT_VERSION;
    info_.stream_count = 1;
    index_.reset();
    std::uint8_t header[STREAM_HEADER_LEN];
    stream_block_size_ = block_size_ != 0 ? block_size_ : default_block_size(settings_.level);
    write_stream_header(StreamHeader{CURRENT_VERSION, stream_block_size_}, header);
    info_.block_size = stream_block_size_;
    put_tail(header, sizeof header);
}

void CompressContext::submit(BlockJob *job) noexcept {
    job->header.index = blocks_++;
    job->header.text_offset = text_len_;
    text_len_ += job->input_len;
    queue_.submit(job);
}

void CompressContext::drain(VornOutBuffer &output) noexcept {
    for (;;) {
        if (tail_pos_ < tail_.size()) {
            const std::size_t n = std::min(tail_.size() - tail_pos_, output.size - output.pos);
            copy_bytes(output.dst + output.pos, tail_.data() + tail_pos_, n);
            output.pos += n;
            tail_pos_ += n;
            info_.data_len += n;
            if (tail_pos_ < tail_.size()) return;
            continue;
        }
        BlockJob *job = queue_.front();
        if (job == nullptr || !queue_.is_done(job)) return;
        if (job->status != VORNFILE_OK) {
            error_ = job->status;
            return;
        }
        const std::size_t n = std::min(job->output.size() - job->drained, output.size - output.pos);
        copy_bytes(output.dst + output.pos, job->output.data() + job->drained, n);
        output.pos += n;
        job->drained += n;
        info_.data_len += n;
        if (job->drained < job->output.size()) return;
        retire_front(*job);
    }
}

void CompressContext::retire_front(const BlockJob &job) noexcept {
    const std::uint8_t form = job.output.data()[0];  // the block header's first byte
    index_.add(job.output.size(), static_cast<std::uint32_t>(job.input_len));
    ++info_.block_count;
    ++info_.form_blocks[form];
    info_.form_text[form] += job.input_len;
    info_.text_len += job.input_len;
    queue_.pop_front();
}

VornfileStatus CompressContext::write_front(const VornfileIO &io, bool wait) noexcept {
    BlockJob *job = wait ? queue_.wait_front() : queue_.front();
    if (job == nullptr || (!wait && !queue_.is_done(job))) return VORNFILE_OK;
    if (job->status != VORNFILE_OK) return job->status;
    if (io.write(io.opaque, job->output.data(), job->output.size()) != 0) return VORNFILE_ERROR_WRITE_FAILED;
    info_.data_len += job->output.size();
    retire_front(*job);
    return VORNFILE_OK;
}

VornfileStatus CompressContext::write_tail(const VornfileIO &io) noexcept {
    const std::size_t n = tail_.size() - tail_pos_;
    if (n != 0 && io.write(io.opaque, tail_.data() + tail_pos_, n) != 0) return VORNFILE_ERROR_WRITE_FAILED;
    tail_pos_ = tail_.size();
    info_.data_len += n;
    return VORNFILE_OK;
}

VornfileStatus CompressContext::compress_io(const VornfileIO &io) noexcept {
    reset();
    begin_stream(false);
    VornfileStatus status = write_tail(io);
    bool ended = false;
    while (status == VORNFILE_OK && !ended) {
        BlockJob *job = queue_.acquire();
        if (job == nullptr) {
            // Every job is in flight: the oldest goes out first.
            status = write_front(io, true);
            continue;
        }
        // The input is read straight into the block.
        job->input.resize(stream_block_size_);
        while (job->input_len < stream_block_size_) {
            const std::size_t room = stream_block_size_ - job->input_len;
            const std::int64_t n = io.read(io.opaque, job->input.data() + job->input_len, room);
            // More than was asked for would make text of whatever the block
            // held: a read that breaks its contract fails as one that reports.
            if (n <= 0 || static_cast<std::uint64_t>(n) > room) {
                ended = true;
                if (n != 0) status = VORNFILE_ERROR_READ_FAILED;
                break;
            }
            job->input_len += static_cast<std::size_t>(n);
        }
        if (status == VORNFILE_OK && job->input_len != 0) {
            submit(job);
        } else {
            queue_.release(job);
        }
        // Blocks already done go out now, without waiting for the others.
        while (status == VORNFILE_OK && !queue_.empty()) {
            const std::size_t before = queue_.in_flight();
            status = write_front(io, false);
            if (queue_.in_flight() == before) break;
        }
    }
    while (status == VORNFILE_OK && !queue_.empty()) status = write_front(io, true);
    if (status == VORNFILE_OK) {
        put_stream_end();
        status = write_tail(io);
    }
    reset();
    return status;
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

VornfileStatus CompressContext::compress_stream(VornOutBuffer &output, VornInBuffer &input,
                                                int directive, std::size_t *pending) noexcept {
    if (error_ != VORNFILE_OK) return error_;
    if (!in_stream_) begin_stream(false);
    if (end_written_) {
        // The end record is on its way out: input now would land behind it,
        // in a stream that every reader refuses. The call only delivers the
        // rest of the stream, whatever its directive, and completes it.
        if (input.pos < input.size) return VORNFILE_ERROR_WRONG_STAGE;
        directive = VORNFILE_END;
    }
    for (;;) {
        drain(output);
        if (error_ != VORNFILE_OK) return error_;

        // Take input into the block being filled; a full block goes out.
        while (input.pos < input.size) {
            if (filling_ == nullptr) {
                filling_ = queue_.acquire();
                if (filling_ == nullptr) break;
                filling_->input.resize(stream_block_size_);
            }
            const std::size_t n = std::min(input.size - input.pos, stream_block_size_ - filling_->input_len);
            copy_bytes(filling_->input.data() + filling_->input_len, input.src + input.pos, n);
            input.pos += n;
            filling_->input_len += n;
            if (filling_->input_len == stream_block_size_) {
                submit(filling_);
                filling_ = nullptr;
            }
        }
        if (input.pos < input.size) {
            // Every job is in flight: wait for the oldest, unless its output
            // has nowhere to go.
            if (output.pos == output.size) break;
            queue_.wait_front();
            continue;
        }
        if (directive == VORNFILE_CONTINUE) break;

        if (filling_ != nullptr) {
            if (filling_->input_len != 0) {
                submit(filling_);
            } else {
                queue_.release(filling_);
            }
            filling_ = nullptr;
        }
        if (queue_.empty() && tail_pos_ == tail_.size()) {
            if (directive == VORNFILE_FLUSH) break;
            if (!end_written_) {
                put_stream_end();
                end_written_ = true;
                continue;
            }
            in_stream_ = false;
            if (pending != nullptr) *pending = 0;
            return VORNFILE_OK;
        }
        if (output.pos == output.size) break;
        queue_.wait_front();
    }
    if (pending != nullptr) *pending = pending_bytes();
    return VORNFILE_OK;
}

VornfileStatus CompressContext::compress_whole(std::uint8_t *output, std::size_t capacity,
                                               const std::uint8_t *text, std::size_t size,
                                               std::size_t &output_len) noexcept {
    reset();
    begin_stream(true);
    VornOutBuffer out{output, capacity, 0};
    std::size_t pos = 0;
    drain(out);
    VornfileStatus status = tail_pos_ == tail_.size() ? VORNFILE_OK : VORNFILE_ERROR_OUTPUT_TOO_SMALL;
    while (status == VORNFILE_OK) {
        // Hand out blocks that read the text in place while jobs are free.
        while (pos < size) {
            BlockJob *job = queue_.acquire();
            if (job == nullptr) break;
            job->input_view = text + pos;
            job->input_len = std::min<std::size_t>(stream_block_size_, size - pos);
            pos += job->input_len;
            submit(job);
        }
        if (queue_.empty()) break;
        queue_.wait_front();
        drain(out);
        if (error_ != VORNFILE_OK) status = error_;
        else if (out.pos == out.size && !queue_.empty()) status = VORNFILE_ERROR_OUTPUT_TOO_SMALL;
    }
    if (status == VORNFILE_OK) {
        put_stream_end();
        drain(out);
        if (tail_pos_ != tail_.size()) status = VORNFILE_ERROR_OUTPUT_TOO_SMALL;
    }
    reset();
    if (status == VORNFILE_OK) output_len = out.pos;
    return status;
}

}  // namespace vorn::file
