// Estimates of a block's stored size in each form from trial compressions
// of a few stretches of it: where the stretches lie, what a trial
// compresses, and how its size is scaled to the block.
#pragma once

#include "file/blocks/block_forms.hpp"

namespace vorn::file {

// Trial compressions look at SAMPLES stretches of the block (at its start,
// its middle and its end), each about SAMPLE_LEN bytes of token stream or
// of text, and at REFINE_SAMPLES of them to judge close calls again (a
// twentieth of an 8 MiB block). Blocks up to SAMPLES * SAMPLE_LEN bytes are
// not sampled: every candidate form is simply stored.
inline constexpr std::size_t SAMPLE_LEN = 32 << 10;
inline constexpr std::size_t SAMPLES = 3;
inline constexpr std::size_t REFINE_SAMPLES = 12;

// The first look at the container forms encodes PROBE_WINDOWS stretches of
// PROBE_WINDOW bytes (start, middle, end) as one text, its dictionary chosen
// from them alone, and judges that container as the block's own would be
// judged. Blocks up to PROBE_WINDOWS * PROBE_WINDOW bytes are encoded whole.
inline constexpr std::size_t PROBE_WINDOW = 256 << 10;
inline constexpr std::size_t PROBE_WINDOWS = 3;

// What a trial compression works from: the text (the block, or the first
// look's stretches of it) with its container in ws.container, the length
// of the block whose compression parameters and size the estimates are
// for, and the level.
struct Trial {
    const std::uint8_t *text;
    std::size_t text_len;
    std::size_t block_len;
    int level;
    WorkerState &ws;
};

// The sampled stretches of the text, [begin, end) each; for the container
// forms also the stretches of token stream that decode to exactly them.
struct Samples {
    std::size_t count = 0;
    std::size_t text_begin[REFINE_SAMPLES] = {};
    std::size_t text_end[REFINE_SAMPLES] = {};
    std::size_t stream_begin[REFINE_SAMPLES] = {};
    std::size_t stream_end[REFINE_SAMPLES] = {};
    std::size_t text_len = 0;       // sum of the text stretches
    std::size_t stream_offset = 0;  // where the container's token stream starts
};

// 'count' stretches spread evenly over the token stream of the trial's
// container (ws.container), and the text each decodes to.
Samples sample_container(const Trial &trial, std::size_t count) noexcept;

// Whether the trial's text and its container's token stream are both longer
// than 'count' stretches: shorter ones are judged whole.
bool worth_sampling(const Trial &trial, std::size_t count) noexcept;

struct Candidate {
    BlockForm form;
    double estimate;  // stored size of the whole block
};

// Estimates of 'forms' (plain and numeric ones from the text, the container
// forms from the container) into 'out', in the order plain and numeric
// forms first, then the container, then the channels; returns how many.
std::size_t estimate_forms(const Trial &trial, const Samples &samples, const BlockForm *forms,
                           std::size_t count, Candidate *out) noexcept;

// How much smaller than the plain form the better container form is
// estimated to be, as a fraction of the plain form.
double container_gain(const Candidate *candidates, std::size_t n) noexcept;

// The forms whose estimates lie within 'margin' ('plain_margin' for the
// plain form) of the best one, into 'forms'; returns how many.
struct Margins {
    double others;
    double plain;
};
std::size_t forms_near_best(const Candidate *candidates, std::size_t n, const Margins &margins,
                            BlockForm *forms) noexcept;

// What the container form would gain over the plain form, judged from the
// trial (its text sampled or whole): 0 when the container has no entries.
double judge_container(const Trial &trial) noexcept;

// The text of PROBE_WINDOWS stretches of the block (start, middle, end) in
// ws.probe, for a first look at blocks longer than all of them.
void gather_probe(const std::uint8_t *text, std::size_t size, WorkerState &ws) noexcept;

}  // namespace vorn::file
