// The numeric layouts of libvornfile: how fast each build transforms, as a
// ratio to memcpy over the same bytes in the same run, and how small
// Zstandard makes each layout of real and generated tables.
//
//   vorn_numeric_bench speed [MIB]
//   vorn_numeric_bench sizes [--levels 1,3,9] FILE:W ...
//   vorn_numeric_bench probe [--levels 1,3,9] FILE:W ...
//
// 'sizes' reads each FILE as an array of W-byte elements and prints, for
// each level, the frame of the plain bytes and of every layout for element
// sizes W and 2W .. 8 (floats, W of 4 or 8, also with the decimal mapping
// at the exponent that fits most values). 'probe' ranks the same
// candidates by the probe and compares its choice with the smallest of them
// all compressed in full (W 0: no hint).

// The parameters a level takes for a given input size are in the part of
// Zstandard's interface kept for static linking.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/numeric/decimal.hpp"
#include "file/numeric/layout.hpp"
#include "file/numeric/probe.hpp"

namespace numeric = vorn::numeric;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Keeps the shortest of the runs, since interruptions by the system can only lengthen one. The
// callable runs repeats times, so it must give the same result each time; callers go on to use
// what its last run left behind.
double best_seconds(const auto &run, int repeats) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

// Slowly changing values of every element size; decimal doubles for the
// decimal codes.
Bytes speed_input(unsigned w, bool decimal, std::size_t len) {
    // The buffer starts as zeros, so a tail shorter than one element stays zero.
    Bytes out(len);
    // Fixed starting values make the input the same in each run of the program.
    std::uint64_t state = 7, value = 1700000000000ull;
    double price = 100;
    for (std::size_t i = 0; i + w <= len; i += w) {
        // One step of a linear congruential generator, wrapping at 64 bits. Its low bits repeat
        // with short periods, so the code below takes just the top ones by shifting right.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::uint64_t bits;
        if (decimal) {
            // The top six bits give 0 to 63, so the price moves by -0.30 to +0.33 per element.
            price += static_cast<double>(state >> 58) / 100 - 0.3;
            // Rounding gives the double nearest to a number with two decimals, which suits the
            // exponent 2 that speed asks for.
            const double rounded = std::round(price * 100) / 100;
            std::memcpy(&bits, &rounded, 8);
            // A float has its own bit pattern; the low four bytes of the double would not be one.
            if (w == 4) {
                const float f = static_cast<float>(rounded);
                std::uint32_t b32;
                std::memcpy(&b32, &f, 4);
                bits = b32;
            }
        } else {
            // Grows by 0 to 1023 per element. Narrow elements keep just the low bytes of the
            // value, so at one or two bytes it wraps around often.
            value += state >> 54;
            bits = value;
        }
        // Writes the low byte first whatever the machine's byte order; with w 2 the value 0x1234
        // becomes 34 12.
        for (unsigned k = 0; k < w; ++k) out[i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
    }
    return out;
}

// Times every layout with every path the library lists, and checks the round trip before a row is
// printed. A mismatch ends the run with 1.
int speed(std::size_t mib) {
    const std::size_t len = mib << 20;
    const numeric::LayoutPath *paths = nullptr;
    const std::size_t path_count = numeric::layout_paths(&paths);
    // Both buffers are shared by all rows and filled once here, so the timings do not include the
    // first touch of their pages.
    Bytes out(len), back(len);
    std::printf("Speed as a ratio to memcpy of the same %zu MiB in the same run (higher is faster):\n\n",
                mib);
    std::printf("| w | layout | build | encode | decode |\n|---:|---|---|---:|---:|\n");
    for (unsigned w : {1u, 2u, 4u, 8u}) {
        std::vector<unsigned> codes = {1, 2, 3, 4, 5};
        // The decimal code needs floats or doubles, so it joins for elements of 4 and 8 bytes. The
        // exponent 2 matches the two decimals that speed_input rounds to.
        if (w >= 4) codes.push_back(numeric::decimal_code(numeric::ZIGZAG_DELTA_BYTES, 2));
        for (unsigned code : codes) {
            const Bytes in = speed_input(w, numeric::is_decimal(code), len);
            for (std::size_t p = 0; p < path_count; ++p) {
                // The copy is timed again for each row, next to the runs it is compared with, so
                // that a change in the machine's speed affects both sides. It leaves plain bytes
                // in out, which the encode then replaces.
                const double copy = best_seconds([&] { std::memcpy(out.data(), in.data(), len); }, 5);
                const double enc =
                    best_seconds([&] { paths[p].encode(w, code, in.data(), len, out.data(), nullptr); }, 5);
                // Decodes what the last encode left in out, so the two timings must stay in this
                // order.
                const double dec =
                    best_seconds([&] { paths[p].decode(w, code, out.data(), len, back.data()); }, 5);
                if (back != in) {
                    std::fprintf(stderr, "round trip failed: w=%u code=%u %s\n", w, code, paths[p].name);
                    return 1;
                }
                // The copy's time is divided by the layout's: a copy of 1 ms against an encode of
                // 4 ms prints 0.25.
                std::printf("| %u | %s%s | %s | %.2f | %.2f |\n", w, numeric::arrangement_name(code),
                            numeric::is_decimal(code) ? " decimal" : "", paths[p].name, copy / enc,
                            copy / dec);
            }
        }
    }
    // libvorn's 32-bit delta transpose as the reference for the same layout.
    const Bytes in = speed_input(4, false, len);
    const double copy = best_seconds([&] { std::memcpy(out.data(), in.data(), len); }, 5);
    const double enc = best_seconds([&] { vorn_delta_transpose(in.data(), len, out.data()); }, 5);
    const double dec = best_seconds([&] { vorn_inverse_delta_transpose(out.data(), len, back.data()); }, 5);
    std::printf("| 4 | libvorn vorn_delta_transpose | | %.2f | %.2f |\n", copy / enc, copy / dec);
    return 0;
}

Bytes read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A Zstandard error code is a very large number when read as a size, so it is turned into 0 here.
std::size_t frame_size(const Bytes &data, int level) {
    Bytes frame(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), level);
    return ZSTD_isError(n) ? 0 : n;
}

