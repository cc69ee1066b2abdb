#include "file/blocks/form_choice.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file/blocks/fields_choice.hpp"
#include "file/blocks/token_positions.hpp"
#include "format/container_layout.hpp"
#include "file/numeric/probe.hpp"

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
// The numeric probe ranks the block's layouts when a quick probe of its
// first stretch compresses at least this much better in the 32-bit delta
// layout; with the second, much stronger gain the block is taken for
// numbers, which gain nothing from a dictionary of identifiers, and the
// container forms are left out.
constexpr double DELTA_PROBE_GAIN = 0.9;
constexpr double NUMERIC_PROBE_GAIN = 0.75;
constexpr int PROBE_LEVEL = 1;
// Binary data for the numeric probe also: control bytes other than white
// space and escape (which text does not hold, and numbers hold plenty of:
// zero high bytes, random low bytes of floats) making up more than one
// byte in CONTROL_SHARE of CONTROL_LOOKS stretches of CONTROL_LOOK_LEN.
constexpr std::size_t CONTROL_SHARE = 256;
constexpr std::size_t CONTROL_LOOKS = 4;
constexpr std::size_t CONTROL_LOOK_LEN = 16 << 10;
// Numbers: the numeric probe's front runners whose estimates lie within
// this fraction of the best one are stored in full (at most
// NUMERIC_MAX_STORED of them) and the smallest is kept, since its samples
// misjudge layouts against each other by a few per cent.
constexpr double NUMERIC_STORE_MARGIN = 0.05;
constexpr std::size_t NUMERIC_MAX_STORED = 2;
// The text itself is stored too where its estimate lies this close to the
// best: it is what keeps a block from coming out larger than Zstandard
// alone, and samples of binary data that is not made of numbers (programs,
// say) misjudge it most.
constexpr double NUMERIC_PLAIN_MARGIN = 0.10;
// A layout replaces the text itself only when it is smaller by more than
// this share.
constexpr double LAYOUT_MIN_GAIN = 0.001;
// The first look at the container forms encodes PROBE_WINDOWS stretches of
// PROBE_WINDOW bytes (start, middle, end) as one text, its dictionary chosen
// from them alone, and judges that container as the block's own would be
// judged. Blocks up to PROBE_WINDOWS * PROBE_WINDOW bytes are encoded whole.
constexpr std::size_t PROBE_WINDOW = 256 << 10;
constexpr std::size_t PROBE_WINDOWS = 3;
// At the fast levels the dictionary is chosen from samples of this many
// bytes of the block (counting is about half of encoding, and at those
// levels the better dictionary of the whole block does not pay for it).
constexpr std::size_t FAST_BUDGET = 1 << 20;
// The lead over the container's first look (as a share of the plain form)
// by which the fields form's look is taken without the container forms
// being encoded and weighed against it; and a gain of the fields form's
// look so large that the container's first look is not taken at all (on
// JSON that look gains 3 to 11 % at level 3: within FIELDS_LEAD of this
// only where the container alone would gain more than JSON's best).
constexpr double FIELDS_LEAD = 0.15;
constexpr double FIELDS_CLEAR_GAIN = 0.25;
constexpr int LAST_FAST_LEVEL = 6;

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
    BlockForm form;
    double estimate;
};

// Stores 'form' and keeps it in 'out' when it is smaller than what 'out'
// holds (on a tie the earlier one stays: candidates come simplest first).
VornfileStatus store_if_smaller(const BlockForm &form, const std::uint8_t *text, std::size_t size,
                                const BlockPlace &place, int level, WorkerState &ws, Bytes &out,
                                bool &have_out) noexcept {
    Bytes &target = have_out ? ws.candidate : out;
    const VornfileStatus status = store_block(form, text, size, place, level, ws, target);
    // Text that the fields form cannot hold leaves the others.
    if (status == VORNFILE_ERROR_COMPRESSION_FAILED && form.form == VORNFILE_FORM_FIELDS && have_out) {
        return VORNFILE_OK;
    }
    if (status != VORNFILE_OK) return status;
    if (have_out && ws.candidate.size() < out.size()) std::swap(out, ws.candidate);
    have_out = true;
    return VORNFILE_OK;
}

