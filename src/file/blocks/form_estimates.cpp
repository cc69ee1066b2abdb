/*
 * Estimates what a block would take up in each form by compressing a few stretches of it, so that
 * the forms can be compared without storing each one. The work starts from a container in
 * ws.container that was encoded from the trial's own text: stretches are cut from its token
 * stream, matched to the text they decode to, compressed once per form and scaled to the block.
 * The resulting candidates are then reduced to a gain or to a short list of forms. The trials
 * share the worker's buffers, so they must run one after another, and ws.container must not change
 * between sampling and estimating.
 */
#include "file/blocks/form_estimates.hpp"

#include <algorithm>
#include <cstring>

#include "file/blocks/token_positions.hpp"
#include "format/container_layout.hpp"

namespace vorn::file {
namespace {

// The sampled text, one stretch after the other, in ws.trial; with
// 'numeric', each stretch (cut to whole elements) in that numeric layout,
// its differences continuing from the element before it.
std::size_t gather_text(const std::uint8_t *text, const Samples &samples, const BlockForm *numeric,
                        WorkerState &ws) noexcept {
    // An upper bound: cutting to whole elements can only shorten a stretch, so the length returned
    // may be less than this.
    ws.trial.resize(samples.text_len);
    std::size_t at = 0;
    for (std::size_t k = 0; k < samples.count; ++k) {
        std::size_t begin = samples.text_begin[k];
        std::size_t end = samples.text_end[k];
        if (numeric != nullptr) {
            const std::size_t w = numeric->element_size;
            // Rounds the start up and the length down to whole elements. With w = 8, the stretch
            // [13, 43) becomes [16, 40). A stretch shorter than the rounding would end before its
            // start, and the unsigned difference would wrap; the test makes it empty instead.
            begin = (begin + w - 1) / w * w;
            end = begin + (end > begin ? end - begin : 0) / w * w;
            // After the rounding only a stretch at offset 0 fails this test. It has no element
            // before it, and text + begin - w would point in front of the text.
            if (begin >= w) {
                numeric::encode_layout_after(numeric->element_size, numeric->layout, text + begin - w,
                                             text + begin, end - begin, ws.trial.data() + at);
            } else {
                numeric::encode_layout(numeric->element_size, numeric->layout, text + begin, end - begin,
                                       ws.trial.data() + at);
            }
        } else {
            std::memcpy(ws.trial.data() + at, text + begin, end - begin);
        }
        at += end - begin;
    }
    return at;
}

// A compressed size of the sample, scaled to the whole block's text.
double scale_up(double sample_size, const Samples &samples, std::size_t size) noexcept {
    // For 96 KiB sampled from an 8 MiB block the factor is 85.33, so a trial of 30,000 bytes
    // stands for 2,560,000. An empty sample is returned unscaled, which avoids dividing by zero.
    return samples.text_len == 0
               ? sample_size
               : sample_size * static_cast<double>(size) / static_cast<double>(samples.text_len);
}

double trial_size(const Trial &trial, const std::uint8_t *data, std::size_t len) noexcept {
    return static_cast<double>(
        trial_frame_size(trial.ws.cctx, trial.level, trial.block_len, data, len, trial.ws.scratch));
}

struct ContainerEstimates {
    double container = 0;
    double channels = 0;
};

// Estimates of the container form and, if 'with_channels', of the channel
// form. The trial container is the real header followed by the sampled
// stretches of token stream: a valid container, which the channel split
// accepts too. The header is paid once per block, the stretches in
// proportion to the text.
ContainerEstimates estimate_container_forms(const Trial &trial, const Samples &samples,
                                            bool with_channels) noexcept {
    WorkerState &ws = trial.ws;
    const std::uint8_t *c = ws.container.data();
    const std::size_t stream_offset = samples.stream_offset;
    std::size_t trial_len = stream_offset;
    for (std::size_t k = 0; k < samples.count; ++k)
        trial_len += samples.stream_end[k] - samples.stream_begin[k];
    ws.trial.resize(trial_len);
    std::memcpy(ws.trial.data(), c, stream_offset);
    std::size_t at = stream_offset;
    for (std::size_t k = 0; k < samples.count; ++k) {
        const std::size_t n = samples.stream_end[k] - samples.stream_begin[k];
        std::memcpy(ws.trial.data() + at, c + samples.stream_begin[k], n);
        at += n;
    }

    ContainerEstimates estimates;
    // The header is compressed alone to learn its share of the whole trial. If it takes 2,000 of
    // 32,000 bytes and the factor is 85.33, the estimate is 2,000 + 30,000 * 85.33, about
    // 2,562,000; scaling all 32,000 would charge for the header 85 times. The difference is held
    // at 0 or above, since the two sizes come from separate compressions.
    const double header = trial_size(trial, c, stream_offset);
    const double whole = trial_size(trial, ws.trial.data(), trial_len);
    estimates.container = header + scale_up(std::max(0.0, whole - header), samples, trial.block_len);
    if (!with_channels) return estimates;

    ws.literal.resize(trial_len);
    ws.indices.resize(trial_len);
    std::size_t literal_len = 0;
    std::size_t indices_len = 0;
    if (vorn_structured_text_split_channels(ws.trial.data(), trial_len, ws.literal.data(), ws.literal.size(),
                                            &literal_len, ws.indices.data(), ws.indices.size(),
                                            &indices_len) != STATUS_OK) {
        estimates.channels = 2 * estimates.container;  // cannot happen; never chosen then
        return estimates;
    }
    // Only the literal channel has the header's size taken off, as the one counted as carrying it;
    // the indices are scaled in full.
    const double literal = trial_size(trial, ws.literal.data(), literal_len);
    const double indices = trial_size(trial, ws.indices.data(), indices_len);
    estimates.channels =
        header + scale_up(std::max(0.0, literal - header) + indices, samples, trial.block_len);
    return estimates;
}

}  // namespace

// Every form is judged on the same text, even where the block mixes kinds
// of content that shrink differently. The last stretch is placed from the
// end of the text, so the stream is walked only up to the one before it.
Samples sample_container(const Trial &trial, std::size_t count) noexcept {
    const Bytes &container = trial.ws.container;
    const std::size_t len = container.size();
    Samples samples;
    samples.stream_offset = valid_stream_offset(container.data());
    const std::size_t stream_offset = samples.stream_offset;
    const TokenWalker walker(container.data(), len, stream_offset);
    const std::size_t stream_len = len - stream_offset;
    // 'count' must be at least 2, because the spacing below divides by count - 1, and at most
    // REFINE_SAMPLES, the size of the arrays in Samples. A stream of 960 KiB with a count of 3
    // gives stretches of 32 KiB starting near 0, 464 and 928 KiB.
    const std::size_t stretch = std::min(SAMPLE_LEN, stream_len / count);
    const std::size_t last = stream_len - stretch;
    std::size_t walked = stream_offset;  // a token boundary, and the text before it
    std::size_t text_before = 0;
    samples.count = count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = stream_offset + last / (count - 1) * k;
        // Never starts before the end of the previous stretch, so no token is sampled twice and
        // the walk only moves forward.
        const std::size_t begin = std::max(walked, walker.boundary(at));
        const std::size_t end = k + 1 == count ? len : walker.boundary(std::max(begin, at + stretch));
        samples.stream_begin[k] = begin;
        samples.stream_end[k] = end;
        if (k + 1 == count) {
            samples.text_end[k] = trial.text_len;
            // Counting back from the end is right only if the container decodes to exactly the
            // trial's text.
            samples.text_begin[k] = trial.text_len - walker.text_between(begin, end);
        } else {
            // The gap between two stretches is walked as well, because its decoded length is what
            // places the next stretch in the text.
            text_before += walker.text_between(walked, begin);
            samples.text_begin[k] = text_before;
            text_before += walker.text_between(begin, end);
            samples.text_end[k] = text_before;
            walked = end;
        }
        samples.text_len += samples.text_end[k] - samples.text_begin[k];
    }
    return samples;
}

