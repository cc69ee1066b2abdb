// vorn compress / decompress / test: inputs streamed through libvornfile.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"
#include "file_plan.hpp"
#include "foreign_input.hpp"
#include "input_file.hpp"
#include "library_limits.hpp"
#include "memory_check.hpp"
#include "messages.hpp"
#include "output_file.hpp"
#include "range_reader.hpp"
#include "signals.hpp"
#include "stream_codec.hpp"

namespace vorn_cli {
namespace {

// Gives the part as a share of the whole with two decimals: 250 of 1000 gives "25.00%", and output
// larger than its input gives more than 100%. An empty whole gives "0.00%" instead of a division
// by zero.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

void describe(Mode mode, const std::string &in_name, const OutputFile &output, const StreamTotals &totals) {
    if (!(verbosity() >= 2 || (verbosity() >= 1 && !output.is_stdout()))) return;
    if (mode == Mode::Compress) {
        note(1, in_name + ": " + std::to_string(totals.in) + " -> " + std::to_string(totals.out) +
                    " bytes (" + percent(totals.out, totals.in) + ") -> " + output.name());
        // With -v: how the blocks were stored, which 'vorn list' can no
        // longer tell when the output went to standard output.
        note(2, in_name + ": " + std::to_string(totals.info.block_count) +
                    (totals.info.block_count == 1 ? " block, " : " blocks, ") + forms_text(totals.forms));
    } else {
        note(1, in_name + ": " + std::to_string(totals.in) + " -> " + std::to_string(totals.out) +
                    " bytes -> " + output.name());
    }
}

// True when the file read as 'input' is still what its name stands for,
// unchanged since it was opened: not written to (a log appended to while
// it was compressed), not replaced by another file of that name.
bool unchanged(const InputFile &input) {
    const struct stat &then = input.info();
    struct stat now {};
    struct stat named {};
    return ::fstat(input.fd(), &now) == 0 && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
           ::stat(input.path().c_str(), &named) == 0 && same_file(named, then);
}

// --rm: the input goes once its output is complete; a device or FIFO never
// does, nor does an input whose data went to standard output, nor one that
// changed while it was read, since the output lacks the change, nor one
// whose output is not a regular file (/dev/null, a FIFO), since no copy of
// its data is then kept anywhere.
void remove_input(const InputFile &input, const OutputFile &output) {
    if (is_stdio(input.path())) return;
    if (output.is_stdout()) {
        note(1, input.path() + ": kept, since the output went to standard output");
    } else if (!input.is_regular()) {
        note(1, input.path() + ": kept, since it is not a regular file");
    } else if (!unchanged(input)) {
        data_error(input.path(), "changed while it was read; kept (" + output.name() + " has what was read)");
    } else if (!output.is_regular()) {
        data_error(input.path(), "kept, since the output " + output.name() + " is not a regular file");
    } else if (::unlink(input.path().c_str()) != 0) {
        data_error(input.path(),
                   std::string("output written, but the input cannot be removed: ") + std::strerror(errno));
    }
}

std::string policy_name(int policy) {
    if (policy == VORNFILE_POLICY_EXHAUSTIVE) return "smallest of every form";
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        if (policy != VORNFILE_POLICY_AUTO && forced_form_policy(form) == policy) return form_name(form);
    }
    return "chosen per block";
}

std::string settings_text(const Settings &s) {
    const int level =
        s.level != 0 ? s.level : static_cast<int>(compression_bounds(VORNFILE_C_LEVEL).default_value);
    return "level " + std::to_string(level) + ", " + std::to_string(thread_count(s)) +
           (thread_count(s) == 1 ? " thread" : " threads") +
           (s.threads > 0      ? ""
            : s.physical_cores ? " (one per usable core)"
                               : " (one per usable processor)") +
           ", blocks of " + human_size(s.block_size != 0 ? s.block_size : default_block_size(level)) +
           ", form " + policy_name(s.policy);
}

}  // namespace

namespace {

// What a run converts with: one context for all its inputs.
struct Converter {
    const Settings &s;
    std::optional<StreamCompressor> compressor;
    std::optional<StreamDecompressor> decompressor;
    TextRange range;
    bool pass_through = false;