// An element size of 0 stands for the plain bytes, and the code is then not looked at. Decimal
// codes also show their exponent.
std::string label_of(unsigned w, unsigned code) {
    if (w == 0) return "plain";
    char label[64];
    if (numeric::is_decimal(code)) {
        std::snprintf(label, sizeof label, "w%u %s decimal e=%u", w, numeric::arrangement_name(code),
                      numeric::decimal_exponent(code));
    } else {
        std::snprintf(label, sizeof label, "w%u %s", w, numeric::arrangement_name(code));
    }
    return label;
}

int sizes(const std::vector<int> &levels, const std::vector<std::string> &table_args) {
    std::printf(
        "| table | level | plain | w | layout | bytes | / plain |\n|---|---:|---:|---:|---|---:|---:|\n");
    for (const std::string &table_arg : table_args) {
        // The last colon splits the argument, so the path may contain colons itself. An argument
        // without one ends the run with 2, which main returns as the exit code.
        const std::size_t colon = table_arg.rfind(':');
        if (colon == std::string::npos) return 2;
        const Bytes data = read_all(table_arg.substr(0, colon));
        const auto hint = static_cast<unsigned>(std::atoi(table_arg.c_str() + colon + 1));
        // For data/ticks.bin:8 the slash is at 4 and the colon at 14, so 9 characters from
        // position 5 give ticks.bin. Without a slash npos wraps in both terms, and the name is
        // everything before the colon.
        const std::string name =
            table_arg.substr(table_arg.find_last_of('/') + 1, colon - table_arg.find_last_of('/') - 1);
        Bytes layout(data.size());
        for (int level : levels) {
            const std::size_t plain = frame_size(data, level);
            // A hint of 2 tries 2, 4 and 8, since several small values may repeat together as one
            // wider record.
            for (unsigned w = hint; w <= 8; w *= 2) {
                std::vector<unsigned> codes = {1, 2, 3, 4, 5};
                // The decimal mapping reads elements as floats, which holds for the width the
                // table was given with and not for pairs of them.
                if (w == hint && w >= 4) {
                    double share = 0;
                    const unsigned e =
                        numeric::best_decimal_exponent(w, data.data(), data.size(), 4096, share);
                    // best_decimal_exponent hands back the share through its last argument. Unless
                    // it is above one half, the table gets no decimal rows.
                    if (share > 0.5) {
                        for (unsigned a : {3u, 4u}) codes.push_back(numeric::decimal_code(a, e));
                    }
                }
                for (unsigned code : codes) {
                    // A layout takes as many bytes as its input, so one buffer of the table's size
                    // serves all codes. Each call overwrites the last layout, which has been
                    // measured by then.
                    numeric::encode_layout(w, code, data.data(), data.size(), layout.data());
                    const std::size_t size = frame_size(layout, level);
                    const std::string label = label_of(w, code);
                    std::printf("| %s | %d | %zu | %u | %s | %zu | %.3f |\n", name.c_str(), level, plain, w,
                                label.c_str(), size, static_cast<double>(size) / static_cast<double>(plain));
                }
            }
        }
    }
    return 0;
}

