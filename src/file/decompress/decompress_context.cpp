#include "file/decompress/decompress_context.hpp"

#include <algorithm>

#include "file/common/parameters.hpp"
#include "file/format/stream_walk.hpp"

namespace vorn::file {
namespace {

// The text a finished job holds for the caller (none when it decoded
// straight into the caller's memory).
std::size_t job_text_len(const BlockJob &job) noexcept {
    if (job.output_view != nullptr) return 0;
    return job.legacy ? static_cast<std::size_t>(job.legacy_header.text_len) : job.header.text_len;
}

}  // namespace

DecompressContext::DecompressContext() noexcept : queue_(run_decode_job, nullptr) {
    for (const ParameterSpec &spec : decompression_parameters()) set_parameter(spec.parameter, spec.default_value);
}

bool DecompressContext::between_streams() noexcept {
    if (!started_) return true;
    const bool at_boundary = stage_ == Stage::AfterStream || stage_ == Stage::Magic;
    return error_ == VORNFILE_OK && at_boundary && header_len_ == 0 && filling_ == nullptr && queue_.empty();
}

VornfileStatus DecompressContext::set_parameter(int parameter, std::int64_t value) noexcept {
    if (!between_streams()) return VORNFILE_ERROR_WRONG_STAGE;
    const ParameterSpec *spec = decompression_parameter(parameter);
    if (spec == nullptr) return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    if (!accepts(*spec, value)) return VORNFILE_ERROR_PARAMETER_OUT_OF_RANGE;
    switch (parameter) {
        case VORNFILE_D_THREADS: threads_ = static_cast<unsigned>(value); break;
        case VORNFILE_D_MAX_BLOCK_SIZE: limit_.max_text_len = static_cast<std::uint64_t>(value); break;
        default: return VORNFILE_ERROR_UNKNOWN_PARAMETER;
    }
    // The next stream starts the workers with the new count.
    started_ = false;
    return VORNFILE_OK;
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
    started_ = false;
    stage_ = Stage::Magic;
    seen_stream_ = false;
    header_len_ = 0;
    error_ = VORNFILE_OK;
}

void DecompressContext::begin(bool whole) noexcept {
    queue_.configure(threads_, whole);
    started_ = true;
}

std::size_t DecompressContext::take(VornInBuffer &input, std::uint64_t want) noexcept {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(want, input.size - input.pos));
    input.pos += n;
    consumed_ += n;
    return n;
}

bool DecompressContext::collect(VornInBuffer &input, std::size_t need) noexcept {
    const std::uint8_t *from = input.src + input.pos;
    const std::size_t n = take(input, need - header_len_);
    copy_bytes(header_ + header_len_, from, n);
    header_len_ += n;
    return header_len_ == need;
}

bool DecompressContext::grow_job_input(std::size_t arriving) noexcept {
    Bytes &buffer = filling_->input;
    const std::size_t have = filling_->input_len;
    if (have + arriving <= buffer.capacity()) return true;
    // At least double, so that a block arriving in small pieces is not
    // copied over and over, nor a kept buffer each time a block a little
    // larger than the last comes. What the header announces is trusted up
    // to a few MiB (a whole ordinary block at once); beyond that the buffer
    // stays within twice what has arrived, so a header announcing far more
    // than follows costs little.
    constexpr std::uint64_t TRUSTED = 4 << 20;
    const std::size_t grown = std::max({have + arriving, 2 * buffer.capacity(),
                                        static_cast<std::size_t>(std::min(frames_needed_, TRUSTED))});
    buffer.set_size(have);
    return buffer.try_reserve_keep(grown);
}

bool DecompressContext::fill_job(VornInBuffer &input, VornfileStatus &status) noexcept {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(frames_needed_ - filling_->input_len, input.size - input.pos));
    if (!grow_job_input(n)) {
        status = VORNFILE_ERROR_OUT_OF_MEMORY;
        return false;
    }
    copy_bytes(filling_->input.data() + filling_->input_len, input.src + input.pos, n);
    take(input, n);
    filling_->input_len += n;
    filling_->input.set_size(filling_->input_len);
    return filling_->input_len == frames_needed_;
}

void DecompressContext::job_filled() noexcept {
    queue_.submit(filling_);
    filling_ = nullptr;
    if (stage_ == Stage::LegacyBody) {
        stage_ = Stage::AfterStream;
        return;
    }
    ++next_index_;
    text_len_ += block_.text_len;
    index_.add(block_);
    stage_ = Stage::BlockStart;
}

