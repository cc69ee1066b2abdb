// The numeric side of the form choice: what the numeric probe finds in a
// block, and the choice among its layouts and the text itself.
#pragma once

#include "file/blocks/choice_block.hpp"
#include "file/numeric/probe.hpp"

namespace vorn::file {

// What the numeric probe found for a block.
struct NumericFindings {
    numeric::Candidate ranked[numeric::MAX_CANDIDATES];
    std::size_t listed = 0;
    std::size_t front = 0;  // 0: not ranked
    // Binary data or numbers, which a dictionary of identifiers cannot
    // help: the container forms are left out.
    bool not_text = false;
    // A layout far ahead of the text itself, weighed against the container
    // forms; or null.
    const numeric::Candidate *best_layout = nullptr;
};

// Probes the block (content_probes.hpp) and, where it may hold numbers,
// ranks its layouts.
void find_numbers(const ChoiceBlock &block, NumericFindings &found) noexcept;

// Stores the block without the container forms: the text itself or one of
// the layouts the probe ranked, whichever comes out smallest of those worth
// storing. Small blocks weigh the text itself too, however far behind the
// probe ranked it.
VornfileStatus store_without_container(NumericFindings &found, const ChoiceBlock &block, Bytes &out) noexcept;

// The form of a numeric probe's candidate.
BlockForm form_of(const numeric::Candidate &c) noexcept;

// Stores the block in the numeric form: with an element size, in the
// layout the numeric probe ranks first among those of that size and its
// multiples (the close ones stored in full, the smallest kept); without
// one, as 32-bit differences in byte planes.
VornfileStatus store_numeric_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place,
                                  const BlockSettings &settings, WorkerState &ws, Bytes &out) noexcept;

}  // namespace vorn::file
