// vorn bench: what 'vorn compress' stores for given files, beside each forced
// form and Zstandard alone, as a table, CSV or JSON.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_args.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "stream_codec.hpp"
#include "vorn.h"
#include "vornfile.h"

namespace vorn_cli {
namespace {

const char *const BENCH_HELP =
    "Usage: vorn bench [OPTIONS] FILE...\n"
    "\n"
    "For each FILE and level, compresses the file as 'vorn compress' does (each\n"
    "block in the form the library chooses), then with every block forced into\n"
    "each form, and with Zstandard alone, decompresses each result and checks\n"
    "that it restores the file exactly. The table shows:\n"
    "  size       the file's size in bytes\n"
    "  zstd       Zstandard alone at that level: one frame, with its checksum\n"
    "  vorn       what 'vorn compress' writes (the whole .vrn file)\n"
    "  gain       how much smaller 'vorn' is than 'zstd', in percent\n"
    "  forms      the forms the blocks of 'vorn' were stored in\n"
    "  plain, container, channels, delta\n"
    "             the .vrn file with every block forced into that form\n"
    "  enc, dec   'vorn' compression and decompression speed in MB/s, beside\n"
    "             Zstandard alone measured in the same run\n"
    "  ok         a check mark only when every result restored the file\n"
    "--csv and --json add the speeds of every form. Each measurement is the\n"
    "fastest of several runs. Files are held in memory whole.\n"
    "\n"
    "Options:\n"
    "  -l LEVELS         levels to run: '3', '1,3,19' or '1-5' (default 3)\n"
    "  -T N, --threads=N worker threads for vorn (default 1, as Zstandard alone\n"
    "                    uses one; 0: one per core)\n"
    "  --block-size SIZE text bytes per block (default {BLOCK})\n"
    "  --entries N       at most N dictionary entries (default 254)\n"
    "  --budget BYTES    dictionary sample budget (default 0: the whole block)\n"
    "  --csv             print CSV instead of a table\n"
    "  --json            print one JSON document on standard output\n"
    "  -q, -v            less or more output on standard error\n"
    "  -h, --help        show this help\n"
    "Exit status 1 when any result failed to restore a file.\n";

using Clock = std::chrono::steady_clock;

// The compressions measured for each file and level: what 'vorn compress'
// does, each forced form, and Zstandard alone.
enum Config { AUTO, PLAIN, CONTAINER, CHANNELS, DELTA, ZSTD, CONFIG_COUNT };
const char *const CONFIG_NAMES[CONFIG_COUNT] = {"compress", "plain", "container", "channels", "delta", "zstd"};
const int CONFIG_POLICY[ZSTD] = {VORNFILE_POLICY_AUTO, VORNFILE_POLICY_PLAIN, VORNFILE_POLICY_CONTAINER,
                                 VORNFILE_POLICY_CHANNELS, VORNFILE_POLICY_DELTA};
const char *const FORM_NAMES[VORNFILE_FORM_COUNT] = {"plain", "container", "channels", "delta"};

struct Result {
    std::uint64_t bytes = 0;
    double encode_mb_s = 0;
    double decode_mb_s = 0;
    bool round_trip = false;
    std::uint64_t form_blocks[VORNFILE_FORM_COUNT] = {};
};

struct Row {
    std::string file;
    int level = 0;
    std::uint64_t size = 0;
    Result results[CONFIG_COUNT];

