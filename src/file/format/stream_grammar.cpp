/*
 * Walks .vrn data record by record: feed() gathers a record's bytes in record_ over as many calls
 * as it takes, and judge() parses the whole record and picks the next state. A block goes through
 * Mark, BlockHeader and Body, and returns to Mark when the caller reports its frames with
 * body_done(). Index bytes bypass record_ and stream through index_ instead. The totals kept on
 * the way give each block header the place it must state, and the end record the figures it must
 * repeat.
 */
#include "file/format/stream_grammar.hpp"

#include <algorithm>

namespace vorn::file {

MagicMatch match_magic(const std::uint8_t *data, std::size_t size) noexcept {
    const std::size_t n = size < MAGIC_LEN ? size : MAGIC_LEN;
    // Settled before memcmp, so an empty input may come with a null pointer.
    if (n == 0) return MagicMatch::Partial;
    if (std::memcmp(data, MAGIC, n) != 0) return MagicMatch::None;
    return n == MAGIC_LEN ? MagicMatch::Full : MagicMatch::Partial;
}

VornfileStatus check_stream_end(const EndRecord &end, std::uint8_t version,
                                const StreamTotals &held) noexcept {
    VORNFILE_CHECK(end.block_count == held.blocks && end.text_len == held.text_len);
    VORNFILE_CHECK(version == VERSION_2 || end.stream_len == held.stream_len);
    return VORNFILE_OK;
}

// The stream, block, totals and index members keep old values here; the header that opens a stream
// sets those its own path reads. The caller's limit_ is left alone too, its 'refused' included.
void StreamGrammar::reset() noexcept {
    state_ = State::Start;
    held_ = 0;
    seen_stream_ = false;
    position_ = 0;
    record_at_ = 0;
}

// Lengths count from the record's first byte, bytes taken in an earlier state included: a version
// 3 stream header is 5 bytes in Start, then 16 - 5 = 11 more.
std::size_t StreamGrammar::record_len() const noexcept {
    switch (state_) {
        case State::Start:
            return MAGIC_LEN + 1;  // the magic and the version
        case State::StreamHeader:
            return STREAM_HEADER_LEN;
        case State::LegacyHeader:
            return LEGACY_HEADER_LEN;
        case State::Mark:
        case State::EndMark:
            return 1;
        case State::BlockHeader:
            return block_header_len(stream_.version);
        case State::EndRecord:
            return end_record_len(stream_.version);
        // Worked out afresh from the bytes held so far, so the length may change as more of them
        // arrive.
        case State::ShortHeader:
            return short_header_len(record_, held_);
        case State::Trailer:
            return trailer_len_;
        case State::Body:
        case State::Index:
            break;
    }
    return 0;
}

std::uint64_t StreamGrammar::need() const noexcept {
    if (state_ == State::Body) return block_.frames_len();
    if (state_ == State::Index) return index_left_;
    return record_len() - held_;
}

// A partial magic after a whole stream counts as truncated, since held_ is then not 0.
VornfileStatus StreamGrammar::end_of_input() const noexcept {
    return between_streams() && seen_stream_ ? VORNFILE_OK : VORNFILE_ERROR_TRUNCATED;
}

// Takes no more than the present state lacks, so the caller must offer the bytes beyond 'taken'
// again, after looking at the event and in_body().
VornfileStatus StreamGrammar::feed(const std::uint8_t *data, std::size_t size, std::size_t &taken,
                                   Event &event) noexcept {
    event = Event::None;
    if (state_ == State::Index) {
        // Checked as it streams past, against the blocks read before it.
        taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, index_left_));
        index_.feed(data, taken);
        index_left_ -= taken;
        position_ += taken;
        if (index_left_ != 0) return VORNFILE_OK;
        state_ = State::EndMark;
        return index_.finish();
    }
    // States that extend a record (Start to StreamHeader, Mark to BlockHeader) leave held_ above
    // 0, so the offset stays that of the record's first byte.
    if (held_ == 0) record_at_ = position_;
    const std::size_t held_before = held_;
    taken = std::min(size, record_len() - held_);
    copy_bytes(record_ + held_, data, taken);
    held_ += taken;
    position_ += taken;
    const VornfileStatus status = judge(event);
    if (status == VORNFILE_ERROR_TRAILING_DATA) {
        // Foreign bytes after a stream are left untaken, so that the caller
        // learns where the data ended.
        position_ -= taken;
        // With "VR" held from one call and "X" in the next, held_ goes from 3 back to 2.
        held_ = held_before;
        taken = 0;
    }
    return status;
}

