#include "file/blocks/form_choice.hpp"

#include <algorithm>
#include <utility>

#include "file/blocks/content_probes.hpp"
#include "file/blocks/fields_choice.hpp"
#include "file/blocks/form_estimates.hpp"
#include "file/blocks/numeric_choice.hpp"
#include "file/common/level_table.hpp"
#include "format/container_layout.hpp"

namespace vorn::file {
namespace {

// Forms whose first estimates lie within CLOSE of the best one are judged
// again on more stretches: the estimates of the forms err against each
// other by a few tenths of a percent, rarely more. The plain form gets a
// wider margin, since it is what keeps a file from ever coming out larger
// than Zstandard alone. Forms that the second estimates still cannot tell
// apart by REFINED are all stored in full, and the smallest is kept.
constexpr Margins CLOSE{0.005, 0.01};
constexpr Margins REFINED{0.001, 0.001};
// The lead over the container's first look (as a share of the plain form)
// by which the fields form's look is taken without the container forms
// being encoded and weighed against it; and a gain of the fields form's
// look so large that the container's first look is not taken at all (on
// JSON that look gains 3 to 11 % at level 3: within FIELDS_LEAD of this
// only where the container alone would gain more than JSON's best).
constexpr double FIELDS_LEAD = 0.15;
constexpr double FIELDS_CLEAR_GAIN = 0.25;

// Stores each of 'forms' and keeps the smallest in 'out' (on a tie the
// earlier one: candidates come simplest first).
VornfileStatus store_smallest_of(const BlockForm *forms, std::size_t count, const ChoiceBlock &block,
                                 Bytes &out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        Bytes &target = i == 0 ? out : block.ws.candidate;
        const VornfileStatus status = store(forms[i], block, target);
        // Text that the fields form cannot hold leaves the others.
        if (status == VORNFILE_ERROR_COMPRESSION_FAILED && forms[i].form == VORNFILE_FORM_FIELDS && i != 0)
            continue;
        if (status != VORNFILE_OK) return status;
        if (i != 0 && block.ws.candidate.size() < out.size()) std::swap(out, block.ws.candidate);
    }
    return VORNFILE_OK;
}

// What the container forms are estimated to gain over the plain form, into
// 'gain': a first look from stretches of the block, before the whole block
// is encoded.
VornfileStatus first_look(const ChoiceBlock &block, double &gain) noexcept {
    WorkerState &ws = block.ws;
    gather_probe(block.text, block.size, ws);
    if (!encode_container(ws.probe.data(), ws.probe.size(), block.settings.max_entries, 0, ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    // The first look judges the container alone: the channels' estimate
    // costs two trial compressions more and on text follows the container's
    // (measured on 256 MiB of mixed text: the same sizes at levels 1 to 8,
    // but 0.04 % larger at level 6, for 3 % less time at level 3).
    const Trial trial{ws.probe.data(), ws.probe.size(), block.size, block.settings.level, ws};
    gain = judge_container(trial);
    return VORNFILE_OK;
}

const auto is_plain = [](const BlockForm &f) { return f.form == VORNFILE_FORM_PLAIN; };

// The fields form as a candidate, estimated from its look against the
// plain form's estimate among 'candidates' (none: not a candidate). It
// costs more time than the container forms, so it must beat them by the
// level's worthwhile share 'needed' too (on 48 MiB of mixed text at level 3
// a block of part JSON came out 1.7 % below its container, for twice the
// container's time).
std::size_t add_fields(const FieldsLook *fields, double needed, Candidate *candidates,
                       std::size_t listed) noexcept {
    if (fields == nullptr) return listed;
    for (std::size_t i = 0; i < listed; ++i) {
        if (candidates[i].form.form == VORNFILE_FORM_PLAIN) {
            const double estimate = candidates[i].estimate * (1.0 - fields->gain) / (1.0 - needed);
            candidates[listed++] = {{VORNFILE_FORM_FIELDS}, estimate};
            break;
        }
    }
    return listed;
}

// The block's container is in ws.container: the container forms against
// the text itself, 'layout' (or none) and the fields form (where 'fields'
// is its look), from estimates of samples.
VornfileStatus store_sampled_choice(const ChoiceBlock &block, const BlockForm *layout,
                                    const FieldsLook *fields, double needed, Bytes &out) noexcept {
    BlockForm forms[VORNFILE_FORMS] = {
        {VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER}, {VORNFILE_FORM_CHANNELS}};
    std::size_t count = 3;
    if (layout != nullptr) forms[count++] = *layout;
    const Trial trial{block.text, block.size, block.size, block.settings.level, block.ws};
    Candidate candidates[VORNFILE_FORMS + 1];
    std::size_t n = estimate_forms(trial, sample_container(trial, SAMPLES), forms, count, candidates);
    n = add_fields(fields, needed, candidates, n);
    // The block's own container must still gain enough. Where any gain is
    // enough, the margins below decide alone: these estimates err by up to
    // 2 % either way, and the container forms gain 1-2 % at those levels
    // (dropping them wherever they were estimated behind the plain form
    // cost 0.25-0.45 % at levels 9 and 12 on 96 MiB of mixed text).
    if (needed > 0 && container_gain(candidates, n) < needed) {
        const auto by_container = [](const Candidate &c) {
            return c.form.form == VORNFILE_FORM_CONTAINER || c.form.form == VORNFILE_FORM_CHANNELS;
        };
        n = static_cast<std::size_t>(std::remove_if(candidates, candidates + n, by_container) - candidates);
    }
    count = forms_near_best(candidates, n, CLOSE, forms);

    // Close calls are judged again on more of the block, where it is large
    // enough for that to cost much less than storing another form.
    if (count > 1 && worth_sampling(trial, 2 * REFINE_SAMPLES)) {
        const bool with_fields = std::any_of(
            forms, forms + count, [](const BlockForm &f) { return f.form == VORNFILE_FORM_FIELDS; });
        const auto sampled = std::remove_if(
            forms, forms + count, [](const BlockForm &f) { return f.form == VORNFILE_FORM_FIELDS; });
        count = static_cast<std::size_t>(sampled - forms);
        n = estimate_forms(trial, sample_container(trial, REFINE_SAMPLES), forms, count, candidates);
        n = add_fields(with_fields ? fields : nullptr, needed, candidates, n);
        count = forms_near_best(candidates, n, REFINED, forms);
    }
    // Never larger than the plain form where the estimates are rough: it is
    // measured too.
    if (block.size <= FULL_CHECK_BLOCK && std::none_of(forms, forms + count, is_plain)) {
        forms[count++] = {VORNFILE_FORM_PLAIN};
    }
    // Simplest form first, so that a tie keeps it.
    std::stable_sort(forms, forms + count,
                     [](const BlockForm &a, const BlockForm &b) { return a.form < b.form; });
    return store_smallest_of(forms, count, block, out);
}

// Blocks too small to sample store every candidate and keep the smallest
// (the simplest on a tie: plain, container, channels, numeric, fields);
// the container forms only where they gain 'needed' over the plain form,
// judged on the stored blocks themselves.
VornfileStatus store_every_candidate(const ChoiceBlock &block, const BlockForm *layout, bool fields,
                                     double needed, Bytes &out) noexcept {
    VornfileStatus status = store({VORNFILE_FORM_PLAIN}, block, out);
    if (status != VORNFILE_OK) return status;
    const auto frames = [](const Bytes &stored) {
        return static_cast<double>(stored.size() - BLOCK_HEADER_LEN);
    };
    const double gained = frames(out) * (1.0 - needed);
    Bytes &candidate = block.ws.candidate;
    for (const int form : {VORNFILE_FORM_CONTAINER, VORNFILE_FORM_CHANNELS}) {
        status = store({form}, block, candidate);
        if (status != VORNFILE_OK) return status;
        if (frames(candidate) <= gained && candidate.size() < out.size()) std::swap(out, candidate);
    }
    if (layout != nullptr) {
        status = store(*layout, block, candidate);
        if (status != VORNFILE_OK) return status;
        if (candidate.size() < out.size()) std::swap(out, candidate);
    }
    if (!fields) return VORNFILE_OK;
    status = store({VORNFILE_FORM_FIELDS}, block, candidate);
    // Text that the fields form cannot hold leaves the others.
    if (status == VORNFILE_ERROR_COMPRESSION_FAILED) return VORNFILE_OK;
    if (status != VORNFILE_OK) return status;
    if (candidate.size() < out.size()) std::swap(out, candidate);
    return VORNFILE_OK;
}

}  // namespace

std::size_t dictionary_budget(const BlockSettings &settings) noexcept {
    return settings.sample_budget != 0 ? settings.sample_budget : level_row(settings.level).sample_budget;
}

VornfileStatus store_smallest_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                   const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept {
    if (!encode_container(text, size, settings.max_entries, dictionary_budget(settings), ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    BlockForm forms[4 + numeric::MAX_CANDIDATES] = {{VORNFILE_FORM_PLAIN},
                                                    {VORNFILE_FORM_CONTAINER},
                                                    {VORNFILE_FORM_CHANNELS},
                                                    {VORNFILE_FORM_FIELDS},
                                                    DELTA32_FORM};
    std::size_t count = 5;
    // Every layout the numeric probe would rank, where it would rank them.
    if (worth_numeric_probe(text, size, settings, probe_content(text, size, settings.level, ws))) {
        numeric::Candidate listed[numeric::MAX_CANDIDATES];
        const std::size_t n = numeric::list_layouts(text, size, settings.element_size, listed);
        count = 4;
        for (std::size_t i = 0; i < n; ++i) {
            if (listed[i].element_size != 0) forms[count++] = form_of(listed[i]);
        }
    }
    return store_smallest_of(forms, count, {text, size, place, settings, ws}, out);
}

VornfileStatus store_chosen_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                 const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept {
    const ChoiceBlock block{text, size, place, settings, ws};
    const double needed = level_row(settings.level).worthwhile_gain;
    NumericFindings found;
    find_numbers(block, found);

    // Structured text taken apart, where stretches of it show that this
    // gains enough at this level (and more than the container's first look).
    FieldsLook fields_look;
    const double fields_needed = fields_gain_needed(needed);
    if (!found.not_text && needed < NO_GAIN_IS_ENOUGH && looks_structured(text, size, needed > 0)) {
        fields_look = look_at_fields({text, size, place}, settings.level, ws);
    }
    const bool fields = fields_look.gain >= fields_needed && fields_look.gain > 0;
    if (fields && fields_look.gain >= FIELDS_CLEAR_GAIN) {
        return store_fields_form({text, size, place}, settings.level, fields_look, ws, out);
    }

    // The container forms, where they can gain enough at this level to be
    // worth encoding the block for.
    bool container = !found.not_text && settings.max_entries != 0 && needed < NO_GAIN_IS_ENOUGH;
    const bool looked = container && size > PROBE_WINDOWS * PROBE_WINDOW;
    if (looked && needed > 0) {
        double container_look = 0;
        const VornfileStatus status = first_look(block, container_look);
        if (status != VORNFILE_OK) return status;
        container = container_look >= needed;
        // Far behind the fields form's look, the container is not worth
        // encoding; closer, the two are weighed on the block's samples.
        if (fields && container_look + FIELDS_LEAD < fields_look.gain) container = false;
    }
    if (fields && looked && !container) {
        return store_fields_form({text, size, place}, settings.level, fields_look, ws, out);
    }
    if (container && !encode_container(text, size, settings.max_entries, dictionary_budget(settings), ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    // Without entries the container is the text with each 0xFF written as
    // two bytes: nothing a compressor could use better than the text itself.
    if (!container || read_entry_count(ws.container.data()) == 0) {
        if (fields) return store_fields_form({text, size, place}, settings.level, fields_look, ws, out);
        return store_without_container(found, block, out);
    }

    BlockForm layout;
    if (found.best_layout != nullptr) layout = form_of(*found.best_layout);
    const BlockForm *const best_layout = found.best_layout != nullptr ? &layout : nullptr;
    const Trial trial{text, size, size, settings.level, ws};
    if (worth_sampling(trial, SAMPLES)) {
        return store_sampled_choice(block, best_layout, fields ? &fields_look : nullptr, needed, out);
    }
    return store_every_candidate(block, best_layout, fields, needed, out);
}

}  // namespace vorn::file