void DecompressContext::drain(VornOutBuffer &output) noexcept {
    for (;;) {
        BlockJob *job = queue_.front();
        if (job == nullptr || !queue_.is_done(job)) return;
        if (job->status != VORNFILE_OK) {
            error_ = job->status;
            return;
        }
        const std::size_t text_len = job_text_len(*job);
        const std::size_t n = std::min(text_len - job->drained, output.size - output.pos);
        copy_bytes(output.dst + output.pos, job->output.data() + job->drained, n);
        output.pos += n;
        job->drained += n;
        if (job->drained < text_len) return;
        queue_.pop_front();
    }
}

VornfileStatus DecompressContext::step(VornInBuffer &input, bool may_wait, bool &blocked) noexcept {
    blocked = false;
    switch (stage_) {
        case Stage::AfterStream:
        case Stage::Magic: {
            // After a stream, what follows must be another stream.
            const bool after = stage_ == Stage::AfterStream;
            stage_ = Stage::Magic;
            if (header_len_ == 0) stream_start_ = consumed_;
            const bool complete = collect(input, MAGIC_LEN + 1);
            if (match_magic(header_, header_len_) == MagicMatch::None) {
                return seen_stream_ ? VORNFILE_ERROR_TRAILING_DATA : VORNFILE_ERROR_NOT_VRN;
            }
            if (!complete) {
                if (after) stage_ = Stage::AfterStream;  // nothing of a new stream yet
                blocked = true;
                return VORNFILE_OK;
            }
            const std::uint8_t version = header_[MAGIC_LEN];
            if (version == VERSION_1) {
                stage_ = Stage::LegacyHeader;
            } else if (version == VERSION_2 || is_indexed(version)) {
                stage_ = Stage::StreamHeader;
            } else {
                return VORNFILE_ERROR_UNSUPPORTED_VERSION;
            }
            return VORNFILE_OK;
        }
        case Stage::StreamHeader: {
            if (!collect(input, STREAM_HEADER_LEN)) {
                blocked = true;
                return VORNFILE_OK;
            }
            const VornfileStatus status = parse_stream_header(header_, stream_);
            if (status != VORNFILE_OK) return status;
            seen_stream_ = true;
            next_index_ = 0;
            text_len_ = 0;
            index_.reset();
            header_len_ = 0;
            stage_ = Stage::BlockStart;
            return VORNFILE_OK;
        }
        case Stage::BlockStart:
            if (!collect(input, 1)) {
                blocked = true;
                return VORNFILE_OK;
            }
            if (header_[0] == END_MARK) {
                // A version 3 stream lists its blocks before it ends.
                VORNFILE_CHECK(stream_.version == VERSION_2);
                stage_ = Stage::EndRecord;
            } else if (header_[0] == INDEX_MARK && is_indexed(stream_.version)) {
                index_.feed(header_, 1);
                header_len_ = 0;
                frames_needed_ = index_.record_len() - 1;
                stage_ = Stage::IndexRecord;
            } else {
                stage_ = Stage::BlockHeader;
            }
            return VORNFILE_OK;
        case Stage::BlockHeader: {
            const std::size_t header_len = block_header_len(stream_.version);
            if (header_len_ < header_len && !collect(input, header_len)) {
                blocked = true;
                return VORNFILE_OK;
            }
            if (filling_ == nullptr) {
                VornfileStatus status =
                    parse_block_header(header_, stream_.version, stream_.block_size, BlockPlace{next_index_, text_len_}, block_);
                if (status != VORNFILE_OK) return status;
                // Judged by what the block holds, before its job is taken.
                status = limit_.check(block_.text_len);
                if (status != VORNFILE_OK) return status;
                filling_ = queue_.acquire();
                if (filling_ == nullptr) {
                    // Every job is in flight: wait for the oldest, unless
                    // its text has nowhere to go.
                    if (may_wait) {
                        queue_.wait_front();
                    } else {
                        blocked = true;
                    }
                    return VORNFILE_OK;
                }
            }
            filling_->header = block_;
            filling_->input.set_size(0);
            frames_needed_ = block_.frames_len();
            header_len_ = 0;
            stage_ = Stage::Frames;
            return VORNFILE_OK;
        }
        case Stage::Frames:
        case Stage::LegacyBody: {
            VornfileStatus status = VORNFILE_OK;
            if (!fill_job(input, status)) {
                blocked = status == VORNFILE_OK;
                return status;
            }
            job_filled();
            return VORNFILE_OK;
        }
        case Stage::IndexRecord: {
            // Checked as it streams past, against the blocks read before it.
            const std::uint8_t *from = input.src + input.pos;
            const std::size_t n = take(input, frames_needed_);
            index_.feed(from, n);
            frames_needed_ -= n;
            if (frames_needed_ != 0) {
                blocked = true;
                return VORNFILE_OK;
            }
            const VornfileStatus status = index_.finish();
            if (status != VORNFILE_OK) return status;
            stage_ = Stage::EndRecord;
            return VORNFILE_OK;
        }
        case Stage::EndRecord: {
            // Version 2 read its mark at the block start; version 3 comes
            // here straight from the index.
            const std::size_t record_len = end_record_len(stream_.version);
            if (!collect(input, record_len)) {
                blocked = true;
                return VORNFILE_OK;
            }
            EndRecord end;
            const VornfileStatus status = parse_end_record(header_, stream_.version, end);
            if (status != VORNFILE_OK) return status;
            VORNFILE_CHECK(end.block_count == next_index_ && end.text_len == text_len_);
            VORNFILE_CHECK(stream_.version == VERSION_2 || end.stream_len == consumed_ - stream_start_);
            header_len_ = 0;
            stage_ = Stage::AfterStream;
            return VORNFILE_OK;
        }
        case Stage::LegacyHeader: {
            if (header_len_ < LEGACY_HEADER_LEN && !collect(input, LEGACY_HEADER_LEN)) {
                blocked = true;
                return VORNFILE_OK;
            }
            if (filling_ == nullptr) {
                const VornfileStatus status = parse_legacy_header(header_, legacy_);
                if (status != VORNFILE_OK) return status;
                filling_ = queue_.acquire();
                if (filling_ == nullptr) {
                    if (may_wait) {
                        queue_.wait_front();
                    } else {
                        blocked = true;
                    }
                    return VORNFILE_OK;
                }
            }
            seen_stream_ = true;
            filling_->legacy = true;
            filling_->legacy_header = legacy_;
            filling_->input.set_size(0);
            frames_needed_ = legacy_.body_len();
            header_len_ = 0;
            stage_ = Stage::LegacyBody;
            return VORNFILE_OK;
        }
    }
    return VORNFILE_ERROR_CORRUPT;
}

