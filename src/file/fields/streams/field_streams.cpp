#include "file/fields/streams/field_streams.hpp"

#include <cstdlib>

namespace vorn::file::fields {
namespace {

constexpr std::uint64_t EMPTY = ~std::uint64_t{0};

std::uint64_t slot_key(std::uint32_t context, std::uint32_t kind_and_parameter) noexcept {
    return std::uint64_t{context} << 32 | kind_and_parameter;
}

std::size_t slot_of(std::uint64_t key) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40);
}

}  // namespace

void FieldStreams::clear() noexcept {
    // Streams are numbered anew in each block, so each buffer keeps the
    // largest stream that any block gave its number: left alone, that grows
    // with the blocks seen, not with the block. Past twice what the last
    // block held (and a MiB), the buffers go and the next block takes what
    // it needs.
    std::size_t held = 0;
    for (std::size_t i = 0; i < used; ++i) held += streams[i].data.size();
    std::size_t kept = 0;
    for (const FieldStream &stream : streams) kept += stream.data.capacity();
    if (kept > 2 * held + (std::size_t{1} << 20)) {
        for (FieldStream &stream : streams) stream.data.release();
    }
    skeleton.set_size(0);
    used = 0;
}

std::size_t FieldStreams::add(StreamKind kind) noexcept {
    if (used == streams.size()) streams.emplace_back();
    FieldStream &stream = streams[used];
    stream.kind = kind;
    stream.data.set_size(0);
    stream.count = 0;
    return used++;
}

void FieldStreams::append_integer(std::size_t stream, std::int64_t value) noexcept {
    std::uint8_t bytes[8];
    put_le64(bytes, static_cast<std::uint64_t>(value));
    append_bytes(streams[stream].data, bytes, 8);
    ++streams[stream].count;
}

StreamMap::~StreamMap() { std::free(slots_); }

bool StreamMap::clear() noexcept {
    if (slots_ == nullptr) slots_ = static_cast<Slot *>(std::malloc(SLOTS * sizeof(Slot)));
    if (slots_ == nullptr) return false;
    for (std::size_t i = 0; i < SLOTS; ++i) slots_[i].key = EMPTY;
    size_ = 0;
    last_key_ = EMPTY;
    return true;
}

std::uint32_t StreamMap::find(std::uint32_t context, std::uint32_t kind_and_parameter) noexcept {
    const std::uint64_t key = slot_key(context, kind_and_parameter);
    if (key == last_key_) return last_stream_;
    for (std::size_t i = slot_of(key) & (SLOTS - 1);; i = (i + 1) & (SLOTS - 1)) {
        if (slots_[i].key == EMPTY) return NEW;
        if (slots_[i].key == key) {
            last_key_ = key;
            last_stream_ = slots_[i].stream;
            return last_stream_;
        }
    }
}

std::uint32_t StreamMap::add(std::uint32_t context, std::uint32_t kind_and_parameter) noexcept {
    const std::uint64_t key = slot_key(context, kind_and_parameter);
    std::size_t i = slot_of(key) & (SLOTS - 1);
    while (slots_[i].key != EMPTY) i = (i + 1) & (SLOTS - 1);
    slots_[i] = {key, static_cast<std::uint32_t>(size_)};
    last_key_ = key;
    last_stream_ = static_cast<std::uint32_t>(size_);
    return static_cast<std::uint32_t>(size_++);
}

}  // namespace vorn::file::fields
