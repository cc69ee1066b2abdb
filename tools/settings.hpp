// Everything the command line asks for, as the option table fills it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornfile.h"

namespace vorn_cli {

// What a run does: chosen by a command word ("vorn list"), by a flag
// ("vorn -l"), or by the program's name ("unvorn").
enum class Mode { None, Compress, Decompress, Test, List, Bench, Delta, Undelta };

constexpr unsigned mode_bit(Mode mode) { return 1u << static_cast<unsigned>(mode); }

// The command word of a mode ("decompress").
const char *mode_word(Mode mode);

enum class BenchFormat { Table, Csv, Json };

struct Settings {
    Mode mode = Mode::None;
    bool mode_from_word = false;  // "vorn compress", not "vorn -z"
    std::vector<std::string> operands;

    bool help = false;
    bool version = false;

    // Files.
    std::optional<std::string> output;      // -o
    bool to_stdout = false;                 // -c
    bool force = false;                     // -f
    bool remove_inputs = false;             // --rm
    bool recursive = false;                 // -r
    bool exclude_compressed = false;        // --exclude-compressed
    std::string suffix = ".vrn";            // -S
    std::optional<std::string> output_dir;  // --output-dir-flat, --output-dir-mirror
    bool mirror = false;                    // --output-dir-mirror: keep the inputs' folders
    // decompress: what is not compressed goes through unchanged; unset:
    // with -f onto standard output, as zstd does.
    std::optional<bool> pass_through;
    bool show_parameters = false;  // --show-default-cparams

    // Compression; 0 and negative values stand for the library's defaults.
    int level = 0;
    bool ultra = false;
    int threads = -1;
    bool physical_cores = false;  // --auto-threads=physical: -T0 counts cores
    std::uint64_t block_size = 0;
    int policy = VORNFILE_POLICY_AUTO;
    int forced_forms = 0;  // how many of --exhaustive and the forced forms were given
    int max_entries = -1;
    std::uint64_t sample_budget = 0;
    int element_size = 0;    // of the numbers the input holds; 0: unknown
    bool long_mode = false;  // --long, which has no counterpart when compressing

    // Decompression.
    std::uint64_t memory_limit = 0;  // -M: the largest block accepted; 0: the library's default
    // --offset, --length: the part of each input's text to write; no length
    // is to the end of the text.
    std::optional<std::uint64_t> range_offset;
    std::optional<std::uint64_t> range_length;
    bool has_range() const noexcept { return range_offset.has_value() || range_length.has_value(); }

    // What the run says before it starts: options accepted and ignored,
    // each with the verbosity at which it is said.
    std::vector<std::pair<int, std::string>> notes;

    // bench.
    std::vector<int> levels;
    BenchFormat bench_format = BenchFormat::Table;
};

}  // namespace vorn_cli
