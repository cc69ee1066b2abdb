#include "file/blocks/numeric_choice.hpp"

#include <algorithm>
#include <utility>

#include "file/blocks/content_probes.hpp"

namespace vorn::file {
namespace {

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
// this share: a reader pays its transform for every byte it saves.
constexpr double LAYOUT_MIN_GAIN = 0.001;

// Stores the front runners whose estimates lie close to the first one, and
// the text itself where it is not far behind them (in small blocks always),
// and keeps the smallest: the simplest on a tie, so the text itself before
// any layout. Where the text itself leads, it is stored alone: the layouts
// then gain nothing worth their cost (random or compressed data, programs).
VornfileStatus store_front_runners(const numeric::Candidate *ranked, std::size_t count,
                                   const ChoiceBlock &block, Bytes &out) noexcept {
    if (ranked[0].element_size == 0) return store({VORNFILE_FORM_PLAIN}, block, out);
    BlockForm forms[NUMERIC_MAX_STORED + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const numeric::Candidate &c = ranked[i];
        const bool plain = c.element_size == 0;
        const double margin = plain ? NUMERIC_PLAIN_MARGIN : NUMERIC_STORE_MARGIN;
        const bool close =
            c.estimate <= ranked[0].estimate * (1 + margin) || (plain && block.size <= FULL_CHECK_BLOCK);
        if (!close || (!plain && n == NUMERIC_MAX_STORED)) continue;
        forms[n++] = form_of(c);
    }
    std::stable_partition(forms, forms + n, [](const BlockForm &f) { return f.form == VORNFILE_FORM_PLAIN; });
    WorkerState &ws = block.ws;
    std::size_t plain_len = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Bytes &target = i == 0 ? out : ws.candidate;
        const VornfileStatus status = store(forms[i], block, target);
        if (status != VORNFILE_OK) return status;
        if (forms[i].form == VORNFILE_FORM_PLAIN) plain_len = target.size();
        const double better = plain_len != 0 && out.size() == plain_len
                                  ? (1 - LAYOUT_MIN_GAIN) * static_cast<double>(plain_len)
                                  : static_cast<double>(out.size());
        if (i != 0 && static_cast<double>(ws.candidate.size()) < better) std::swap(out, ws.candidate);
    }
    return VORNFILE_OK;
}

}  // namespace

BlockForm form_of(const numeric::Candidate &c) noexcept {
    if (c.element_size == 0) return {VORNFILE_FORM_PLAIN};
    return {VORNFILE_FORM_NUMERIC, c.element_size, c.code};
}

void find_numbers(const ChoiceBlock &block, NumericFindings &found) noexcept {
    // Small blocks skip the quick probe for integers: the ranking below,
    // which tells numbers from text, runs anyway for numbers of an
    // announced size, binary data and data with control bytes, and text
    // without them does not shrink in 32-bit differences.
    const ContentProbe probe = block.size <= FULL_CHECK_BLOCK
                                   ? probe_bytes(block.text, block.size)
                                   : probe_content(block.text, block.size, block.settings.level, block.ws);
    found.not_text = probe.binary || probe.delta_gain < NUMERIC_PROBE_GAIN;
    if (!worth_numeric_probe(block.text, block.size, block.settings, probe)) return;
    const numeric::Ranking ranking =
        rank_numeric(block.text, block.size, block.settings, block.ws, found.ranked);
    found.listed = ranking.listed;
    found.front = ranking.front;
    const numeric::Candidate *const ranked = found.ranked;
    const numeric::Candidate *plain = std::find_if(
        ranked, ranked + ranking.listed, [](const numeric::Candidate &c) { return c.element_size == 0; });
    // A layout is weighed against the container forms only where it beats
    // the text itself by more than the probe's samples misjudge them; and
    // the block is taken for numbers where it beats it by far.
    if (ranked[0].element_size != 0 && ranked[0].estimate * (1 + NUMERIC_PLAIN_MARGIN) < plain->estimate) {
        found.best_layout = &ranked[0];
    }
    found.not_text |=
        ranked[0].element_size != 0 && ranked[0].estimate < NUMERIC_PROBE_GAIN * plain->estimate;
}

VornfileStatus store_without_container(NumericFindings &found, const ChoiceBlock &block,
                                       Bytes &out) noexcept {
    if (found.front == 0) return store({VORNFILE_FORM_PLAIN}, block, out);
    numeric::Candidate *const ranked = found.ranked;
    numeric::Candidate *const text_itself = std::find_if(
        ranked, ranked + found.listed, [](const numeric::Candidate &c) { return c.element_size == 0; });
    std::size_t count = found.front;
    if (block.size <= FULL_CHECK_BLOCK && text_itself >= ranked + count &&
        text_itself < ranked + found.listed) {
        std::rotate(ranked + count, text_itself, text_itself + 1);
        ++count;
    }
    return store_front_runners(ranked, count, block, out);
}

VornfileStatus store_numeric_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                  const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept {
    const ChoiceBlock block{text, size, place, settings, ws};
    if (settings.element_size == 0) return store(DELTA32_FORM, block, out);
    numeric::Candidate ranked[numeric::MAX_CANDIDATES];
    numeric::Ranking ranking = rank_numeric(text, size, settings, ws, ranked);
    // Only the layouts: the text as it is is no candidate here. When it led
    // alone, the layout the fast level ranked next is taken.
    numeric::Candidate *const end = ranked + ranking.listed;
    numeric::Candidate *const plain =
        std::find_if(ranked, end, [](const numeric::Candidate &c) { return c.element_size == 0; });
    if (plain < ranked + ranking.front) --ranking.front;
    std::move(plain + 1, end, plain);
    return store_front_runners(ranked, std::max<std::size_t>(ranking.front, 1), block, out);
}

}  // namespace vorn::file
