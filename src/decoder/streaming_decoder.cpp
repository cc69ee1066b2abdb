#include "decoder/streaming_decoder.hpp"

#include "decoder/token_kernels.hpp"
#include "format/entry_index.hpp"

#include <algorithm>
#include <cstring>
#include <new>

using vorn::ESCAPE_BYTE;
using vorn::FIXED_HEADER_LEN;
using vorn::LITERAL_FF_CODE;
using vorn::MAX_DICTIONARY_ENTRIES;
using vorn::MAX_ENTRY_LEN;
using vorn::MIN_ENTRY_LEN;

namespace {

constexpr std::size_t CODES = 256;

// Token-stream pieces at least this long take the block kernels.
constexpr std::ptrdiff_t MEASURED_PIECE = 256;

// Slots for every code below LITERAL_FF_CODE and for LITERAL_FF_CODE itself,
// so that any valid code finds its expansion at the same place: 254 entries
// at most take codes 0..253, and 0xFE is the next slot.
constexpr std::size_t SLOTS = std::size_t{LITERAL_FF_CODE} + 1;
constexpr std::uintptr_t SLOT_ALIGN = 64;

// The decoder's dictionary as the block kernels read it.
struct Dictionary {
    const std::uint8_t *length;
    const std::uint8_t *words;
    const std::uint8_t *lengths() const noexcept { return length; }
    const std::uint8_t *slots() const noexcept { return words; }
};

}  // namespace

StructuredTextDecoder::StructuredTextDecoder(std::size_t expected_len) noexcept
    : expected_len_(expected_len) {}

StructuredTextDecoder::~StructuredTextDecoder() { vorn::release_bytes(arena_); }

bool StructuredTextDecoder::finish_header() noexcept {
    if (std::memcmp(header_bytes_, vorn::CONTAINER_MAGIC, sizeof vorn::CONTAINER_MAGIC) != 0) {
        return fail();
    }
    const std::size_t count = vorn::read_entry_count(header_bytes_);
    if (count > MAX_DICTIONARY_ENTRIES) {
        return fail();
    }
    declared_count_ = static_cast<std::uint16_t>(count);
    has_count_ = true;
    // One expansion length per code byte (0 for a code that is not valid,
    // which every entry code is until its entry arrives), the index of the
    // entries for the duplicate test, then the slots.
    // The slots start on a cache line, so that the block kernels' 64-byte
    // loads of a word never span two lines.
    arena_ = static_cast<std::uint8_t *>(
        vorn::allocate_bytes(CODES + sizeof(vorn::EntryIndex) + SLOT_ALIGN - 1 + SLOTS * MAX_ENTRY_LEN));
    std::memset(arena_, 0, CODES);
    arena_[LITERAL_FF_CODE] = 1;
    entry_index_ = new (arena_ + CODES) vorn::EntryIndex;
    entry_index_->clear();
    const auto after_index = reinterpret_cast<std::uintptr_t>(arena_ + CODES + sizeof(vorn::EntryIndex));
    words_ = arena_ + CODES + sizeof(vorn::EntryIndex) + (-after_index & (SLOT_ALIGN - 1));
    slot(LITERAL_FF_CODE)[0] = ESCAPE_BYTE;
    return true;
}

vorn::CpuBuild StructuredTextDecoder::wide_kernels() noexcept {
    if (wide_ < 0) {
        wide_ = static_cast<std::int8_t>(vorn::cpu_build_for(expected_len_));
    }
    return static_cast<vorn::CpuBuild>(wide_);
}

bool StructuredTextDecoder::finish_entry() noexcept {
    const std::size_t length = pending_len_;
    const std::uint8_t *word = slot(entry_count_);
    // Length 0 and lengths above 64 were refused with the length byte; the
    // short ones are only refused now that the whole entry is in.
    if (!vorn::is_valid_entry_word(word, length)) {
        return fail();
    }
    if (!entry_index_->insert(
            word, length, entry_count_, [&](std::size_t i) { return slot(i); },
            [&](std::size_t i) { return std::size_t{arena_[i]}; })) {
        return fail();  // duplicate entry
    }
    arena_[entry_count_] = static_cast<std::uint8_t>(length);
    ++entry_count_;
    pending_len_ = 0;
    pending_fill_ = 0;
    return true;
}

