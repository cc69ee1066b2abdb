#include "decoder/streaming_decoder.hpp"

#include <algorithm>
#include <cstring>

using vorn::ESCAPE_BYTE;
using vorn::FIXED_HEADER_LEN;
using vorn::LITERAL_FF_CODE;
using vorn::MAX_DICTIONARY_ENTRIES;
using vorn::MAX_ENTRY_LEN;
using vorn::MIN_ENTRY_LEN;

StructuredTextDecoder::StructuredTextDecoder(std::size_t expected_len) noexcept
    : expected_len_(expected_len) {}

StructuredTextDecoder::~StructuredTextDecoder() { vorn::release_bytes(arena_); }

bool StructuredTextDecoder::finish_header() noexcept {
    if (std::memcmp(header_bytes_, vorn::CONTAINER_MAGIC, sizeof vorn::CONTAINER_MAGIC) != 0) {
        return fail();
    }
    const std::size_t count = std::size_t{header_bytes_[4]} << 8 | header_bytes_[5];
    if (count > MAX_DICTIONARY_ENTRIES) {
        return fail();
    }
    declared_count_ = static_cast<std::uint16_t>(count);
    has_count_ = true;
    if (count != 0) {
        arena_ = static_cast<std::uint8_t *>(vorn::allocate_bytes(count * (1 + MAX_ENTRY_LEN)));
        words_ = arena_ + count;
    }
    return true;
}

bool StructuredTextDecoder::finish_entry() noexcept {
    const std::size_t length = pending_len_;
    const std::uint8_t *word = slot(entry_count_);
    // Length 0 and lengths above 64 were refused with the length byte; the
    // short ones are only refused now that the whole entry is in.
    if (!vorn::is_valid_entry_word(word, length)) {
        return fail();
    }
    for (std::size_t i = 0; i < entry_count_; ++i) {
        if (arena_[i] == length && std::memcmp(slot(i), word, length) == 0) {
            return fail();  // duplicate entry
        }
    }
    arena_[entry_count_] = static_cast<std::uint8_t>(length);
    ++entry_count_;
    pending_len_ = 0;
    pending_fill_ = 0;
    return true;
}

bool StructuredTextDecoder::emit(const std::uint8_t *bytes, std::size_t length,
                                 std::uint8_t *output, std::size_t output_capacity) noexcept {
    // written_ never exceeds expected_len_, but a caller may pass a smaller
    // capacity than on an earlier call, so both subtractions are guarded.
    if (length > expected_len_ - written_) {
        return fail();
    }
    if (written_ > output_capacity || length > output_capacity - written_) {
        return fail();
    }
    if (length != 0) {
        std::memcpy(output + written_, bytes, length);
        written_ += length;
    }
    return true;
}

bool StructuredTextDecoder::feed(const std::uint8_t *chunk, std::size_t chunk_len,
                                 std::uint8_t *output, std::size_t output_capacity) noexcept {
    if (poisoned_) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < chunk_len) {
        if (header_len_ < FIXED_HEADER_LEN) {
            const std::size_t k = std::min(chunk_len - pos, FIXED_HEADER_LEN - header_len_);
            std::memcpy(header_bytes_ + header_len_, chunk + pos, k);
            header_len_ = static_cast<std::uint8_t>(header_len_ + k);
            pos += k;
            if (header_len_ == FIXED_HEADER_LEN && !finish_header()) {
                return false;
            }
            continue;
        }

        if (entry_count_ < declared_count_) {
            if (pending_len_ == 0) {
                const std::uint8_t length = chunk[pos];
                if (length == 0 || length > MAX_ENTRY_LEN) {
                    return fail();
                }
                ++pos;
                pending_len_ = length;
                pending_fill_ = 0;
            }
            // May move nothing when the length byte was the chunk's last byte.
            const std::size_t k =
                std::min(chunk_len - pos, std::size_t{pending_len_} - pending_fill_);
            std::memcpy(slot(entry_count_) + pending_fill_, chunk + pos, k);
            pending_fill_ = static_cast<std::uint8_t>(pending_fill_ + k);
            pos += k;
            if (pending_fill_ == pending_len_ && !finish_entry()) {
                return false;
            }
            continue;
        }

        if (escape_pending_) {
            const std::uint8_t code = chunk[pos++];
            escape_pending_ = false;
            if (code == LITERAL_FF_CODE) {
                if (!emit(&ESCAPE_BYTE, 1, output, output_capacity)) {
                    return false;
                }
            } else if (code >= entry_count_) {
                return fail();
            } else if (!emit(slot(code), arena_[code], output, output_capacity)) {
                return false;
            }
            continue;
        }

        // A literal run reaches up to the next escape byte or the chunk's end;
        // it is checked and copied as one block.
        const std::uint8_t *start = chunk + pos;
        const auto *escape =
            static_cast<const std::uint8_t *>(std::memchr(start, ESCAPE_BYTE, chunk_len - pos));
        const std::size_t run =
            escape ? static_cast<std::size_t>(escape - start) : chunk_len - pos;
        if (!emit(start, run, output, output_capacity)) {
            return false;
        }
        if (escape == nullptr) {
            return true;
        }
        pos += run + 1;
        escape_pending_ = true;
    }
    return true;
}

bool StructuredTextDecoder::is_complete() const noexcept {
    return !poisoned_ && header_len_ == FIXED_HEADER_LEN && has_count_ &&
           entry_count_ == declared_count_ && pending_len_ == 0 && !escape_pending_ &&
           written_ == expected_len_;
}
