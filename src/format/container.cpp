/*
 * Validates a container's header in one forward pass, stopping at the first broken rule. Each
 * entry is bounds-checked, then tested as a word, then looked up among the earlier ones, and the
 * views it records point into the caller's bytes, which must outlive them.
 */
#include "format/container.hpp"

#include <cstring>

#include "format/byte_classes.hpp"
#include "format/entry_index.hpp"

namespace vorn {

bool is_valid_entry_word(const std::uint8_t *word, std::size_t length) noexcept {
    // The length tests come first, so word[0] is not read for an empty word.
    if (length < MIN_ENTRY_LEN || length > MAX_ENTRY_LEN || !is_start_byte(word[0])) {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_word_byte(word[i])) {
            return false;
        }
    }
    return true;
}

std::optional<ContainerHeader> parse_container_header(const std::uint8_t *container,
                                                      std::size_t container_len, EntryTable *table) noexcept {
    if (container_len < FIXED_HEADER_LEN ||
        std::memcmp(container, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC) != 0) {
        return std::nullopt;
    }
    const std::size_t count = read_entry_count(container);
    if (count > MAX_DICTIONARY_ENTRIES) {
        return std::nullopt;
    }

    // The duplicate test needs the entries seen so far; keep them on the stack
    // when the caller does not want them.
    EntryTable local;
    // A caller's table is filled as the loop runs, so after a failure it may hold the entries
    // accepted so far.
    EntryTable &seen = table ? *table : local;
    EntryIndex index;
    index.clear();

    std::size_t pos = FIXED_HEADER_LEN;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos >= container_len) {
            return std::nullopt;  // no length byte left
        }
        const std::size_t length = container[pos];
        // With 10 bytes in all and pos at 6, a length of 3 just fits (4 > 4 is false) and 4 does
        // not.
        if (length + 1 > container_len - pos) {
            return std::nullopt;  // the entry runs past the end
        }
        const std::uint8_t *word = container + pos + 1;
        if (!is_valid_entry_word(word, length)) {
            return std::nullopt;
        }
        // The callbacks look up only entries below i, which are already stored in 'seen'.
        if (!index.insert(
                word, length, i, [&](std::size_t j) { return seen.entries[j].word; },
                [&](std::size_t j) { return seen.entries[j].length; })) {
            return std::nullopt;  // duplicate entry
        }
        seen.entries[i] = DictionaryEntry{word, length};
        pos += 1 + length;
    }
    return ContainerHeader{count, pos};
}

}  // namespace vorn
