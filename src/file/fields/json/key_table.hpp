// Keys of a structured text (a JSON object's member names) numbered in the
// order they first appear, so that a writer and a reader that meet the same
// keys in the same order give them the same numbers.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file::fields {

// Short spellings compared without a call.
inline bool same_bytes(const std::uint8_t *a, const std::uint8_t *b, std::size_t size) noexcept {
    if (size > 16) return std::memcmp(a, b, size) == 0;
    std::uint64_t difference = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) difference |= get_le64(a + i) ^ get_le64(b + i);
    for (; i < size; ++i) difference |= static_cast<std::uint64_t>(a[i] ^ b[i]);
    return difference == 0;
}

class KeyTable {
public:
    // Numbers of keys: NO_KEY where there is none (values outside any
    // member), OTHER_KEY for keys too long or beyond the table's size, which
    // share one number; the others from FIRST_KEY on.
    static constexpr std::uint32_t NO_KEY = 0;
    static constexpr std::uint32_t OTHER_KEY = 1;
    static constexpr std::uint32_t FIRST_KEY = 2;
    static constexpr std::size_t MAX_KEYS = 4096;
    static constexpr std::size_t MAX_KEY_LEN = 128;

    KeyTable() noexcept = default;
    ~KeyTable();
    KeyTable(const KeyTable &) = delete;
    KeyTable &operator=(const KeyTable &) = delete;

    // Empties the table, its memory taken at the first call: false when the
    // heap refuses it (a worker that never meets the fields form takes none).
    [[nodiscard]] bool clear() noexcept;
    // The number of the key spelled by 'bytes' (at most MAX_KEY_LEN of them).
    std::uint32_t intern(const std::uint8_t *bytes, std::size_t size) noexcept;
    // Whether key 'id' is spelled so: a guess checked before the table is
    // searched (a record's keys come in the order of the record before).
    bool spells(std::uint32_t id, const std::uint8_t *bytes, std::size_t size) const noexcept {
        if (id < FIRST_KEY || id >= FIRST_KEY + count_) return false;
        const Slot &slot = slots_[slot_of_id_[id - FIRST_KEY]];
        return slot.size == size && same_bytes(spellings_ + slot.offset, bytes, size);
    }

private:
    static constexpr std::size_t SLOTS = 2 * MAX_KEYS;  // a power of two
    struct Slot {
        std::uint32_t hash;
        std::uint32_t id;  // 0: empty
        std::uint32_t offset;
        std::uint32_t size;
    };
    Slot *slots_ = nullptr;
    std::uint32_t *slot_of_id_ = nullptr;  // where each key's slot is
    std::uint8_t *spellings_ = nullptr;    // MAX_KEYS * MAX_KEY_LEN bytes at most
    std::size_t spelled_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vorn::file::fields