VornfileStatus StreamGrammar::judge(Event &event) noexcept {
    // The start is judged byte by byte: foreign data is named at once.
    if (state_ == State::Start) return judge_start();
    if (held_ < record_len()) return VORNFILE_OK;
    switch (state_) {
        case State::StreamHeader: {
            const VornfileStatus status = parse_stream_header(record_, stream_);
            if (status != VORNFILE_OK) return status;
            seen_stream_ = true;
            stream_at_ = record_at_;
            // Block numbers and text offsets start again at 0 in each stream, so counts of an
            // earlier stream in the same input must not carry over.
            totals_ = StreamTotals{};
            index_.reset();
            held_ = 0;
            state_ = State::Mark;
            event = Event::Stream;
            return VORNFILE_OK;
        }
        case State::Mark:
            return judge_mark();
        case State::EndMark:
            // A version 3 stream ends with its end record right after the index.
            VORNFILE_CHECK(record_[0] == END_MARK);
            // held_ stays 1: the mark is the end record's first byte, and 31 more follow.
            state_ = State::EndRecord;
            return VORNFILE_OK;
        case State::LegacyHeader:
        case State::BlockHeader:
            return judge_block(event);
        case State::EndRecord:
            return judge_end(event);
        case State::ShortHeader:
            return judge_short(event);
        case State::Trailer:
            return judge_trailer(event);
        // A feed() during Body ends here: record_len() is 0, so nothing is taken and the call is
        // refused.
        default:
            return VORNFILE_ERROR_CORRUPT;
    }
}

VornfileStatus StreamGrammar::judge_start() noexcept {
    // After a stream, what follows must be another stream.
    if (match_magic(record_, held_) == MagicMatch::None) {
        return seen_stream_ ? VORNFILE_ERROR_TRAILING_DATA : VORNFILE_ERROR_NOT_VRN;
    }
    // The fifth byte, the version, picks the layout. held_ stays 5, because the header parsers
    // read the record from its magic on.
    if (held_ < record_len()) return VORNFILE_OK;
    const std::uint8_t version = record_[MAGIC_LEN];
    if (version == VERSION_1) {
        state_ = State::LegacyHeader;
    } else if (version == VERSION_2 || is_indexed(version)) {
        state_ = State::StreamHeader;
    } else if (version == VERSION_5) {
        state_ = State::ShortHeader;
    } else {
        return VORNFILE_ERROR_UNSUPPORTED_VERSION;
    }
    return VORNFILE_OK;
}

VornfileStatus StreamGrammar::judge_mark() noexcept {
    // A block's first byte is its form; two values mark the records that
    // end a stream instead.
    const std::uint8_t mark = record_[0];
    if (mark == INDEX_MARK && is_indexed(stream_.version)) {
        // The mark has already been taken into record_, so it is passed on by hand and left out of
        // the count: with 3 blocks the record is 4 + 24 + 12 = 40 bytes, and 39 are left.
        index_.feed(record_, 1);
        index_left_ = index_.record_len() - 1;
        held_ = 0;
        state_ = State::Index;
    } else if (mark == END_MARK) {
        // A version 3 stream lists its blocks before it ends.
        VORNFILE_CHECK(stream_.version == VERSION_2);
        state_ = State::EndRecord;
    } else {
        // In a version 2 stream 0xFE comes here too, for parse_block_header() to judge as a form.
        state_ = State::BlockHeader;
    }
    return VORNFILE_OK;
}