    bool round_trip() const {
        return std::all_of(std::begin(results), std::end(results), [](const Result &r) { return r.round_trip; });
    }
    double gain() const {
        const double zstd = static_cast<double>(results[ZSTD].bytes);
        return zstd == 0 ? 0 : 100.0 * (zstd - static_cast<double>(results[AUTO].bytes)) / zstd;
    }
};

struct Settings {
    int threads = 1;
    std::uint64_t block_size = 0;
    int max_entries = 254;
    std::uint64_t sample_budget = 0;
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

void check(VornfileStatus status, const std::string &file, const char *what) {
    if (status != VORNFILE_OK) data_error(file, std::string(what) + ": " + status_message(status));
}

// Memory that stays valid for empty files too.
const std::uint8_t *data_or_dummy(const std::vector<std::uint8_t> &bytes) {
    static const std::uint8_t dummy = 0;
    return bytes.empty() ? &dummy : bytes.data();
}

Result bench_vorn(const std::string &file, const std::vector<std::uint8_t> &text, int level, int policy,
                  const Settings &settings) {
    Result result;
    VornfileCCtx *cctx = vornfile_cctx_create();
    VornfileDCtx *dctx = vornfile_dctx_create();
    try {
        check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_LEVEL, level), file, "level");
        check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_THREADS, settings.threads), file, "threads");
        if (settings.block_size != 0) {
            check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_BLOCK_SIZE,
                                              static_cast<std::int64_t>(settings.block_size)),
                  file, "block size");
        }
        check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_FORM_POLICY, policy), file, "form");
        check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_MAX_ENTRIES, settings.max_entries), file, "entries");
        check(vornfile_cctx_set_parameter(cctx, VORNFILE_C_SAMPLE_BUDGET,
                                          static_cast<std::int64_t>(settings.sample_budget)),
              file, "budget");
        check(vornfile_dctx_set_parameter(dctx, VORNFILE_D_THREADS, settings.threads), file, "threads");

        std::vector<std::uint8_t> packed(vornfile_compress_bound(text.size(), settings.block_size));
        std::size_t packed_len = 0;
        VornfileStatus status = VORNFILE_OK;
        const double encode = best_time([&] {
            status = vornfile_cctx_compress(cctx, packed.data(), packed.size(), data_or_dummy(text),
                                            text.size(), &packed_len);
        });
        check(status, file, "compression");
        result.bytes = packed_len;
        result.encode_mb_s = mb_per_s(text.size(), encode);
        VornfileInfo info{};
        check(vornfile_get_info(packed.data(), packed_len, &info), file, "listing");
        std::copy(std::begin(info.form_blocks), std::end(info.form_blocks), result.form_blocks);

        std::vector<std::uint8_t> back(text.size() + 1);
        std::size_t back_len = 0;
        const double decode = best_time([&] {
            status = vornfile_dctx_decompress(dctx, back.data(), back.size(), packed.data(), packed_len, &back_len);
        });
        result.decode_mb_s = mb_per_s(text.size(), decode);
        result.round_trip = status == VORNFILE_OK && back_len == text.size() &&
                            std::equal(text.begin(), text.end(), back.begin());
        if (status != VORNFILE_OK) note(1, "bench: " + file + ": " + status_message(status));
    } catch (...) {
        vornfile_cctx_free(cctx);
        vornfile_dctx_free(dctx);
        throw;
    }
    vornfile_cctx_free(cctx);
    vornfile_dctx_free(dctx);
    return result;
}

// Zstandard alone, as the zstd tool writes it: one frame with a checksum.
Result bench_zstd(const std::string &file, const std::vector<std::uint8_t> &text, int level) {
    Result result;
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(text.size()));
    std::size_t packed_len = 0;
    const double encode = best_time([&] {
        packed_len = ZSTD_compress2(cctx, packed.data(), packed.size(), data_or_dummy(text), text.size());
    });
    std::vector<std::uint8_t> back(text.size() + 1);
    std::size_t back_len = 0;
    double decode = 0;
    if (!ZSTD_isError(packed_len)) {
        result.bytes = packed_len;
        decode = best_time([&] { back_len = ZSTD_decompressDCtx(dctx, back.data(), back.size(), packed.data(), packed_len); });
        result.round_trip = !ZSTD_isError(back_len) && back_len == text.size() &&
                            std::equal(text.begin(), text.end(), back.begin());
    } else {
        note(1, "bench: " + file + ": Zstandard failed: " + ZSTD_getErrorName(packed_len));
    }
    result.encode_mb_s = mb_per_s(text.size(), encode);
    result.decode_mb_s = mb_per_s(text.size(), decode);
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
    return result;
}

