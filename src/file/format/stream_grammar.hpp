// The grammar of .vrn data, written once for every reader: which record
// comes next and how long it is, and the rules between records (the end
// mark only in version 2, the index before a version 3 end record, the end
// record agreeing with the blocks, a version 5 trailer holding its stream's
// length, each block's text under the reader's limit, bytes after a stream
// that must begin another one). The push
// parser, the header walk and the seeking reader's locator all run it; the
// bytes of each record are checked by the parsers of stream_format.hpp and
// legacy_format.hpp.
#pragma once

#include "file/format/legacy_format.hpp"
#include "file/format/short_stream.hpp"
#include "file/format/stream_format.hpp"
#include "file/format/stream_index.hpp"

namespace vorn::file {

// How the start of some data relates to the magic: whether 'size' bytes
// could still begin a stream, begin one for sure, or cannot.
enum class MagicMatch { Partial, Full, None };
MagicMatch match_magic(const std::uint8_t *data, std::size_t size) noexcept;

// What a stream held, as its end record must repeat it.
struct StreamTotals {
    std::uint64_t blocks = 0;
    std::uint64_t text_len = 0;
    std::uint64_t stream_len = 0;  // every byte from its header to its end record's last
};

// The end record agrees with what its stream held (a version 2 record has
// no stream length).
VornfileStatus check_stream_end(const EndRecord &end, std::uint8_t version,
                                const StreamTotals &held) noexcept;

// A forward reader's state machine over the records of one input (any
// number of streams one after the other). The caller feeds it the bytes of
// each record, in pieces of any size; a block's frames (or a version 1
// file's body) it moves itself, however it likes, and then says so.
class StreamGrammar {
public:
    enum class Event {
        None,    // more bytes of the record are needed, or one was passed
        Stream,  // a stream header was read: stream()
        Block,   // a block header was read: block(); its frames follow
        // A version 5 header was read, the stream's and its one block's:
        // stream() and block(); the block's frames follow.
        StreamBlock,
        StreamEnd,  // an end record (version 5: a trailer) closed a stream
    };

    explicit StreamGrammar(BlockLimit &limit) noexcept : limit_(limit) {}

    // Ready for the first byte of an input.
    void reset() noexcept;

    // Takes bytes of the current record from 'data' (as many as it needs of
    // 'size') and judges the record once it is whole, or as soon as its
    // first bytes can be judged. Not called while in_body(). Bytes after a
    // stream that do not begin another are refused without being taken
    // (those of a partial magic held from an earlier feed stay taken).
    VornfileStatus feed(const std::uint8_t *data, std::size_t size, std::size_t &taken,
                        Event &event) noexcept;
    // The frames of the block just shown have been taken.
    void body_done() noexcept;

    // The bytes the grammar needs next: what is left of the record (of the
    // index record, while in_index()), or of the frames while in_body().
    std::uint64_t need() const noexcept;
    bool in_body() const noexcept { return state_ == State::Body; }
    bool in_index() const noexcept { return state_ == State::Index; }
    // Nothing of a stream is held: before the first, or after a whole one.
    bool between_streams() const noexcept { return state_ == State::Start && held_ == 0; }
    // Whether the input may end here: VORNFILE_OK after a whole stream,
    // VORNFILE_ERROR_TRUNCATED otherwise (an empty input included).
    VornfileStatus end_of_input() const noexcept;
    // A whole stream was read and nothing after it yet.
    bool after_stream() const noexcept { return end_of_input() == VORNFILE_OK; }

    // Bytes of the input taken, frames included, and where the last
    // stream header or block header began.
    std::uint64_t position() const noexcept { return position_; }
    std::uint64_t record_offset() const noexcept { return record_at_; }
    const StreamHeader &stream() const noexcept { return stream_; }
    // The block just shown; a version 1 file is shown as one block of
    // version 1 (a stream of its own).
    const BlockHeader &block() const noexcept { return block_; }

private:
    enum class State {
        Start,
        StreamHeader,
        LegacyHeader,
        Mark,
        BlockHeader,
        Body,
        Index,
        EndMark,
        EndRecord,
        ShortHeader,
        Trailer
    };

    std::size_t record_len() const noexcept;
    VornfileStatus judge(Event &event) noexcept;
    VornfileStatus judge_start() noexcept;
    VornfileStatus judge_mark() noexcept;
    VornfileStatus judge_block(Event &event) noexcept;
    VornfileStatus judge_end(Event &event) noexcept;
    VornfileStatus judge_short(Event &event) noexcept;
    VornfileStatus judge_trailer(Event &event) noexcept;
    // Version 5: the trailer that must follow what the stream held so far.
    void expect_trailer() noexcept;

    BlockLimit &limit_;
    State state_ = State::Start;
    std::uint8_t record_[LEGACY_HEADER_LEN] = {};  // the longest record held whole
    std::uint8_t trailer_[SHORT_TRAILER_MAX] = {};
    std::size_t trailer_len_ = 0;
    std::size_t held_ = 0;
    bool seen_stream_ = false;
    StreamHeader stream_;
    BlockHeader block_;
    StreamTotals totals_;  // of the stream being read
    std::uint64_t stream_at_ = 0;
    std::uint64_t record_at_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t index_left_ = 0;
    IndexCheck index_;
};

}  // namespace vorn::file