// What the file library's trial compressions do: the parameters the level
// takes for the whole block, without a checksum.
std::size_t trial_size(void *context, int level, std::size_t judged_size,
                       const numeric::TrialSample &sample) noexcept {
    // This is the callback the probe calls for its trials. The sample is a run of bytes with
    // optional breaks, the positions where a Zstandard block has to end.
    const std::uint8_t *const data = sample.data;
    const std::size_t len = sample.len;
    const std::size_t *const breaks = sample.breaks;
    const std::size_t break_count = sample.break_count;
    // The context pointer is the ZSTD_CCtx that probe puts into its Trial. Trials share it one
    // after another, so each begins with a full reset.
    auto *cctx = static_cast<ZSTD_CCtx *>(context);
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    // Zstandard picks smaller tables and windows for small inputs. The parameters are therefore
    // taken for judged_size and not for the sample's length, so that a short sample is compressed
    // in the way the whole block would be.
    const ZSTD_compressionParameters p = ZSTD_getCParams(level, judged_size, 0);
    // Parameters set one by one take the place of those the level would give, so the seven values
    // from p are all copied over.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, static_cast<int>(p.windowLog));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, static_cast<int>(p.chainLog));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, static_cast<int>(p.hashLog));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_searchLog, static_cast<int>(p.searchLog));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_minMatch, static_cast<int>(p.minMatch));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_targetLength, static_cast<int>(p.targetLength));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_strategy, static_cast<int>(p.strategy));
    // Keeps its memory between trials, so that repeated trials need not allocate; each thread has
    // its own.
    static thread_local Bytes scratch;
    // The bound is for a frame without forced block ends, so each break adds 8 bytes of room.
    scratch.resize(ZSTD_compressBound(len) + 8 * break_count);
    ZSTD_outBuffer out{scratch.data(), scratch.size(), 0};
    std::size_t from = 0;
    // Runs once more than there are breaks: breaks at 100 and 250 in 400 bytes give the parts 0 to
    // 100, 100 to 250 and 250 to 400. The last part ends the frame, the others just flush.
    for (std::size_t i = 0; i <= break_count; ++i) {
        const std::size_t to = i < break_count ? breaks[i] : len;
        ZSTD_inBuffer in{data + from, to - from, 0};
        const ZSTD_EndDirective directive = i < break_count ? ZSTD_e_flush : ZSTD_e_end;
        std::size_t left;
        // One call need not finish the directive, so it is repeated until Zstandard has nothing
        // left to write and the part has been read to its end.
        do {
            left = ZSTD_compressStream2(cctx, &out, &in, directive);
            // A failed trial counts as the sample's full length, so that its candidate looks as if
            // it saved nothing.
            if (ZSTD_isError(left)) return len;
        } while (left != 0 || in.pos < in.size);
        from = to;
    }
    return out.pos;
}