std::string forms_text(const Result &result, const char *separator) {
    std::string text;
    for (int form = 0; form < VORNFILE_FORM_COUNT; ++form) {
        if (result.form_blocks[form] == 0) continue;
        if (!text.empty()) text += separator;
        text += FORM_NAMES[form];
    }
    return text.empty() ? "-" : text;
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

unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

void print_table(const std::vector<Row> &rows) {
    std::printf("%-24s %5s %9s %9s %9s %6s %-16s %9s %9s %9s %9s %7s %7s %7s %7s %3s\n", "file", "level",
                "size", "zstd", "vorn", "gain", "forms", "plain", "container", "channels", "delta", "enc",
                "dec", "zstd enc", "zstd dec", "ok");
    for (const Row &r : rows) {
        std::string name = base_name(r.file);
        if (name.size() > 24) {
            name.resize(23);
            name += "~";
        }
        std::string forms = forms_text(r.results[AUTO], "+");
        if (forms.size() > 16) {
            forms.resize(15);
            forms += "~";
        }
        std::printf("%-24s %5d %9llu %9llu %9llu %5.1f%% %-16s %9llu %9llu %9llu %9llu %7.1f %7.1f %8.1f %8.1f %3s\n",
                    name.c_str(), r.level, ull(r.size), ull(r.results[ZSTD].bytes), ull(r.results[AUTO].bytes),
                    r.gain(), forms.c_str(), ull(r.results[PLAIN].bytes), ull(r.results[CONTAINER].bytes),
                    ull(r.results[CHANNELS].bytes), ull(r.results[DELTA].bytes), r.results[AUTO].encode_mb_s,
                    r.results[AUTO].decode_mb_s, r.results[ZSTD].encode_mb_s, r.results[ZSTD].decode_mb_s,
                    r.round_trip() ? "\xE2\x9C\x93" : "\xE2\x9C\x97");
    }
}

void print_csv(const std::vector<Row> &rows) {
    std::printf("file,level,size,gain_percent,compress_forms");
    for (const char *name : CONFIG_NAMES) {
        std::printf(",%s_bytes,%s_encode_mb_s,%s_decode_mb_s", name, name, name);
    }
    std::printf(",round_trip\n");
    for (const Row &r : rows) {
        std::string name = r.file;
        if (name.find_first_of(",\"\n") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            name = quoted + "\"";
        }
        std::printf("%s,%d,%llu,%.2f,%s", name.c_str(), r.level, ull(r.size), r.gain(),
                    forms_text(r.results[AUTO], "+").c_str());
        for (const Result &result : r.results) {
            std::printf(",%llu,%.1f,%.1f", ull(result.bytes), result.encode_mb_s, result.decode_mb_s);
        }
        std::printf(",%s\n", r.round_trip() ? "true" : "false");
    }
}

void print_json(const std::vector<Row> &rows, const Settings &settings) {
    std::printf("{\n  \"tool\": \"vorn\",\n  \"version\": \"%s\",\n  \"threads\": %d,\n  \"results\": [",
                VORN_VERSION_STRING, settings.threads);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        std::printf("%s\n    {\"file\": %s, \"level\": %d, \"size\": %llu, \"gain_percent\": %.3f,"
                    " \"round_trip\": %s,",
                    i == 0 ? "" : ",", json_string(r.file).c_str(), r.level, ull(r.size), r.gain(),
                    r.round_trip() ? "true" : "false");
        for (int c = 0; c < CONFIG_COUNT; ++c) {
            const Result &result = r.results[c];
            std::printf("\n     \"%s\": {\"bytes\": %llu, \"encode_mb_s\": %.2f, \"decode_mb_s\": %.2f,"
                        " \"round_trip\": %s",
                        CONFIG_NAMES[c], ull(result.bytes), result.encode_mb_s, result.decode_mb_s,
                        result.round_trip ? "true" : "false");
            if (c != ZSTD) {
                std::printf(", \"form_blocks\": {");
                for (int form = 0; form < VORNFILE_FORM_COUNT; ++form) {
                    std::printf("%s\"%s\": %llu", form == 0 ? "" : ", ", FORM_NAMES[form],
                                ull(result.form_blocks[form]));
                }
                std::printf("}");
            }
            std::printf("}%s", c + 1 < CONFIG_COUNT ? "," : "");
        }
        std::printf("}");
    }
    std::printf("\n  ]\n}\n");
}

}  // namespace

