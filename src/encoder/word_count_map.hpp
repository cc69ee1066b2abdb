// Counts the occurrences of each distinct word during the counting pass.
//
// Every token of the counted text passes through here, so the map is built
// for the common case of short words seen many times, and kept small: with
// tens of thousands of distinct words its memory, not its instructions, sets
// the pace. It finds a word by its exact bytes and has two parts:
//
//  - the words, one 32-byte entry each in order of first occurrence (after
//    entry 0, which matches no word): the word's first 16 bytes
//    (zero-padded), its count, and its length with, for a word over 16
//    bytes, where its whole bytes are in the map's word store. A word's
//    place in this array, less one, is its id. Words seen early are the
//    frequent ones, so the entries that are used most lie together.
//  - an index: open addressing with linear probing over a power-of-two array
//    of 4-byte slots, each an entry number (0 for an empty slot) in its low
//    bits and as many bits of the word's hash as the number leaves free (8
//    or more up to 2^24 slots), so that a probe past the first slot reads an
//    entry only when the hash bits agree. At most half of the slots are
//    taken. 4 bytes rather than 8 halve the index's share of the caches and
//    the fresh pages each call takes for it.
//
// A word of up to 16 bytes is hashed from two 8-byte loads and compared as
// two 64-bit values and its length; a longer word is compared in the store
// beyond its first 16 bytes. Identifier bytes are never 0, so the zero
// padding cannot make two words of different lengths look alike (and the
// length is compared too).
//
// The counting pass can record each token's id, so that the emission pass
// need not hash the text again; for that the first 65535 words have 16-bit
// ids and later ones share NO_ID.
#pragma once

#include <cstring>

#include "encoder/identifier_scanner.hpp"
#include "encoder/word_bytes.hpp"
#include "common/prelude.hpp"

namespace vorn {

class WordCountMap {
public:
    // A map holds no memory until its first reset().
    WordCountMap() noexcept = default;
    ~WordCountMap();
    WordCountMap(const WordCountMap &) = delete;
    WordCountMap &operator=(const WordCountMap &) = delete;

    // Empties the map for a counting pass over 'counted_bytes' bytes, which
    // size the index up front (it still grows when needed). The memory of
    // earlier passes is kept and used again where it is large enough, so a
    // map that counts block after block takes no fresh pages once it has
    // seen its largest block.
    void reset(std::size_t counted_bytes) noexcept;

    // Words after the first 65535 have no 16-bit id of their own.
    static constexpr std::uint16_t NO_ID = 0xFFFF;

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
        __builtin_prefetch(&slots_[slot_of(hash)]);
        return Pending{prefix, hash};
    }

    // Adds one occurrence of word[0..length), prepared as 'pending', and
    // returns its 16-bit id. The bytes are copied at the word's first
    // occurrence only.
    std::uint16_t add(const Pending &pending, const std::uint8_t *word, std::size_t length) noexcept {
        return short_id(add_at(pending, word, length, slot_of(pending.hash)));
    }

    // prepare() for every token of a batch of input's tokens.
    void prepare_batch(const std::uint8_t *input, std::size_t input_len, const TokenBatch &tokens,
                       Pending *pending) const noexcept {
        const std::size_t n = tokens.count;
        const std::uint32_t *const slots = slots_;
        const std::size_t mask = mask_;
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
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t *word = input + tokens.offsets[i];
            const std::size_t length = tokens.lengths[i];
            std::uint64_t head;
            std::uint64_t tail;
            std::memcpy(&head, word, 8);
            std::memcpy(&tail, word + 8, 8);
            const WordPrefix prefix{head & detail::PREFIX_MASKS.head[length],
                                    tail & detail::PREFIX_MASKS.tail[length]};
            const std::uint64_t hash = word_hash(prefix, word, length);
            __builtin_prefetch(&slots[static_cast<std::size_t>(hash >> shift) & mask]);
            pending[i] = Pending{prefix, hash};
        }
    }

    // add() for every token of a prepared batch; the id of token i goes to
    // ids[i] when 'ids' is not null. The common case, a word of up to 16
    // bytes found in its first slot, is handled here with the map's fields
    // held in registers.
    void add_batch(const std::uint8_t *input, const TokenBatch &tokens, const Pending *pending,
                   std::uint16_t *ids) noexcept {
        if (ids != nullptr) {
            add_batch_to<true>(input, tokens, pending, ids);
        } else {
            add_batch_to<false>(input, tokens, pending, ids);
        }
    }

    std::size_t size() const noexcept { return size_; }

    // Visits every word, in order of first occurrence, as (word pointer,
    // length, count, id). The pointers stay valid while the map lives and is
    // not changed.
    template <class Visitor>
    void for_each(Visitor &&visit) const noexcept {
        for (std::size_t number = 1; number <= size_; ++number) {
            const Entry &entry = entries_[number];
            const auto length = static_cast<std::size_t>(entry.ref & LENGTH_MASK);
            const std::uint8_t *word = length <= 16 ? reinterpret_cast<const std::uint8_t *>(entry.prefix)
                                                    : store_ + (entry.ref >> STORE_SHIFT);
            visit(word, length, entry.count, short_id(number));
        }
    }

