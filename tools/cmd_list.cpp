// vorn list: what each .vrn file holds, from its headers alone.
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"
#include "input_file.hpp"
#include "library_limits.hpp"
#include "messages.hpp"
#include "stream_codec.hpp"
#include "vornfile.h"

namespace vorn_cli {
namespace {

// Gives text bytes per stored byte: 3000 bytes of text in a 1000-byte file print as "3.000". The
// early return for a zero data_len also keeps the division below from dividing by zero; an empty
// text gets "-" too, since a ratio of 0.000 would say nothing.
std::string ratio_text(const VornfileInfo &info) {
    char text[32];
    if (info.data_len == 0 || info.text_len == 0) return "-";
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(info.text_len) / static_cast<double>(info.data_len));
    return text;
}

// The heading, the file rows and the total all go through this one format, which is what keeps
// them aligned. The widths are minimums, so a longer cell pushes the rest of its row right instead
// of being cut. The name comes last because its length has no bound.
void print_row(const std::string &blocks, const std::string &compressed, const std::string &original,
               const std::string &ratio, const std::string &forms, const std::string &name) {
    std::printf("%10s %12s %12s %7s  %-26s %s\n", blocks.c_str(), compressed.c_str(), original.c_str(),
                ratio.c_str(), forms.c_str(), name.c_str());
}

void print_details(const VornfileInfo &info, const FormCounts &forms) {
    std::printf("    format version %u, %u stream%s", info.format_version, info.stream_count,
                info.stream_count == 1 ? "" : "s");
    // A block_size of zero is left out of the line rather than printed as a size.
    if (info.block_size != 0)
        std::printf(", block size %llu", static_cast<unsigned long long>(info.block_size));
    std::printf("; %llu bytes of text in %llu bytes\n", static_cast<unsigned long long>(info.text_len),
                static_cast<unsigned long long>(info.data_len));
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        const VornfileFormCount &count = forms[static_cast<std::size_t>(form)];
        // Forms without blocks are skipped, so the lines printed here are the forms the file
        // really uses.
        if (count.blocks == 0) continue;
        std::printf("    %-10s %llu block%s, %llu bytes of text\n", form_name(form).c_str(),
                    static_cast<unsigned long long>(count.blocks), count.blocks == 1 ? "" : "s",
                    static_cast<unsigned long long>(count.text));
    }
}

// Lets unique_ptr free the C library's reader. print_blocks leaves by exception when an entry is
// bad, and the reader must be released on that path too.
struct ReaderFree {
    void operator()(VornfileReader *reader) const noexcept { vornfile_reader_free(reader); }
};

// The index's entries, one line a block: where its header starts in the
// file, its stored bytes, where its text starts in the whole text, its
// text bytes and its form. Read through the seekable reader, which checks
// each entry against the block's header.
void print_blocks(const std::string &path, std::span<const std::uint8_t> data) {
    const std::unique_ptr<VornfileReader, ReaderFree> reader(vornfile_reader_create());
    VornfileStatus status = vornfile_reader_open_memory(reader.get(), data.data(), data.size());
    // data_error throws, so nothing below runs on a reader that failed to open; run_list catches
    // it and goes on with the next file.
    if (status != VORNFILE_OK) data_error(path, status_message(status));
    std::printf("    %8s %14s %12s %14s %12s  %s\n", "block", "offset", "stored", "text offset", "text",
                "form");
    const std::uint64_t count = vornfile_reader_block_count(reader.get());
    for (std::uint64_t block = 0; block < count; ++block) {
        VornfileBlockEntry entry{};
        status = vornfile_reader_get_block(reader.get(), block, &entry);
        // A bad entry ends the listing of this file at that block; the lines of the blocks before
        // it have been printed already.
        if (status != VORNFILE_OK) data_error(path, status_message(status));
        std::printf("    %8llu %14llu %12llu %14llu %12llu  %s\n", static_cast<unsigned long long>(block),
                    static_cast<unsigned long long>(entry.data_offset),
                    static_cast<unsigned long long>(entry.data_len),
                    static_cast<unsigned long long>(entry.text_offset),
                    static_cast<unsigned long long>(entry.text_len), form_name(entry.form).c_str());
    }
}

}  // namespace

// Each file is handled in its own try block, so one bad file costs an error message and the exit
// status but not the rows of the others. The usage errors are thrown outside that block and
// therefore end the whole command.
int run_list(const Settings &settings) {
    // All operands are checked before the first file is opened, so a "-" late in the list is
    // refused before any row is printed.
    for (const std::string &operand : settings.operands) {
        if (is_stdio(operand)) usage_error("list: standard input cannot be listed; give files");
    }
    if (settings.operands.empty()) usage_error("list: no files given");

    int status = EXIT_OK;
    bool header_printed = false;
    VornfileInfo total{};
    FormCounts total_forms{};
    std::size_t listed = 0;
    for (const std::string &path : settings.operands) {
        try {
            InputFile file(path, false);
            const std::span<const std::uint8_t> data = file.whole();
            VornfileInfo info{};
            // An empty file is not handed to the library. The status chosen for it merely has to
            // differ from VORNFILE_OK, because the message below is picked by data.empty().
            const VornfileStatus result =
                data.empty() ? VORNFILE_ERROR_TRUNCATED : vornfile_get_info(data.data(), data.size(), &info);
            if (result != VORNFILE_OK) {
                data_error(path, data.empty() ? "empty file: not a .vrn file" : status_message(result));
            }
            // The heading waits for the first file whose headers were accepted, so a run in which
            // every file is refused prints no table.
            if (!header_printed) {
                print_row("blocks", "compressed", "original", "ratio", "forms", "file");
                header_printed = true;
            }
            const FormCounts forms = form_counts_of(data.data(), data.size());
            print_row(std::to_string(info.block_count), human_size(info.data_len), human_size(info.text_len),
                      ratio_text(info), forms_text(forms), path);
            if (verbosity() >= 2) {
                print_details(info, forms);
                print_blocks(path, data);
            }
            // Counted after the details, which can still throw. At verbosity 2 a file with a bad
            // index entry has its row shown but is left out of the count and the totals.
            ++listed;
            // Just the fields that the total row reads are summed; the others in total stay zero.
            total.data_len += info.data_len;
            total.text_len += info.text_len;
            total.block_count += info.block_count;
            for (std::size_t form = 0; form < forms.size(); ++form) {
                total_forms[form].blocks += forms[form].blocks;
                total_forms[form].text += forms[form].text;
            }
        } catch (const ToolError &error) {
            // Rows may still sit in stdout's buffer. Flushing them first keeps the message after
            // the rows that preceded it.
            std::fflush(stdout);
            note(0, error.what());
            // Later files that succeed do not reset this, so a single failure decides the exit
            // status.
            status = EXIT_DATA;
        }
    }
    // With one listed file the total would repeat its row. The ratio is taken from the sums, not
    // averaged: 1000 bytes of text in 500 and 1000 in 100 give 2000 / 600, or "3.333".
    if (listed > 1) {
        print_row(std::to_string(total.block_count), human_size(total.data_len), human_size(total.text_len),
                  ratio_text(total), forms_text(total_forms), std::to_string(listed) + " files");
    }
    return status;
}

}  // namespace vorn_cli