VornfileStatus store_smallest_of(const BlockForm *forms, std::size_t count, const std::uint8_t *text,
                                 std::size_t size, const BlockPlace &place, int level,
                                 WorkerState &ws, Bytes &out) noexcept {
    bool have_out = false;
    for (std::size_t i = 0; i < count; ++i) {
        const VornfileStatus status =
            store_if_smaller(forms[i], text, size, place, level, ws, out, have_out);
        if (status != VORNFILE_OK) return status;
    }
    return VORNFILE_OK;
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
// 'numeric', each stretch (cut to whole elements) in that numeric layout,
// its differences continuing from the element before it.
std::size_t gather_text(const std::uint8_t *text, const Samples &samples, const BlockForm *numeric,
                        WorkerState &ws) noexcept {
    ws.trial.resize(samples.text_len);
    std::size_t at = 0;
    for (std::size_t k = 0; k < samples.count; ++k) {
        std::size_t begin = samples.text_begin[k];
        std::size_t end = samples.text_end[k];
        if (numeric != nullptr) {
            const std::size_t w = numeric->element_size;
            begin = (begin + w - 1) / w * w;
            end = begin + (end > begin ? end - begin : 0) / w * w;
            if (begin >= w) {
                numeric::encode_layout_after(numeric->element_size, numeric->layout, text + begin - w, text + begin,
                                             end - begin, ws.trial.data() + at);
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

// How much smaller the block's first stretch comes out in the 32-bit delta
// layout than as it is, at a fast level (1: no smaller).
double delta_probe(const std::uint8_t *text, std::size_t size, WorkerState &ws) noexcept {
    Samples first;
    first.count = 1;
    first.text_end[0] = std::min(size, SAMPLE_LEN);
    first.text_len = first.text_end[0];
    const std::size_t plain_len = gather_text(text, first, nullptr, ws);
    const std::size_t plain = trial_frame_size(ws.cctx, PROBE_LEVEL, size, ws.trial.data(), plain_len, ws.scratch);
    const std::size_t delta_len = gather_text(text, first, &DELTA32_FORM, ws);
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

// Estimates of the container form and, if 'with_channels', of the channel
// form. The trial container is the real header followed by the sampled
// stretches of token stream: a valid container, which the channel split
// accepts too. The header is paid once per block, the stretches in
// proportion to the text.
void estimate_container_forms(const Bytes &container, const Samples &samples, std::size_t stream_offset,
                              std::size_t size, int level, WorkerState &ws, bool with_channels,
                              double &container_estimate, double &channels_estimate) noexcept {
    const std::uint8_t *c = container.data();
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
    if (!with_channels) return;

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

// Estimates of 'forms' from 'samples' of 'text' (and of 'container', for
// the container forms) into 'out', each scaled to a block of 'size' bytes;
// returns how many.
std::size_t estimate_forms(const BlockForm *forms, std::size_t count, const std::uint8_t *text, const Bytes &container,
                           std::size_t size, const Samples &samples, std::size_t stream_offset, int level,
                           WorkerState &ws, Candidate *out) noexcept {
    std::size_t n = 0;
    bool container_form = false;
    bool channels_form = false;
    for (std::size_t i = 0; i < count; ++i) {
        const BlockForm &form = forms[i];
        if (form.form == VORNFILE_FORM_PLAIN || form.form == VORNFILE_FORM_NUMERIC) {
            const std::size_t len = gather_text(text, samples, form.form == VORNFILE_FORM_NUMERIC ? &form : nullptr, ws);
            const auto frame = static_cast<double>(trial_frame_size(ws.cctx, level, size, ws.trial.data(), len, ws.scratch));
            out[n++] = {form, scale_up(frame, samples, size)};
        }
        container_form |= form.form == VORNFILE_FORM_CONTAINER;
        channels_form |= form.form == VORNFILE_FORM_CHANNELS;
    }
    if (container_form || channels_form) {
        double container_estimate = 0;
        double channels_estimate = 0;
        estimate_container_forms(container, samples, stream_offset, size, level, ws, channels_form,
                                 container_estimate, channels_estimate);
        if (container_form) out[n++] = {{VORNFILE_FORM_CONTAINER}, container_estimate};
        if (channels_form) out[n++] = {{VORNFILE_FORM_CHANNELS}, channels_estimate};
    }
    return n;
}

// How much smaller than the plain form the better container form is
// estimated to be, as a fraction of the plain form.
double container_gain(const Candidate *candidates, std::size_t n) noexcept {
    double plain = 0;
    double best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int form = candidates[i].form.form;
        if (form == VORNFILE_FORM_PLAIN) plain = candidates[i].estimate;
        if (form == VORNFILE_FORM_CONTAINER || form == VORNFILE_FORM_CHANNELS) {
            best = best == 0 ? candidates[i].estimate : std::min(best, candidates[i].estimate);
        }
    }
    return plain <= 0 || best <= 0 ? 0.0 : 1.0 - best / plain;
}

// The forms whose estimates lie within 'margin' ('plain_margin' for the
// plain form) of the best one, into 'forms'; returns how many.
std::size_t forms_near_best(const Candidate *candidates, std::size_t n, double margin, double plain_margin,
                            BlockForm *forms) noexcept {
    double best = candidates[0].estimate;
    for (std::size_t i = 1; i < n; ++i) best = std::min(best, candidates[i].estimate);
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = candidates[i].form.form == VORNFILE_FORM_PLAIN ? plain_margin : margin;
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
        const void *hit = std::memchr(p, ESCAPE_BYTE, static_cast<std::size_t>(end - p));
        if (hit == nullptr) return false;
        if (++found > limit) return true;
        p = static_cast<const std::uint8_t *>(hit) + 1;
    }
    return false;
}

// The text of PROBE_WINDOWS stretches of the block (start, middle, end)
// in ws.probe.
void gather_probe(const std::uint8_t *text, std::size_t size, WorkerState &ws) noexcept {
    ws.probe.resize(PROBE_WINDOWS * PROBE_WINDOW);
    const std::size_t last = size - PROBE_WINDOW;
    for (std::size_t k = 0; k < PROBE_WINDOWS; ++k) {
        std::memcpy(ws.probe.data() + k * PROBE_WINDOW, text + last / (PROBE_WINDOWS - 1) * k, PROBE_WINDOW);
    }
}

// What the container forms ('forms': the container alone, or with the
// channels) would gain over the plain form on a block of 'size' bytes,
// judged from ws.container, the container of 'text' (the block, or the
// probe's stretches of it): 0 when it has no entries.
enum class Judged { Container, ContainerAndChannels };
double judge_container(const std::uint8_t *text, std::size_t text_len, std::size_t size, int level,
                       Judged judged, WorkerState &ws) noexcept {
    if (read_entry_count(ws.container.data()) == 0) return 0;
    const std::size_t stream_offset = valid_stream_offset(ws.container.data());
    static constexpr BlockForm forms[] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER}, {VORNFILE_FORM_CHANNELS}};
    const std::size_t form_count = judged == Judged::Container ? 2 : 3;
    Candidate candidates[3];
    Samples samples;
    if (text_len <= SAMPLES * SAMPLE_LEN || ws.container.size() - stream_offset <= SAMPLES * SAMPLE_LEN) {
        // Small enough to judge whole: one stretch of all of it.
        samples.count = 1;
        samples.text_end[0] = text_len;
        samples.stream_begin[0] = stream_offset;
        samples.stream_end[0] = ws.container.size();
        samples.text_len = text_len;
    } else {
        sample_container(ws.container, stream_offset, text_len, SAMPLES, samples);
    }
    const std::size_t n = estimate_forms(forms, form_count, text, ws.container, size, samples, stream_offset, level,
                                         ws, candidates);
    return container_gain(candidates, n);
}

std::size_t numeric_trial(void *context, int level, std::size_t judged_size, const std::uint8_t *data,
                          std::size_t len, const std::size_t *breaks, std::size_t break_count) noexcept {
    WorkerState &ws = *static_cast<WorkerState *>(context);
    return trial_frame_size(ws.cctx, level, judged_size, data, len, breaks, break_count, ws.scratch);
}

// The numeric probe's ranking of the text and its layouts (see
// numeric/probe.hpp) into 'ranked'.
numeric::Ranking rank_numeric(const std::uint8_t *text, std::size_t size, const BlockSettings &settings,
                         WorkerState &ws, numeric::Candidate *ranked) noexcept {
    const std::size_t buffer_len = numeric::probe_buffer_len(size);
    ws.trial.resize(buffer_len);
    ws.probe.resize(buffer_len);
    const numeric::Trial trial{numeric_trial, &ws};
    return numeric::rank_layouts(text, size, {settings.element_size, settings.level}, trial, ws.trial.data(),
                                 ws.probe.data(), ranked);
}

BlockForm form_of(const numeric::Candidate &c) noexcept {
    if (c.element_size == 0) return {VORNFILE_FORM_PLAIN};
    return {VORNFILE_FORM_NUMERIC, c.element_size, c.code};
}

// Stores the front runners whose estimates lie close to the first one, and
// the text itself where it is not far behind them, and keeps the smallest:
// the simplest on a tie, so the text itself before any layout. Where the
// text itself leads, it is stored alone: the layouts then gain nothing
// worth their cost (random or compressed data, programs).
VornfileStatus store_front_runners(const numeric::Candidate *ranked, std::size_t count, const std::uint8_t *text,
                                   std::size_t size, const BlockPlace &place, int level, WorkerState &ws,
                                   Bytes &out) noexcept {
    if (ranked[0].element_size == 0) return store_block({VORNFILE_FORM_PLAIN}, text, size, place, level, ws, out);
    BlockForm forms[NUMERIC_MAX_STORED + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const numeric::Candidate &c = ranked[i];
        const bool plain = c.element_size == 0;
        const double margin = plain ? NUMERIC_PLAIN_MARGIN : NUMERIC_STORE_MARGIN;
        if (c.estimate > ranked[0].estimate * (1 + margin) || (!plain && n == NUMERIC_MAX_STORED)) continue;
        forms[n++] = form_of(c);
    }
    std::stable_partition(forms, forms + n, [](const BlockForm &f) { return f.form == VORNFILE_FORM_PLAIN; });
    // A layout must beat the text itself by a little more than nothing: a
    // reader pays its transform for every byte it saves.
    bool have_out = false;
    std::size_t plain_len = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Bytes &target = have_out ? ws.candidate : out;
        const VornfileStatus status = store_block(forms[i], text, size, place, level, ws, target);
        if (status != VORNFILE_OK) return status;
        if (forms[i].form == VORNFILE_FORM_PLAIN) plain_len = target.size();
        const double better = plain_len != 0 && out.size() == plain_len ? (1 - LAYOUT_MIN_GAIN) * static_cast<double>(plain_len)
                                                                         : static_cast<double>(out.size());
        if (have_out && static_cast<double>(ws.candidate.size()) < better) std::swap(out, ws.candidate);
        have_out = true;
    }
    return VORNFILE_OK;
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

// Whether the numeric probe ranks the block's layouts: numbers the caller
// announced, binary data, and data that the 32-bit delta layout shrinks.
bool worth_numeric_probe(const std::uint8_t *text, std::size_t size, const BlockSettings &settings, bool binary,
                         double delta_gain) noexcept {
    return settings.element_size != 0 || binary || delta_gain < DELTA_PROBE_GAIN || has_control_bytes(text, size);
}

}  // namespace

std::size_t dictionary_budget(const BlockSettings &settings) noexcept {
    if (settings.sample_budget != 0) return settings.sample_budget;
    return settings.level <= LAST_FAST_LEVEL ? FAST_BUDGET : 0;
}

double worthwhile_gain(int level) noexcept {
    // Encoding a block costs about as much as Zstandard's level 1 on it
    // (half that with the fast levels' sampled dictionary); at each level,
    // the gain that Zstandard's own next levels give for that much more
    // time, with a margin. (Measured on mixed real text: level 1 to 2 gains
    // 3.5 % for 35 % more time, 3 to 5 gains 6 % for twice the time, and
    // from level 9 on a few tenths of a percent cost a third more.)
    // Zstandard's fast levels, below 1, take less time than the encoder
    // alone: no gain is worth it there.
    static constexpr double GAIN_FROM_LEVEL_1[] = {0.085, 0.055, 0.03, 0.03, 0.025, 0.012, 0.006, 0.005};
    constexpr int LEVELS = static_cast<int>(sizeof GAIN_FROM_LEVEL_1 / sizeof GAIN_FROM_LEVEL_1[0]);
    if (level < 1) return NO_GAIN_IS_ENOUGH;
    return level <= LEVELS ? GAIN_FROM_LEVEL_1[level - 1] : 0.0;
}

VornfileStatus store_numeric_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                  const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept {
    if (settings.element_size == 0) return store_block(DELTA32_FORM, text, size, place, settings.level, ws, out);
    numeric::Candidate ranked[numeric::MAX_CANDIDATES];
    numeric::Ranking ranking = rank_numeric(text, size, settings, ws, ranked);
    // Only the layouts: the text as it is is no candidate here. When it led
    // alone, the layout the fast level ranked next is taken.
    numeric::Candidate *const end = ranked + ranking.listed;
    numeric::Candidate *const plain = std::find_if(ranked, end, [](const numeric::Candidate &c) { return c.element_size == 0; });
    if (plain < ranked + ranking.front) --ranking.front;
    std::move(plain + 1, end, plain);
    return store_front_runners(ranked, std::max<std::size_t>(ranking.front, 1), text, size, place, settings.level, ws,
                               out);
}

VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                   const BlockSettings &settings, WorkerState &ws,
                                   Bytes &out) noexcept {
    if (!encode_container(text, size, settings.max_entries, dictionary_budget(settings), ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    BlockForm forms[4 + numeric::MAX_CANDIDATES] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER},
                                                    {VORNFILE_FORM_CHANNELS}, {VORNFILE_FORM_FIELDS}, DELTA32_FORM};
    std::size_t count = 5;
    // Every layout the numeric probe would rank, where it would rank them.
    const bool binary = more_ff_bytes_than(text, size, size / BINARY_FF_SHARE);
    if (worth_numeric_probe(text, size, settings, binary, delta_probe(text, size, ws))) {
        numeric::Candidate listed[numeric::MAX_CANDIDATES];
        const std::size_t n = numeric::list_layouts(text, size, settings.element_size, listed);
        count = 4;
        for (std::size_t i = 0; i < n; ++i) {
            if (listed[i].element_size != 0) forms[count++] = form_of(listed[i]);
        }
    }
    return store_smallest_of(forms, count, text, size, place, settings.level, ws, out);
}

VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                 const BlockSettings &settings, WorkerState &ws,
                                 Bytes &out) noexcept {
    const int level = settings.level;
    const double needed = worthwhile_gain(level);
    const bool binary = more_ff_bytes_than(text, size, size / BINARY_FF_SHARE);
    const double delta_gain = delta_probe(text, size, ws);
    numeric::Candidate ranked[numeric::MAX_CANDIDATES];
    std::size_t front_runners = 0;
    bool numeric = delta_gain < NUMERIC_PROBE_GAIN;
    const numeric::Candidate *best_layout = nullptr;
    if (worth_numeric_probe(text, size, settings, binary, delta_gain)) {
        const numeric::Ranking ranking = rank_numeric(text, size, settings, ws, ranked);
        front_runners = ranking.front;
        const numeric::Candidate *plain = std::find_if(ranked, ranked + ranking.listed,
                                                       [](const numeric::Candidate &c) { return c.element_size == 0; });
        // A layout is weighed against the container forms only where it
        // beats the text itself by more than the probe's samples misjudge
        // them; and the block is taken for numbers, which a dictionary of
        // identifiers cannot help, where it beats it by far.
        if (ranked[0].element_size != 0 && ranked[0].estimate * (1 + NUMERIC_PLAIN_MARGIN) < plain->estimate) {
            best_layout = &ranked[0];
        }
        numeric |= ranked[0].element_size != 0 && ranked[0].estimate < NUMERIC_PROBE_GAIN * plain->estimate;
    }

    // Structured text taken apart, where stretches of it show that this
    // gains enough at this level (and more than the container's first look).
    FieldsLook fields_look;
    const double fields_needed = fields_gain_needed(needed);
    if (!binary && !numeric && needed < NO_GAIN_IS_ENOUGH && looks_structured(text, size)) {
        fields_look = look_at_fields(text, size, level, ws);
    }
    const bool fields = fields_look.gain >= fields_needed && fields_look.gain > 0;
    if (fields && fields_look.gain >= FIELDS_CLEAR_GAIN) {
        return store_fields_form(text, size, place, level, fields_look, ws, out);
    }

    // The container forms, where they can gain enough at this level to be
    // worth encoding the block for: a first look from stretches of the
    // block, before the whole block is encoded.
    bool container = !binary && !numeric && settings.max_entries != 0 && needed < NO_GAIN_IS_ENOUGH;
    if (container && size > PROBE_WINDOWS * PROBE_WINDOW && needed > 0) {
        gather_probe(text, size, ws);
        if (!encode_container(ws.probe.data(), ws.probe.size(), settings.max_entries, 0, ws)) {
            return VORNFILE_ERROR_COMPRESSION_FAILED;
        }
        // The first look judges the container alone: the channels' estimate
        // costs two trial compressions more and on text follows the
        // container's (measured on 256 MiB of mixed text: the same sizes at
        // levels 1 to 8, but 0.04 % larger at level 6, for 3 % less time at
        // level 3).
        const double container_look =
            judge_container(ws.probe.data(), ws.probe.size(), size, level, Judged::Container, ws);
        container = container_look >= needed;
        // Far behind the fields form's look, the container is not worth
        // encoding; closer, the two are weighed on the block's samples.
        if (fields && container_look + FIELDS_LEAD < fields_look.gain) container = false;
    }
    if (fields && size > PROBE_WINDOWS * PROBE_WINDOW && !container) {
        return store_fields_form(text, size, place, level, fields_look, ws, out);
    }
    if (container && !encode_container(text, size, settings.max_entries, dictionary_budget(settings), ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    // Without entries the container is the text with each 0xFF written as
    // two bytes: nothing a compressor could use better than the text itself.
    container = container && read_entry_count(ws.container.data()) > 0;
    if (!container) {
        if (fields) return store_fields_form(text, size, place, level, fields_look, ws, out);
        // The numeric probe's ranking decides between the text itself and
        // the layouts.
        if (front_runners == 0) return store_block({VORNFILE_FORM_PLAIN}, text, size, place, level, ws, out);
        return store_front_runners(ranked, front_runners, text, size, place, level, ws, out);
    }
    const std::size_t stream_offset = valid_stream_offset(ws.container.data());
    const bool sampled = size > SAMPLES * SAMPLE_LEN && ws.container.size() - stream_offset > SAMPLES * SAMPLE_LEN;

    // Text: the container forms against the text itself and the numeric
    // probe's best layout, where it found one far ahead of the text.
    BlockForm forms[VORNFILE_FORMS] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER},
                                            {VORNFILE_FORM_CHANNELS}};
    std::size_t count = 3;
    if (best_layout != nullptr) forms[count++] = form_of(*best_layout);
    if (!sampled) {
        // Small enough to store every candidate; the container forms still
        // have to gain enough over the plain one.
        if (judge_container(text, size, size, level, Judged::ContainerAndChannels, ws) < needed) {
            forms[1] = forms[count - 1];
            count = best_layout != nullptr ? 2 : 1;
        }
        if (fields) forms[count++] = {VORNFILE_FORM_FIELDS};
        return store_smallest_of(forms, count, text, size, place, level, ws, out);
    }

    Samples samples;
    sample_container(ws.container, stream_offset, size, SAMPLES, samples);
    Candidate candidates[VORNFILE_FORMS];
    std::size_t n = estimate_forms(forms, count, text, ws.container, size, samples, stream_offset, level, ws,
                                   candidates);
    // The fields form by its look, against the plain form's estimate here.
    const auto add_fields = [&](std::size_t listed) {
        if (!fields) return listed;
        for (std::size_t i = 0; i < listed; ++i) {
            if (candidates[i].form.form == VORNFILE_FORM_PLAIN) {
                candidates[listed++] = {{VORNFILE_FORM_FIELDS}, candidates[i].estimate * (1.0 - fields_look.gain)};
                break;
            }
        }
        return listed;
    };
    n = add_fields(n);
    // The block's own container must still gain enough.
    if (container_gain(candidates, n) < needed) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int form = candidates[i].form.form;
            if (form != VORNFILE_FORM_CONTAINER && form != VORNFILE_FORM_CHANNELS) candidates[kept++] = candidates[i];
        }
        n = kept;
    }
    count = forms_near_best(candidates, n, CLOSE_MARGIN, PLAIN_MARGIN, forms);

    // Close calls are judged again on more of the block, where it is large
    // enough for that to cost much less than storing another form.
    const std::size_t refined_len = 2 * REFINE_SAMPLES * SAMPLE_LEN;
    if (count > 1 && size > refined_len && ws.container.size() - stream_offset > refined_len) {
        sample_container(ws.container, stream_offset, size, REFINE_SAMPLES, samples);
        n = estimate_forms(forms, count, text, ws.container, size, samples, stream_offset, level, ws, candidates);
        n = add_fields(n);
        count = forms_near_best(candidates, n, REFINED_MARGIN, REFINED_MARGIN, forms);
    }
    // Simplest form first, so that a tie keeps it.
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && forms[j - 1].form > forms[j].form; --j) std::swap(forms[j - 1], forms[j]);
    }
    return store_smallest_of(forms, count, text, size, place, level, ws, out);
}

}  // namespace vorn::file
