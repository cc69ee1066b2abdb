#include "file/blocks/form_choice.hpp"

#include <algorithm>
#include <utility>

#include "file/blocks/content_probes.hpp"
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

// Stores each of 'forms' and keeps the smallest in 'out' (on a tie the
// earlier one: candidates come simplest first).
VornfileStatus store_smallest_of(const BlockForm *forms, std::size_t count, const ChoiceBlock &block,
                                 Bytes &out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        Bytes &target = i == 0 ? out : block.ws.candidate;
        const VornfileStatus status = store(forms[i], block, target);
        if (status != VORNFILE_OK) return status;
        if (i != 0 && block.ws.candidate.size() < out.size()) std::swap(out, block.ws.candidate);
    }
    return VORNFILE_OK;
}

// Whether the container forms can gain enough at this level to be worth
// encoding the whole block for, into 'passes': a first look from
// stretches of the block.
VornfileStatus first_look(const ChoiceBlock &block, double needed, bool &passes) noexcept {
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
    passes = judge_container(trial, Judged::Container) >= needed;
    return VORNFILE_OK;
}

const auto is_plain = [](const BlockForm &f) { return f.form == VORNFILE_FORM_PLAIN; };

// The block's container is in ws.container: the container forms against
// the text itself and 'layout' (or none), from estimates of samples.
VornfileStatus store_sampled_choice(const ChoiceBlock &block, const BlockForm *layout, double needed,
                                    Bytes &out) noexcept {
    BlockForm forms[VORNFILE_FORM_COUNT] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER},
                                            {VORNFILE_FORM_CHANNELS}};
    std::size_t count = 3;
    if (layout != nullptr) forms[count++] = *layout;
    const Trial trial{block.text, block.size, block.size, block.settings.level, block.ws};
    Candidate candidates[VORNFILE_FORM_COUNT];
    std::size_t n = estimate_forms(trial, sample_container(trial, SAMPLES), forms, count, candidates);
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
        n = estimate_forms(trial, sample_container(trial, REFINE_SAMPLES), forms, count, candidates);
        count = forms_near_best(candidates, n, REFINED, forms);
    }
    // Never larger than the plain form where the estimates are rough: it is
    // measured too.
    if (block.size <= FULL_CHECK_BLOCK && std::none_of(forms, forms + count, is_plain)) {
        forms[count++] = {VORNFILE_FORM_PLAIN};
    }
    // Simplest form first, so that a tie keeps it.
    std::stable_sort(forms, forms + count, [](const BlockForm &a, const BlockForm &b) { return a.form < b.form; });
    return store_smallest_of(forms, count, block, out);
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
    BlockForm forms[3 + numeric::MAX_CANDIDATES] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER},
                                                    {VORNFILE_FORM_CHANNELS}, DELTA32_FORM};
    std::size_t count = 4;
    // Every layout the numeric probe would rank, where it would rank them.
    if (worth_numeric_probe(text, size, settings, probe_content(text, size, settings.level, ws))) {
        numeric::Candidate listed[numeric::MAX_CANDIDATES];
        const std::size_t n = numeric::list_layouts(text, size, settings.element_size, listed);
        count = 3;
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

    // The container forms, where they can gain enough at this level to be
    // worth encoding the block for.
    bool container = !found.not_text && settings.max_entries != 0 && needed < NO_GAIN_IS_ENOUGH;
    if (container && size > PROBE_WINDOWS * PROBE_WINDOW && needed > 0) {
        const VornfileStatus status = first_look(block, needed, container);
        if (status != VORNFILE_OK) return status;
    }
    if (container && !encode_container(text, size, settings.max_entries, dictionary_budget(settings), ws)) {
        return VORNFILE_ERROR_COMPRESSION_FAILED;
    }
    // Without entries the container is the text with each 0xFF written as
    // two bytes: nothing a compressor could use better than the text itself.
    if (!container || read_entry_count(ws.container.data()) == 0) return store_without_container(found, block, out);

    BlockForm layout;
    if (found.best_layout != nullptr) layout = form_of(*found.best_layout);
    const BlockForm *const best_layout = found.best_layout != nullptr ? &layout : nullptr;
    const Trial trial{text, size, size, settings.level, ws};
    if (worth_sampling(trial, SAMPLES)) return store_sampled_choice(block, best_layout, needed, out);
    // Small enough to store every candidate; the container forms still have
    // to gain enough over the plain one.
    BlockForm forms[VORNFILE_FORM_COUNT] = {{VORNFILE_FORM_PLAIN}, {VORNFILE_FORM_CONTAINER},
                                            {VORNFILE_FORM_CHANNELS}};
    std::size_t count = 3;
    if (best_layout != nullptr) forms[count++] = layout;
    if (judge_container(trial, Judged::ContainerAndChannels) < needed) {
        forms[1] = forms[count - 1];
        count = best_layout != nullptr ? 2 : 1;
    }
    return store_smallest_of(forms, count, block, out);
}

}  // namespace vorn::file