VornfileStatus DecompressContext::decompress_stream(VornOutBuffer &output, VornInBuffer &input,
                                                    std::size_t *pending) noexcept {
    if (error_ != VORNFILE_OK) return error_;
    if (!started_) begin(false);
    const bool input_given = input.pos < input.size;
    for (;;) {
        drain(output);
        if (error_ != VORNFILE_OK) return error_;
        bool blocked = false;
        const VornfileStatus status = step(input, output.pos < output.size, blocked);
        if (status != VORNFILE_OK) {
            error_ = status;
            return status;
        }
        if (blocked) break;
    }
    // A call without input means the caller has no more for now: wait for
    // the blocks already read while their text has somewhere to go. With
    // input, return at once and let the workers go on.
    while (!input_given && output.pos < output.size && !queue_.empty()) {
        queue_.wait_front();
        drain(output);
        if (error_ != VORNFILE_OK) return error_;
    }
    if (pending != nullptr) {
        const bool ended = stage_ == Stage::AfterStream && header_len_ == 0 && queue_.empty();
        std::size_t want = 1;
        if (stage_ == Stage::Frames || stage_ == Stage::LegacyBody) {
            want = static_cast<std::size_t>(frames_needed_ - filling_->input_len);
        } else if (stage_ == Stage::IndexRecord) {
            want = static_cast<std::size_t>(frames_needed_);
        }
        *pending = ended ? 0 : want;
    }
    return VORNFILE_OK;
}

VornfileStatus DecompressContext::write_ready(const VornfileIO &io, bool wait) noexcept {
    for (;;) {
        BlockJob *job = wait ? queue_.wait_front() : queue_.front();
        if (job == nullptr || (!wait && !queue_.is_done(job))) return VORNFILE_OK;
        if (job->status != VORNFILE_OK) return job->status;
        const std::size_t text_len = job_text_len(*job);
        if (text_len != 0 && io.write(io.opaque, job->output.data(), text_len) != 0) {
            return VORNFILE_ERROR_WRITE_FAILED;
        }
        queue_.pop_front();
    }
}

