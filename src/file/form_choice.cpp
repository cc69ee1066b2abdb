#include "file/form_choice.hpp"

#include <algorithm>
#include <utility>

namespace vorn::file {
namespace {

// Trial compressions look at this many windows of this size, spread over
// the block (start, middle, end). Blocks up to TRIAL_WINDOWS windows long are
// not sampled: their candidates are simply all stored.
constexpr std::size_t TRIAL_WINDOW = 32 << 10;
constexpr std::size_t TRIAL_WINDOWS = 3;
// Forms whose estimates lie within this fraction of the best are all
// stored in full.
constexpr double CLOSE_MARGIN = 0.03;
// The delta form is a candidate when a quick probe of the first window
// compresses at least this much better with it.
constexpr double DELTA_PROBE_GAIN = 0.9;
constexpr int PROBE_LEVEL = 1;

struct Candidate {
    int form;
    double estimate;
};

// Keeps the smaller of 'out' and a block stored in 'form' (the earlier one
// on a tie, so the simpler form wins: candidates come simplest first).
VornfileStatus store_if_smaller(int form, const std::uint8_t *text, std::size_t size,
                                std::uint64_t index, int level, WorkerState &ws, Bytes &out,
                                bool &have_out) noexcept {
    Bytes &target = have_out ? ws.candidate : out;
    const VornfileStatus status = store_block(form, text, size, index, level, ws, target);
    if (status != VORNFILE_OK) return status;
    if (have_out && ws.candidate.size() < out.size()) std::swap(out, ws.candidate);
    have_out = true;
    return VORNFILE_OK;
}

VornfileStatus store_smallest_of(const int *forms, std::size_t count, const std::uint8_t *text,
                                 std::size_t size, std::uint64_t index, int level,
                                 WorkerState &ws, Bytes &out) noexcept {
    bool have_out = false;
    for (std::size_t i = 0; i < count; ++i) {
        const VornfileStatus status =
            store_if_smaller(forms[i], text, size, index, level, ws, out, have_out);
        if (status != VORNFILE_OK) return status;
    }
    return VORNFILE_OK;
}

// Where the sample windows of a block of 'size' bytes start.
void window_starts(std::size_t size, std::size_t starts[TRIAL_WINDOWS]) noexcept {
    const std::size_t last = (size - TRIAL_WINDOW) & ~std::size_t{3};
    for (std::size_t k = 0; k < TRIAL_WINDOWS; ++k) {
        starts[k] = (last / (TRIAL_WINDOWS - 1) * k) & ~std::size_t{3};
    }
}

double scaled(std::size_t trial_size, std::size_t sample_len, std::size_t full_len) noexcept {
    return sample_len == 0 ? 0.0
                           : static_cast<double>(trial_size) / static_cast<double>(sample_len) *
                                 static_cast<double>(full_len);
}

// The windows of the text, one after the other, in ws.trial; with
// 'delta', each window in its delta form.
void gather_windows(const std::uint8_t *text, const std::size_t starts[TRIAL_WINDOWS], bool delta,
                    std::size_t count, WorkerState &ws) noexcept {
    ws.trial.resize(TRIAL_WINDOW * count);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t *to = ws.trial.data() + k * TRIAL_WINDOW;
        if (delta) {
            vorn_delta_transpose(text + starts[k], TRIAL_WINDOW, to);
        } else {
            std::memcpy(to, text + starts[k], TRIAL_WINDOW);
        }
    }
}

bool delta_is_plausible(const std::uint8_t *text, const std::size_t starts[TRIAL_WINDOWS],
                        WorkerState &ws) noexcept {
    gather_windows(text, starts, false, 1, ws);
    const std::size_t plain = trial_frame_size(ws.cctx, PROBE_LEVEL, ws.trial.data(), TRIAL_WINDOW, ws.scratch);
    gather_windows(text, starts, true, 1, ws);
    const std::size_t delta = trial_frame_size(ws.cctx, PROBE_LEVEL, ws.trial.data(), TRIAL_WINDOW, ws.scratch);
    return static_cast<double>(delta) < DELTA_PROBE_GAIN * static_cast<double>(plain);
}

// The container's header length: magic, count, then each entry's length
// byte and word. The container was just made by the encoder.
std::size_t container_stream_offset(const Bytes &container) noexcept {
    std::size_t offset = 6;
    for (unsigned i = 0, n = container_entries(container); i < n; ++i) {
        offset += 1 + container.data()[offset];
    }
    return offset;
}

// Estimates of the container and channel forms from slices of the token
// stream that lie where the text windows lie. A slice never starts on a
// code byte nor ends on an escape byte, so header + slices is a valid
// container that the channel split accepts.
void estimate_container_forms(std::size_t text_len, const std::size_t starts[TRIAL_WINDOWS],
                              int level, WorkerState &ws, double &container_estimate,
                              double &channels_estimate) noexcept {
    const std::uint8_t *c = ws.container.data();
    const std::size_t container_len = ws.container.size();
    const std::size_t header_len = container_stream_offset(ws.container);
    const std::size_t stream_len = container_len - header_len;
    const double scale = static_cast<double>(stream_len) / static_cast<double>(text_len);

    ws.trial.resize(header_len + stream_len);
    std::memcpy(ws.trial.data(), c, header_len);
    std::size_t trial_len = header_len;
    std::size_t previous_end = header_len;
    for (std::size_t k = 0; k < TRIAL_WINDOWS; ++k) {
        std::size_t begin = header_len + static_cast<std::size_t>(static_cast<double>(starts[k]) * scale);
        std::size_t end = begin + static_cast<std::size_t>(static_cast<double>(TRIAL_WINDOW) * scale);
        begin = std::max(begin, previous_end);
        end = std::min(end, container_len);
        if (begin > header_len && begin < end && c[begin - 1] == 0xFF) ++begin;
        if (end < container_len && end > begin && c[end - 1] == 0xFF) ++end;
        if (begin >= end) continue;
        std::memcpy(ws.trial.data() + trial_len, c + begin, end - begin);
        trial_len += end - begin;
        previous_end = end;
    }
    const std::size_t slices_len = trial_len - header_len;

    const double header_size = static_cast<double>(
        trial_frame_size(ws.cctx, level, ws.trial.data(), header_len, ws.scratch));
    const double with_slices = static_cast<double>(
        trial_frame_size(ws.cctx, level, ws.trial.data(), trial_len, ws.scratch));
    container_estimate = header_size + scaled(static_cast<std::size_t>(std::max(0.0, with_slices - header_size)),
                                              slices_len, stream_len);

    // The channels: every 0xFF of the token stream opens one escape pair.
    const std::size_t pairs = static_cast<std::size_t>(std::count(c + header_len, c + container_len, std::uint8_t{0xFF}));
    ws.literal.resize(trial_len);
    ws.indices.resize(trial_len);
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    if (vorn_structured_text_split_channels(ws.trial.data(), trial_len, ws.literal.data(),
                                            ws.literal.size(), &literal_len, ws.indices.data(),
                                            ws.indices.size(), &indices_len) != STATUS_OK) {
        channels_estimate = container_estimate * 2;  // not a candidate
        return;
    }
    const double literal_size = static_cast<double>(
        trial_frame_size(ws.cctx, level, ws.literal.data(), literal_len, ws.scratch));
    const double indices_size = static_cast<double>(
        trial_frame_size(ws.cctx, level, ws.indices.data(), indices_len, ws.scratch));
    const std::size_t literal_slices = literal_len - header_len;
    channels_estimate =
        header_size +
        scaled(static_cast<std::size_t>(std::max(0.0, literal_size - header_size)), literal_slices,
               stream_len - pairs) +
        (indices_len == 0 ? 16.0 : scaled(static_cast<std::size_t>(indices_size), indices_len, pairs));
}

}  // namespace

VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                   const BlockSettings &settings, WorkerState &ws,
                                   Bytes &out) noexcept {
    if (!encode_container(text, size, settings, ws)) return VORNFILE_ERROR_COMPRESSION_FAILED;
    static constexpr int forms[] = {VORNFILE_FORM_PLAIN, VORNFILE_FORM_CONTAINER,
                                    VORNFILE_FORM_CHANNELS, VORNFILE_FORM_DELTA};
    return store_smallest_of(forms, 4, text, size, index, settings.level, ws, out);
}

VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                 const BlockSettings &settings, WorkerState &ws,
                                 Bytes &out) noexcept {
    const bool sampled = size > TRIAL_WINDOW * TRIAL_WINDOWS;
    std::size_t starts[TRIAL_WINDOWS] = {};
    if (sampled) window_starts(size, starts);

    const bool delta = sampled ? delta_is_plausible(text, starts, ws) : size >= 16;
    if (!encode_container(text, size, settings, ws)) return VORNFILE_ERROR_COMPRESSION_FAILED;
    // Without entries the container is the text with each 0xFF doubled:
    // nothing a compressor could use better than the text itself.
    const bool container = container_entries(ws.container) > 0;

    int forms[VORNFILE_FORM_COUNT];
    std::size_t count = 0;
    forms[count++] = VORNFILE_FORM_PLAIN;
    if (container) {
        forms[count++] = VORNFILE_FORM_CONTAINER;
        forms[count++] = VORNFILE_FORM_CHANNELS;
    }
    if (delta) forms[count++] = VORNFILE_FORM_DELTA;
    if (count == 1 || !sampled) {
        return store_smallest_of(forms, count, text, size, index, settings.level, ws, out);
    }

    // Estimate every candidate from the samples.
    Candidate candidates[VORNFILE_FORM_COUNT];
    std::size_t n = 0;
    gather_windows(text, starts, false, TRIAL_WINDOWS, ws);
    candidates[n++] = {VORNFILE_FORM_PLAIN,
                       scaled(trial_frame_size(ws.cctx, settings.level, ws.trial.data(),
                                               ws.trial.size(), ws.scratch),
                              ws.trial.size(), size)};
    if (delta) {
        gather_windows(text, starts, true, TRIAL_WINDOWS, ws);
        candidates[n++] = {VORNFILE_FORM_DELTA,
                           scaled(trial_frame_size(ws.cctx, settings.level, ws.trial.data(),
                                                   ws.trial.size(), ws.scratch),
                                  ws.trial.size(), size)};
    }
    if (container) {
        double container_estimate = 0;
        double channels_estimate = 0;
        estimate_container_forms(size, starts, settings.level, ws, container_estimate,
                                 channels_estimate);
        candidates[n++] = {VORNFILE_FORM_CONTAINER, container_estimate};
        candidates[n++] = {VORNFILE_FORM_CHANNELS, channels_estimate};
    }

    // Store the best guess, and every form that came out close to it.
    double best = candidates[0].estimate;
    for (std::size_t i = 1; i < n; ++i) best = std::min(best, candidates[i].estimate);
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (candidates[i].estimate <= best * (1 + CLOSE_MARGIN)) forms[chosen++] = candidates[i].form;
    }
    // Simplest form first, so that a tie keeps it.
    for (std::size_t i = 1; i < chosen; ++i) {
        for (std::size_t j = i; j > 0 && forms[j - 1] > forms[j]; --j) std::swap(forms[j - 1], forms[j]);
    }
    return store_smallest_of(forms, chosen, text, size, index, settings.level, ws, out);
}

}  // namespace vorn::file
