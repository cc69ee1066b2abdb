// Corpus benchmark: for every file given (by default every file of the corpus
// folder), measures each codec path of the library and, in the same process on
// the same bytes, the references it is judged against: memcpy, ZSTD_compress at
// levels 1 and 3, and ZSTD_decompress of the frame that the Zstandard-fed
// decoder reads. Then measures the integer transform on 64 MiB of 32-bit
// values against memcpy.
//
// Besides the files, a 32 MiB text made in memory from slices of the text
// files given (every file but the .bin and .i32 ones, when there are at
// least two) is measured as one more file, "mixed-text-32MiB": with the one
// corpus file over 4 MiB it carries the figures of the sampled encode.
//
// Every figure is the median of several rounds. Within a round the
// measurements of one file run back to back, so a change in machine load
// affects a target and its reference alike; the ratios are what to read.
// Speeds are MB/s (10^6 bytes) of text bytes, whatever the operation reads.
//
//   vorn_corpus_bench [--reps N] [--verify-only] [FILE...]
//
// --verify-only runs every path once and checks its result, timing nothing:
// the run to profile with valgrind --tool=callgrind.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vorn.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::size_t SAMPLED_OVER = std::size_t{4} << 20;
constexpr std::size_t SAMPLE_BUDGET = std::size_t{1} << 20;
constexpr std::size_t TRANSFORM_BYTES = std::size_t{64} << 20;
constexpr std::size_t MIXED_BYTES = std::size_t{32} << 20;
constexpr std::size_t MIXED_SLICE = std::size_t{64} << 10;
// Each timed repetition loops an operation for at least this long, so that
// millisecond operations are not measured one call at a time.
constexpr double MIN_ROUND_SECONDS = 0.02;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "vorn_corpus_bench: %s\n", what.c_str());
    std::exit(2);
}

void expect_ok(StatusCode status, const std::string &what) {
    if (status != STATUS_OK) die(what + " returned status " + std::to_string(status));
}

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One operation under measurement: how many calls make one repetition is
// chosen once, then every round adds one repetition's time per call.
struct Measure {
    std::string name;
    std::function<void()> op;
    std::size_t calls = 1;
    std::vector<double> seconds;  // per call, one entry per round

    Measure(std::string name_, std::function<void()> op_) : name(std::move(name_)), op(std::move(op_)) {}

    void calibrate() {
        op();  // warm caches and page in buffers
        const auto start = Clock::now();
        op();
        const double one = std::chrono::duration<double>(Clock::now() - start).count();
        calls = one >= MIN_ROUND_SECONDS
                    ? 1
                    : static_cast<std::size_t>(MIN_ROUND_SECONDS / std::max(one, 1e-7)) + 1;
    }
    void round() {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < calls; ++i) op();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count() /
                          static_cast<double>(calls));
    }
    double time() const { return median(seconds); }
};

// Runs 'reps' rounds over all measures, interleaved, and returns nothing: the
// medians are read from each Measure afterwards.
void run_rounds(std::vector<Measure *> &measures, int reps) {
    for (Measure *m : measures) m->calibrate();
    for (int r = 0; r < reps; ++r) {
        for (Measure *m : measures) m->round();
    }
}

// The public Zstandard streaming functions in the shape the decoder takes.
const VornCreateFn CREATE = reinterpret_cast<VornCreateFn>(&ZSTD_createDStream);
const VornFreeFn FREE_DSTREAM = reinterpret_cast<VornFreeFn>(&ZSTD_freeDStream);
const VornInitFn INIT_DSTREAM = reinterpret_cast<VornInitFn>(&ZSTD_initDStream);
const VornDecompressFn DECOMPRESS = reinterpret_cast<VornDecompressFn>(&ZSTD_decompressStream);
const VornIsErrorFn IS_ERROR = reinterpret_cast<VornIsErrorFn>(&ZSTD_isError);