bool worth_sampling(const Trial &trial, std::size_t count) noexcept {
    const Bytes &container = trial.ws.container;
    const std::size_t stream_len = container.size() - valid_stream_offset(container.data());
    // Both lengths count, since text that shrinks well can leave a short stream: 200 KiB of text
    // with 80 KiB of tokens is not sampled at a count of 3, which asks for more than 96 KiB of
    // each.
    return trial.text_len > count * SAMPLE_LEN && stream_len > count * SAMPLE_LEN;
}

std::size_t estimate_forms(const Trial &trial, const Samples &samples, const BlockForm *forms,
                           std::size_t count, Candidate *out) noexcept {
    std::size_t n = 0;
    bool container_form = false;
    bool channels_form = false;
    for (std::size_t i = 0; i < count; ++i) {
        const BlockForm &form = forms[i];
        // A fields form in 'forms' matches no case here and gets no candidate, so the number
        // returned can be below 'count'; form_choice.cpp adds that form from its own look.
        if (form.form == VORNFILE_FORM_PLAIN || form.form == VORNFILE_FORM_NUMERIC) {
            const BlockForm *numeric = form.form == VORNFILE_FORM_NUMERIC ? &form : nullptr;
            const std::size_t len = gather_text(trial.text, samples, numeric, trial.ws);
            out[n++] = {form,
                        scale_up(trial_size(trial, trial.ws.trial.data(), len), samples, trial.block_len)};
        }
        container_form |= form.form == VORNFILE_FORM_CONTAINER;
        channels_form |= form.form == VORNFILE_FORM_CHANNELS;
    }
    // Left until after the loop because one trial of the container serves both forms; the
    // channels' two further compressions are made only when that form is asked for.
    if (container_form || channels_form) {
        const ContainerEstimates estimates = estimate_container_forms(trial, samples, channels_form);
        if (container_form) out[n++] = {{VORNFILE_FORM_CONTAINER}, estimates.container};
        if (channels_form) out[n++] = {{VORNFILE_FORM_CHANNELS}, estimates.channels};
    }
    return n;
}

