// How the two .vrn targets carve their settings from the end of an input,
// and how a seed writes them there: both directions side by side, so that a
// seed always means what it was written to mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "support/provider.hpp"
#include "support/seed.hpp"
#include "support/vrn_read.hpp"

namespace vorn_fuzz {

// The reader target: how arbitrary bytes are read.
struct ReaderSettings {
    bool whole_on_two_threads = false;  // the one-shot reader with two workers, not inline
    bool large_blocks = false;          // accept blocks of 32 MiB instead of 64 KiB
    bool short_output = false;          // also read into one byte less than the text
    bool reseal = false;                // recompute every checksum the headers cover
    bool rebuild_records = false;       // and the index and end records from the blocks
    bool by_stream = false;             // also read stopping at each stream's end
    std::size_t in_piece = MAX_PIECE;
    std::size_t out_room = MAX_PIECE;

    friend bool operator==(const ReaderSettings &, const ReaderSettings &) = default;

    static ReaderSettings consume(Provider &provider) {
        ReaderSettings s;
        const auto mode = provider.ConsumeIntegral<std::uint8_t>();
        s.whole_on_two_threads = (mode & 1) != 0;
        s.large_blocks = (mode & 2) != 0;
        s.short_output = (mode & 4) != 0;
        s.reseal = (mode & 8) != 0;
        s.rebuild_records = (mode & 16) != 0;
        s.by_stream = (mode & 32) != 0;
        s.in_piece = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_PIECE);
        s.out_room = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_PIECE);
        return s;
    }
    void append_to(Seed &seed) const {
        const int mode = (whole_on_two_threads ? 1 : 0) | (large_blocks ? 2 : 0) | (short_output ? 4 : 0) |
                         (reseal ? 8 : 0) | (rebuild_records ? 16 : 0) | (by_stream ? 32 : 0);
        seed.num<std::uint8_t>(static_cast<std::uint8_t>(mode))
            .num<std::uint16_t>(static_cast<std::uint16_t>(in_piece - 1))
            .num<std::uint16_t>(static_cast<std::uint16_t>(out_room - 1));
    }
};

// The writer target: how arbitrary text is written.
struct WriterSettings {
    // Levels that cover each step of the form choice's worthwhile gain, one
    // high level (taken on short texts only, to keep executions quick) and a
    // fast one, which takes no container (last, so that the seeds' level
    // numbers keep their meaning).
    static constexpr int FUZZ_LEVELS[] = {1, 2, 3, 5, 6, 7, 8, 9, 19, -1};
    static constexpr std::size_t HIGH_LEVEL_TEXT = 16 << 10;

    // Block sizes: the smallest, so that short texts make several blocks, and
    // one above the size from which the form choice samples a block.
    static constexpr std::size_t SMALL_BLOCK = 64 << 10;
    static constexpr std::size_t LARGE_BLOCK = 128 << 10;
    static constexpr std::size_t STRETCH_BASE = 64 << 10;
    static constexpr std::size_t STRETCH_STEP = 8 << 10;

    int policy = 0;  // VORNFILE_POLICY_*
    int level = 3;
    std::size_t in_piece = MAX_PIECE;
    std::size_t out_room = MAX_PIECE;
    std::size_t max_entries = 254;
    std::size_t sample_budget = 0;  // 0: the level's default
    std::size_t stretch_to = 0;     // repeat the text to this length (several blocks); 0: as it is
    std::size_t block_size = SMALL_BLOCK;
    int flush_after = -1;         // the piece after which the piecewise writer flushes; -1: none
    bool exact_capacity = false;  // also compress into exactly the stream's size, and one byte less
    bool swap_threads = false;  // a stretched text: one call on two workers, pieces on one (not the reverse)

    friend bool operator==(const WriterSettings &, const WriterSettings &) = default;

    static WriterSettings consume(Provider &provider) {
        WriterSettings s;
        s.policy = provider.ConsumeIntegralInRange<int>(0, 5);
        s.level = FUZZ_LEVELS[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(FUZZ_LEVELS) - 1)];
        s.in_piece = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_PIECE);
        s.out_room = provider.ConsumeIntegralInRange<std::size_t>(1, MAX_PIECE);
        s.max_entries = provider.ConsumeIntegralInRange<std::size_t>(0, 254);
        s.sample_budget = std::size_t{provider.ConsumeIntegral<std::uint8_t>()} * 512;
        // Mostly a few kilobytes; one input in 32 is stretched to 72..128 KiB
        // (two small blocks, or one large one), which costs about fifty times
        // as much to write.
        const auto stretch = provider.ConsumeIntegral<std::uint8_t>();
        s.stretch_to = stretch < 248 ? 0 : STRETCH_BASE + std::size_t{stretch - 247u} * STRETCH_STEP;
        const auto flags = provider.ConsumeIntegral<std::uint8_t>();
        s.exact_capacity = (flags & 1) != 0;
        s.block_size = (flags & 2) != 0 ? LARGE_BLOCK : SMALL_BLOCK;
        s.swap_threads = (flags & 4) != 0;
        s.flush_after = (flags & 8) != 0 ? flags >> 4 : -1;
        return s;
    }
    void append_to(Seed &seed) const {
        std::size_t level_at = 0;
        while (FUZZ_LEVELS[level_at] != level) ++level_at;
        const int flags = (exact_capacity ? 1 : 0) | (block_size == LARGE_BLOCK ? 2 : 0) |
                          (swap_threads ? 4 : 0) | (flush_after >= 0 ? 8 | (flush_after << 4) : 0);
        seed.num<std::uint8_t>(static_cast<std::uint8_t>(policy))
            .num<std::uint8_t>(static_cast<std::uint8_t>(level_at))
            .num<std::uint16_t>(static_cast<std::uint16_t>(in_piece - 1))
            .num<std::uint16_t>(static_cast<std::uint16_t>(out_room - 1))
            .num<std::uint8_t>(static_cast<std::uint8_t>(max_entries))
            .num<std::uint8_t>(static_cast<std::uint8_t>(sample_budget / 512))
            .num<std::uint8_t>(static_cast<std::uint8_t>(
                stretch_to == 0 ? 0 : 247 + (stretch_to - STRETCH_BASE) / STRETCH_STEP))
            .num<std::uint8_t>(static_cast<std::uint8_t>(flags));
    }
};

}  // namespace vorn_fuzz