int run_bench(int argc, char **argv, int first) {
    ArgReader reader(argc, argv, first);
    std::vector<std::string> files;
    std::vector<int> levels{3};
    Settings settings;
    enum class Format { Table, Csv, Json } format = Format::Table;
    bool help = false;
    std::string arg;
    while (reader.next(arg)) {
        if (handle_common_option(arg, help)) continue;
        if (!reader.is_option(arg)) {
            files.push_back(arg);
        } else if (arg.rfind("--levels", 0) == 0) {
            levels = parse_levels(reader.value(arg, "--levels"));
        } else if (arg.rfind("-l", 0) == 0) {
            levels = parse_levels(reader.value(arg, "-l"));
        } else if (arg.rfind("--threads", 0) == 0 || arg.rfind("-T", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, arg[1] == 'T' ? "-T" : "--threads"), "-T");
            if (n > 256) usage_error("-T: at most 256 threads");
            settings.threads = static_cast<int>(n);
        } else if (arg.rfind("--block-size", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--block-size"), "--block-size");
            if (n < VORNFILE_MIN_BLOCK_SIZE || n > VORNFILE_MAX_BLOCK_SIZE) {
                usage_error("--block-size: must lie between 64K and 256M");
            }
            settings.block_size = n;
        } else if (arg.rfind("--entries", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--entries"), "--entries");
            if (n > 254) usage_error("--entries: at most 254");
            settings.max_entries = static_cast<int>(n);
        } else if (arg.rfind("--budget", 0) == 0) {
            const std::uint64_t n = parse_size(reader.value(arg, "--budget"), "--budget");
            if (n > INT64_MAX) usage_error("--budget: number too large");
            settings.sample_budget = n;
        } else if (arg == "--csv") {
            format = Format::Csv;
        } else if (arg == "--json") {
            format = Format::Json;
        } else {
            usage_error("bench: unknown option '" + arg + "'");
        }
    }
    if (help) {
        print_help(BENCH_HELP);
        return EXIT_OK;
    }
    if (files.empty()) usage_error("bench: no input files");

    std::vector<Row> rows;
    for (const std::string &file : files) {
        const std::string name = display_name(file, false);
        const std::vector<std::uint8_t> text = read_whole(file);
        for (const int level : levels) {
            note(2, "bench: " + name + " at level " + std::to_string(level));
            Row row;
            row.file = name;
            row.level = level;
            row.size = text.size();
            for (int c = 0; c < ZSTD; ++c) row.results[c] = bench_vorn(name, text, level, CONFIG_POLICY[c], settings);
            row.results[ZSTD] = bench_zstd(name, text, level);
            rows.push_back(row);
        }
    }
    switch (format) {
        case Format::Table: print_table(rows); break;
        case Format::Csv: print_csv(rows); break;
        case Format::Json: print_json(rows, settings); break;
    }
    std::fflush(stdout);
    const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const Row &r) { return r.round_trip(); });
    if (!all_ok) note(0, "bench: some results did not restore their file");
    return all_ok ? EXIT_OK : EXIT_DATA;
}

}  // namespace vorn_cli
