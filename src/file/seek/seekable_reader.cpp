#include "file/seek/seekable_reader.hpp"

#include <algorithm>
#include <utility>

#include "file/format/short_stream.hpp"
#include "file/seek/stream_locator.hpp"

namespace vorn::file {
namespace {

// The bytes that hold a block's header: a version 5 header is as long as
// it says, and no longer than the block.
std::size_t header_fetch_len(const BlockLocation &place) noexcept {
    if (place.stream->version != VERSION_5) return block_header_len(place.stream->version);
    return static_cast<std::size_t>(std::min<std::uint64_t>(place.stored_len, SHORT_HEADER_MAX));
}

// Every check of the header on its own (a version 1 file's is read as a
// block's), then that it is the block the table expects there: its number
// in the stream, its stored and text lengths. An index that disagrees with
// its blocks is found here.
VornfileStatus check_placed_header(const BlockLocation &place, const std::uint8_t *bytes,
                                   BlockHeader &header) noexcept {
    const StreamEntry &stream = *place.stream;
    VornfileStatus status = VORNFILE_OK;
    if (stream.version == VERSION_1) {
        LegacyHeader legacy;
        status = parse_legacy_header(bytes, legacy);
        if (status == VORNFILE_OK) status = legacy_block_header(legacy, header);
    } else if (stream.version == VERSION_5) {
        status = parse_short_block(bytes, header_fetch_len(place), header);
    } else {
        status = parse_block_header(bytes, stream.version, stream.block_size,
                                    BlockPlace{place.index, place.stream_text_offset}, header);
    }
    if (status != VORNFILE_OK) return status;
    VORNFILE_CHECK(header.stored_len() == place.stored_len && header.text_len == place.text_len);
    return VORNFILE_OK;
}

// Copies the part of a block's text that lies in text[offset, end).
void copy_part(const BlockLocation &place, const std::uint8_t *text, std::uint64_t offset, std::uint64_t end,
               std::uint8_t *dst) noexcept {
    const std::uint64_t from = std::max(offset, place.text_offset);
    const std::uint64_t to = std::min(end, place.text_offset + place.text_len);
    copy_bytes(dst + (from - offset), text + (from - place.text_offset), static_cast<std::size_t>(to - from));
}

}  // namespace

SeekableReader::SeekableReader() noexcept : queue_(run_decode_job, nullptr) {}

VornfileStatus SeekableReader::set_parameter(int parameter, std::int64_t value) noexcept {
    if (open_) return VORNFILE_ERROR_WRONG_STAGE;
    return settings_.set(parameter, value);
}

void SeekableReader::reset() noexcept {
    queue_.reset();
    in_flight_.clear();
    source_.close();
    table_.clear();
    cache_.release();
    cached_block_ = NO_BLOCK;
    scratch_.release();
    open_ = false;
    limit_.refused = 0;
}

VornfileStatus SeekableReader::open_memory(const std::uint8_t *data, std::uint64_t size) noexcept {
    reset();
    source_.open_memory(data, size);
    return locate();
}

VornfileStatus SeekableReader::open_callback(const VornfileSource &source) noexcept {
    reset();
    source_.open_callback(source);
    return locate();
}

VornfileStatus SeekableReader::locate() noexcept {
    limit_.max_text_len = settings_.max_block_size;
    const VornfileStatus status = locate_blocks(source_, limit_, table_, scratch_);
    // An index record may have been long; what follows reads headers only.
    scratch_.release();
    if (status != VORNFILE_OK) {
        const std::uint64_t refused = limit_.refused;
        reset();
        limit_.refused = refused;
        return status;
    }
    queue_.configure(settings_.threads, true);
    open_ = true;
    return VORNFILE_OK;
}

VornfileStatus SeekableReader::get_block(std::uint64_t block, VornfileBlockEntry &entry) noexcept {
    if (!open_) return VORNFILE_ERROR_WRONG_STAGE;
    if (block >= table_.block_count()) return VORNFILE_ERROR_INVALID_ARGUMENT;
    const BlockLocation place = table_.place(block);
    const std::uint8_t *bytes = nullptr;
    VornfileStatus status = source_.fetch(place.data_offset, header_fetch_len(place), scratch_, bytes);
    if (status != VORNFILE_OK) return status;
    BlockHeader header;
    status = check_placed_header(place, bytes, header);
    if (status != VORNFILE_OK) return status;
    entry.data_offset = place.data_offset;
    entry.data_len = place.stored_len;
    entry.text_offset = place.text_offset;
    entry.text_len = place.text_len;
    entry.stream = place.stream->number;
    entry.format_version = place.stream->version;
    entry.block_size = place.stream->block_size;
    entry.form = header.form;
    entry.element_size = header.element_size;
    return VORNFILE_OK;
}

VornfileStatus SeekableReader::prepare(const BlockLocation &place, BlockJob &job) noexcept {
    if (place.stored_len > SIZE_MAX) return VORNFILE_ERROR_OUT_OF_MEMORY;
    const std::uint8_t *bytes = nullptr;
    VornfileStatus status =
        source_.fetch(place.data_offset, static_cast<std::size_t>(place.stored_len), job.input, bytes);
    if (status != VORNFILE_OK) return status;
    status = check_placed_header(place, bytes, job.header);
    if (status != VORNFILE_OK) return status;
    const std::size_t header_len = job.header.header_len;
    job.input_view = bytes + header_len;
    job.input_len = static_cast<std::size_t>(place.stored_len) - header_len;
    return VORNFILE_OK;
}

void SeekableReader::abandon() noexcept {
    // In-flight jobs may be writing into the caller's buffer: wait for them.
    while (!in_flight_.empty()) {
        queue_.wait_front();
        queue_.pop_front();
        in_flight_.pop_front();
    }
}

VornfileStatus SeekableReader::read(std::uint64_t offset, std::uint8_t *dst, std::size_t size,
                                    std::size_t &done) noexcept {
    done = 0;
    if (!open_) return VORNFILE_ERROR_WRONG_STAGE;
    const std::uint64_t text_len = table_.text_len();
    if (size == 0 || offset >= text_len) return VORNFILE_OK;
    const std::uint64_t end = offset + std::min<std::uint64_t>(size, text_len - offset);
    const std::uint64_t last = table_.block_at(end - 1);
    std::uint64_t next = table_.block_at(offset);
    // Blocks are fetched here, in order, and decoded by the workers: a block
    // that lies whole inside the range straight into 'dst', one that does
    // not into its job's buffer, whose part is copied once it is done.
    VornfileStatus status = VORNFILE_OK;
    while (status == VORNFILE_OK && (next <= last || !in_flight_.empty())) {
        if (next <= last) {
            const BlockLocation place = table_.place(next);
            if (next == cached_block_) {
                copy_part(place, cache_.data(), offset, end, dst);
                ++next;
                continue;
            }
            BlockJob *job = queue_.acquire();
            if (job != nullptr) {
                status = prepare(place, *job);
                if (status != VORNFILE_OK) {
                    queue_.release(job);
                    break;
                }
                if (place.text_offset >= offset && place.text_offset + place.text_len <= end) {
                    job->output_view = dst + (place.text_offset - offset);
                }
                queue_.submit(job);
                in_flight_.push_back(next);
                ++next;
                continue;
            }
        }
        // Every job is in flight, or every block is handed out: finish the
        // oldest.
        BlockJob *job = queue_.wait_front();
        const std::uint64_t block = in_flight_.front();
        in_flight_.pop_front();
        status = job->status;
        if (status == VORNFILE_OK && job->output_view == nullptr) {
            copy_part(table_.place(block), job->output.data(), offset, end, dst);
            // Kept: a read that goes on from where this one stopped starts
            // in this block.
            std::swap(cache_, job->output);
            cached_block_ = block;
        }
        queue_.pop_front();
    }
    if (status != VORNFILE_OK) {
        abandon();
        return status;
    }
    done = static_cast<std::size_t>(end - offset);
    return VORNFILE_OK;
}

}  // namespace vorn::file