Bytes zstd_compress(const Bytes &data, int level) {
    Bytes out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n)) die(std::string("ZSTD_compress: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

struct FileResult {
    std::string name;
    std::size_t size = 0;
    double container_ratio = 0;  // container bytes / text bytes
    // Seconds per call (median).
    double memcpy_s = 0, zstd1_s = 0, zstd3_s = 0, zstdd_s = 0;
    double encode_s = 0, encode_sampled_s = 0;  // sampled: 0 when not measured
    double decode_s = 0, stream_s = 0, split_s = 0, chdecode_s = 0, fed_s = 0;
};

// With 'verify_only', every path runs exactly once (the checks) and nothing
// is timed: a run to profile under callgrind, one call per function.
bool verify_only = false;

FileResult bench_file(const std::string &name, const Bytes &text, int reps) {
    FileResult r;
    r.name = name;
    r.size = text.size();
    const std::size_t n = text.size();

    // Build every input once and check that each path gives back the text.
    // A container is never longer than twice the text (every byte a 0xFF)
    // plus the largest header.
    const std::size_t capacity = VORN_CONTAINER_BOUND(n);
    Bytes container(capacity);
    std::size_t container_len = 0;
    expect_ok(vorn_structured_text_encode(text.data(), n, VORN_MAX_DICTIONARY_ENTRIES, 0, container.data(),
                                          container.size(), &container_len),
              name + ": encode");
    container.resize(container_len);
    r.container_ratio = static_cast<double>(container_len) / static_cast<double>(std::max<std::size_t>(n, 1));

    Bytes literal(container_len), indices(container_len);
    std::size_t literal_len = 0, indices_len = 0;
    expect_ok(
        vorn_structured_text_split_channels(container.data(), container_len, literal.data(), literal.size(),
                                            &literal_len, indices.data(), indices.size(), &indices_len),
        name + ": split");
    const Bytes frame = zstd_compress(container, 3);

    Bytes out(n + 1), scratch(std::max(ZSTD_compressBound(n), container_len) + 1);
    Bytes encode_out(capacity), literal_out(container_len), indices_out(container_len);
    std::size_t out_len = 0;
    const auto check = [&](const char *what) {
        if (!std::equal(text.begin(), text.end(), out.begin()))
            die(name + ": " + what + " differs from the text");
        std::fill(out.begin(), out.end(), 0);
    };
    expect_ok(vorn_structured_text_decode(container.data(), container_len, out.data(), n), name + ": decode");
    check("decode");

    const auto stream = [&] {
        StructuredTextDecoder *decoder = vorn_structured_text_decoder_create(n);
        for (std::size_t pos = 0; pos < container_len; pos += CHUNK_BYTES) {
            expect_ok(vorn_structured_text_decoder_update(decoder, container.data() + pos,
                                                          std::min(CHUNK_BYTES, container_len - pos),
                                                          out.data(), n),
                      name + ": update");
        }
        expect_ok(vorn_structured_text_decoder_finish(decoder), name + ": finish");
        vorn_structured_text_decoder_free(decoder);
    };
    stream();
    check("streaming decode");
    const auto fed = [&] {
        expect_ok(vorn_structured_text_zstd_decode(frame.data(), frame.size(), container_len, out.data(), n,
                                                   CHUNK_BYTES, CREATE, FREE_DSTREAM, INIT_DSTREAM,
                                                   DECOMPRESS, IS_ERROR),
                  name + ": zstd-fed decode");
    };
    fed();
    check("zstd-fed decode");
    expect_ok(vorn_structured_text_decode_channels(literal.data(), literal_len, indices.data(), indices_len,
                                                   out.data(), n),
              name + ": channel decode");
    check("channel decode");
    if (verify_only) return r;

    Measure m_memcpy{"memcpy", [&] {
                         std::memcpy(out.data(), text.data(), n);
                         asm volatile("" ::"r"(out.data()) : "memory");
                     }};
    Measure m_zstd1{"zstd1", [&] {
                        if (ZSTD_isError(ZSTD_compress(scratch.data(), scratch.size(), text.data(), n, 1)))
                            die("zstd1");
                    }};
    Measure m_zstd3{"zstd3", [&] {
                        if (ZSTD_isError(ZSTD_compress(scratch.data(), scratch.size(), text.data(), n, 3)))
                            die("zstd3");
                    }};
    Measure m_zstdd{"zstdd", [&] {
                        const std::size_t got =
                            ZSTD_decompress(scratch.data(), scratch.size(), frame.data(), frame.size());
                        if (got != container_len) die("ZSTD_decompress");
                    }};
    Measure m_encode{"encode", [&] {
                         expect_ok(
                             vorn_structured_text_encode(text.data(), n, VORN_MAX_DICTIONARY_ENTRIES, 0,
                                                         encode_out.data(), encode_out.size(), &out_len),
                             "encode");
                     }};
    Measure m_sampled{
        "encode_sampled", [&] {
            expect_ok(vorn_structured_text_encode(text.data(), n, VORN_MAX_DICTIONARY_ENTRIES, SAMPLE_BUDGET,
                                                  encode_out.data(), encode_out.size(), &out_len),
                      "sampled encode");
        }};
    Measure m_decode{
        "decode", [&] {
            expect_ok(vorn_structured_text_decode(container.data(), container_len, out.data(), n), "decode");
        }};
    Measure m_stream{"stream", stream};
    Measure m_split{"split", [&] {
                        std::size_t a = 0, b = 0;
                        expect_ok(vorn_structured_text_split_channels(
                                      container.data(), container_len, literal_out.data(), literal_out.size(),
                                      &a, indices_out.data(), indices_out.size(), &b),
                                  "split");
                    }};
    Measure m_chdecode{"chdecode", [&] {
                           expect_ok(
                               vorn_structured_text_decode_channels(
                                   literal.data(), literal_len, indices.data(), indices_len, out.data(), n),
                               "channel decode");
                       }};
    Measure m_fed{"fed", fed};

    std::vector<Measure *> all{&m_memcpy, &m_zstd1,  &m_zstd3, &m_zstdd,    &m_encode,
                               &m_decode, &m_stream, &m_split, &m_chdecode, &m_fed};
    const bool sampled = n > SAMPLED_OVER;
    if (sampled) all.push_back(&m_sampled);
    run_rounds(all, reps);

    r.memcpy_s = m_memcpy.time();
    r.zstd1_s = m_zstd1.time();
    r.zstd3_s = m_zstd3.time();
    r.zstdd_s = m_zstdd.time();
    r.encode_s = m_encode.time();
    r.encode_sampled_s = sampled ? m_sampled.time() : 0;
    r.decode_s = m_decode.time();
    r.stream_s = m_stream.time();
    r.split_s = m_split.time();
    r.chdecode_s = m_chdecode.time();
    r.fed_s = m_fed.time();
    return r;
}

double mbps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

struct Target {
    const char *name;
    std::function<double(const FileResult &)> value;  // NaN-free; files without the value are skipped
    std::function<bool(const FileResult &)> applies;
    bool at_most;  // true: value must stay at or below the goal
    double goal;
    double stretch;  // 0: none
};

// 64 MiB of 32-bit values: the corpus .i32 files repeated, or generated
// timestamps-like values when none was given.
Bytes transform_input(const std::vector<std::pair<std::string, Bytes>> &files) {
    Bytes seed;
    for (const auto &[name, bytes] : files) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".i32") == 0) {
            seed.insert(seed.end(), bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() & ~std::size_t{3}));
        }
    }
    Bytes out(TRANSFORM_BYTES);
    if (seed.empty()) {
        std::uint32_t value = 1700000000u, state = 12345u;
        for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
            state = state * 1664525u + 1013904223u;
            value += state >> 20;
            std::memcpy(out.data() + i, &value, 4);
        }
        return out;
    }
    for (std::size_t pos = 0; pos < out.size(); pos += seed.size()) {
        std::memcpy(out.data() + pos, seed.data(), std::min(seed.size(), out.size() - pos));
    }
    return out;
}

