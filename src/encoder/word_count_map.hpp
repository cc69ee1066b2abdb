// Counts the occurrences of each distinct word during the counting pass.
//
// Every token of the counted text passes through here, so the map is built
// for the common case of short words seen many times. It finds a word by its
// exact bytes: open addressing with linear probing over a power-of-two array
// of 32-byte slots that hold the word's first 16 bytes (zero-padded) inline
// together with its length and count. A word of up to 16 bytes is thus
// hashed from two 8-byte loads and compared as two 64-bit values, without
// reading any memory beyond its slot; a longer word keeps its whole bytes in
// the map's word store, and only the part beyond 16 bytes is compared there.
// Identifier bytes are never 0, so the zero padding cannot make two words of
// different lengths look alike (and the length is compared too).
//
// Each word also gets a 16-bit id in the order of first occurrence (the
// first 65535 words; later ones share kNoId), which the counting pass can
// record per token so that the emission pass need not hash the text again.
#pragma once

#include <cstring>

#include "encoder/identifier_scanner.hpp"
#include "encoder/word_bytes.hpp"
#include "common/prelude.hpp"

namespace vorn {

class WordCountMap {
public:
    // 'counted_bytes' (the bytes the counting pass will scan) sizes the table
    // up front; it still grows when needed.
    explicit WordCountMap(std::size_t counted_bytes) noexcept;
    ~WordCountMap();
    WordCountMap(const WordCountMap &) = delete;
    WordCountMap &operator=(const WordCountMap &) = delete;

    // A word about to be added: its prefix and hash, computed ahead so that
    // its slot can be fetched from memory while earlier words are added.
    struct Pending {
        WordPrefix prefix;
        std::uint64_t hash;
    };

    // Prepares word[0..length) (3..64 bytes) for add() and starts loading its
    // slot. 'readable' as for load_word_prefix.
    Pending prepare(const std::uint8_t *word, std::size_t length, std::size_t readable) const noexcept {
        const WordPrefix prefix = load_word_prefix(word, length, readable);
        const std::uint64_t hash = word_hash(prefix, word, length);
        __builtin_prefetch(&slots_[slot_of(hash)], 1);
        return Pending{prefix, hash};
    }

    // Words after the first 65535 have no id of their own.
    static constexpr std::uint16_t kNoId = 0xFFFF;

    // Adds one occurrence of word[0..length), prepared as 'pending', and
    // returns its id. The bytes are copied at the word's first occurrence
    // only.
    std::uint16_t add(const Pending &pending, const std::uint8_t *word, std::size_t length) noexcept {
        return add_at(pending, word, length, slot_of(pending.hash));
    }

