#include "encoder/emitter.hpp"

#include <cstring>

#include "encoder/identifier_scanner.hpp"
#include "encoder/word_lookup.hpp"
#include "format/container.hpp"

namespace vorn {

namespace {

// Literal runs shorter than this are copied byte by byte; longer ones are
// searched for 0xFF and copied in blocks.
constexpr std::size_t kShortRun = 32;

// Writes run[0..length) with every 0xFF doubled to 0xFF 0xFE. 'to' must have
// room for 2 * length bytes. Returns the byte count written.
std::size_t escape_run(const std::uint8_t *run, std::size_t length, std::uint8_t *to) noexcept {
    std::uint8_t *const begin = to;
    if (length < kShortRun) {
        // Always store the code byte after the literal and step past it only
        // when the literal was an escape byte: no branch per byte.
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t b = run[i];
            to[0] = b;
            to[1] = LITERAL_FF_CODE;
            to += 1 + static_cast<std::size_t>(b == ESCAPE_BYTE);
        }
        return static_cast<std::size_t>(to - begin);
    }
    const std::uint8_t *const end = run + length;
    while (run < end) {
        const auto *escape = static_cast<const std::uint8_t *>(
            std::memchr(run, ESCAPE_BYTE, static_cast<std::size_t>(end - run)));
        const std::uint8_t *piece_end = escape ? escape : end;
        const auto piece = static_cast<std::size_t>(piece_end - run);
        std::memcpy(to, run, piece);
        to += piece;
        if (escape == nullptr) break;
        to[0] = ESCAPE_BYTE;
        to[1] = LITERAL_FF_CODE;
        to += 2;
        run = escape + 1;
    }
    return static_cast<std::size_t>(to - begin);
}

// Writes a literal run where room was not reserved in advance: only as much
// as the escaped run really needs, so that the buffer grows only when the
// container outgrows it.
void append_run_exact(const std::uint8_t *run, std::size_t length, WorkingBuffer &out) noexcept {
    const std::uint8_t *const end = run + length;
    while (run < end) {
        const auto *escape = static_cast<const std::uint8_t *>(
            std::memchr(run, ESCAPE_BYTE, static_cast<std::size_t>(end - run)));
        const std::uint8_t *piece_end = escape ? escape : end;
        out.append(run, static_cast<std::size_t>(piece_end - run));
        if (escape == nullptr) break;
        out.push_back(ESCAPE_BYTE);
        out.push_back(LITERAL_FF_CODE);
        run = escape + 1;
    }
}

}  // namespace

void emit_header(const RankedWordList &list, WorkingBuffer &out) noexcept {
    out.append(CONTAINER_MAGIC, sizeof CONTAINER_MAGIC);
    out.push_back(static_cast<std::uint8_t>(list.size >> 8));
    out.push_back(static_cast<std::uint8_t>(list.size & 0xFF));
    for (std::size_t i = 0; i < list.size; ++i) {
        out.push_back(list.lengths[i]);
        out.append(list.word(i), list.length(i));
    }
}

void emit_token_stream(const std::uint8_t *input, std::size_t input_len,
                       const RankedWordList &list, WorkingBuffer &out) noexcept {
    std::size_t pending = 0;  // first input byte not yet written
    if (list.size != 0) {
        const WordLookup lookup(list);
        scan_identifier_tokens(input, 0, input_len, [&](std::size_t offset, std::size_t length) {
            const std::size_t run = offset - pending;
            const int code = lookup.find(input + offset, length);
            // Worst case for this step: every run byte escaped, the token copied.
            if (VORN_LIKELY(out.room() / 2 > run + length)) {
                std::uint8_t *to = out.cursor();
                to += escape_run(input + pending, run, to);
                if (code != WordLookup::kNotFound) {
                    to[0] = ESCAPE_BYTE;
                    to[1] = static_cast<std::uint8_t>(code);
                    to += 2;
                } else {
                    std::memcpy(to, input + offset, length);
                    to += length;
                }
                out.advance(static_cast<std::size_t>(to - out.cursor()));
            } else {
                append_run_exact(input + pending, run, out);
                if (code != WordLookup::kNotFound) {
                    out.push_back(ESCAPE_BYTE);
                    out.push_back(static_cast<std::uint8_t>(code));
                } else {
                    out.append(input + offset, length);
                }
            }
            pending = offset + length;
        });
    }
    // Without a dictionary no token is looked up: the rest is one literal run.
    append_run_exact(input + pending, input_len - pending, out);
}

}  // namespace vorn