bool StructuredTextDecoder::feed(const std::uint8_t *chunk, std::size_t chunk_len, std::uint8_t *output,
                                 std::size_t output_capacity) noexcept {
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
            const std::size_t k = std::min(chunk_len - pos, std::size_t{pending_len_} - pending_fill_);
            std::memcpy(slot(entry_count_) + pending_fill_, chunk + pos, k);
            pending_fill_ = static_cast<std::uint8_t>(pending_fill_ + k);
            pos += k;
            if (pending_fill_ == pending_len_ && !finish_entry()) {
                return false;
            }
            continue;
        }

        return feed_tokens(chunk + pos, chunk + chunk_len, output, output_capacity);
    }
    return true;
}

bool StructuredTextDecoder::feed_tokens(const std::uint8_t *p, const std::uint8_t *end, std::uint8_t *output,
                                        std::size_t output_capacity) noexcept {
    // Every write must stay below both bounds. written_ never exceeds
    // expected_len_, but a caller may pass a smaller capacity than on an
    // earlier call, so the room may already be negative: then any token, even
    // an empty literal run, fails.
    const std::size_t limit = std::min(expected_len_, output_capacity);
    std::size_t w = written_;
    const auto fits = [&](std::size_t length) { return w <= limit && length <= limit - w; };

    if (escape_pending_) {
        escape_pending_ = false;
        const std::uint8_t code = *p++;
        if (code != LITERAL_FF_CODE && code >= entry_count_) {
            return fail();
        }
        const std::uint8_t *word = slot(code);
        const std::size_t length = arena_[code];
        if (!fits(length)) {
            return fail();
        }
        vorn::copy_exact(output + w, word, length);
        w += length;
    }
    // Most pieces are valid and fit: then they are decoded with the block
    // kernels, which store ahead of the token they decode but never outside
    // the text they have checked, so no byte beyond the reported ones is ever
    // written. A final escape waits for its code byte. Any fault sends the
    // rest to the exact loop below, which finds the failing token and writes
    // everything before it, as always.
    if (end - p >= MEASURED_PIECE) {
        const bool ends_in_escape = end[-1] == ESCAPE_BYTE;
        const std::uint8_t *stop = ends_in_escape ? end - 1 : end;
        const Dictionary dictionary{arena_, words_};
#if defined(VORN_WIDE_BUILDS)
        // The widest kernel checks and decodes the piece segment by segment,
        // each while its bytes are in the nearest cache; a segment that
        // fails a check is left to the exact loop.
        if (wide_kernels() == vorn::BUILD_AVX512) {
            std::uint8_t *out = output + w;
            p = vorn::kernels_avx512::decode_checked(p, stop, dictionary, out, w <= limit ? limit - w : 0);
            w = static_cast<std::size_t>(out - output);
            if (p == stop) {
                written_ = w;
                escape_pending_ = ends_in_escape;
                return true;
            }
        } else
#endif
        {
            // The others measure the whole piece first.
            std::size_t decoded = 0;
            if (vorn::measure_tokens<vorn::CodeSource::inline_pair>(wide_kernels(), p, stop, nullptr, nullptr,
                                                                    arena_, &decoded) &&
                fits(decoded)) {
                vorn::fill_tokens<vorn::CodeSource::inline_pair>(wide_kernels(), p, stop, nullptr, dictionary,
                                                                 output + w, output + w + decoded);
                written_ = w + decoded;
                escape_pending_ = ends_in_escape;
                return true;
            }
        }
    }
    // A literal run reaches up to the next escape byte or the chunk's end; it
    // is checked and copied as one block, then the code byte after the escape.
    while (p < end) {
        const std::uint8_t *escape = vorn::find_escape(p, end);
        const auto run = static_cast<std::size_t>(escape - p);
        if (!fits(run)) {
            written_ = w;
            return fail();
        }
        vorn::copy_exact(output + w, p, run);
        w += run;
        if (escape == end) {
            break;
        }
        if (end - escape == 1) {
            escape_pending_ = true;  // the code byte comes with the next chunk
            break;
        }
        const std::uint8_t code = escape[1];
        p = escape + 2;
        if (code != LITERAL_FF_CODE && code >= entry_count_) {
            written_ = w;
            return fail();
        }
        const std::uint8_t *word = slot(code);
        const std::size_t length = arena_[code];
        if (!fits(length)) {
            written_ = w;
            return fail();
        }
        vorn::copy_exact(output + w, word, length);
        w += length;
    }
    written_ = w;
    return true;
}

bool StructuredTextDecoder::is_complete() const noexcept {
    return !poisoned_ && header_len_ == FIXED_HEADER_LEN && has_count_ && entry_count_ == declared_count_ &&
           pending_len_ == 0 && !escape_pending_ && written_ == expected_len_;
}