VornfileStatus StreamGrammar::judge_block(Event &event) noexcept {
    VornfileStatus status = VORNFILE_OK;
    if (state_ == State::LegacyHeader) {
        // A version 1 file is one block, with a header of its own.
        LegacyHeader legacy;
        status = parse_legacy_header(record_, legacy);
        if (status == VORNFILE_OK && limit_.limits_legacy) status = limit_.check(legacy.text_len);
        if (status == VORNFILE_OK) status = legacy_block_header(legacy, block_);
        if (status != VORNFILE_OK) return status;
        seen_stream_ = true;
    } else {
        // The totals so far are the place the block must state: after blocks of 100 and 50 text
        // bytes, the next is number 2 and its text starts at 150.
        status = parse_block_header(record_, stream_.version, stream_.block_size,
                                    BlockPlace{totals_.blocks, totals_.text_len}, block_);
        if (status != VORNFILE_OK) return status;
        // Judged by what the block holds, before anything is reserved for it.
        status = limit_.check(block_.text_len);
        if (status != VORNFILE_OK) return status;
    }
    held_ = 0;
    state_ = State::Body;
    event = Event::Block;
    return VORNFILE_OK;
}

// Takes the frames' length from the header, so the caller must have moved exactly need() bytes;
// otherwise position_ and the stream length checked at the end are wrong.
void StreamGrammar::body_done() noexcept {
    position_ += block_.frames_len();
    // Version 1 has no end record, so no StreamEnd event follows its block.
    if (block_.version == VERSION_1) {
        state_ = State::Start;
        return;
    }
    if (block_.version == VERSION_5) {
        ++totals_.blocks;
        totals_.text_len += block_.text_len;
        expect_trailer();
        return;
    }
    ++totals_.blocks;
    totals_.text_len += block_.text_len;
    // The index record is checked against the blocks added here, so each must be added before the
    // next mark is read.
    index_.add(block_);
    state_ = State::Mark;
}

VornfileStatus StreamGrammar::judge_end(Event &event) noexcept {
    EndRecord end;
    const VornfileStatus status = parse_end_record(record_, stream_.version, end);
    if (status != VORNFILE_OK) return status;
    // feed() has already moved position_ past the end record, which counts itself: a version 6
    // stream of no blocks is 16 + 16 + 32 = 64 bytes.
    totals_.stream_len = position_ - stream_at_;
    const VornfileStatus agrees = check_stream_end(end, stream_.version, totals_);
    if (agrees != VORNFILE_OK) return agrees;
    held_ = 0;
    state_ = State::Start;
    event = Event::StreamEnd;
    return VORNFILE_OK;
}

VornfileStatus StreamGrammar::judge_short(Event &event) noexcept {
    bool has_block = false;
    VornfileStatus status = parse_short_header(record_, held_, block_, has_block);
    if (status != VORNFILE_OK) return status;
    // Judged by what the block holds, before anything is reserved for it.
    if (has_block) status = limit_.check(block_.text_len);
    if (status != VORNFILE_OK) return status;
    seen_stream_ = true;
    stream_at_ = record_at_;
    // No nominal block size is known here, so stream() shows 0.
    stream_ = StreamHeader{VERSION_5, 0};
    totals_ = StreamTotals{};
    held_ = 0;
    if (has_block) {
        state_ = State::Body;
        event = Event::StreamBlock;
    } else {
        expect_trailer();
        event = Event::Stream;
    }
    return VORNFILE_OK;
}

// Called with position_ at the trailer's first byte. The bytes so far settle the stream's length,
// so the trailer is built in advance and judge_trailer() only has to compare bytes.
void StreamGrammar::expect_trailer() noexcept {
    totals_.stream_len = short_stream_len(position_ - stream_at_);
    trailer_len_ = write_short_trailer(totals_.stream_len, trailer_);
    state_ = State::Trailer;
}

VornfileStatus StreamGrammar::judge_trailer(Event &event) noexcept {
    // The one trailer a stream of this length can have.
    VORNFILE_CHECK(std::memcmp(record_, trailer_, trailer_len_) == 0);
    held_ = 0;
    state_ = State::Start;
    event = Event::StreamEnd;
    return VORNFILE_OK;
}

}  // namespace vorn::file
