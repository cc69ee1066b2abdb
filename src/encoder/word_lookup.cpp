/*
 * Builds an open-addressing hash table over a ranked word list, each slot holding a word's prefix,
 * length, code and a pointer into the list, which must therefore outlive the table.
 */
#include "encoder/word_lookup.hpp"

#include <cstring>

namespace vorn {

WordLookup::WordLookup(const RankedWordList &list) noexcept : storage_((kMask + 1) * sizeof(Slot)) {
    slots_ = reinterpret_cast<Slot *>(storage_.data());
    std::memset(static_cast<void *>(slots_), 0, storage_.size());
    for (std::size_t code = 0; code < list.size; ++code) {
        const std::uint8_t *word = list.word(code);
        const std::size_t length = list.length(code);
        // The list's word arrays hold 64 bytes each, so a 16-byte load fits.
        const WordPrefix prefix = load_word_prefix(word, length, MAX_ENTRY_LEN);
        std::size_t index = static_cast<std::size_t>(word_hash(prefix, word, length) >> (64 - kBits));
        // Length 0 marks a free slot, hence the zeroing above. Colliding words step onward,
        // wrapping from kMask to 0.
        while (slots_[index].length != 0) {
            index = (index + 1) & kMask;
        }
        slots_[index] = Slot{{prefix.head, prefix.tail}, word, static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(code)};
    }
}

}  // namespace vorn