    // Compresses or restores 'input' into 'output'. A range of a regular
    // file is read from the blocks that hold it; from a pipe, the text
    // before it is restored and dropped. Zstandard frames are restored as
    // zstd would; with -dcf what is not compressed goes through as zcat -f
    // passes it.
    StreamTotals run(InputFile &input, ByteSink &output) {
        if (compressor) return compressor->run(input, output);
        const Foreign kind = recognise(input, pass_through);
        if (kind != Foreign::None && s.has_range()) {
            data_error(input.name(), "--offset and --length read .vrn files only");
        }
        if (kind != Foreign::None) return restore_foreign(kind, input, output);
        if (s.has_range() && can_seek(input)) return read_range(input, output, s, range);
        return decompressor->run(input, output, range);
    }
};

std::string abort_text(const OutputFile &output) {
    return output.name() +
           (output.is_regular() ? ": not written: the run was aborted" : ": incomplete: the run was aborted");
}

// -o OUT with several inputs: OUT holds them one after another (a stream
// each when compressing, their texts one after another when restoring), as
// zstd joins them. A failure leaves no OUT; --rm removes the inputs once it
// is on disk.
int run_joined(const Settings &s, Converter &converter, const std::vector<std::string> &inputs, int status) {
    // The first input lives as long as the output, which refers to it; the
    // others only while they are read, unless --rm checks them after.
    std::vector<std::unique_ptr<InputFile>> kept;
    kept.push_back(std::make_unique<InputFile>(inputs.front()));
    OutputFile output(*s.output, s.force, *kept.front());
    output.join_inputs();
    const AbortMessage aborted(abort_text(output));
    std::vector<std::pair<std::string, StreamTotals>> done;
    try {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            std::unique_ptr<InputFile> opened = i == 0 ? nullptr : std::make_unique<InputFile>(inputs[i]);
            InputFile &input = i == 0 ? *kept.front() : *opened;
            output.refuse_if_input(input);
            if (s.show_parameters && converter.compressor) note(1, input.name() + ": " + settings_text(s));
            done.emplace_back(input.name(), converter.run(input, output));
            if (opened && s.remove_inputs) kept.push_back(std::move(opened));
        }
    } catch (const ToolError &error) {
        output.abandon(error);
    }
    output.commit(s.remove_inputs);
    for (const auto &[name, totals] : done) describe(s.mode, name, output, totals);
    if (!s.remove_inputs) return status;
    for (const auto &input : kept) {
        try {
            remove_input(*input, output);
        } catch (const ToolError &error) {
            note(0, error.what());
            status = EXIT_DATA;
        }
    }
    return status;
}

}  // namespace

int run_files(const Settings &s) {
    const Mode mode = s.mode;
    const char *command = mode_word(mode);
    if (s.output && s.to_stdout && !is_stdio(*s.output)) {
        usage_error(std::string(command) + ": -o and -c exclude each other");
    }
    if (s.long_mode) note(2, "--long: not needed to read .vrn files; ignored");
    int status = EXIT_OK;
    bool failed = false;
    const std::vector<std::string> inputs = plan_inputs(s, failed);
    if (failed) status = EXIT_DATA;
    const bool any_stdin =
        std::any_of(inputs.begin(), inputs.end(), [](const std::string &i) { return is_stdio(i); });
    // A terminal neither types compressed data nor shows it, except on -f.
    if (any_stdin && !s.force && isatty(STDIN_FILENO)) {
        data_error("stdin", "is a terminal, aborting (use -f to read from it anyway)");
    }
    const bool any_stdout = s.to_stdout || (s.output && is_stdio(*s.output)) || (!s.output && any_stdin);
    if (mode == Mode::Compress && any_stdout && !s.force && isatty(STDOUT_FILENO)) {
        data_error("stdout", "is a terminal, aborting (use -o, or -f to write compressed data there)");
    }
    if (mode == Mode::Compress) {
        note(2, settings_text(s));
        check_compression_memory(s, inputs);
    }

    Converter converter{s,
                        {},
                        {},
                        {s.range_offset.value_or(0), s.range_length.value_or(UINT64_MAX)},
                        s.pass_through.value_or(s.force && any_stdout)};
    if (mode == Mode::Compress) {
        converter.compressor.emplace(s);
    } else {
        converter.decompressor.emplace(s);
    }
    if (s.output && inputs.size() > 1 && mode != Mode::Test) {
        try {
            return run_joined(s, converter, inputs, status);
        } catch (const ToolError &error) {
            if (error.exit_code() != EXIT_DATA) throw;
            note(0, error.what());
            return EXIT_DATA;
        }
    }
    for (const std::string &planned : inputs) {
        try {
            if (mode == Mode::Test) {
                InputFile input(planned);
                NullSink nowhere;
                const Foreign kind = recognise(input, false);
                const StreamTotals totals = kind == Foreign::None
                                                ? converter.decompressor->run(input, nowhere)
                                                : restore_foreign(kind, input, nowhere);
                note(1, input.name() + ": ok, " + std::to_string(totals.in) + " -> " +
                            std::to_string(totals.out) + " bytes");
                continue;
            }
            const std::optional<std::string> out_path = output_path(s, planned);
            if (!out_path) continue;
            InputFile input(planned);
            if (s.show_parameters && converter.compressor) note(1, input.name() + ": " + settings_text(s));
            OutputFile output(*out_path, s.force, input);
            const AbortMessage aborted(abort_text(output));
            StreamTotals totals;
            try {
                totals = converter.run(input, output);
            } catch (const ToolError &error) {
                output.abandon(error);
            }
            // Before an input goes, its output is on disk, not only in the
            // page cache.
            output.commit(s.remove_inputs);
            describe(mode, input.name(), output, totals);
            if (s.remove_inputs) remove_input(input, output);
        } catch (const ToolError &error) {
            if (error.exit_code() != EXIT_DATA) throw;
            note(0, error.what());
            status = EXIT_DATA;
        } catch (const std::bad_alloc &) {
            // The tool's own memory (a range's buffer): the output is gone
            // with its object, and the other inputs are still tried.
            note(0, display_name(planned, false) + ": not enough memory");
            status = EXIT_DATA;
        }
    }
    return status;
}

}  // namespace vorn_cli
