// The container as readers check it: the header rules, and the views of the
// entries that the decoders work from. The layout and its limits are in
// container_layout.hpp.
#pragma once

#include <optional>

#include "common/prelude.hpp"
#include "format/container_layout.hpp"

namespace vorn {

// Result of a successful header validation.
struct ContainerHeader {
    std::size_t entry_count;    // 0..254
    std::size_t stream_offset;  // first token-stream byte; container_len when the stream is empty
};

// One dictionary word, viewed in place inside the bytes it was read from.
struct DictionaryEntry {
    const std::uint8_t *word;
    std::size_t length;  // 3..64
};

// Views of every entry of a header, in code order. Lives on the caller's
// stack: a header never declares more than 254 entries.
struct EntryTable {
    DictionaryEntry entries[MAX_DICTIONARY_ENTRIES];
};

// True when 'output_len' <= per_byte * data_len, computed without overflow.
// Decoders use it to refuse, before reserving anything, a decoded length that
// their data can never produce.
constexpr bool length_within_bound(std::size_t data_len, std::size_t per_byte,
                                   std::size_t output_len) noexcept {
    const std::size_t whole = output_len / per_byte;
    return whole < data_len || (whole == data_len && output_len % per_byte == 0);
}

// True when 'word' of 'length' bytes may stand as a dictionary entry: 3..64
// bytes, a letter or '_' first, then letters, digits or '_'.
bool is_valid_entry_word(const std::uint8_t *word, std::size_t length) noexcept;

// Validates the magic, the entry count and every entry (length, byte classes,
// no duplicates) of 'container', in that order. Reads only the header bytes.
// Returns nothing when the header is invalid. When 'table' is given, it
// receives a view of every entry.
std::optional<ContainerHeader> parse_container_header(const std::uint8_t *container,
                                                      std::size_t container_len,
                                                      EntryTable *table = nullptr) noexcept;

}  // namespace vorn
