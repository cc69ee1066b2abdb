// The identifier token rule, shared by the counting pass and the emission pass
// so that both cut the text at exactly the same places, and the sample windows
// of the counting pass.
//
// A token is a start byte ('A'..'Z', 'a'..'z', '_') followed by word bytes
// (start bytes and '0'..'9'), at most 64 bytes long. Only tokens of 3 or more
// bytes are reported; shorter pieces are passed over whole. Bytes that are not
// start bytes (digits included) are stepped over one at a time.
#pragma once

#include "format/byte_classes.hpp"
#include "format/container.hpp"
#include "lib/prelude.hpp"

namespace vorn {

// Hands every token of input[begin..end) to 'visit' as (offset, length), in
// increasing offset order. Reads no byte outside the range.
template <class Visitor>
inline void scan_identifier_tokens(const std::uint8_t *input, std::size_t begin, std::size_t end,
                                   Visitor &&visit) noexcept {
    const std::uint8_t *classes = detail::kByteClasses.bits;
    std::size_t i = begin;
    while (i < end) {
        if (!(classes[input[i]] & detail::kStartByte)) {
            ++i;
            continue;
        }
        const std::size_t room = end - i;
        const std::size_t limit = room < MAX_ENTRY_LEN ? room : MAX_ENTRY_LEN;
        std::size_t length = 1;
        while (length < limit && (classes[input[i + length]] & detail::kWordByte)) {
            ++length;
        }
        if (length >= MIN_ENTRY_LEN) {
            visit(i, length);
        }
        i += length;
    }
}

// A half-open byte range [start, end) of the input; empty when start >= end.
struct SampleWindow {
    std::size_t start;
    std::size_t end;

    bool empty() const noexcept { return start >= end; }
};

// One window (the whole input) or three (head, middle, tail, in that order).
struct SampleWindows {
    SampleWindow windows[3];
    std::size_t count;
};

// The windows that the counting pass scans. With 'sample_budget' 0 or at least
// 'input_len' this is the whole input; otherwise three windows of about
// sample_budget / 3 bytes each from the start, middle and end, each edge moved
// inwards so that no run of word bytes is split.
SampleWindows compute_sample_windows(const std::uint8_t *input, std::size_t input_len,
                                     std::size_t sample_budget) noexcept;

}  // namespace vorn
