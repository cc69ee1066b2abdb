// vorn bench: what 'vorn compress' stores for given files, beside each forced
// form and Zstandard alone, as a table, CSV or JSON.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"
#include "input_file.hpp"
#include "library_limits.hpp"
#include "messages.hpp"
#include "stream_codec.hpp"
#include "vorn.h"
#include "vornfile.h"

namespace vorn_cli {
namespace {

using Clock = std::chrono::steady_clock;

// The compressions measured for each file and level: what 'vorn compress'
// does (AUTO), each form forced (AUTO + 1 + form), and Zstandard alone.
constexpr int AUTO = 0;
// Indexes 1 to VORNFILE_FORMS stand for the forced forms, so Zstandard takes the next one after
// them. With 4 forms, ZSTD would be 5 and CONFIG_COUNT 6. Row::results and the loops of the
// printers are indexed by these numbers.
constexpr int ZSTD = 1 + VORNFILE_FORMS;
constexpr int CONFIG_COUNT = ZSTD + 1;

// These names become the column prefixes of the CSV and the keys of the JSON, so a change here
// changes both formats for their readers.
std::string config_name(int config) {
    return config == AUTO ? "compress" : config == ZSTD ? "zstd" : form_name(config - 1);
}
// Only for indexes below ZSTD, since Zstandard alone has no vorn policy. Index 1 forces form 0,
// index 2 form 1 and so on.
int config_policy(int config) {
    return config == AUTO ? VORNFILE_POLICY_AUTO : forced_form_policy(config - 1);
}

// What one configuration gave for one file and level. The defaults count as a failure: a result
// that is never filled in has no bytes and round_trip false, which makes its whole row fail.
struct Result {
    std::uint64_t bytes = 0;
    double encode_mb_s = 0;
    double decode_mb_s = 0;
    bool round_trip = false;
    FormCounts forms{};
};

// One file at one level, with a result for each configuration at its index. run_bench adds a row
// only when all of them are measured, so the printers never see a partly filled one.
struct Row {
    std::string file;
    int level = 0;
    std::uint64_t size = 0;
    Result results[CONFIG_COUNT];

