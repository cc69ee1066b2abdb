// vorn bench: what the transform buys on given files, as a table, CSV or JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_args.hpp"
#include "codec.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "vorn.h"

namespace vorn_cli {
namespace {

const char *const BENCH_HELP =
    "Usage: vorn bench [OPTIONS] FILE...\n"
    "\n"
    "For each FILE and level, compresses the file in every mode and prints:\n"
    "  size       the file's size in bytes\n"
    "  zstd       Zstandard alone at that level (the frame's bytes)\n"
    "  vorn       vorn container + Zstandard (the frame's bytes)\n"
    "  channels   two-channel form + Zstandard (both frames' bytes)\n"
    "  gain       how much smaller the better vorn form is than Zstandard alone,\n"
    "             in percent; negative where the transform does not pay (there\n"
    "             'vorn compress' keeps plain Zstandard)\n"
    "  enc, dec   vorn + Zstandard encode and decode speed in MB/s, beside\n"
    "             Zstandard alone as the reference from the same run\n"
    "  ok         a check mark only when every mode restored the file exactly\n"
    "A file written by 'vorn compress' adds a 56-byte header to these sizes.\n"
    "Files are held in memory: inputs larger than memory are not supported.\n"
    "\n"
    "Options:\n"
    "  -l LEVELS        levels to run: '3', '1,3,19' or '1-5' (default 3)\n"
    "  --entries N      at most N dictionary entries (default 254)\n"
    "  --budget BYTES   dictionary sample budget (default 0: the whole file)\n"
    "  --csv            print CSV instead of a table\n"
    "  --json           print one JSON document on standard output\n"
    "  -q, -v           less or more output on standard error\n"
    "  -h, --help       show this help\n"
    "Exit status 1 when any mode failed to restore a file.\n";

using Clock = std::chrono::steady_clock;

struct Row {
    std::string file;
    int level = 0;
    std::uint64_t size = 0;
    unsigned entries = 0;
    std::uint64_t zstd_bytes = 0, vorn_bytes = 0, channels_bytes = 0;
    std::uint64_t plain_file = 0, single_file = 0, channels_file = 0, compress_file = 0;
    Mode compress_mode = Mode::Plain;
    double gain = 0;
    double vorn_enc = 0, vorn_dec = 0, zstd_enc = 0, zstd_dec = 0, channels_enc = 0, channels_dec = 0;
    bool round_trip = true;
};

// Runs 'work' at least once and until about 100 ms have passed (at most 20
// times); returns the fastest run in seconds, which is the least disturbed
// by other work on the machine.
template <class Work>
double best_time(Work &&work) {
    double best = 1e300;
    double total = 0;
    for (int i = 0; i < 20 && (i == 0 || total < 0.1); ++i) {
        const auto start = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
    }
    return best;
}

double mb_per_s(std::uint64_t bytes, double seconds) {
    return seconds <= 0 ? 0 : static_cast<double>(bytes) / 1e6 / seconds;
}

bool restores(const Buffer &image, ByteView text, const std::string &file, double *seconds) {
    try {
        bool same = false;
        *seconds = best_time([&] {
            const Buffer back = decompress_image(view_of(image), file, nullptr);
            same = back.size() == text.size &&
                   (text.size == 0 || std::memcmp(back.data(), text.data, text.size) == 0);
        });
        return same;
    } catch (const ToolError &error) {
        note(1, std::string("bench: ") + error.what());
        return false;
    }
}

Row bench_one(const std::string &file, ByteView text, int level, std::size_t entries,
              std::size_t budget) {
    Row row;
    row.file = file;
    row.level = level;
    row.size = text.size;

    Buffer plain;
    const double plain_enc = best_time([&] { plain = make_plain_image(text, level, nullptr); });
    Buffer container;
    const double encode = best_time([&] { container = encode_container(text, entries, budget, file); });
    row.entries = container_entry_count(view_of(container));
    Buffer single;
    const double single_enc =
        best_time([&] { single = make_single_image(text, view_of(container), level, nullptr); });
    Buffer channels;
    const double channels_enc = best_time(
        [&] { channels = make_channels_image(text, view_of(container), level, nullptr, file); });

    double plain_dec = 0, single_dec = 0, channels_dec = 0;
    row.round_trip = restores(plain, text, file, &plain_dec) &&
                     restores(single, text, file, &single_dec) &&
                     restores(channels, text, file, &channels_dec);

    row.plain_file = plain.size();
    row.single_file = single.size();
    row.channels_file = channels.size();
    row.zstd_bytes = row.plain_file - HEADER_LEN;
    row.vorn_bytes = row.single_file - HEADER_LEN;
    row.channels_bytes = row.channels_file - HEADER_LEN;
    // The choice 'vorn compress' makes by default: plain without dictionary
    // entries, else the smallest, ties going to the simpler mode.
    row.compress_file = row.plain_file;
    row.compress_mode = Mode::Plain;
    if (row.entries > 0) {
        if (row.single_file < row.compress_file) {
            row.compress_file = row.single_file;
            row.compress_mode = Mode::Single;
        }
        if (row.channels_file < row.compress_file) {
            row.compress_file = row.channels_file;
            row.compress_mode = Mode::Channels;
        }
    }
    const std::uint64_t best_vorn = std::min(row.vorn_bytes, row.channels_bytes);
    row.gain = row.zstd_bytes == 0 ? 0
                                   : 100.0 * (static_cast<double>(row.zstd_bytes) - static_cast<double>(best_vorn)) /
                                         static_cast<double>(row.zstd_bytes);
    row.vorn_enc = mb_per_s(text.size, encode + single_enc);
    row.vorn_dec = mb_per_s(text.size, single_dec);
    row.channels_enc = mb_per_s(text.size, encode + channels_enc);
    row.channels_dec = mb_per_s(text.size, channels_dec);
    row.zstd_enc = mb_per_s(text.size, plain_enc);
    row.zstd_dec = mb_per_s(text.size, plain_dec);
    return row;
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void print_table(const std::vector<Row> &rows) {
    std::printf("%-28s %5s %10s %10s %10s %10s %7s %9s %9s %9s %9s %3s\n", "file", "level", "size",
                "zstd", "vorn", "channels", "gain", "enc MB/s", "dec MB/s", "zstd enc", "zstd dec",
                "ok");
    for (const Row &r : rows) {
        std::string name = base_name(r.file);
        if (name.size() > 28) {
            name.resize(27);
            name += "~";
        }
        std::printf("%-28s %5d %10llu %10llu %10llu %10llu %6.1f%% %9.1f %9.1f %9.1f %9.1f %3s\n",
                    name.c_str(), r.level, static_cast<unsigned long long>(r.size),
                    static_cast<unsigned long long>(r.zstd_bytes),
                    static_cast<unsigned long long>(r.vorn_bytes),
                    static_cast<unsigned long long>(r.channels_bytes), r.gain, r.vorn_enc,
                    r.vorn_dec, r.zstd_enc, r.zstd_dec, r.round_trip ? "\xE2\x9C\x93" : "\xE2\x9C\x97");
    }
}

void print_csv(const std::vector<Row> &rows) {
    std::printf("file,level,size,entries,zstd_bytes,vorn_bytes,channels_bytes,gain_percent,"
                "vorn_encode_mb_s,vorn_decode_mb_s,channels_encode_mb_s,channels_decode_mb_s,"
                "zstd_encode_mb_s,zstd_decode_mb_s,compress_bytes,compress_mode,round_trip\n");
    for (const Row &r : rows) {
        std::string name = r.file;
        if (name.find_first_of(",\"\n") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            name = quoted + "\"";
        }
        std::printf("%s,%d,%llu,%u,%llu,%llu,%llu,%.2f,%.1f,%.1f,%.1f,%.1f,%.1f,%.1f,%llu,%s,%s\n",
                    name.c_str(), r.level, static_cast<unsigned long long>(r.size), r.entries,
                    static_cast<unsigned long long>(r.zstd_bytes),
                    static_cast<unsigned long long>(r.vorn_bytes),
                    static_cast<unsigned long long>(r.channels_bytes), r.gain, r.vorn_enc,
                    r.vorn_dec, r.channels_enc, r.channels_dec, r.zstd_enc, r.zstd_dec,
                    static_cast<unsigned long long>(r.compress_file), mode_name(r.compress_mode),
                    r.round_trip ? "true" : "false");
    }
}

void print_json(const std::vector<Row> &rows) {
    std::printf("{\n  \"tool\": \"vorn\",\n  \"version\": \"%s\",\n  \"header_bytes\": %zu,\n"
                "  \"results\": [",
                VORN_VERSION_STRING, HEADER_LEN);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        std::printf("%s\n    {\"file\": %s, \"level\": %d, \"size\": %llu, \"entries\": %u,\n"
                    "     \"zstd_bytes\": %llu, \"vorn_bytes\": %llu, \"channels_bytes\": %llu,"
                    " \"gain_percent\": %.3f,\n"
                    "     \"file_bytes\": {\"plain\": %llu, \"single\": %llu, \"channels\": %llu,"
                    " \"compress\": %llu}, \"compress_mode\": \"%s\",\n"
                    "     \"mb_per_s\": {\"vorn_encode\": %.2f, \"vorn_decode\": %.2f,"
                    " \"channels_encode\": %.2f, \"channels_decode\": %.2f,"
                    " \"zstd_encode\": %.2f, \"zstd_decode\": %.2f},\n"
                    "     \"round_trip\": %s}",
                    i == 0 ? "" : ",", json_string(r.file).c_str(), r.level,
                    static_cast<unsigned long long>(r.size), r.entries,
                    static_cast<unsigned long long>(r.zstd_bytes),
                    static_cast<unsigned long long>(r.vorn_bytes),
                    static_cast<unsigned long long>(r.channels_bytes), r.gain,
                    static_cast<unsigned long long>(r.plain_file),
                    static_cast<unsigned long long>(r.single_file),
                    static_cast<unsigned long long>(r.channels_file),
                    static_cast<unsigned long long>(r.compress_file), mode_name(r.compress_mode),
                    r.vorn_enc, r.vorn_dec, r.channels_enc, r.channels_dec, r.zstd_enc, r.zstd_dec,
                    r.round_trip ? "true" : "false");
    }
    std::printf("\n  ]\n}\n");
}

}  // namespace

int run_bench(int argc, char **argv, int first) {
    ArgReader reader(argc, argv, first);
    std::vector<std::string> files;
    std::vector<int> levels{3};
    std::size_t entries = 254;
    std::size_t budget = 0;
    enum class Format { Table, Csv, Json } format = Format::Table;
    bool help = false;
    std::string arg;
    while (reader.next(arg)) {
        if (handle_common_option(arg, help)) continue;
        if (arg.rfind("-l", 0) == 0 && arg.rfind("--", 0) != 0) {
            levels = parse_levels(reader.value(arg, "-l"));
        } else if (arg.rfind("--levels", 0) == 0) {
            levels = parse_levels(reader.value(arg, "--levels"));
        } else if (arg.rfind("--entries", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--entries"), "--entries");
            if (n > 254) usage_error("--entries: at most 254");
            entries = static_cast<std::size_t>(n);
        } else if (arg.rfind("--budget", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--budget"), "--budget");
            budget = n > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(n);
        } else if (arg == "--csv") {
            format = Format::Csv;
        } else if (arg == "--json") {
            format = Format::Json;
        } else if (!reader.is_option(arg)) {
            files.push_back(arg);
        } else {
            usage_error("bench: unknown option '" + arg + "'");
        }
    }
    if (help) {
        std::fputs(BENCH_HELP, stdout);
        return EXIT_OK;
    }
    if (files.empty()) usage_error("bench: no input files");

    std::vector<Row> rows;
    for (const std::string &file : files) {
        const std::string name = display_name(file, false);
        const Buffer text = read_input(file);
        for (int level : levels) {
            note(2, "bench: " + name + " at level " + std::to_string(level));
            rows.push_back(bench_one(name, view_of(text), level, entries, budget));
        }
    }
    switch (format) {
        case Format::Table: print_table(rows); break;
        case Format::Csv: print_csv(rows); break;
        case Format::Json: print_json(rows); break;
    }
    std::fflush(stdout);
    const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const Row &r) { return r.round_trip; });
    if (!all_ok) note(0, "bench: some files did not round-trip");
    return all_ok ? EXIT_OK : EXIT_DATA;
}

}  // namespace vorn_cli