VornfileStatus DecompressContext::decompress_io(const VornfileIO &io) noexcept {
    reset();
    begin(false);
    // Headers and records are read through a small buffer ahead; a block's
    // frames, once that is used up, straight into the job.
    constexpr std::size_t AHEAD = 64 << 10;
    ahead_.resize(AHEAD);
    VornInBuffer in{ahead_.data(), 0, 0};
    bool at_end = false;
    VornfileStatus status = VORNFILE_OK;
    while (status == VORNFILE_OK) {
        status = write_ready(io, false);
        if (status != VORNFILE_OK) break;
        const bool filling = stage_ == Stage::Frames || stage_ == Stage::LegacyBody;
        if (in.pos == in.size) {
            if (at_end) break;
            if (filling && filling_ != nullptr) {
                const std::uint64_t want = frames_needed_ - filling_->input_len;
                // Room for what is still wanted, grown with what arrives.
                const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
                    want, std::max<std::size_t>(AHEAD, filling_->input.capacity() - filling_->input_len)));
                if (!grow_job_input(room)) {
                    status = VORNFILE_ERROR_OUT_OF_MEMORY;
                    break;
                }
                const std::int64_t n = io.read(io.opaque, filling_->input.data() + filling_->input_len, room);
                if (n < 0) status = VORNFILE_ERROR_READ_FAILED;
                if (n <= 0) {
                    at_end = true;
                    continue;
                }
                const auto got = std::min(static_cast<std::size_t>(n), room);
                filling_->input_len += got;
                filling_->input.set_size(filling_->input_len);
                consumed_ += got;
                if (filling_->input_len == frames_needed_) job_filled();
                continue;
            }
            const std::int64_t n = io.read(io.opaque, ahead_.data(), AHEAD);
            if (n < 0) status = VORNFILE_ERROR_READ_FAILED;
            if (n <= 0) {
                at_end = true;
                continue;
            }
            in = VornInBuffer{ahead_.data(), std::min(static_cast<std::size_t>(n), AHEAD), 0};
        }
        bool blocked = false;
        status = step(in, true, blocked);
    }
    if (status == VORNFILE_OK) status = write_ready(io, true);
    // The input must end where a stream ends (an empty input holds none).
    if (status == VORNFILE_OK && !(stage_ == Stage::AfterStream && header_len_ == 0)) {
        status = VORNFILE_ERROR_TRUNCATED;
    }
    abandon();
    return status;
}

namespace {

// The one-shot reader: each block's frames are read where they lie and its
// text is decoded straight into the caller's buffer.
class WholeDecoder final : public StreamVisitor {
public:
    WholeDecoder(BlockQueue &queue, std::uint8_t *output, std::size_t capacity) noexcept
        : queue_(queue), output_(output), capacity_(capacity) {}

    VornfileStatus on_stream(std::uint8_t, std::uint32_t) noexcept override { return VORNFILE_OK; }
    VornfileStatus on_block(const BlockHeader &header, const std::uint8_t *frames) noexcept override {
        BlockJob *job = next_job(header.text_len);
        if (job == nullptr) return status_;
        job->header = header;
        job->input_view = frames;
        job->input_len = static_cast<std::size_t>(header.frames_len());
        queue_.submit(job);
        return VORNFILE_OK;
    }
    VornfileStatus on_legacy(const LegacyHeader &header, const std::uint8_t *body) noexcept override {
        BlockJob *job = next_job(header.text_len);
        if (job == nullptr) return status_;
        job->legacy = true;
        job->legacy_header = header;
        job->input_view = body;
        job->input_len = static_cast<std::size_t>(header.body_len());
        queue_.submit(job);
        return VORNFILE_OK;
    }
    // Waits for the jobs still in flight.
    VornfileStatus finish() noexcept {
        while (status_ == VORNFILE_OK && !queue_.empty()) retire_oldest();
        return status_;
    }
    std::size_t written() const noexcept { return written_; }

private:
    BlockJob *next_job(std::uint64_t text_len) noexcept {
        if (text_len > capacity_ - written_) {
            status_ = VORNFILE_ERROR_OUTPUT_TOO_SMALL;
            return nullptr;
        }
        BlockJob *job = queue_.acquire();
        while (job == nullptr && status_ == VORNFILE_OK) {
            retire_oldest();
            job = queue_.acquire();
        }
        if (job == nullptr) return nullptr;
        job->output_view = output_ + written_;
        written_ += static_cast<std::size_t>(text_len);
        return job;
    }
    void retire_oldest() noexcept {
        BlockJob *job = queue_.wait_front();
        if (job->status != VORNFILE_OK) {
            status_ = job->status;
            return;
        }
        queue_.pop_front();
    }

    BlockQueue &queue_;
    std::uint8_t *output_;
    std::size_t capacity_;
    std::size_t written_ = 0;
    VornfileStatus status_ = VORNFILE_OK;
};

}  // namespace

VornfileStatus DecompressContext::decompress_whole(std::uint8_t *output, std::size_t capacity,
                                                   const std::uint8_t *data, std::size_t size,
                                                   std::size_t &output_len) noexcept {
    reset();
    begin(true);
    WholeDecoder decoder(queue_, output, capacity);
    VornfileStatus status = walk_streams(data, size, limit_, decoder);
    // A block's own failure comes before a later header's.
    const VornfileStatus blocks = decoder.finish();
    if (blocks != VORNFILE_OK) status = blocks;
    if (status != VORNFILE_ERROR_BLOCK_TOO_LARGE) limit_.refused = 0;
    abandon();
    if (status == VORNFILE_OK) output_len = decoder.written();
    return status;
}

}  // namespace vorn::file