private:
    struct Entry {
        std::uint64_t prefix[2];  // the first 16 bytes, zero-padded
        std::uint64_t count;
        // Store offset << 16 | quick length << 8 | length. Only words over
        // 16 bytes have their whole bytes in the store. The quick length is
        // the length for a word of up to 16 bytes and 0xFF for a longer one
        // (and 0 in entry 0), so that comparing it and the prefix finds the
        // short words, and the long ones take the general path.
        std::uint64_t ref;
    };
    static_assert(sizeof(Entry) == 32, "two entries per cache line");
    static constexpr std::uint64_t LENGTH_MASK = 0xFF;
    static constexpr unsigned STORE_SHIFT = 16;

    // The id of entry 'number' (1 and up).
    static std::uint16_t short_id(std::size_t number) noexcept {
        return number <= NO_ID ? static_cast<std::uint16_t>(number - 1) : NO_ID;
    }

    // The common case, a word of up to 16 bytes found in its first slot, with
    // the map's fields held in registers: one entry read (entry 0 for an
    // empty slot, which matches no word) and one comparison.
    template <bool RECORD>
    void add_batch_to(const std::uint8_t *input, const TokenBatch &tokens, const Pending *pending,
                      std::uint16_t *ids) noexcept {
        const std::uint32_t *slots = slots_;
        Entry *entries = entries_;
        std::size_t mask = mask_;
        unsigned shift = shift_;
        std::uint32_t number_mask = number_mask_;
        for (std::size_t i = 0; i < tokens.count; ++i) {
            const std::size_t length = tokens.lengths[i];
            const std::size_t index = static_cast<std::size_t>(pending[i].hash >> shift) & mask;
            const auto number = static_cast<std::size_t>(slots[index] & number_mask);
            Entry &entry = entries[number];
            const std::uint64_t differ = (entry.prefix[0] ^ pending[i].prefix.head) |
                                         (entry.prefix[1] ^ pending[i].prefix.tail) |
                                         ((entry.ref & 0xFFFF) ^ (length * 0x101));
            std::size_t found;
            if (VORN_LIKELY(differ == 0)) {
                ++entry.count;
                found = number;
            } else {
                found = add_at(pending[i], input + tokens.offsets[i], length, index);
                slots = slots_;
                entries = entries_;
                mask = mask_;
                shift = shift_;
                number_mask = number_mask_;
            }
            if (RECORD) ids[i] = short_id(found);
        }
    }

    // A slot's entry number takes as many bits as the index has (an index
    // of 2^b slots holds at most 2^(b - 1) words, numbered from 1), and the
    // 32 - b bits above it keep the hash bits just below those that place the
    // slot: high bits of a product, which every byte of the word moves.
    std::uint32_t tag_of(std::uint64_t hash) const noexcept {
        return static_cast<std::uint32_t>((hash >> 32) << (64 - shift_));
    }
    std::uint32_t slot_value(std::uint64_t hash, std::size_t number) const noexcept {
        return tag_of(hash) | static_cast<std::uint32_t>(number);
    }

    std::size_t slot_of(std::uint64_t hash) const noexcept {
        return static_cast<std::size_t>(hash >> shift_) & mask_;
    }

    // The general case: probes from 'index' on, compares words over 16 bytes
    // in the store, and adds a word not seen before. Returns the entry number.
    std::size_t add_at(const Pending &pending, const std::uint8_t *word, std::size_t length,
                       std::size_t index) noexcept {
        const WordPrefix &prefix = pending.prefix;
        const std::uint32_t tag = tag_of(pending.hash);
        for (;;) {
            const std::uint32_t slot = slots_[index];
            if (slot == 0) {
                return insert(index, pending, word, length);
            }
            if ((slot & ~number_mask_) == tag) {
                const auto number = static_cast<std::size_t>(slot & number_mask_);
                Entry &entry = entries_[number];
                if ((entry.ref & LENGTH_MASK) == length && entry.prefix[0] == prefix.head &&
                    entry.prefix[1] == prefix.tail &&
                    (length <= 16 ||
                     same_word_bytes(store_ + (entry.ref >> STORE_SHIFT) + 16, word + 16, length - 16))) {
                    ++entry.count;
                    return number;
                }
            }
            index = (index + 1) & mask_;
        }
    }

    std::size_t insert(std::size_t index, const Pending &pending, const std::uint8_t *word,
                       std::size_t length) noexcept;
    void grow_index() noexcept;
    // Makes the index 2^bits empty slots.
    void set_index_bits(unsigned bits) noexcept;
    void clear_index() noexcept;

    std::uint32_t *slots_ = nullptr;  // the index
    std::size_t slot_capacity_ = 0;   // slots that slots_ has room for
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::uint32_t number_mask_ = 0;  // the slot bits that hold the entry number
    Entry *entries_ = nullptr;       // entry 0, then the words in order of first occurrence
    std::size_t size_ = 0;           // words; entries_ holds size_ + 1 entries
    std::size_t last_counted_ = 0;   // bytes counted by the previous pass, 0 before the first
    std::size_t capacity_ = 0;
    std::uint8_t *store_ = nullptr;  // whole bytes of the words over 16 bytes
    std::size_t store_size_ = 0;
    std::size_t store_capacity_ = 0;
};

}  // namespace vorn
