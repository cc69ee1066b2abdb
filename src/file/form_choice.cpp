#include "file/form_choice.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file/token_positions.hpp"

namespace vorn::file {
namespace {

// Trial compressions look at SAMPLES stretches of the block (at its start,
// its middle and its end), each about SAMPLE_LEN bytes of token stream or
// of text. Blocks up to SAMPLES * SAMPLE_LEN bytes are not sampled: every
// candidate form is simply stored.
constexpr std::size_t SAMPLE_LEN = 32 << 10;
constexpr std::size_t SAMPLES = 3;
// Forms whose first estimates lie within this fraction of the best one are
// judged again on REFINE_SAMPLES stretches (a twentieth of an 8 MiB block):
// the estimates of the forms err against each other by a few tenths of a
// percent, rarely more. The plain form gets a wider margin, since it is what
// keeps a file from ever coming out larger than Zstandard alone.
constexpr double CLOSE_MARGIN = 0.005;
constexpr double PLAIN_MARGIN = 0.01;
constexpr std::size_t REFINE_SAMPLES = 12;
constexpr std::size_t MAX_SAMPLES = REFINE_SAMPLES;
// Forms that the second estimates still cannot tell apart by this much are
// all stored in full, and the smallest is kept.
constexpr double REFINED_MARGIN = 0.001;
// Binary data: where 0xFF makes up more than one byte in this many, each
// costs the container a byte more and recurring identifiers are rare, so
// the container forms are left out.
constexpr std::size_t BINARY_FF_SHARE = 1024;
// The delta form is a candidate when a quick probe of the block's first
// stretch compresses at least this much better with it; with the second,
// much stronger gain the block is taken for numbers, which gain nothing from
// a dictionary of identifiers, and the container forms are left out.
constexpr double DELTA_PROBE_GAIN = 0.9;
constexpr double NUMERIC_PROBE_GAIN = 0.75;
constexpr int PROBE_LEVEL = 1;

// The sampled stretches of the text, [begin, end) each; for the container
// forms also the stretches of token stream that decode to exactly them.
struct Samples {
    std::size_t count = 0;
    std::size_t text_begin[MAX_SAMPLES] = {};
    std::size_t text_end[MAX_SAMPLES] = {};
    std::size_t stream_begin[MAX_SAMPLES] = {};
    std::size_t stream_end[MAX_SAMPLES] = {};
    std::size_t text_len = 0;  // sum of the text stretches
};

struct Candidate {
    int form;
    double estimate;
};

// Stores 'form' and keeps it in 'out' when it is smaller than what 'out'
// holds (on a tie the earlier one stays: candidates come simplest first).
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

std::size_t container_stream_offset(const Bytes &container) noexcept {
    std::size_t offset = 6;
    for (unsigned i = 0, n = container_entries(container); i < n; ++i) {
        offset += 1 + container.data()[offset];
    }
    return offset;
}

// 'count' stretches spread evenly over the text alone, from its start to
// its end.
void sample_text(std::size_t size, std::size_t count, Samples &samples) noexcept {
    const std::size_t last = size - SAMPLE_LEN;
    samples.count = count;
    for (std::size_t k = 0; k < count; ++k) {
        samples.text_begin[k] = last / (count - 1) * k;
        samples.text_end[k] = samples.text_begin[k] + SAMPLE_LEN;
    }
    samples.text_len = count * SAMPLE_LEN;
}

// 'count' stretches spread evenly over the token stream, and the text each
// decodes to: every form is then judged on the same text, even where the
// block mixes kinds of content that shrink differently. The last stretch is
// placed from the end of the text, so the stream is walked only up to the
// one before it.
void sample_container(const Bytes &container, std::size_t stream_offset, std::size_t text_len,
                      std::size_t count, Samples &samples) noexcept {
    const std::size_t len = container.size();
    const TokenWalker walker(container.data(), len, stream_offset);
    const std::size_t stream_len = len - stream_offset;
    const std::size_t stretch = std::min(SAMPLE_LEN, stream_len / count);
    const std::size_t last = stream_len - stretch;
    std::size_t walked = stream_offset;  // a token boundary, and the text before it
    std::size_t text_before = 0;
    samples.count = count;
    samples.text_len = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = stream_offset + last / (count - 1) * k;
        const std::size_t begin = std::max(walked, walker.boundary(at));
        const std::size_t end = k + 1 == count ? len : walker.boundary(std::max(begin, at + stretch));
        samples.stream_begin[k] = begin;
        samples.stream_end[k] = end;
        if (k + 1 == count) {
            samples.text_end[k] = text_len;
            samples.text_begin[k] = text_len - walker.text_between(begin, end);
        } else {
            text_before += walker.text_between(walked, begin);
            samples.text_begin[k] = text_before;
            text_before += walker.text_between(begin, end);
            samples.text_end[k] = text_before;
            walked = end;
        }
        samples.text_len += samples.text_end[k] - samples.text_begin[k];
    }
}

// The sampled text, one stretch after the other, in ws.trial; with
// 'delta', each stretch (cut to whole 32-bit values) in its delta form.
std::size_t gather_text(const std::uint8_t *text, const Samples &samples, bool delta,
                        WorkerState &ws) noexcept {
    ws.trial.resize(samples.text_len);
    std::size_t at = 0;
    for (std::size_t k = 0; k < samples.count; ++k) {
        std::size_t begin = samples.text_begin[k];
        std::size_t end = samples.text_end[k];
        if (delta) {
            begin = (begin + 3) & ~std::size_t{3};
            end = begin + ((end > begin ? end - begin : 0) & ~std::size_t{3});
            vorn_delta_transpose(text + begin, end - begin, ws.trial.data() + at);
        } else {
            std::memcpy(ws.trial.data() + at, text + begin, end - begin);
        }
        at += end - begin;
    }
    return at;
}

// How much smaller the delta form of the block's first stretch comes out
// than the stretch itself, at a fast level (1: no smaller).
double delta_probe(const std::uint8_t *text, std::size_t size, WorkerState &ws) noexcept {
    Samples first;
    first.count = 1;
    first.text_end[0] = std::min(size, SAMPLE_LEN);
    first.text_len = first.text_end[0];
    const std::size_t plain_len = gather_text(text, first, false, ws);
    const std::size_t plain = trial_frame_size(ws.cctx, PROBE_LEVEL, size, ws.trial.data(), plain_len, ws.scratch);
    const std::size_t delta_len = gather_text(text, first, true, ws);
    if (delta_len < 64 || plain == 0) return 1.0;
    const std::size_t delta = trial_frame_size(ws.cctx, PROBE_LEVEL, size, ws.trial.data(), delta_len, ws.scratch);
    return static_cast<double>(delta) / static_cast<double>(plain);
}

// A compressed size of the sample, scaled to the whole block's text.
double scale_up(double sample_size, const Samples &samples, std::size_t size) noexcept {
    return samples.text_len == 0 ? sample_size
                                 : sample_size * static_cast<double>(size) /
                                       static_cast<double>(samples.text_len);
}

// Estimates of the container and channel forms. The trial container is the
// real header followed by the sampled stretches of token stream: a valid
// container, which the channel split accepts too. The header is paid once
// per block, the stretches in proportion to the text.
void estimate_container_forms(const Samples &samples, std::size_t stream_offset, std::size_t size,
                              int level, WorkerState &ws, double &container_estimate,
                              double &channels_estimate) noexcept {
    const std::uint8_t *c = ws.container.data();
    std::size_t trial_len = stream_offset;
    for (std::size_t k = 0; k < samples.count; ++k) trial_len += samples.stream_end[k] - samples.stream_begin[k];
    ws.trial.resize(trial_len);
    std::memcpy(ws.trial.data(), c, stream_offset);
    std::size_t at = stream_offset;
    for (std::size_t k = 0; k < samples.count; ++k) {
        const std::size_t n = samples.stream_end[k] - samples.stream_begin[k];
        std::memcpy(ws.trial.data() + at, c + samples.stream_begin[k], n);
        at += n;
    }

    const double header =
        static_cast<double>(trial_frame_size(ws.cctx, level, size, c, stream_offset, ws.scratch));
    const double whole =
        static_cast<double>(trial_frame_size(ws.cctx, level, size, ws.trial.data(), trial_len, ws.scratch));
    container_estimate = header + scale_up(std::max(0.0, whole - header), samples, size);

    ws.literal.resize(trial_len);
    ws.indices.resize(trial_len);
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    if (vorn_structured_text_split_channels(ws.trial.data(), trial_len, ws.literal.data(),
                                            ws.literal.size(), &literal_len, ws.indices.data(),
                                            ws.indices.size(), &indices_len) != STATUS_OK) {
        channels_estimate = 2 * container_estimate;  // cannot happen; never chosen then
        return;
    }
    const double literal =
        static_cast<double>(trial_frame_size(ws.cctx, level, size, ws.literal.data(), literal_len, ws.scratch));
    const double indices =
        static_cast<double>(trial_frame_size(ws.cctx, level, size, ws.indices.data(), indices_len, ws.scratch));
    channels_estimate = header + scale_up(std::max(0.0, literal - header) + indices, samples, size);
}

// Estimates of 'forms' from 'samples' into 'out'; returns how many.
std::size_t estimate_forms(const int *forms, std::size_t count, const std::uint8_t *text, std::size_t size,
                           const Samples &samples, std::size_t stream_offset, int level, WorkerState &ws,
                           Candidate *out) noexcept {
    std::size_t n = 0;
    bool container = false;
    bool channels = false;
    for (std::size_t i = 0; i < count; ++i) {
        const int form = forms[i];
        if (form == VORNFILE_FORM_PLAIN || form == VORNFILE_FORM_NUMERIC) {
            const std::size_t len = gather_text(text, samples, form == VORNFILE_FORM_NUMERIC, ws);
            const auto frame = static_cast<double>(trial_frame_size(ws.cctx, level, size, ws.trial.data(), len, ws.scratch));
            out[n++] = {form, scale_up(frame, samples, size)};
        }
        container |= form == VORNFILE_FORM_CONTAINER;
        channels |= form == VORNFILE_FORM_CHANNELS;
    }
    if (container || channels) {
        double container_estimate = 0;
        double channels_estimate = 0;
        estimate_container_forms(samples, stream_offset, size, level, ws, container_estimate, channels_estimate);
        if (container) out[n++] = {VORNFILE_FORM_CONTAINER, container_estimate};
        if (channels) out[n++] = {VORNFILE_FORM_CHANNELS, channels_estimate};
    }
    return n;
}

// The forms whose estimates lie within 'margin' ('plain_margin' for the
// plain form) of the best one, into 'forms'; returns how many.
std::size_t forms_near_best(const Candidate *candidates, std::size_t n, double margin, double plain_margin,
                            int *forms) noexcept {
    double best = candidates[0].estimate;
    for (std::size_t i = 1; i < n; ++i) best = std::min(best, candidates[i].estimate);
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = candidates[i].form == VORNFILE_FORM_PLAIN ? plain_margin : margin;
        if (candidates[i].estimate <= best * (1 + m)) forms[chosen++] = candidates[i].form;
    }
    return chosen;
}