    // prepare() for every token of a batch of input's tokens.
    void prepare_batch(const std::uint8_t *input, std::size_t input_len, const TokenBatch &tokens,
                       Pending *pending) const noexcept {
        const std::size_t n = tokens.count;
        const Slot *const slots = slots_;
        const std::size_t mask_bits = mask_;
        const unsigned shift = shift_;
        if (VORN_UNLIKELY(input_len - tokens.offsets[n - 1] < 16)) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t offset = tokens.offsets[i];
                pending[i] = prepare(input + offset, tokens.lengths[i], input_len - offset);
            }
            return;
        }
        // Away from the end of the input every word is loaded as 16 bytes:
        // two 8-byte loads, masked to its length.
        const WordPrefix *const masks = detail::kPrefixMasks.masks;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t *word = input + tokens.offsets[i];
            const std::size_t length = tokens.lengths[i];
            const WordPrefix &mask = masks[length < 16 ? length : 16];
            std::uint64_t head;
            std::uint64_t tail;
            std::memcpy(&head, word, 8);
            std::memcpy(&tail, word + 8, 8);
            const WordPrefix prefix{head & mask.head, tail & mask.tail};
            const std::uint64_t hash = word_hash(prefix, word, length);
            __builtin_prefetch(&slots[static_cast<std::size_t>(hash >> shift) & mask_bits], 1);
            pending[i] = Pending{prefix, hash};
        }
    }

    // add() for every token of a prepared batch; the id of token i goes to
    // ids[i] when 'ids' is not null. The common case, a word of up to 16
    // bytes found in its first slot, is handled here with the table's
    // fields held in registers.
    void add_batch(const std::uint8_t *input, const TokenBatch &tokens, const Pending *pending,
                   std::uint16_t *ids) noexcept {
        Slot *slots = slots_;
        std::size_t mask = mask_;
        unsigned shift = shift_;
        for (std::size_t i = 0; i < tokens.count; ++i) {
            const std::size_t length = tokens.lengths[i];
            const std::size_t index = static_cast<std::size_t>(pending[i].hash >> shift) & mask;
            Slot &slot = slots[index];
            // Zero exactly when the slot holds this word of up to 16 bytes.
            const std::uint64_t differ = (slot.prefix[0] ^ pending[i].prefix.head) |
                                         (slot.prefix[1] ^ pending[i].prefix.tail) |
                                         ((slot.ref & kLengthMask) ^ length) |
                                         static_cast<std::uint64_t>(length > 16);
            std::uint16_t id;
            if (VORN_LIKELY(differ == 0)) {
                ++slot.count;
                id = id_of(slot);
            } else {
                id = add_at(pending[i], input + tokens.offsets[i], length, index);
                slots = slots_;
                mask = mask_;
                shift = shift_;
            }
            if (ids != nullptr) ids[i] = id;
        }
    }

    std::size_t size() const noexcept { return size_; }

    // Visits every word, in table order, as (word pointer, length, count, id).
    // The pointers stay valid while the map lives and is not changed.
    template <class Visitor>
    void for_each(Visitor &&visit) const noexcept {
        for (std::size_t i = 0; i <= mask_; ++i) {
            const Slot &slot = slots_[i];
            if (slot.ref != 0) {
                const auto length = static_cast<std::size_t>(slot.ref & kLengthMask);
                const std::uint8_t *word = length <= 16
                                               ? reinterpret_cast<const std::uint8_t *>(slot.prefix)
                                               : store_ + (slot.ref >> kStoreShift);
                visit(word, length, slot.count, id_of(slot));
            }
        }
    }

private:
    struct Slot {
        std::uint64_t prefix[2];     // the first 16 bytes, zero-padded
        std::uint64_t count;
        // Store offset << 23 | id << 7 | length; 0 marks an empty slot. Only
        // words over 16 bytes have their whole bytes in the store.
        std::uint64_t ref;
    };
    static constexpr std::uint64_t kLengthMask = 0x7F;
    static constexpr unsigned kIdShift = 7;
    static constexpr unsigned kStoreShift = 23;

    static std::uint16_t id_of(const Slot &slot) noexcept {
        return static_cast<std::uint16_t>(slot.ref >> kIdShift);
    }
    static_assert(sizeof(Slot) == 32, "two slots per cache line");

    std::size_t slot_of(std::uint64_t hash) const noexcept {
        return static_cast<std::size_t>(hash >> shift_) & mask_;
    }

    std::uint16_t add_at(const Pending &pending, const std::uint8_t *word, std::size_t length,
                         std::size_t index) noexcept {
        const WordPrefix &prefix = pending.prefix;
        for (;;) {
            Slot &slot = slots_[index];
            // One branch for the three fields: which of them differ is hard
            // to predict.
            const bool same_prefix = ((slot.ref & kLengthMask) == length) &
                                     (slot.prefix[0] == prefix.head) & (slot.prefix[1] == prefix.tail);
            if (same_prefix && (length <= 16 || same_word_bytes(store_ + (slot.ref >> kStoreShift) + 16,
                                                                word + 16, length - 16))) {
                ++slot.count;
                return id_of(slot);
            }
            if (slot.ref == 0) {
                return insert_at(slot, prefix, word, length);
            }
            index = (index + 1) & mask_;
        }
    }

    std::uint16_t insert_at(Slot &slot, const WordPrefix &prefix, const std::uint8_t *word,
                   std::size_t length) noexcept;
    void grow_slots() noexcept;

    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::size_t size_ = 0;
    std::uint8_t *store_ = nullptr;  // whole bytes of the words over 16 bytes
    std::size_t store_size_ = 0;
    std::size_t store_capacity_ = 0;
};

}  // namespace vorn
