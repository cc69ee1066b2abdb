#include "encoder/emitter.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu_support.hpp"
#if defined(VORN_WIDE_BUILDS)
#include <immintrin.h>
#endif

#include "encoder/identifier_scanner.hpp"
#include "encoder/word_count_map.hpp"
#include "encoder/word_lookup.hpp"
#include "format/container_layout.hpp"

namespace vorn {

namespace {

// Bytes that the fast copy of a literal run may write beyond the run.
constexpr std::size_t COPY_SLACK = 64;

// The fast writes store a few bytes beyond what they keep (COPY_SLACK at
// most). The container may be written straight into the caller's buffer,
// whose bytes after the container must stay as they were, so those writes
// are used only while enough input follows to overwrite them: r more input
// bytes always give at least r / 64 more output bytes (a token of up to 64
// bytes becomes at least 2 bytes, any other byte at least 1). The last
// EXACT_TAIL input bytes are therefore written exactly.
constexpr std::size_t EXACT_TAIL = 8192;
static_assert(EXACT_TAIL / 64 >= 2 * COPY_SLACK, "the tail must cover the slack");

// Offset of the first 0xFF in input[from..to), or 'to'.
std::size_t next_escape(const std::uint8_t *input, std::size_t from, std::size_t to) noexcept {
    const auto *found = static_cast<const std::uint8_t *>(std::memchr(input + from, ESCAPE_BYTE, to - from));
    return found != nullptr ? static_cast<std::size_t>(found - input) : to;
}

// Writes run[0..length) to 'to' with every 0xFF doubled to 0xFF 0xFE; 'to'
// has room for 2 * length + 16 bytes. Returns the byte count written.
std::size_t escape_copy(const std::uint8_t *run, std::size_t length, std::uint8_t *to) noexcept {
    std::uint8_t *const begin = to;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i escapes = _mm_set1_epi8(static_cast<char>(ESCAPE_BYTE));
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, escapes)) == 0) {
            to += 16;
            continue;
        }
        for (std::size_t k = 0; k < 16; ++k) {
            const std::uint8_t b = run[i + k];
            to[0] = b;
            to[1] = LITERAL_FF_CODE;
            to += 1 + static_cast<std::size_t>(b == ESCAPE_BYTE);
        }
    }
#endif
    // Store the code byte after every literal and step past it only after an
    // escape byte: no branch per byte.
    for (; i < length; ++i) {
        const std::uint8_t b = run[i];
        to[0] = b;
        to[1] = LITERAL_FF_CODE;
        to += 1 + static_cast<std::size_t>(b == ESCAPE_BYTE);
    }
    return static_cast<std::size_t>(to - begin);
}

// Appends the literal run input[from..to) with every 0xFF doubled to 0xFF
// 0xFE. 'escape' is the offset of the first 0xFF in [from, to), or 'to' or
// more when the run holds none.
void append_literals(const std::uint8_t *input, std::size_t input_len, std::size_t from, std::size_t to,
                     std::size_t escape, WorkingBuffer &out) noexcept {
    constexpr std::size_t CHUNK_BYTES = 4096;
    while (escape < to) {
        const std::size_t n = to - from < CHUNK_BYTES ? to - from : CHUNK_BYTES;
        if (out.room() >= 2 * CHUNK_BYTES + 16 && input_len - (from + n) >= EXACT_TAIL) {
            // Copy 16 bytes at a time and take byte steps only in pieces that
            // hold a 0xFF, so that binary data full of 0xFF bytes costs no
            // call per escape.
            out.advance(escape_copy(input + from, n, out.cursor()));
            from += n;
            if (escape < from) escape = next_escape(input, from, to);
            continue;
        }
        // Near the end of the buffer: exactly what is needed, so that it
        // grows only when the container outgrows it.
        out.append(input + from, escape - from);
        out.push_back(ESCAPE_BYTE);
        out.push_back(LITERAL_FF_CODE);
        from = escape + 1;
        escape = next_escape(input, from, to);
    }
    out.append(input + from, to - from);
}

}  // namespace

void emit_header(const RankedWordList &list, WorkingBuffer &out) noexcept {
    std::uint8_t header[FIXED_HEADER_LEN];
    std::memcpy(header, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC);
    write_entry_count(header, list.size);
    out.append(header, sizeof header);
    for (std::size_t i = 0; i < list.size; ++i) {
        out.push_back(list.lengths[i]);
        out.append(list.word(i), list.length(i));
    }
}

namespace {

// The 64-byte copy in front of each replaced token: four 16-byte moves in
// every build, one 64-byte move where the processor has AVX-512.
struct NarrowCopy {
    static void copy64(std::uint8_t *to, const std::uint8_t *from) noexcept {
        std::memcpy(to, from, 16);
        std::memcpy(to + 16, from + 16, 16);
        std::memcpy(to + 32, from + 32, 16);
        std::memcpy(to + 48, from + 48, 16);
    }
};
#if defined(VORN_WIDE_BUILDS)
struct WideCopy {
    VORN_TARGET_AVX512 static void copy64(std::uint8_t *to, const std::uint8_t *from) noexcept {
        _mm512_storeu_si512(to, _mm512_loadu_si512(from));
    }
};
#endif

// Writes the token stream from the tokens that are replaced, in text order:
// the literal run in front of each, then its code.
class StreamWriter {
public:
    // Code of a token that stays as it is.
    static constexpr std::uint8_t KEEP_CODE = 0xFF;

