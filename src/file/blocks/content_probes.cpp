#include "file/blocks/content_probes.hpp"

#include <algorithm>
#include <cstring>

#include "file/common/level_table.hpp"
#include "format/container_layout.hpp"

namespace vorn::file {
namespace {

constexpr std::size_t BINARY_FF_SHARE = 1024;
// The quick probe for integers looks at the block's first DELTA_PROBE_LEN
// bytes; the numeric probe ranks the layouts where the 32-bit delta layout
// compresses them at least this much better.
constexpr std::size_t DELTA_PROBE_LEN = 32 << 10;
constexpr double DELTA_PROBE_GAIN = 0.9;
// Binary data for the numeric probe also: control bytes other than white
// space and escape (which text does not hold, and numbers hold plenty of:
// zero high bytes, random low bytes of floats) making up more than one
// byte in CONTROL_SHARE of CONTROL_LOOKS stretches of CONTROL_LOOK_LEN.
constexpr std::size_t CONTROL_SHARE = 256;
constexpr std::size_t CONTROL_LOOKS = 4;
constexpr std::size_t CONTROL_LOOK_LEN = 16 << 10;

// Whether text[0..size) holds more than 'limit' 0xFF bytes. In text they are
// rare, so memchr skips from one to the next at the speed of memory; in
// binary data the search stops as soon as the answer is known.
bool more_ff_bytes_than(const std::uint8_t *text, std::size_t size, std::size_t limit) noexcept {
    std::size_t found = 0;
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + size;
    while (p < end) {
        const void *hit = std::memchr(p, ESCAPE_BYTE, static_cast<std::size_t>(end - p));
        if (hit == nullptr) return false;
        if (++found > limit) return true;
        p = static_cast<const std::uint8_t *>(hit) + 1;
    }
    return false;
}

// Whether a few stretches of the text hold more control bytes than text
// does.
bool has_control_bytes(const std::uint8_t *text, std::size_t size) noexcept {
    const std::size_t look = std::min(size, CONTROL_LOOK_LEN);
    const std::size_t last = size - look;
    std::size_t looked = 0;
    std::size_t found = 0;
    for (std::size_t k = 0; k < CONTROL_LOOKS; ++k) {
        const std::uint8_t *p = text + last / (CONTROL_LOOKS - 1) * k;
        for (std::size_t i = 0; i < look; ++i) {
            const std::uint8_t b = p[i];
            found += (b < 0x09) | ((b > 0x0D) & (b < 0x20) & (b != 0x1B));
        }
        looked += look;
    }
    return found * CONTROL_SHARE > looked;
}

double delta_probe(const std::uint8_t *text, std::size_t size, int level, WorkerState &ws) noexcept {
    const int probe_level = level_row(level).probe_level;
    const std::size_t len = std::min(size, DELTA_PROBE_LEN);
    const std::size_t plain = trial_frame_size(ws.cctx, probe_level, size, text, len, ws.scratch);
    const std::size_t delta_len = len / DELTA32_FORM.element_size * DELTA32_FORM.element_size;
    if (delta_len < 64 || plain == 0) return 1.0;
    ws.trial.resize(delta_len);
    numeric::encode_layout(DELTA32_FORM.element_size, DELTA32_FORM.layout, text, delta_len, ws.trial.data());
    const std::size_t delta =
        trial_frame_size(ws.cctx, probe_level, size, ws.trial.data(), delta_len, ws.scratch);
    return static_cast<double>(delta) / static_cast<double>(plain);
}

std::size_t numeric_trial(void *context, int level, std::size_t judged_size,
                          const numeric::TrialSample &sample) noexcept {
    WorkerState &ws = *static_cast<WorkerState *>(context);
    const BrokenSource source{sample.data, sample.len, sample.breaks, sample.break_count};
    return trial_frame_size(ws.cctx, level, judged_size, source, ws.scratch);
}

}  // namespace

ContentProbe probe_content(const std::uint8_t *text, std::size_t size, int level, WorkerState &ws) noexcept {
    return {more_ff_bytes_than(text, size, size / BINARY_FF_SHARE), delta_probe(text, size, level, ws)};
}

ContentProbe probe_bytes(const std::uint8_t *text, std::size_t size) noexcept {
    return {more_ff_bytes_than(text, size, size / BINARY_FF_SHARE), 1.0};
}

bool worth_numeric_probe(const std::uint8_t *text, std::size_t size, const BlockSettings &settings,
                         const ContentProbe &probe) noexcept {
    return settings.element_size != 0 || probe.binary || probe.delta_gain < DELTA_PROBE_GAIN ||
           has_control_bytes(text, size);
}

numeric::Ranking rank_numeric(const std::uint8_t *text, std::size_t size, const BlockSettings &settings,
                              WorkerState &ws, numeric::Candidate *ranked) noexcept {
    const std::size_t buffer_len = numeric::probe_buffer_len(size);
    ws.trial.resize(buffer_len);
    ws.probe.resize(buffer_len);
    const numeric::Trial trial{numeric_trial, &ws};
    return numeric::rank_layouts(text, size, {settings.element_size, settings.level}, trial,
                                 {ws.trial.data(), ws.probe.data()}, ranked);
}

}  // namespace vorn::file
