/*
 * Interns byte strings as numbers through a hash table with linear probing. A successful clear()
 * must come before the first intern(), as it allocates the arrays. Spellings lie packed in one
 * buffer, and a second array leads from number to slot, so spells() needs no hashing.
 */
#include "file/fields/json/key_table.hpp"

#include <cstdlib>

namespace vorn::file::fields {
namespace {

// Eight bytes at a time: every key of a block is hashed each time it appears.
std::uint32_t hash_of(const std::uint8_t *bytes, std::size_t size) noexcept {
    constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
    // Seeding with the size separates keys whose zero-padded tails match, such as "a" and "a" plus
    // a zero byte.
    std::uint64_t hash = size * MULTIPLIER;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) hash = (hash ^ get_le64(bytes + i)) * MULTIPLIER;
    if (i < size) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes + i, size - i);
        hash = (hash ^ tail) * MULTIPLIER;
    }
    return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

KeyTable::~KeyTable() {
    std::free(slots_);
    std::free(slot_of_id_);
    std::free(spellings_);
}

bool KeyTable::clear() noexcept {
    if (slots_ == nullptr) slots_ = static_cast<Slot *>(std::malloc(SLOTS * sizeof(Slot)));
    if (slot_of_id_ == nullptr)
        slot_of_id_ = static_cast<std::uint32_t *>(std::malloc(MAX_KEYS * sizeof(std::uint32_t)));
    if (spellings_ == nullptr) spellings_ = static_cast<std::uint8_t *>(std::malloc(MAX_KEYS * MAX_KEY_LEN));
    if (slots_ == nullptr || slot_of_id_ == nullptr || spellings_ == nullptr) return false;
    // Id 0 alone marks a slot empty, so the other fields may stay stale.
    for (std::size_t i = 0; i < SLOTS; ++i) slots_[i].id = 0;
    spelled_ = 0;
    count_ = 0;
    return true;
}

std::uint32_t KeyTable::intern(const std::uint8_t *bytes, std::size_t size) noexcept {
    if (size > MAX_KEY_LEN) return OTHER_KEY;
    const std::uint32_t hash = hash_of(bytes, size);
    std::size_t i = hash & (SLOTS - 1);
    // Ends at a match or an empty slot; one always exists, as at most 4096 of 8192 fill.
    for (; slots_[i].id != 0; i = (i + 1) & (SLOTS - 1)) {
        const Slot &slot = slots_[i];
        if (slot.hash == hash && slot.size == size &&
            std::memcmp(spellings_ + slot.offset, bytes, size) == 0) {
            return slot.id;
        }
    }
    // Checked after the search, so a full table still finds its known keys.
    if (count_ == MAX_KEYS) return OTHER_KEY;
    copy_bytes(spellings_ + spelled_, bytes, size);
    slots_[i] = {hash, static_cast<std::uint32_t>(FIRST_KEY + count_), static_cast<std::uint32_t>(spelled_),
                 static_cast<std::uint32_t>(size)};
    slot_of_id_[count_] = static_cast<std::uint32_t>(i);
    spelled_ += size;
    return static_cast<std::uint32_t>(FIRST_KEY + count_++);
}

}  // namespace vorn::file::fields
