// The .vrn reader of libvornfile on arbitrary bytes: the one-shot reader, the
// streaming reader on one worker and on two (fed in fuzzer-chosen pieces,
// into fuzzer-chosen room) and the header walk of vornfile_get_info() must
// agree. A stream is good for all of them or for none, and gives the same
// text; text a streaming reader delivers before an error is the same on one
// worker and two; the one-shot reader fits exactly the text the headers
// announce, and not one byte less. A streaming reader that stops at each
// stream's end and is then given the rest reads the same text, and fails
// where the others do.
//
// Optionally the input's checksums (and its index and end records) are made
// to match first, so that the checks behind them are reached.
#include <algorithm>
#include <cstring>

#include "support/check.hpp"
#include "support/provider.hpp"
#include "support/vrn_read.hpp"
#include "support/vrn_reseal.hpp"
#include "support/vrn_settings.hpp"

using namespace vorn_fuzz;

namespace {

constexpr std::size_t SMALL_BLOCKS = VORNFILE_MIN_BLOCK_SIZE;
constexpr std::size_t LARGE_BLOCKS = 32u << 20;  // takes the version 2 fixtures' 8 and 32 MiB blocks
// Texts longer than this are only compared as far as they go.
constexpr std::size_t MAX_TEXT = 4u << 20;

struct Readers {
    VrnReader whole_inline{1};
    VrnReader whole_workers{2};
    VrnReader one_worker{1};
    VrnReader two_workers{2};
    VrnReader by_stream{1, true};
    Bytes text_one;
    Bytes text_two;
    Bytes text_by_stream;

    Readers() {
        text_one.reserve(MAX_TEXT);
        text_two.reserve(MAX_TEXT);
        text_by_stream.reserve(MAX_TEXT);
    }
    void set_max_block_size(std::size_t size) {
        for (VrnReader *reader : {&whole_inline, &whole_workers, &one_worker, &two_workers, &by_stream}) {
            reader->set_max_block_size(size);
        }
    }
};

bool is_prefix(const Bytes &shorter, const Bytes &longer) {
    return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Readers readers;
    Provider provider(data, size);
    const ReaderSettings settings = ReaderSettings::consume(provider);
    Bytes stream = provider.ConsumeRemainingBytes<std::uint8_t>();
    if (settings.reseal) reseal_streams(stream, settings.rebuild_records);
    readers.set_max_block_size(settings.large_blocks ? LARGE_BLOCKS : SMALL_BLOCKS);

    VornfileInfo info{};
    const VornfileStatus walked = vornfile_get_info(stream.data(), stream.size(), &info);
    if (walked == VORNFILE_OK) {
        FUZZ_CHECK(info.data_len == stream.size());
        FUZZ_CHECK(info.format_version >= 1 && info.format_version <= VORNFILE_FORMAT_VERSION);
        // Every block is in a form the library knows, and counted in it.
        VornfileFormCount counts[VORNFILE_FORMS];
        FUZZ_CHECK(vornfile_get_form_counts(stream.data(), stream.size(), counts, VORNFILE_FORMS) ==
                   VORNFILE_OK);
        std::uint64_t form_blocks = 0;
        std::uint64_t form_text = 0;
        for (int form = 0; form < VORNFILE_FORMS; ++form) {
            form_blocks += counts[form].blocks;
            form_text += counts[form].text;
            if (form < VORNFILE_INFO_FORMS) FUZZ_CHECK(counts[form].blocks == info.form_blocks[form]);
        }
        FUZZ_CHECK(form_blocks == info.block_count && form_text == info.text_len);
    }
    // Exactly the announced text where the headers hold up and it fits here.
    const bool announced = walked == VORNFILE_OK && info.text_len <= MAX_TEXT;
    const std::size_t capacity = announced ? static_cast<std::size_t>(info.text_len) : MAX_TEXT;
    VrnReader &whole_reader = settings.whole_on_two_threads ? readers.whole_workers : readers.whole_inline;
    const VrnReader::Whole whole = whole_reader.whole(stream, capacity);

    readers.text_one.clear();
    readers.text_two.clear();
    const VornfileStatus one =
        readers.one_worker.pieces(stream, settings.in_piece, settings.out_room, readers.text_one, MAX_TEXT);
    const VornfileStatus two =
        readers.two_workers.pieces(stream, settings.in_piece, settings.out_room, readers.text_two, MAX_TEXT);

    // What was delivered is the stream's text as far as it went, whatever
    // stopped it.
    const Bytes &shorter =
        readers.text_one.size() <= readers.text_two.size() ? readers.text_one : readers.text_two;
    const Bytes &longer = &shorter == &readers.text_one ? readers.text_two : readers.text_one;
    FUZZ_CHECK(is_prefix(shorter, longer));
    if (whole.status == VORNFILE_OK) {
        FUZZ_CHECK(longer.size() <= whole.text_len && std::equal(longer.begin(), longer.end(), whole.text));
    }
    // Only blocks whose headers the walk accepts are delivered.
    if (walked == VORNFILE_OK) {
        FUZZ_CHECK(longer.size() <= info.text_len);
    }

    if (settings.by_stream) {
        readers.text_by_stream.clear();
        const VornfileStatus by_stream = readers.by_stream.pieces(
            stream, settings.in_piece, settings.out_room, readers.text_by_stream, MAX_TEXT);
        const Bytes &each = readers.text_by_stream;
        FUZZ_CHECK(is_prefix(each, readers.text_one) || is_prefix(readers.text_one, each));
        if (one == VORNFILE_OK || by_stream == VORNFILE_OK) {
            FUZZ_CHECK(one == by_stream && each == readers.text_one);
        }
    }

    if (one == VORNFILE_ERROR_OUTPUT_TOO_SMALL || two == VORNFILE_ERROR_OUTPUT_TOO_SMALL) {
        // A text beyond what this target holds: the one-shot reader had less room.
        FUZZ_CHECK(whole.status != VORNFILE_OK);
        return 0;
    }
    if (announced) {
        FUZZ_CHECK(whole.status != VORNFILE_ERROR_OUTPUT_TOO_SMALL);
    }
    // Good for all or for none, and the same text.
    FUZZ_CHECK((one == VORNFILE_OK) == (two == VORNFILE_OK));
    FUZZ_CHECK((whole.status == VORNFILE_OK) == (one == VORNFILE_OK));
    if (walked != VORNFILE_OK) {
        FUZZ_CHECK(one != VORNFILE_OK);
    }
    if (one != VORNFILE_OK) return 0;
    FUZZ_CHECK(walked == VORNFILE_OK);
    FUZZ_CHECK(readers.text_one == readers.text_two);
    FUZZ_CHECK(whole.text_len == info.text_len && readers.text_one.size() == whole.text_len);

    if (settings.short_output && whole.text_len != 0) {
        const VrnReader::Whole cut = whole_reader.whole(stream, whole.text_len - 1);
        FUZZ_CHECK(cut.status == VORNFILE_ERROR_OUTPUT_TOO_SMALL);
    }
    return 0;
}