    // A single configuration that fails to restore the file fails the row, even if the default one
    // succeeded.
    bool round_trip() const {
        return std::all_of(std::begin(results), std::end(results),
                           [](const Result &r) { return r.round_trip; });
    }
    // Percentage saved against Zstandard: 1000 bytes from zstd and 900 from AUTO give 10, while
    // 1100 from AUTO give -10. When zstd failed its bytes stay 0, and the early return avoids a
    // division by zero.
    double gain() const {
        const double zstd = static_cast<double>(results[ZSTD].bytes);
        return zstd == 0 ? 0 : 100.0 * (zstd - static_cast<double>(results[AUTO].bytes)) / zstd;
    }
};

// Runs 'work' at least once and until about 100 ms have passed (at most 20
// times); returns the fastest run in seconds, which is the least disturbed
// by other work on the machine.
template <class Work>
double best_time(Work &&work) {
    // Larger than any real run, so the first measurement replaces it.
    double best = 1e300;
    double total = 0;
    // The test on i lets the first run happen whatever it takes. Work of 30 ms runs four times
    // (30, 60, 90, 120 ms), and work of 1 ms stops at the limit of 20 with only 20 ms spent.
    for (int i = 0; i < 20 && (i == 0 || total < 0.1); ++i) {
        const auto start = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
    }
    return best;
}

// Megabytes are 10^6 bytes here: 5,000,000 bytes in 0.1 s are 50 MB/s. A time of zero, which a
// coarse clock or a skipped measurement can give, yields 0 and not infinity.
double mb_per_s(std::uint64_t bytes, double seconds) {
    return seconds <= 0 ? 0 : static_cast<double>(bytes) / 1e6 / seconds;
}

// For the steps that leave nothing to measure when they fail. Decompression is not checked this
// way, since its failure is itself a result to show.
void check(VornfileStatus status, const std::string &file, const char *what) {
    if (status != VORNFILE_OK) data_error(file, std::string(what) + ": " + status_message(status));
}

// Memory that stays valid for empty files too.
const std::uint8_t *data_or_dummy(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t dummy = 0;
    return bytes.empty() ? &dummy : bytes.data();
}

// Compresses and restores 'text' in memory with one pair of contexts, which the repeated runs
// reuse, so creating and configuring them is not part of the times. Both directions are timed by
// best_time, and the comparison with the original is made after the clock has stopped.
Result bench_vorn(const std::string &file, std::span<const std::uint8_t> text, int level, int policy,
                  const Settings &settings) {
    Result result;
    VornfileCCtx *cctx = vornfile_cctx_create();
    VornfileDCtx *dctx = vornfile_dctx_create();
    try {
        configure(cctx, settings, level, policy);
        configure(dctx, settings);

        // Sized by the library's bound for this length and block size, and allocated before the
        // timing starts so that the allocation is not measured.
        std::vector<std::uint8_t> packed(vornfile_compress_bound(text.size(), settings.block_size));
        std::size_t packed_len = 0;
        VornfileStatus status = VORNFILE_OK;
        // The lambda writes status and packed_len anew in each run, so what is checked and used
        // below comes from the last run, while the time is that of the fastest.
        const double encode = best_time([&] {
            status = vornfile_cctx_compress(cctx, packed.data(), packed.size(), data_or_dummy(text),
                                            text.size(), &packed_len);
        });
        check(status, file, "compression");
        result.bytes = packed_len;
        result.encode_mb_s = mb_per_s(text.size(), encode);
        VornfileInfo info{};
        check(vornfile_get_info(packed.data(), packed_len, &info), file, "listing");
        result.forms = form_counts_of(packed.data(), packed_len);

        // The extra byte keeps the buffer non-empty for an empty file. It also means that a length
        // other than text.size() can be seen in back_len.
        std::vector<std::uint8_t> back(text.size() + 1);
        std::size_t back_len = 0;
        const double decode = best_time([&] {
            status = vornfile_dctx_decompress(dctx, back.data(), back.size(), packed.data(), packed_len,
                                              &back_len);
        });
        result.decode_mb_s = mb_per_s(text.size(), decode);
        // The order matters: the lengths are compared first, so std::equal never reads past the
        // end of 'back'.
        result.round_trip = status == VORNFILE_OK && back_len == text.size() &&
                            std::equal(text.begin(), text.end(), back.begin());
        // A failed restore is noted but does not end the measurement: the row stays in the output
        // with round_trip false, and run_bench then returns EXIT_DATA.
        if (status != VORNFILE_OK) note(1, "bench: " + file + ": " + status_message(status));
    } catch (...) {
        // The contexts are plain C handles that no destructor releases, so they are freed here
        // when configure, an allocation or check throws, and the exception goes on to run_bench.
        vornfile_cctx_free(cctx);
        vornfile_dctx_free(dctx);
        throw;
    }
    vornfile_cctx_free(cctx);
    vornfile_dctx_free(dctx);
    return result;
}

// Zstandard alone, as the zstd tool writes it: one frame with a checksum.
Result bench_zstd(const std::string &file, std::span<const std::uint8_t> text, int level) {
    Result result;
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    // The checksum adds 4 bytes to the frame, which are part of the size that the gain is computed
    // from.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(text.size()));
    std::size_t packed_len = 0;
    const double encode = best_time([&] {
        // ZSTD_compress2 returns either the size or an error code in the same value, so packed_len
        // must pass ZSTD_isError before it is used as a length.
        packed_len = ZSTD_compress2(cctx, packed.data(), packed.size(), data_or_dummy(text), text.size());
    });
    std::vector<std::uint8_t> back(text.size() + 1);
    std::size_t back_len = 0;
    double decode = 0;
    if (!ZSTD_isError(packed_len)) {
        result.bytes = packed_len;
        // Runs only for a valid frame. Otherwise decode stays 0, which mb_per_s turns into a speed
        // of 0, and round_trip stays false.
        decode = best_time([&] {
            back_len = ZSTD_decompressDCtx(dctx, back.data(), back.size(), packed.data(), packed_len);
        });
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

// "logs/a.txt" becomes "a.txt"; a path without a slash is returned whole. Only the table shortens
// names like this, while CSV and JSON print Row::file in full.
std::string base_name(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters and the terminating zero need 7 bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The %llu format needs exactly this type, while std::uint64_t is unsigned long on some platforms.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

// Columns of a table: the widest cell sets each width; text columns are
// aligned left, numbers right.
class Table {
public:
    // Headers and alignments grow together, so left_[c] belongs to headers_[c].
    void add(std::string header, bool left = false) {
        headers_.push_back(std::move(header));
        left_.push_back(left);
    }
    // A row needs exactly one cell per header, in the same order: print reads a cell for each
    // header, and print_row a width for each cell, neither with a bounds check.
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void print() const {
        std::vector<std::size_t> widths(headers_.size());
        for (std::size_t c = 0; c < headers_.size(); ++c) {
            widths[c] = width(headers_[c]);
            for (const auto &r : rows_) widths[c] = std::max(widths[c], width(r[c]));
        }
        print_row(headers_, widths);
        for (const auto &r : rows_) print_row(r, widths);
    }

private:
    // Columns on a terminal: UTF-8 continuation bytes take none.
    static std::size_t width(const std::string &text) {
        // Counts the bytes that start a character. The three-byte mark in the "ok" column has one
        // such byte and so counts as 1, where size() would give 3 and misalign the column.
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    void print_row(const std::vector<std::string> &cells, const std::vector<std::size_t> &widths) const {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Cannot wrap below zero, because print took each width as the maximum over the header
            // and all cells of that column.
            const std::string pad(widths[c] - width(cells[c]), ' ');
            if (c != 0) line += "  ";
            // A left-aligned cell in the last column gets no padding, so lines do not end in
            // spaces.
            line += left_[c] ? cells[c] + (c + 1 < cells.size() ? pad : "") : pad + cells[c];
        }
        std::printf("%s\n", line.c_str());
    }

    std::vector<std::string> headers_;
    std::vector<bool> left_;
    std::vector<std::vector<std::string>> rows_;
};

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Sizes in bytes and speeds in MB/s, as the headers say; an empty file has
// no gain or speed to show.
void print_table(const std::vector<Row> &rows, bool full) {
    // The headers and the cells further down are two lists that must match in order and in their
    // 'full' conditions; a column added to one has to be added to the other at the same place.
    Table table;
    table.add("file", true);
    table.add("level");
    table.add("size [B]");
    table.add("zstd [B]");
    table.add("vorn [B]");
    table.add("gain");
    table.add("forms", true);
    if (full) {
        for (int form = 0; form < VORNFILE_FORMS; ++form) table.add(form_name(form) + " [B]");
    }
    table.add("enc [MB/s]");
    table.add("dec [MB/s]");
    if (full) {
        table.add("zstd enc [MB/s]");
        table.add("zstd dec [MB/s]");
    }
    table.add("ok");
    for (const Row &r : rows) {
        const bool empty = r.size == 0;
        std::string name = base_name(r.file);
        // A name of 30 bytes is cut to 23 and a "~", 24 in all. The full table keeps names whole.
        if (!full && name.size() > 24) name = name.substr(0, 23) + "~";
        std::vector<std::string> cells = {name,
                                          std::to_string(r.level),
                                          std::to_string(r.size),
                                          std::to_string(r.results[ZSTD].bytes),
                                          std::to_string(r.results[AUTO].bytes),
                                          empty ? "-" : fixed(r.gain(), 1) + "%",
                                          forms_text(r.results[AUTO].forms, "+")};
        if (full) {
            for (int form = 0; form < VORNFILE_FORMS; ++form) {
                cells.push_back(std::to_string(r.results[AUTO + 1 + form].bytes));
            }
        }
        // Shared by all speed columns, so that an empty file shows "-" in each of them.
        auto speed = [&](double mb_s) { return empty ? std::string("-") : fixed(mb_s, 1); };
        cells.push_back(speed(r.results[AUTO].encode_mb_s));
        cells.push_back(speed(r.results[AUTO].decode_mb_s));
        if (full) {
            cells.push_back(speed(r.results[ZSTD].encode_mb_s));
            cells.push_back(speed(r.results[ZSTD].decode_mb_s));
        }
        cells.push_back(r.round_trip() ? "\xE2\x9C\x93" : "\xE2\x9C\x97");
        table.row(std::move(cells));
    }
    table.print();
}

// Five fixed columns, three for each configuration in index order, then the verdict. Both loops
// run over the same CONFIG_COUNT entries, which keeps the header and the rows aligned.
void print_csv(const std::vector<Row> &rows) {
    std::printf("file,level,size,gain_percent,compress_forms");
    for (int c = 0; c < CONFIG_COUNT; ++c) {
        const std::string name = config_name(c);
        std::printf(",%s_bytes,%s_encode_mb_s,%s_decode_mb_s", name.c_str(), name.c_str(), name.c_str());
    }
    std::printf(",round_trip\n");
    for (const Row &r : rows) {
        std::string name = r.file;
        // A name holding a comma, a quote or a newline is put in quotes with its own quotes
        // doubled: a,"b" becomes "a,""b""".
        if (name.find_first_of(",\"\n") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            name = quoted + "\"";
        }
        std::printf("%s,%d,%llu,%.2f,%s", name.c_str(), r.level, ull(r.size), r.gain(),
                    forms_text(r.results[AUTO].forms, "+").c_str());
        for (const Result &result : r.results) {
            std::printf(",%llu,%.1f,%.1f", ull(result.bytes), result.encode_mb_s, result.decode_mb_s);
        }
        std::printf(",%s\n", r.round_trip() ? "true" : "false");
    }
}

void print_json(const std::vector<Row> &rows, int threads) {
    std::printf("{\n  \"tool\": \"vorn\",\n  \"version\": \"%s\",\n  \"threads\": %d,\n  \"results\": [",
                VORN_VERSION_STRING, threads);
    // The separator is written before every entry but the first, so no comma trails and an empty
    // list of rows still gives a valid array.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        std::printf(
            "%s\n    {\"file\": %s, \"level\": %d, \"size\": %llu, \"gain_percent\": %.3f,"
            " \"round_trip\": %s,",
            i == 0 ? "" : ",", json_string(r.file).c_str(), r.level, ull(r.size), r.gain(),
            r.round_trip() ? "true" : "false");
        for (int c = 0; c < CONFIG_COUNT; ++c) {
            const Result &result = r.results[c];
            std::printf(
                "\n     \"%s\": {\"bytes\": %llu, \"encode_mb_s\": %.2f, \"decode_mb_s\": %.2f,"
                " \"round_trip\": %s",
                config_name(c).c_str(), ull(result.bytes), result.encode_mb_s, result.decode_mb_s,
                result.round_trip ? "true" : "false");
            // bench_zstd leaves the form counts at their defaults, so Zstandard has no form_blocks
            // entry.
            if (c != ZSTD) {
                std::printf(", \"form_blocks\": {");
                for (int form = 0; form < VORNFILE_FORMS; ++form) {
                    std::printf("%s\"%s\": %llu", form == 0 ? "" : ", ", form_name(form).c_str(),
                                ull(result.forms[static_cast<std::size_t>(form)].blocks));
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

int run_bench(const Settings &given) {
    if (given.operands.empty()) usage_error("bench: no input files");
    // A copy, since the thread count may be replaced. Only a negative count is; a 0 is passed on
    // as given.
    Settings settings = given;
    // Zstandard alone uses one thread; so does vorn unless asked otherwise.
    if (settings.threads < 0) settings.threads = 1;
    std::vector<int> levels = settings.levels;
    if (levels.empty())
        levels.push_back(static_cast<int>(compression_bounds(VORNFILE_C_LEVEL).default_value));

    std::vector<Row> rows;
    bool unreadable = false;
    for (const std::string &file : settings.operands) {
        const std::string name = display_name(file, false);
        try {
            // 'text' is a view from this object, so the input has to live until all levels are
            // measured.
            InputFile input(file);
            const std::span<const std::uint8_t> text = input.whole();
            for (const int level : levels) {
                note(2, "bench: " + name + " at level " + std::to_string(level));
                Row row;
                row.file = name;
                row.level = level;
                row.size = text.size();
                for (int c = 0; c < ZSTD; ++c)
                    row.results[c] = bench_vorn(name, text, level, config_policy(c), settings);
                row.results[ZSTD] = bench_zstd(name, text, level);
                // Added once every configuration is done. If a later level fails, the rows of the
                // earlier ones are still printed.
                rows.push_back(row);
            }
        } catch (const ToolError &error) {
            // One file that cannot be read or measured does not hide the others.
            if (error.exit_code() != EXIT_DATA) throw;
            note(0, std::string("bench: ") + error.what());
            unreadable = true;
        }
    }
    switch (settings.bench_format) {
        case BenchFormat::Table:
            print_table(rows, verbosity() >= 2);
            break;
        case BenchFormat::Csv:
            print_csv(rows);
            break;
        case BenchFormat::Json:
            // Receives the adjusted thread count, so the JSON shows 1 when none was asked for.
            print_json(rows, settings.threads);
            break;
    }
    std::fflush(stdout);
    // True for an empty list, which is why 'unreadable' is tracked apart: when no file could be
    // read, the exit code is still EXIT_DATA.
    const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const Row &r) { return r.round_trip(); });
    if (!all_ok) note(0, "bench: some results did not restore their file");
    return all_ok && !unreadable ? EXIT_OK : EXIT_DATA;
}

}  // namespace vorn_cli
