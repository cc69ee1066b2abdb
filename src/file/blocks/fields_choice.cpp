#include "file/blocks/fields_choice.hpp"

#include <utility>

namespace vorn::file {
namespace {

// The look compresses LOOKS stretches of LOOK_LEN bytes (at the start and
// the end): streams gain more the longer they are, and shorter stretches
// judged some blocks of corpus JSON worth a third of what they gain (3 of
// 48 KiB: a block of browser-compat-css.json at 1 % for a real 10 %); this
// is a sixteenth of an 8 MiB block. Smaller blocks are looked at whole.
constexpr std::size_t LOOK_LEN = 256 << 10;
constexpr std::size_t LOOKS = 2;
// A fields block at least this much below the plain estimate is kept
// without the plain form being stored to compare (the look's estimates err
// by a few per cent at most on record files).
constexpr double CLEAR_GAIN = 0.05;

}  // namespace

FieldsLook look_at_fields(const std::uint8_t *text, std::size_t size, int level, WorkerState &ws) noexcept {
    const std::uint8_t *sample = text;
    std::size_t sample_len = size;
    if (size > LOOKS * LOOK_LEN) {
        ws.probe.resize(LOOKS * LOOK_LEN);
        for (std::size_t i = 0; i < LOOKS; ++i) {
            const std::size_t from = (size - LOOK_LEN) / (LOOKS - 1) * i;
            copy_bytes(ws.probe.data() + i * LOOK_LEN, text + from, LOOK_LEN);
        }
        sample = ws.probe.data();
        sample_len = ws.probe.size();
    }
    FieldsLook look;
    const std::size_t plain = trial_frame_size(ws.cctx, level, size, sample, sample_len, ws.scratch);
    const double scale = static_cast<double>(size) / static_cast<double>(sample_len);
    look.plain_estimate = static_cast<double>(plain) * scale;
    fields::FieldsWork &fw = ws.fields;
    if (!fields::build_fields(sample, sample_len, fw)) return look;
    // Each content compressed with the parameters its whole-block size takes.
    const auto judged = [scale](std::size_t len) {
        return static_cast<std::size_t>(static_cast<double>(len) * scale);
    };
    std::size_t stored = trial_frame_size(ws.cctx, level, judged(fw.first_len), frame_pieces(fw.first_pieces, ws),
                                          fw.first_pieces.size(), ws.scratch);
    if (fw.second.size() != 0) {
        stored += trial_frame_size(ws.cctx, level, judged(fw.second.size()), frame_pieces(fw.second_pieces, ws),
                                   fw.second_pieces.size(), ws.scratch);
    }
    look.gain = 1.0 - static_cast<double>(stored) / static_cast<double>(plain);
    return look;
}

VornfileStatus store_fields_form(const std::uint8_t *text, std::size_t size, const BlockPlace &place, int level,
                                 const FieldsLook &look, WorkerState &ws, Bytes &out) noexcept {
    VornfileStatus status = store_block({VORNFILE_FORM_FIELDS}, {text, size, place}, level, ws, out);
    if (status == VORNFILE_ERROR_COMPRESSION_FAILED) {
        return store_block({VORNFILE_FORM_PLAIN}, {text, size, place}, level, ws, out);
    }
    if (status != VORNFILE_OK) return status;
    if (static_cast<double>(out.size()) < look.plain_estimate * (1.0 - CLEAR_GAIN)) return VORNFILE_OK;
    // A close call: the plain form in full decides, which keeps the block
    // from ever coming out larger than Zstandard alone.
    status = store_block({VORNFILE_FORM_PLAIN}, {text, size, place}, level, ws, ws.candidate);
    if (status != VORNFILE_OK) return status;
    if (ws.candidate.size() <= out.size()) std::swap(out, ws.candidate);
    return VORNFILE_OK;
}

}  // namespace vorn::file