    StreamWriter(const std::uint8_t *input, std::size_t input_len, WorkingBuffer &out,
                 CpuBuild build) noexcept
        : input_(input),
          input_len_(input_len),
          out_(out),
          fast_end_(input_len > EXACT_TAIL ? input_len - EXACT_TAIL : 0),
          wide_(build == BUILD_AVX512) {}

    // Token i of 'tokens' becomes codes[i], or stays in the literal run when
    // that is KEEP_CODE. A token that is not a dictionary word is copied
    // unchanged and holds no 0xFF, so it simply stays part of the pending
    // run: only replaced words and escapes interrupt the copying.
    void write(const TokenBatch &tokens, const std::uint8_t *codes) noexcept {
        const std::size_t n = tokens.count;
        const std::size_t last_end = tokens.offsets[n - 1] + tokens.lengths[n - 1];
        clear_from_ = tokens.clear_from;
        clear_to_ = tokens.clear_to;
        search_to(last_end);
        // The batch can take the fast path when it needs no escape, ends
        // before the exact tail, and its bytes fit with room to spare: the
        // output grows by at most what it reads here.
        if (VORN_LIKELY(escape_ >= last_end && last_end <= fast_end_ &&
                        out_.room() >= last_end - pending_ + 2 * COPY_SLACK)) {
#if defined(VORN_WIDE_BUILDS)
            if (wide_) {
                write_fast_wide(tokens, codes);
                return;
            }
#endif
            write_fast<NarrowCopy>(tokens, codes);
        } else {
            write_exact(tokens, codes);
        }
    }

    // The literal run after the last replaced token.
    void finish() noexcept {
        search_to(input_len_);
        append_literals(input_, input_len_, pending_, input_len_, escape_, out_);
    }

private:
    // Where the scanner saw no 0xFF (see TokenBatch), the text is not
    // searched again. Elsewhere it is searched a stretch at a time, just
    // ahead of the tokens being written, so that the stretch is still in the
    // cache when the copies read it.
    static constexpr std::size_t SEARCH_AHEAD = std::size_t{64} << 10;

    // Makes escape_ the first 0xFF at or after pending_ if there is one
    // before 'to', and otherwise at least 'to'.
    void search_to(std::size_t to) noexcept {
        if (escape_ < searched_ || searched_ >= to) return;
        if (clear_to_ > searched_) {
            if (clear_from_ > searched_) {
                escape_ = next_escape(input_, searched_, clear_from_);
                searched_ = clear_from_;
                if (escape_ < searched_) return;
            }
            escape_ = searched_ = clear_to_;
            if (searched_ >= to) return;
        }
        const std::size_t room = input_len_ - to;
        const std::size_t limit = room > SEARCH_AHEAD ? to + SEARCH_AHEAD : input_len_;
        escape_ = next_escape(input_, searched_, limit);
        searched_ = limit;
    }

    // First the replaced tokens are picked out without a branch (each
    // token's number is stored, and the count moves on only for a replaced
    // one); then each replaced token costs a copy of the run in front of it,
    // 64 bytes at once (more only for a longer run), and its code. The copy
    // may store beyond the run; the next run or code overwrites those bytes.
    template <class Copy>
    __attribute__((always_inline)) inline void write_fast(const TokenBatch &tokens,
                                                          const std::uint8_t *codes) noexcept {
        std::uint8_t picked[TokenBatch::TOKEN_ROOM];
        std::size_t count = 0;
        for (std::size_t i = 0; i < tokens.count; ++i) {
            picked[count] = static_cast<std::uint8_t>(i);
            count += static_cast<std::size_t>(codes[i] != KEEP_CODE);
        }
        const std::uint8_t *const input = input_;
        std::size_t pending = pending_;
        std::uint8_t *to = out_.cursor();
        std::uint8_t *const begin = to;
        const std::uint8_t *const room_end = begin + out_.room();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = picked[k];
            const std::size_t offset = tokens.offsets[i];
            const std::size_t run = offset - pending;
            const std::uint8_t *from = input + pending;
            // The output is written once, far from the caches: ask for it
            // 1 KiB ahead so that the stores do not wait for their lines
            // (a hint only; kept within the buffer all the same).
            __builtin_prefetch(room_end - to > 1024 ? to + 1024 : to, 1);
            Copy::copy64(to, from);
            if (VORN_UNLIKELY(run > 64)) {
                for (std::size_t j = 64; j < run; j += 16) {
                    std::memcpy(to + j, from + j, 16);
                }
            }
            to[run] = ESCAPE_BYTE;
            to[run + 1] = codes[i];
            to += run + 2;
            pending = offset + tokens.lengths[i];
        }
        out_.advance(static_cast<std::size_t>(to - begin));
        pending_ = pending;
    }

#if defined(VORN_WIDE_BUILDS)
    VORN_TARGET_AVX512 void write_fast_wide(const TokenBatch &tokens, const std::uint8_t *codes) noexcept {
        write_fast<WideCopy>(tokens, codes);
    }
#endif

