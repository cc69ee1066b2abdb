#include "encoder/word_count_map.hpp"

namespace vorn {

namespace {
constexpr unsigned MIN_BITS = 10;
constexpr unsigned MAX_INITIAL_BITS = 17;
// The largest index whose slots' 32 bits hold every entry number: 2^31
// words. Counting more (tens of gigabytes of distinct words, with entries of
// 64 GiB) is taken as memory that cannot be had.
constexpr unsigned MAX_BITS = 32;
constexpr std::size_t INITIAL_ENTRIES = 256;
constexpr std::size_t INITIAL_STORE = std::size_t{1} << 12;
}  // namespace

void WordCountMap::reset(std::size_t counted_bytes) noexcept {
    // Distinct words grow far slower than the text (a few thousand to some
    // tens of thousands in megabytes of text). An index larger than needed
    // costs clearing it and cache misses on scattered slots, while growing
    // rehashes only the words seen so far: so start at one slot per 64
    // counted bytes, within bounds. With 4-byte slots that is 1/16 of the
    // counted bytes, and an index less full than half has fewer probes past
    // the first slot.
    unsigned bits = MIN_BITS;
    while (bits < MAX_INITIAL_BITS && (std::size_t{1} << bits) < counted_bytes / 64) {
        ++bits;
    }
    // A map that counts block after block expects as many distinct words per
    // byte as the previous block had, and starts with the index that they
    // fill at most half, instead of growing to it again.
    if (last_counted_ != 0) {
        const double expected = static_cast<double>(size_) * static_cast<double>(counted_bytes) /
                                static_cast<double>(last_counted_);
        while (bits < MAX_BITS && static_cast<double>(std::size_t{1} << (bits - 1)) < expected) {
            ++bits;
        }
    }
    last_counted_ = counted_bytes;
    set_index_bits(bits);
    if (entries_ == nullptr) {
        entries_ = static_cast<Entry *>(allocate_bytes(INITIAL_ENTRIES * sizeof(Entry)));
        capacity_ = INITIAL_ENTRIES;
    }
    // Entry 0 stands for an empty slot and matches no word: its quick length
    // is 0.
    std::memset(static_cast<void *>(entries_), 0, sizeof(Entry));
    size_ = 0;
    if (store_ == nullptr) {
        store_ = static_cast<std::uint8_t *>(allocate_bytes(INITIAL_STORE));
        store_capacity_ = INITIAL_STORE;
    }
    store_size_ = 0;
}

void WordCountMap::set_index_bits(unsigned bits) noexcept {
    if (bits > MAX_BITS) {
        allocation_failed((std::size_t{1} << MAX_BITS) * 2 * sizeof(std::uint32_t));
    }
    mask_ = (std::size_t{1} << bits) - 1;
    shift_ = 64 - bits;
    number_mask_ = static_cast<std::uint32_t>(mask_);
    clear_index();
}

void WordCountMap::clear_index() noexcept {
    const std::size_t slots = mask_ + 1;
    if (slots <= slot_capacity_) {
        // Pages of an earlier pass: clearing them costs far less than
        // fresh ones, which the system maps and clears one fault at a time.
        std::memset(slots_, 0, slots * sizeof(std::uint32_t));
        return;
    }
    // Fresh memory comes cleared, and only the pages used are touched.
    release_bytes(slots_);
    slots_ = static_cast<std::uint32_t *>(allocate_zeroed_bytes(slots * sizeof(std::uint32_t)));
    slot_capacity_ = slots;
}

WordCountMap::~WordCountMap() {
    release_bytes(slots_);
    release_bytes(entries_);
    release_bytes(store_);
}

std::size_t WordCountMap::insert(std::size_t index, const Pending &pending, const std::uint8_t *word,
                                 std::size_t length) noexcept {
    if (size_ + 1 == capacity_) {
        // Grow geometrically; entries are addressed by number, so moving is
        // safe.
        const std::size_t next = capacity_ * 2;
        entries_ = static_cast<Entry *>(reallocate_bytes(entries_, next * sizeof(Entry)));
        capacity_ = next;
    }
    const std::size_t number = size_ + 1;
    Entry &entry = entries_[number];
    entry.prefix[0] = pending.prefix.head;
    entry.prefix[1] = pending.prefix.tail;
    entry.count = 1;
    entry.ref = (length <= 16 ? length << 8 : std::uint64_t{0xFF} << 8) | length;
    if (length > 16) {
        if (length > store_capacity_ - store_size_) {
            const std::size_t next = store_capacity_ * 2;
            store_ = static_cast<std::uint8_t *>(reallocate_bytes(store_, next));
            store_capacity_ = next;
        }
        std::memcpy(store_ + store_size_, word, length);
        entry.ref |= static_cast<std::uint64_t>(store_size_) << STORE_SHIFT;
        store_size_ += length;
    }
    slots_[index] = slot_value(pending.hash, number);
    // Keep the index at most half full so that probe sequences stay short.
    if (++size_ > (mask_ + 1) / 2) {
        grow_index();
    }
    return number;
}

void WordCountMap::grow_index() noexcept {
    // The words are filed again from the entries, not from the old slots, so
    // the index can be cleared in place.
    set_index_bits(64 - shift_ + 1);
    for (std::size_t number = 1; number <= size_; ++number) {
        const Entry &entry = entries_[number];
        const WordPrefix prefix{entry.prefix[0], entry.prefix[1]};
        const auto length = static_cast<std::size_t>(entry.ref & LENGTH_MASK);
        const std::uint64_t hash = word_hash(prefix, store_ + (entry.ref >> STORE_SHIFT), length);
        std::size_t index = slot_of(hash);
        while (slots_[index] != 0) {
            index = (index + 1) & mask_;
        }
        slots_[index] = slot_value(hash, number);
    }
}

}  // namespace vorn
