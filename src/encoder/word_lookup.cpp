/*
 * Fills the slots and entries from the ranked list by linear probing, taking the same steps that
 * find_prefix and probe later repeat.
 */
#include "encoder/word_lookup.hpp"

#include <cstring>

namespace vorn {

WordLookup::WordLookup(const RankedWordList &list) noexcept {
    std::memset(slots_, 0, sizeof slots_);
    entries_[0] = Entry{{0, 0}, nullptr, 0};
    for (std::size_t code = 0; code < list.size; ++code) {
        const std::uint8_t *word = list.word(code);
        const std::size_t length = list.length(code);
        // The list's word arrays hold 64 bytes each, so a 16-byte load fits.
        const WordPrefix prefix = load_word_prefix(word, length, MAX_ENTRY_LEN);
        std::size_t index = static_cast<std::size_t>(word_hash(prefix, word, length) >> (64 - INDEX_BITS));
        // Ends because at most 254 words share 4096 slots; lookups stop at the first empty slot,
        // so clearing one would hide words filed past it.
        while (slots_[index] != 0) {
            index = (index + 1) & INDEX_MASK;
        }
        slots_[index] = static_cast<std::uint8_t>(code + 1);
        entries_[code + 1] = Entry{{prefix.head, prefix.tail}, word, length};
    }
}

}  // namespace vorn