// The probe's choice against compressing every candidate in full, and its
// time against compressing the chosen layout once.
int probe(const std::vector<int> &levels, const std::vector<std::string> &table_args) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    // The trial holds a bare pointer to the context, which must live until the last ranking is
    // done; it is freed at the end of this function.
    const numeric::Trial trial{trial_size, cctx};
    std::printf(
        "| table | level | hint | chosen | stored / finalists | chosen / smallest | smallest | probe / "
        "stores | MB/s |\n"
        "|---|---:|---:|---|---:|---:|---|---:|---:|\n");
    for (const std::string &table_arg : table_args) {
        const std::size_t colon = table_arg.rfind(':');
        const Bytes data = read_all(table_arg.substr(0, colon));
        const auto hint = static_cast<unsigned>(std::atoi(table_arg.c_str() + colon + 1));
        const std::string name =
            table_arg.substr(table_arg.find_last_of('/') + 1, colon - table_arg.find_last_of('/') - 1);
        // The library says how much room its probe needs for a table of this size. These buffers
        // are made once per table, outside the timed runs.
        Bytes sample(numeric::probe_buffer_len(data.size())), scratch(sample.size()), layout(data.size());
        for (int level : levels) {
            numeric::Candidate ranked[numeric::MAX_CANDIDATES];
            std::size_t finalists = 0;
            // The ranking runs three times on the same input, and ranked and finalists keep the
            // results of the last run.
            const double probe_time = best_seconds(
                [&] {
                    finalists = numeric::rank_layouts(data.data(), data.size(), {hint, level}, trial,
                                                      {sample.data(), scratch.data()}, ranked)
                                    .front;
                },
                3);
            // Every candidate in full.
            auto full_size = [&](unsigned w, unsigned code) {
                // Element size 0 is the plain text and needs no layout. The other candidates are
                // written to the shared layout buffer first, so timing this function covers both
                // laying out and compressing.
                if (w == 0) return frame_size(data, level);
                numeric::encode_layout(w, code, data.data(), data.size(), layout.data());
                return frame_size(layout, level);
            };
            numeric::Candidate all[numeric::MAX_CANDIDATES];
            const std::size_t listed = numeric::list_layouts(data.data(), data.size(), hint, all);
            std::size_t best = SIZE_MAX;
            std::string best_label;
            // Finds the true smallest size, the yardstick for the probe's choice. On a tie the
            // candidate listed first keeps its place.
            for (std::size_t i = 0; i < listed; ++i) {
                const std::size_t size = full_size(all[i].element_size, all[i].code);
                if (size < best) {
                    best = size;
                    best_label = label_of(all[i].element_size, all[i].code);
                }
            }
            // The file library's rule: the text itself alone where it leads;
            // otherwise the layouts within store_margin of the first (at most
            // max_stored) and the text itself within plain_margin. Its cost:
            // each of them laid out and compressed.
            const double store_margin = getenv("P_STORE") ? atof(getenv("P_STORE")) : 0.05;
            // The environment can change both margins and this limit, so other rules can be tried
            // without a new build.
            const std::size_t max_stored =
                getenv("P_MAXSTORE") ? static_cast<std::size_t>(atoi(getenv("P_MAXSTORE"))) : 2;
            const double plain_margin = getenv("P_PLAIN") ? atof(getenv("P_PLAIN")) : 0.10;
            std::size_t chosen = 0, stored = 0, layouts = 0;
            double compress_time = 0;
            for (std::size_t f = 0; f < finalists; ++f) {
                const bool plain = ranked[f].element_size == 0;
                // When the plain text is ranked first, it is the one candidate compressed and the
                // loop ends at the second.
                if (f > 0 && ranked[0].element_size == 0) break;
                // With a first estimate of 1000, a layout is kept up to 1050 and the plain text up
                // to 1100 by default. The loop goes on after a miss, because the plain text may
                // come later and has the wider margin.
                if (ranked[f].estimate > ranked[0].estimate * (1 + (plain ? plain_margin : store_margin)))
                    continue;
                // Once the limit is reached further layouts are skipped, but the plain text does
                // not count towards it and can still be taken.
                if (!plain && layouts == max_stored) continue;
                layouts += plain ? 0 : 1;
                std::size_t size = 0;
                // Adds up the better of two runs for each stored candidate, since the rule
                // compresses them all to find the smallest.
                compress_time +=
                    best_seconds([&] { size = full_size(ranked[f].element_size, ranked[f].code); }, 2);
                // A chosen size of 0 means that nothing has been stored yet.
                if (chosen == 0 || size < chosen) chosen = size;
                ++stored;
            }
            // A chosen / smallest value of 1.0000 means the rule found the smallest candidate, and
            // 1.0200 that it missed it by two percent. The speed counts millions of input bytes
            // over the time of the probe and the stored candidates together.
            std::printf("| %s | %d | %u | %s | %zu/%zu | %.4f | %s | %.3f | %.0f |\n", name.c_str(), level,
                        hint, label_of(ranked[0].element_size, ranked[0].code).c_str(), stored, finalists,
                        static_cast<double>(chosen) / static_cast<double>(best), best_label.c_str(),
                        probe_time / compress_time,
                        static_cast<double>(data.size()) / (probe_time + compress_time) / 1e6);
        }
    }
    ZSTD_freeCCtx(cctx);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "speed") == 0) {
        // Without a size 8 MiB are used.
        return speed(argc >= 3 ? static_cast<std::size_t>(std::atoi(argv[2])) : 8);
    }
    if (argc >= 2 && (std::strcmp(argv[1], "sizes") == 0 || std::strcmp(argv[1], "probe") == 0)) {
        std::vector<int> levels = {1, 3, 9};
        std::vector<std::string> table_args;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--levels") == 0 && i + 1 < argc) {
                // A list on the command line replaces the default levels and is not added to them.
                levels.clear();
                for (const char *p = argv[++i]; *p != '\0';) {
                    // strtol leaves end behind the digits it read, and a comma there is stepped
                    // over: "1,3,9" gives 1, 3 and 9.
                    char *end = nullptr;
                    levels.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                    p = *end == ',' ? end + 1 : end;
                }
            } else {
                table_args.emplace_back(argv[i]);
            }
        }
        return std::strcmp(argv[1], "sizes") == 0 ? sizes(levels, table_args) : probe(levels, table_args);
    }
    std::fprintf(stderr, "usage: %s speed [MIB] | sizes|probe [--levels 1,3,9] FILE:W ...\n", argv[0]);
    return 2;
}
