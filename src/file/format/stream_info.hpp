// What .vrn data holds, from its headers alone.
#pragma once

#include "file/common/file_prelude.hpp"

namespace vorn::file {

// VornfileInfo's fields, and the blocks and text of every form: the public
// struct's arrays keep the first VORNFILE_INFO_FORMS forms for the programs
// built with them, the counts here grow with VORNFILE_FORMS.
struct StreamInfo : VornfileInfo {
    VornfileFormCount forms[VORNFILE_FORMS]{};

    StreamInfo() noexcept : VornfileInfo{} {}

    // One more block of 'form' ('form' is one the headers' checks let pass).
    void count_block(unsigned form, std::uint64_t block_text_len) noexcept {
        ++block_count;
        text_len += block_text_len;
        ++forms[form].blocks;
        forms[form].text += block_text_len;
        if (form < VORNFILE_INFO_FORMS) {
            ++form_blocks[form];
            form_text[form] += block_text_len;
        }
    }

    // counts[0 .. count): the forms this library knows, zeros after them.
    void copy_forms(VornfileFormCount *counts, std::size_t count) const noexcept {
        for (std::size_t form = 0; form < count; ++form) {
            counts[form] = form < VORNFILE_FORMS ? forms[form] : VornfileFormCount{0, 0};
        }
    }
};

VornfileStatus read_info(const std::uint8_t *data, std::size_t size, StreamInfo &info) noexcept;

}  // namespace vorn::file