double container_gain(const Candidate *candidates, std::size_t n) noexcept {
    double plain = 0;
    double best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int form = candidates[i].form.form;
        if (form == VORNFILE_FORM_PLAIN) plain = candidates[i].estimate;
        if (form == VORNFILE_FORM_CONTAINER || form == VORNFILE_FORM_CHANNELS) {
            // Zero means that no container form has been seen yet.
            best = best == 0 ? candidates[i].estimate : std::min(best, candidates[i].estimate);
        }
    }
    // Without a plain or a container estimate the gain is 0. It is negative when the container
    // forms come out larger: 1,050 against 1,000 gives -0.05.
    return plain <= 0 || best <= 0 ? 0.0 : 1.0 - best / plain;
}

std::size_t forms_near_best(const Candidate *candidates, std::size_t n, const Margins &margins,
                            BlockForm *forms) noexcept {
    // Needs at least one candidate. The best one passes its own margin, so the list is never
    // empty.
    double best = candidates[0].estimate;
    for (std::size_t i = 1; i < n; ++i) best = std::min(best, candidates[i].estimate);
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = candidates[i].form.form == VORNFILE_FORM_PLAIN ? margins.plain : margins.others;
        // With margins of 0.005 and 0.01 and a best of 1,000, other forms are kept up to 1,005 and
        // the plain form up to 1,010. Candidates hold copies of their forms, so 'forms' may be the
        // array they were estimated from.
        if (candidates[i].estimate <= best * (1 + m)) forms[chosen++] = candidates[i].form;
    }
    return chosen;
}

double judge_container(const Trial &trial) noexcept {
    const Bytes &container = trial.ws.container;
    if (read_entry_count(container.data()) == 0) return 0;
    static constexpr BlockForm forms[] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER}};
    Samples samples;
    if (worth_sampling(trial, SAMPLES)) {
        samples = sample_container(trial, SAMPLES);
    } else {
        // Small enough to judge whole: one stretch of all of it.
        samples.count = 1;
        samples.text_end[0] = trial.text_len;
        samples.stream_offset = valid_stream_offset(container.data());
        samples.stream_begin[0] = samples.stream_offset;
        samples.stream_end[0] = container.size();
        samples.text_len = trial.text_len;
    }
    // Because the header is not scaled, the gain depends on block_len too: the longer the block,
    // the less the dictionary weighs against the container.
    Candidate candidates[2];
    const std::size_t n = estimate_forms(trial, samples, forms, 2, candidates);
    return container_gain(candidates, n);
}

void gather_probe(const std::uint8_t *text, std::size_t size, WorkerState &ws) noexcept {
    // A buffer apart from ws.trial, which the estimates overwrite while they still read this text.
    ws.probe.resize(PROBE_WINDOWS * PROBE_WINDOW);
    // The size must be at least PROBE_WINDOW or this wraps; above three windows they do not
    // overlap either. An 8 MiB block is read at 0, 3.875 and 7.75 MiB.
    const std::size_t last = size - PROBE_WINDOW;
    for (std::size_t k = 0; k < PROBE_WINDOWS; ++k) {
        std::memcpy(ws.probe.data() + k * PROBE_WINDOW, text + last / (PROBE_WINDOWS - 1) * k, PROBE_WINDOW);
    }
}

}  // namespace vorn::file
