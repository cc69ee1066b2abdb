// The stored forms of a block (plain, container, channels, numeric, fields): each
// form's frames and header, and the way back from them to the text. What
// chooses among them lives above this (form_choice, block_jobs).
#pragma once

#include "encoder/encoder.hpp"
#include "file/common/bytes_pool.hpp"
#include "file/common/file_prelude.hpp"
#include "file/fields/fields_block.hpp"
#include "file/common/level_table.hpp"
#include "file/format/stream_format.hpp"
#include "file/format/zstd_frames.hpp"
#include "file/numeric/layout.hpp"

namespace vorn::file {

// What one thread keeps from block to block: Zstandard contexts, the
// encoder's working memory and the buffers of the intermediate forms, reused
// so that their pages stay mapped.
struct WorkerState {
    WorkerState() noexcept;
    ~WorkerState();
    WorkerState(const WorkerState &) = delete;
    WorkerState &operator=(const WorkerState &) = delete;

    ZSTD_CCtx *cctx = nullptr;
    ZSTD_DCtx *dctx = nullptr;
    Encoder encoder;
    Bytes container;
    Bytes literal;
    Bytes indices;
    Bytes transformed;
    Bytes probe;                // stretches of a block gathered for a first look (the
                                // container forms', the numeric layouts')
    Bytes trial;                // samples gathered for a trial compression
    Bytes scratch;              // trial frames, discarded
    Bytes candidate;            // a second stored block while two are compared
    fields::FieldsWork fields;  // the fields form's streams and tables
    std::vector<FramePiece, Allocator<FramePiece>> pieces;  // of a frame's content, gathered
    // The plain and the fields form of the block being chosen for, once
    // stored: the choice weighs the plain form against every other, and
    // looks at a small block store both whole.
    Bytes stored_plain;
    Bytes stored_fields;
    bool has_plain = false;
    bool has_fields = false;
    // The context's shared buffers (none: the worker keeps its own): a
    // whole block's container is encoded into one of them, lent until the
    // block is stored, while 'own_container' keeps the worker's own for the
    // small containers of first looks.
    BytesPool *lender = nullptr;
    Bytes own_container;
    bool container_lent = false;
};

// Gives a lent container back (ws.container is the worker's own again).
void return_container(WorkerState &ws) noexcept;

// The fields form's content pieces as frame pieces, in ws.pieces.
const FramePiece *frame_pieces(const fields::ContentPieces &pieces, WorkerState &ws) noexcept;

struct BlockSettings {
    int level = DEFAULT_LEVEL;
    int policy = VORNFILE_POLICY_AUTO;
    std::size_t max_entries = VORN_MAX_DICTIONARY_ENTRIES;
    std::size_t sample_budget = 0;  // 0: by the level
    unsigned element_size = 0;      // of the numbers the text holds; 0: unknown
    BytesPool *buffers = nullptr;   // shared by the context's workers (WorkerState::lender)
};

// What a block is stored as: its form and, for the numeric form, the size
// of its elements and their layout (numeric/layout.hpp).
struct BlockForm {
    int form = VORNFILE_FORM_PLAIN;
    unsigned element_size = 0;
    unsigned layout = 0;
};

// The text of a block and where it stands in the stream.
struct BlockText {
    const std::uint8_t *text;
    std::size_t size;
    BlockPlace place;
};

// libvorn's delta transpose: the numeric form of version 2 files.
inline constexpr BlockForm DELTA32_FORM{VORNFILE_FORM_NUMERIC, 4, numeric::DELTA_BYTES};

// A container of 'text' in ws.container, its dictionary chosen from
// 'sample_budget' bytes of it (0: all). Returns false when the encoder fails
// (it does not on valid arguments).
bool encode_container(const std::uint8_t *text, std::size_t size, std::size_t max_entries,
                      std::size_t sample_budget, WorkerState &ws) noexcept;

// Writes the whole stored block (header and frames) for 'form' into 'out'.
// The container forms use ws.container, which must hold the block's
// container; the fields form splits the text itself. Returns VORNFILE_OK
// or VORNFILE_ERROR_COMPRESSION_FAILED (also where the fields form cannot
// hold the text: fields_block's bounds).
VornfileStatus store_block(const BlockForm &form, const BlockText &block, int level, WorkerState &ws,
                           Bytes &out) noexcept;

// Like store_block(), but the plain and the fields form are stored once per
// block and copied after that: the first call for a block stores them, and
// forget_stored_forms() must be called before the choice for the next one.
VornfileStatus store_once(const BlockForm &form, const BlockText &block, int level, WorkerState &ws,
                          Bytes &out) noexcept;
inline void forget_stored_forms(WorkerState &ws) noexcept {
    ws.has_plain = ws.has_fields = false;
    ws.fields.looked_text = nullptr;  // a parser looked at is the one block's
}

// The stored plain or fields form of the block (store_once()), storing it
// first where it is not yet; null where that fails, with 'status' set.
const Bytes *stored_form(int form, const BlockText &block, int level, WorkerState &ws,
                         VornfileStatus &status) noexcept;

// Checks a block's frames ('frames' holds header.frames_len() bytes) before
// anything is reserved for what they hold: their checksum, and that each is
// one Zstandard frame declaring the length the header gives. A version 1
// file is restored as a block too (legacy_block_header()).
VornfileStatus check_block_frames(const BlockHeader &header, const std::uint8_t *frames) noexcept;

// Restores the text of a block whose frames passed check_block_frames():
// 'text' receives header.text_len bytes, and is checked against the text
// checksum where the header has one.
VornfileStatus restore_block(const BlockHeader &header, const std::uint8_t *frames, std::uint8_t *text,
                             WorkerState &ws) noexcept;

}  // namespace vorn::file