    // Near the end, or with a 0xFF to escape: exact writes.
    void write_exact(const TokenBatch &tokens, const std::uint8_t *codes) noexcept {
        for (std::size_t i = 0; i < tokens.count; ++i) {
            const std::uint8_t code = codes[i];
            if (code == KEEP_CODE) continue;
            const std::size_t offset = tokens.offsets[i];
            search_to(offset);
            append_literals(input_, input_len_, pending_, offset, escape_, out_);
            if (escape_ < offset) {
                // The run's escapes are written; the text after it is
                // searched again when needed.
                escape_ = searched_ = offset;
            }
            out_.push_back(ESCAPE_BYTE);
            out_.push_back(code);
            pending_ = offset + tokens.lengths[i];
        }
    }

    const std::uint8_t *input_;
    std::size_t input_len_;
    WorkingBuffer &out_;
    std::size_t fast_end_;
    bool wide_;
    std::size_t pending_ = 0;  // first input byte not yet written
    // input[..searched_) has been searched for 0xFF bytes: escape_ is the
    // first one at or after pending_ found there, or searched_ when none was.
    std::size_t searched_ = 0;
    std::size_t escape_ = 0;
    // input[clear_from_, clear_to_) holds no 0xFF, as the scanner found.
    std::size_t clear_from_ = 0;
    std::size_t clear_to_ = 0;
};

}  // namespace

void emit_token_stream(const std::uint8_t *input, std::size_t input_len, const RankedWordList &list,
                       const TokenRecord *record, WorkingBuffer &out, ByteBuffer &code_memory,
                       CpuBuild build) noexcept {
    StreamWriter writer(input, input_len, out, build);
    if (list.size != 0) {
        const WordLookup lookup(list);
        static_assert(static_cast<std::uint8_t>(WordLookup::NOT_FOUND) == StreamWriter::KEEP_CODE);
        const auto look_up = [&](std::size_t offset, std::size_t length) {
            return lookup.code_of(input + offset, length, input_len - offset);
        };
        TokenBatch batch;
        std::uint8_t codes[TokenBatch::TOKEN_ROOM];
        if (record != nullptr && record->complete) {
            // Each recorded token's code comes from its word id: KEEP_CODE for a
            // word outside the dictionary, LOOK_UP for one without an id.
            constexpr std::uint8_t LOOK_UP = 0xFE;
            const std::size_t table_len = record->distinct < WordCountMap::NO_ID
                                              ? record->distinct
                                              : std::size_t{WordCountMap::NO_ID} + 1;
            code_memory.ensure(table_len);
            std::uint8_t *code_of = code_memory.data();
            std::memset(code_of, StreamWriter::KEEP_CODE, table_len);
            if (table_len > WordCountMap::NO_ID) code_of[WordCountMap::NO_ID] = LOOK_UP;
            for (std::size_t code = 0; code < list.size; ++code) {
                if (list.ids[code] != WordCountMap::NO_ID) {
                    code_of[list.ids[code]] = static_cast<std::uint8_t>(code);
                }
            }
            const std::uint16_t *ids = record->ids();
            const std::size_t recorded = record->count;
            std::size_t next = 0;  // index of the batch's first token among all tokens
            scan_token_batches(
                input, 0, input_len, batch,
                [&](const TokenBatch &tokens) {
                    const std::size_t n = tokens.count;
                    if (VORN_LIKELY(recorded - next >= n)) {
                        // Local copies: the code bytes stored below could alias
                        // anything reached through a reference, so the compiler
                        // would load these again for every token.
                        const std::uint16_t *const batch_ids = ids + next;
                        const std::uint8_t *const code_table = code_of;
                        std::uint8_t *const batch_codes = codes;
                        for (std::size_t i = 0; i < n; ++i) {
                            std::uint8_t code = code_table[batch_ids[i]];
                            if (VORN_UNLIKELY(code == LOOK_UP)) {
                                code = look_up(tokens.offsets[i], tokens.lengths[i]);
                            }
                            batch_codes[i] = code;
                        }
                    } else {
                        // Not reached: every token is recorded (see TokenRecord).
                        for (std::size_t i = 0; i < n; ++i) {
                            codes[i] = look_up(tokens.offsets[i], tokens.lengths[i]);
                        }
                    }
                    next += n;
                    writer.write(tokens, codes);
                },
                build);
        } else {
            scan_token_batches(
                input, 0, input_len, batch,
                [&](const TokenBatch &tokens) {
                    lookup.codes_of(input, input_len, tokens, codes);
                    writer.write(tokens, codes);
                },
                build);
        }
    }
    writer.finish();
}

}  // namespace vorn