bool is_binary_name(const std::string &name) {
    const auto ends_with = [&](const char *suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return ends_with(".bin") || ends_with(".i32");
}

// MIXED_BYTES of text: 64 KiB slices taken from the text files in turn, each
// file read on from where its last slice ended (from its start again once it
// is used up), so that the result is the same for the same files and holds
// every kind of text many times over. Empty when fewer than two text files
// were given.
Bytes mixed_text(const std::vector<std::pair<std::string, Bytes>> &files) {
    std::vector<const Bytes *> texts;
    for (const auto &[name, bytes] : files) {
        if (!is_binary_name(name) && !bytes.empty()) texts.push_back(&bytes);
    }
    Bytes out;
    if (texts.size() < 2) return out;
    out.reserve(MIXED_BYTES);
    std::vector<std::size_t> position(texts.size(), 0);
    for (std::size_t k = 0; out.size() < MIXED_BYTES; k = (k + 1) % texts.size()) {
        const Bytes &text = *texts[k];
        if (position[k] >= text.size()) position[k] = 0;
        const std::size_t n = std::min({MIXED_SLICE, text.size() - position[k], MIXED_BYTES - out.size()});
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(position[k]),
                   text.begin() + static_cast<std::ptrdiff_t>(position[k] + n));
        position[k] += n;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 7;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--verify-only") {
            verify_only = true;
        } else if (arg == "-h" || arg == "--help") {
            std::printf("usage: vorn_corpus_bench [--reps N] [--verify-only] [FILE...]\n");
            return 0;
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.empty()) {
#ifdef VORN_CORPUS_DIR
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(VORN_CORPUS_DIR, error)) {
            if (entry.is_regular_file() && entry.path().filename() != "MANIFEST.md")
                paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
#endif
        if (paths.empty()) die("no files given and no corpus folder found");
    }

    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto &path : paths) files.emplace_back(path.filename().string(), read_file(path));
    Bytes mixed = mixed_text(files);

    std::printf(
        "vorn corpus benchmark: median of %d rounds; MB/s of text bytes; ratios from the same round set\n\n",
        reps);
    std::printf("%-30s %7s %6s | %8s %7s %7s %7s | %7s %7s %7s %7s %7s %7s %7s\n", "file", "KiB", "cont",
                "memcpy", "zstd-1", "zstd-3", "zstd-d", "encode", "enc-1M", "decode", "stream", "split",
                "ch-dec", "z-fed");
    std::vector<FileResult> results;
    std::vector<std::pair<std::string, const Bytes *>> inputs;
    for (const auto &[name, bytes] : files) inputs.emplace_back(name, &bytes);
    if (!mixed.empty()) inputs.emplace_back("mixed-text-32MiB", &mixed);
    for (const auto &[name, bytes] : inputs) {
        const FileResult r = bench_file(name, *bytes, reps);
        if (verify_only) {
            std::printf("%-30s verified\n", name.c_str());
            continue;
        }
        const auto s = [&](double seconds) { return seconds > 0 ? mbps(r.size, seconds) : 0.0; };
        std::printf(
            "%-30s %7zu %6.3f | %8.0f %7.0f %7.0f %7.0f | %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n",
            r.name.c_str(), r.size / 1024, r.container_ratio, s(r.memcpy_s), s(r.zstd1_s), s(r.zstd3_s),
            s(r.zstdd_s), s(r.encode_s), s(r.encode_sampled_s), s(r.decode_s), s(r.stream_s), s(r.split_s),
            s(r.chdecode_s), s(r.fed_s));
        std::fflush(stdout);
        results.push_back(r);
    }

    if (verify_only) return 0;
    std::printf("\nratios (speed over speed, except z-fed/zstd-d: time over time)\n");
    std::printf("%-30s %8s %8s %9s %9s %9s %11s %11s %13s\n", "file", "enc/z1", "enc/z3", "enc1M/z1",
                "dec/zstd", "dec/memc", "stream/dec", "chdec/dec", "z-fed/zstd-d");
    for (const FileResult &r : results) {
        std::printf("%-30s %8.2f %8.2f ", r.name.c_str(), r.zstd1_s / r.encode_s, r.zstd3_s / r.encode_s);
        if (r.encode_sampled_s > 0)
            std::printf("%9.2f ", r.zstd1_s / r.encode_sampled_s);
        else
            std::printf("%9s ", "-");
        std::printf("%9.2f %9.2f %11.2f %11.2f %13.2f\n", r.zstdd_s / r.decode_s, r.memcpy_s / r.decode_s,
                    r.decode_s / r.stream_s, r.decode_s / r.chdecode_s, r.fed_s / r.zstdd_s);
    }

    // The integer transform, on 64 MiB, against memcpy of the same bytes.
    const Bytes values = transform_input(files);
    Bytes planes(values.size()), restored(values.size());
    expect_ok(vorn_delta_transpose(values.data(), values.size(), planes.data()), "delta transpose");
    expect_ok(vorn_inverse_delta_transpose(planes.data(), planes.size(), restored.data()), "inverse");
    if (restored != values) die("inverse delta transpose does not restore its input");
    Measure t_memcpy{"memcpy", [&] {
                         std::memcpy(restored.data(), values.data(), values.size());
                         asm volatile("" ::"r"(restored.data()) : "memory");
                     }};
    Measure t_forward{"delta", [&] { vorn_delta_transpose(values.data(), values.size(), planes.data()); }};
    Measure t_inverse{"inverse",
                      [&] { vorn_inverse_delta_transpose(planes.data(), planes.size(), restored.data()); }};
    std::vector<Measure *> transform{&t_memcpy, &t_forward, &t_inverse};
    run_rounds(transform, reps);
    const double forward_ratio = t_memcpy.time() / t_forward.time();
    const double inverse_ratio = t_memcpy.time() / t_inverse.time();
    std::printf(
        "\ninteger transform, %zu MiB: memcpy %.0f MB/s, delta %.0f MB/s (%.2fx memcpy), inverse %.0f MB/s "
        "(%.2fx memcpy)\n",
        values.size() >> 20, mbps(values.size(), t_memcpy.time()), mbps(values.size(), t_forward.time()),
        forward_ratio, mbps(values.size(), t_inverse.time()), inverse_ratio);

    const auto always = [](const FileResult &) { return true; };
    const std::vector<Target> targets{
        {"encode speed / ZSTD_compress -1", [](const FileResult &r) { return r.zstd1_s / r.encode_s; },
         always, false, 2.0, 0},
        {"1 MiB-sampled encode / ZSTD_compress -1 (files > 4 MiB)",
         [](const FileResult &r) { return r.zstd1_s / r.encode_sampled_s; },
         [](const FileResult &r) { return r.encode_sampled_s > 0; }, false, 3.0, 0},
        {"one-shot decode speed / ZSTD_decompress",
         [](const FileResult &r) { return r.zstdd_s / r.decode_s; }, always, false, 3.0, 0},
        {"streaming decode (64 KiB) / one-shot decode",
         [](const FileResult &r) { return r.decode_s / r.stream_s; }, always, false, 1.0, 0},
        {"channel decode / one-shot decode", [](const FileResult &r) { return r.decode_s / r.chdecode_s; },
         always, false, 1.0, 0},
        {"zstd-fed decode time / ZSTD_decompress time",
         [](const FileResult &r) { return r.fed_s / r.zstdd_s; }, always, true, 1.25, 1.1},
    };
    std::printf("\nsummary: median over %zu inputs\n", results.size());
    int failed = 0;
    const auto report = [&](const char *name, double value, bool at_most, double goal, double stretch) {
        const bool pass = at_most ? value <= goal : value >= goal;
        const bool stretch_met = stretch > 0 && (at_most ? value <= stretch : value >= stretch);
        failed += pass ? 0 : 1;
        std::printf("  %-58s %6.2f  (%s %.2f)  %s%s\n", name, value, at_most ? "<=" : ">=", goal,
                    pass ? "PASS" : "FAIL",
                    stretch > 0 ? (stretch_met ? ", stretch met" : ", stretch not met") : "");
    };
    for (const Target &t : targets) {
        std::vector<double> values_of;
        for (const FileResult &r : results) {
            if (t.applies(r)) values_of.push_back(t.value(r));
        }
        if (values_of.empty()) {
            std::printf("  %-58s   (no file applies)\n", t.name);
            continue;
        }
        report(t.name, median(values_of), t.at_most, t.goal, t.stretch);
    }
    report("delta transpose / memcpy (64 MiB)", forward_ratio, false, 0.8, 0);
    report("inverse delta transpose / memcpy (64 MiB)", inverse_ratio, false, 0.8, 0);
    std::printf("\n%d target(s) missed\n", failed);
    return 0;
}