// Whether text[0..size) holds more than 'limit' 0xFF bytes. In text they are
// rare, so memchr skips from one to the next at the speed of memory; in
// binary data the search stops as soon as the answer is known.
bool more_ff_bytes_than(const std::uint8_t *text, std::size_t size, std::size_t limit) noexcept {
    std::size_t found = 0;
    const std::uint8_t *p = text;
    const std::uint8_t *const end = text + size;
    while (p < end) {
        const void *hit = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
        if (hit == nullptr) return false;
        if (++found > limit) return true;
        p = static_cast<const std::uint8_t *>(hit) + 1;
    }
    return false;
}

}  // namespace

VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                   const BlockSettings &settings, WorkerState &ws,
                                   Bytes &out) noexcept {
    if (!encode_container(text, size, settings, ws)) return VORNFILE_ERROR_COMPRESSION_FAILED;
    static constexpr int forms[] = {VORNFILE_FORM_PLAIN, VORNFILE_FORM_CONTAINER,
                                    VORNFILE_FORM_CHANNELS, VORNFILE_FORM_NUMERIC};
    return store_smallest_of(forms, 4, text, size, index, settings.level, ws, out);
}

VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, std::uint64_t index,
                                 const BlockSettings &settings, WorkerState &ws,
                                 Bytes &out) noexcept {
    const bool binary = more_ff_bytes_than(text, size, size / BINARY_FF_SHARE);
    const double delta_gain = delta_probe(text, size, ws);
    const bool delta = delta_gain < DELTA_PROBE_GAIN;
    const bool numeric = delta_gain < NUMERIC_PROBE_GAIN;
    if (!binary && !numeric && !encode_container(text, size, settings, ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    // Without entries the container is the text with each 0xFF written as
    // two bytes:
    // nothing a compressor could use better than the text itself.
    const bool container = !binary && !numeric && container_entries(ws.container) > 0;
    const std::size_t stream_offset = container ? container_stream_offset(ws.container) : 0;
    const bool sampled = size > SAMPLES * SAMPLE_LEN &&
                         (!container || ws.container.size() - stream_offset > SAMPLES * SAMPLE_LEN);

    int forms[VORNFILE_FORM_COUNT];
    std::size_t count = 0;
    forms[count++] = VORNFILE_FORM_PLAIN;
    if (container) {
        forms[count++] = VORNFILE_FORM_CONTAINER;
        forms[count++] = VORNFILE_FORM_CHANNELS;
    }
    if (delta) forms[count++] = VORNFILE_FORM_NUMERIC;
    if (count == 1 || !sampled) {
        return store_smallest_of(forms, count, text, size, index, settings.level, ws, out);
    }

    const auto take_samples = [&](std::size_t stretches, Samples &samples) {
        if (container) {
            sample_container(ws.container, stream_offset, size, stretches, samples);
        } else {
            sample_text(size, stretches, samples);
        }
    };
    Samples samples;
    take_samples(SAMPLES, samples);
    Candidate candidates[VORNFILE_FORM_COUNT];
    std::size_t n = estimate_forms(forms, count, text, size, samples, stream_offset, settings.level, ws,
                                   candidates);
    count = forms_near_best(candidates, n, CLOSE_MARGIN, PLAIN_MARGIN, forms);

    // Close calls are judged again on more of the block, where it is large
    // enough for that to cost much less than storing another form.
    const std::size_t refined_len = 2 * REFINE_SAMPLES * SAMPLE_LEN;
    if (count > 1 && size > refined_len &&
        (!container || ws.container.size() - stream_offset > refined_len)) {
        take_samples(REFINE_SAMPLES, samples);
        n = estimate_forms(forms, count, text, size, samples, stream_offset, settings.level, ws, candidates);
        count = forms_near_best(candidates, n, REFINED_MARGIN, REFINED_MARGIN, forms);
    }
    // Simplest form first, so that a tie keeps it.
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && forms[j - 1] > forms[j]; --j) std::swap(forms[j - 1], forms[j]);
    }
    return store_smallest_of(forms, count, text, size, index, settings.level, ws, out);
}

}  // namespace vorn::file
