#include "encoder/word_lookup.hpp"

#include <cstring>

namespace vorn {

WordLookup::WordLookup(const RankedWordList &list) noexcept
    : first_byte_lengths_(), storage_((kMask + 1) * sizeof(Slot)), empty_(list.size == 0) {
    slots_ = reinterpret_cast<Slot *>(storage_.data());
    std::memset(static_cast<void *>(slots_), 0, storage_.size());
    for (std::size_t code = 0; code < list.size; ++code) {
        const std::uint8_t *word = list.word(code);
        const std::size_t length = list.length(code);
        first_byte_lengths_[word[0]] |= std::uint64_t{1} << (length - 1);
        const std::uint64_t hash = word_hash(word, length);
        std::size_t index = static_cast<std::size_t>(hash >> (64 - kBits));
        while (slots_[index].word != nullptr) {
            index = (index + 1) & kMask;
        }
        slots_[index] = Slot{hash, word, static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(code)};
    }
}

}  // namespace vorn
