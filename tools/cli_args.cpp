/*
 * Turns the command line into a Settings value, and produces the option lines of the help from the
 * same table, so that parsing and help cannot drift apart. Each table row holds an option's names,
 * the modes it applies to and a function that writes its value into the settings. Parsing runs in
 * two passes: the first splits the arguments, settles the mode and collects the options, and the
 * second applies them in the order given, after which combinations that exclude each other are
 * refused. The verbosity, the progress setting and the mode for usage messages live outside the
 * settings, as state of the whole process. Errors go through usage_error, and the code relies on
 * that call not returning.
 */
#include "cli_args.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "errors.hpp"
#include "library_limits.hpp"
#include "messages.hpp"

namespace vorn_cli {
namespace {

// One bit per mode, so that a row can name several modes and a lookup is a single mask test. NONE
// stands for the main help and must be a nonzero bit, as the first heading and the mode flags
// carry it alone.
constexpr unsigned NONE = mode_bit(Mode::None);
constexpr unsigned C = mode_bit(Mode::Compress);
constexpr unsigned D = mode_bit(Mode::Decompress);
constexpr unsigned T = mode_bit(Mode::Test);
constexpr unsigned L = mode_bit(Mode::List);
constexpr unsigned B = mode_bit(Mode::Bench);
// The two delta commands share one mask, because the rows here treat them alike: -o and -f carry
// X, and neither command has an option of its own.
constexpr unsigned X = mode_bit(Mode::Delta) | mode_bit(Mode::Undelta);
constexpr unsigned ALL = NONE | C | D | T | L | B | X;
// The modes that the main help ('vorn --help') shows options for.
constexpr unsigned MAIN = NONE | C | D | T | L;
// The modes of files as zstd has them, whose options each other accepts.
constexpr unsigned FILE_MODES = C | D | T | L;

// Required takes its value from "=VALUE", from the rest of a short group or from the next
// argument. Optional takes one only after "=", so in "--fast 3" the 3 is an operand. None refuses
// "=VALUE" for a long option.
enum class Arg { None, Required, Optional };
using Apply = void (*)(Settings &settings, const std::string &value, const std::string &spelled);

// One row of the table, in one of four kinds: with apply and synopsis a shown option, with apply
// alone a hidden alias, with synopsis alone a line of help, and with neither a heading. find() and
// options_help() tell the kinds apart by these two fields only.
struct OptionSpec {
    char short_name = 0;
    std::string long_name;  // without "--"; empty: none
    Arg arg = Arg::None;
    unsigned modes = 0;      // where it applies (and is shown)
    Apply apply = nullptr;   // nullptr: a line of help only
    std::string synopsis;    // empty: accepted but not shown (an alias)
    std::string help;        // {NAME} placeholders are filled in by the help
    bool sets_mode = false;  // -z, -d, -t, -l: only without a command word
};

// Set by parse_command_line and read through usage_mode(). It is kept outside the settings because
// a usage error leaves the parser before any settings are returned.
Mode g_usage_mode = Mode::None;

// 'value' for a compression parameter if the library takes it; otherwise a
// usage error that names the range and what else the parameter's flags allow.
std::int64_t checked(std::uint64_t value, VornfileCParameter parameter, const std::string &spelled) {
    // The test against INT64_MAX has to come first: a larger value would turn negative in the
    // cast, and the library would then be asked about a different number than the one typed.
    if (value <= INT64_MAX &&
        vornfile_cparam_check(parameter, static_cast<std::int64_t>(value)) == VORNFILE_OK) {
        return static_cast<std::int64_t>(value);
    }
    // From here on the value is refused, and the rest only words the message. Both paths end in
    // usage_error; there is no return after them.
    const VornfileParamBounds bounds = compression_bounds(parameter);
    const std::uint32_t flags = compression_flags(parameter);
    const std::string upper = short_size(static_cast<std::uint64_t>(bounds.upper));
    if (flags & VORNFILE_PARAM_POWERS_OF_TWO) usage_error(spelled + ": 0 or a power of two up to " + upper);
    usage_error(spelled + ": must lie between " + short_size(static_cast<std::uint64_t>(bounds.lower)) +
                " and " + upper + (flags & VORNFILE_PARAM_ZERO_ACCEPTED ? ", or be 0 for the default" : ""));
}

void set_mode(Settings &s, Mode mode) { s.mode = mode; }

// --filelist: the files named in 'list', one per line; empty lines are
// skipped.
void read_file_list(Settings &s, const std::string &list) {
    // The names are appended to the operands while options are applied, thus after the operands of
    // the command line itself: "--filelist=L a" yields a first and then the names in L. A line
    // such as "-v" is a name here, not an option.
    std::ifstream file(list);
    if (!file) throw ToolError(EXIT_DATA, list + ": cannot read the file list: " + std::strerror(errno));
    std::string line;
    while (std::getline(file, line)) {
        // getline drops only the newline, so a list with CRLF line ends would otherwise give names
        // that end in a carriage return. A line that holds nothing else becomes empty and is
        // skipped below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) s.operands.push_back(line);
    }
}

// The order of the rows matters twice: the help prints them in this order, and find() takes the
// first row that fits. The functions are lambdas without captures, as Apply is a plain function
// pointer; what they need must come through their three parameters.
std::vector<OptionSpec> build_table() {
    std::vector<OptionSpec> t;
    // A heading has neither a function nor a synopsis, and its text sits in the help field. Its
    // modes decide whether the main help shows it.
    auto heading = [&](unsigned modes, const char *text) {
        t.push_back({0, "", Arg::None, modes, nullptr, "", text});
    };
    heading(NONE, "Operation (without a COMMAND; the last one given counts):");
    // The rows with sets_mode carry NONE only, yet work in any mode: parse_command_line calls
    // their function while it reads the arguments and skips them in the second pass. Each
    // overwrites the mode, so in "-d -t" the test wins.
    t.push_back({'z', "compress", Arg::None, NONE,
                 [](Settings &s, auto &, auto &) { set_mode(s, Mode::Compress); }, "-z, --compress",
                 "compress (the default)", true});
    t.push_back({'d', "decompress", Arg::None, NONE,
                 [](Settings &s, auto &, auto &) { set_mode(s, Mode::Decompress); }, "-d, --decompress",
                 "decompress (also --uncompress)", true});
    t.push_back({0, "uncompress", Arg::None, NONE,
                 [](Settings &s, auto &, auto &) { set_mode(s, Mode::Decompress); }, "", "", true});
    t.push_back({'t', "test", Arg::None, NONE, [](Settings &s, auto &, auto &) { set_mode(s, Mode::Test); },
                 "-t, --test", "check compressed files, write nothing", true});
    // This row must stay ahead of bench's --levels, which shares the letter. Where no row for 'l'
    // fits the current mode, find() falls back to the first one, so "vorn -d -l" means --list.
    t.push_back({'l', "list", Arg::None, NONE, [](Settings &s, auto &, auto &) { set_mode(s, Mode::List); },
                 "-l, --list", "show what .vrn files hold", true});

    heading(MAIN & ~L, "Files:");
    t.push_back({'c', "stdout", Arg::None, C | D, [](Settings &s, auto &, auto &) { s.to_stdout = true; },
                 "-c, --stdout", "write to standard output (several inputs: one stream after another)"});
    t.push_back({'o', "output", Arg::Required, C | D | X,
                 [](Settings &s, const std::string &v, auto &) { s.output = v; }, "-o OUT, --output=OUT",
                 "write OUT ('-' for standard output); several inputs are joined into it"});
    t.push_back({'f', "force", Arg::None, C | D | T | X, [](Settings &s, auto &, auto &) { s.force = true; },
                 "-f, --force",
                 "overwrite existing outputs; also read symbolic links, devices and FIFOs given by name, and "
                 "read or write compressed data on a terminal"});
    // -k and --rm write the same field, so the one given last counts.
    t.push_back({'k', "keep", Arg::None, C | D | T,
                 [](Settings &s, auto &, auto &) { s.remove_inputs = false; }, "-k, --keep",
                 "keep the inputs (the default)"});
    // T is left out on purpose of the mask: "vorn -t --rm x" ends in a note in the second pass,
    // and remove_inputs is not set by it.
    t.push_back({0, "rm", Arg::None, C | D, [](Settings &s, auto &, auto &) { s.remove_inputs = true; },
                 "--rm",
                 "remove each input once its output is synced to disk (a symbolic link itself; never a "
                 "device or FIFO)"});
    t.push_back({'r', "recursive", Arg::None, C | D | T,
                 [](Settings &s, auto &, auto &) { s.recursive = true; }, "-r, --recursive",
                 "also the files in folders given, and in their folders"});
    t.push_back({0, "exclude-compressed", Arg::None, C,
                 [](Settings &s, auto &, auto &) { s.exclude_compressed = true; }, "--exclude-compressed",
                 "skip files whose names say they are compressed already (.zst, .gz, ...)"});
    t.push_back({'S', "suffix", Arg::Required, C | D,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     // An empty suffix would leave nothing to tell an output's name from its
                     // input's, and a '/' would turn the suffix into part of a path.
                     if (v.empty() || v.find('/') != std::string::npos)
                         usage_error(spelled + ": bad suffix '" + v + "'");
                     s.suffix = v;
                 },
                 "-S SUF, --suffix=SUF", "use the suffix SUF instead of .vrn"});
    // This option and --output-dir-mirror set the same two fields together. The last one given
    // therefore decides both the folder and the layout, and the two never mix.
    t.push_back({0, "output-dir-flat", Arg::Required, C | D,
                 [](Settings &s, const std::string &v, auto &) {
                     s.output_dir = v;
                     s.mirror = false;
                 },
                 "--output-dir-flat=DIR", "write each output into the folder DIR"});
    t.push_back({0, "output-dir-mirror", Arg::Required, C | D,
                 [](Settings &s, const std::string &v, auto &) {
                     s.output_dir = v;
                     s.mirror = true;
                 },
                 "--output-dir-mirror=DIR",
                 "write each output into DIR under its input's folder path, made as needed"});
    t.push_back({0, "filelist", Arg::Required, C | D | T | L,
                 [](Settings &s, const std::string &v, auto &) { read_file_list(s, v); }, "--filelist=LIST",
                 "also the files named in LIST, one per line"});
    t.push_back({0, "pass-through", Arg::None, D, [](Settings &s, auto &, auto &) { s.pass_through = true; },
                 "--pass-through, --no-pass-through",
                 "copy an input that is not compressed through unchanged (by default with -f onto standard "
                 "output, as zcat -f)"});
    t.push_back({0, "no-pass-through", Arg::None, D,
                 [](Settings &s, auto &, auto &) { s.pass_through = false; }, "", ""});
    t.push_back(
        {0, "sparse", Arg::None, D,
         [](Settings &s, auto &, auto &) {
             // Notes are stored with the verbosity they need instead of being printed here, since
             // a -q or -v further along the command line can still change the verbosity. Level 1
             // is for requests that are not met, level 2 for remarks that matter less.
             s.notes.emplace_back(1, "--sparse: not supported: every byte of the text is written; ignored");
         },
         "--sparse, --no-sparse", "zstd's holes for runs of zeros: vorn writes every byte (--no-sparse)"});
    // Accepted without a note, because writing every byte is what happens anyway.
    t.push_back({0, "no-sparse", Arg::None, D, [](Settings &, auto &, auto &) {}, "", ""});

    heading(C | NONE, "Compression:");
    // A line of help only. The digits themselves are not looked up in the table: the parser hands
    // them to LEVEL_SPEC.
    t.push_back({0, "", Arg::None, C | NONE, nullptr, "-{LEVEL_MIN} .. -{PLAIN_MAX}",
                 "compression level (default {LEVEL_DEFAULT})"});
    // Only a flag is set here. The level is compared with it after all options are applied, so
    // "-22 --ultra" and "--ultra -22" mean the same.
    t.push_back({0, "ultra", Arg::None, C, [](Settings &s, auto &, auto &) { s.ultra = true; }, "--ultra",
                 "allow levels -{ULTRA} .. -{LEVEL_MAX} (they need much more memory)"});
    t.push_back({0, "fast", Arg::Optional, C,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     // The library's lower level bound is negative and its magnitude is the
                     // largest N. A value of N is stored as level -N, so "--fast=3" gives -3, in
                     // the same field that "-19" writes; the later option wins.
                     const VornfileParamBounds levels = compression_bounds(VORNFILE_C_LEVEL);
                     // Seven digits at most keep std::stol in range even where long has 32 bits
                     // (9999999 fits). A malformed value becomes 0 below, which the range test
                     // refuses, so one message covers both cases. "--fast" and "--fast=" both mean
                     // 1.
                     const bool digits = !v.empty() && v.size() <= 7 &&
                                         v.find_first_not_of("0123456789") == std::string::npos;
                     const long n = v.empty() ? 1 : digits ? std::stol(v) : 0;
                     if (n < 1 || n > -levels.lower) {
                         usage_error("bad " + spelled + " value '" + v + "' (1 .. " +
                                     std::to_string(-levels.lower) + ")");
                     }
                     s.level = static_cast<int>(-n);
                 },
                 "--fast[=N]",
                 "Zstandard's fast levels, faster than -1 and larger, more so as N grows (1 .. {FAST_MAX}, "
                 "default 1); the container forms are not tried"});
    t.push_back({'T', "threads", Arg::Required, C | D | T | B,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     // The usual path of a numeric option: parse_count or parse_size reads the
                     // text, checked() asks the library whether the parameter takes the value, and
                     // only then is it narrowed to the field's type.
                     s.threads =
                         static_cast<int>(checked(parse_count(v, spelled), VORNFILE_C_THREADS, spelled));
                 },
                 "-T N, --threads=N",
                 "worker threads, up to {THREADS_MAX}; 0 is one per processor this process may "
                 "use{THREADS_DEFAULT}"});
    // Writes the same field as -T, so of "-T4 --single-thread" the last one counts.
    t.push_back({0, "single-thread", Arg::None, C | D | T, [](Settings &s, auto &, auto &) { s.threads = 1; },
                 "--single-thread", "as -T1"});
    t.push_back({0, "auto-threads", Arg::Required, C | D | T,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     if (v != "physical" && v != "logical")
                         usage_error(spelled + ": 'physical' or 'logical'");
                     // Only the kind of counting is kept. The number of threads is left alone, so
                     // the order of this option and -T does not matter.
                     s.physical_cores = v == "physical";
                 },
                 "--auto-threads=KIND",
                 "what -T0 counts: 'logical' processors (the default) or 'physical' cores"});
    t.push_back({'B', "block-size", Arg::Required, C | B,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     // Sizes go through parse_size, so "-B 1M" reaches the library as 1048576. If
                     // the parameter's flags ask for powers of two, checked() says so in its
                     // message.
                     s.block_size = static_cast<std::uint64_t>(
                         checked(parse_size(v, spelled), VORNFILE_C_BLOCK_SIZE, spelled));
                 },
                 "-B SIZE, --block-size=SIZE",
                 "text bytes per block, {BLOCK_MIN} .. {BLOCK_MAX} (K, M, G suffixes; default {BLOCK}, "
                 "larger at high levels); larger blocks compress better, use more memory"});
    t.push_back({0, "entries", Arg::Required, C | B,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     s.max_entries =
                         static_cast<int>(checked(parse_count(v, spelled), VORNFILE_C_MAX_ENTRIES, spelled));
                 },
                 "--entries=N", "at most N dictionary entries per block, up to {ENTRIES_MAX}"});
    t.push_back({0, "budget", Arg::Required, C | B,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     s.sample_budget = static_cast<std::uint64_t>(
                         checked(parse_size(v, spelled), VORNFILE_C_SAMPLE_BUDGET, spelled));
                 },
                 "--budget=BYTES",
                 "choose each block's dictionary from samples of about BYTES in all (default 0: by the "
                 "level, {BUDGETS})"});
    t.push_back({0, "element-size", Arg::Required, C | B,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     s.element_size =
                         static_cast<int>(checked(parse_count(v, spelled), VORNFILE_C_ELEMENT_SIZE, spelled));
                 },
                 "--element-size=N",
                 "the input holds numbers of N bytes, 1, 2, 4 or 8 (an array's items): blocks are also tried "
                 "as such numbers (default 0: unknown; binary blocks are tried at every size)"});
    t.push_back({0, "exhaustive", Arg::None, C,
                 [](Settings &s, auto &, auto &) {
                     // Every option that fixes the choice of form sets the policy and also raises
                     // forced_forms. The policy alone would silently keep the last one; the count
                     // lets the end of the parsing refuse more than one. Giving the same option
                     // twice counts as two.
                     s.policy = VORNFILE_POLICY_EXHAUSTIVE;
                     ++s.forced_forms;
                 },
                 "--exhaustive", "compress every form of each block, keep the smallest (slow)"});
    t.push_back({0, "", Arg::None, C, nullptr, "{FORM_OPTIONS}",
                 "store every block in this form (default: chosen per block)"});
    for (int form = 0; form < VORNFILE_FORMS; ++form) {
        // Forced forms take their names from the library: "--container".
        t.push_back({0, form_name(form), Arg::None, C,
                     [](Settings &s, auto &, const std::string &spelled) {
                         // The loop variable of the table's builder cannot be captured in a plain
                         // function pointer, so the form is found again from the spelling. That
                         // spelling is "--" plus the name, without any "=VALUE", and so equals one
                         // of the names entered by this loop.
                         for (int f = 0; f < VORNFILE_FORMS; ++f) {
                             if (spelled == "--" + form_name(f)) s.policy = forced_form_policy(f);
                         }
                         ++s.forced_forms;
                     },
                     "", ""});
    }
    // Deprecated spellings, accepted and never shown: --single, the first
    // name of the container form, and --delta, the numeric form's name when
    // it held one layout (unless a form is named so again).
    t.push_back({0, "single", Arg::None, C,
                 [](Settings &s, auto &, auto &) {
                     s.policy = VORNFILE_POLICY_CONTAINER;
                     ++s.forced_forms;
                 },
                 "", ""});
    // If the library calls the numeric form "delta", the loop above has entered that name already,
    // and a second row would never be reached.
    if (form_name(VORNFILE_FORM_NUMERIC) != "delta") {
        t.push_back({0, "delta", Arg::None, C,
                     [](Settings &s, auto &, auto &) {
                         s.policy = VORNFILE_POLICY_NUMERIC;
                         ++s.forced_forms;
                     },
                     "", ""});
    }
    t.push_back({0, "rsyncable", Arg::None, C,
                 [](Settings &s, auto &, auto &) {
                     s.notes.emplace_back(
                         1,
                         "--rsyncable: not supported: blocks are cut at fixed offsets of the "
                         "text, so an insertion moves every later block; ignored");
                 },
                 "--rsyncable", "zstd's rsync-friendly mode: not supported (ignored, with a note)"});
    // Optional, so that zstd's "--adapt=min=1,max=5" is accepted too: the name ends at the first
    // '=', and the value "min=1,max=5" is dropped.
    t.push_back({0, "adapt", Arg::Optional, C,
                 [](Settings &s, auto &, auto &) {
                     s.notes.emplace_back(1,
                                          "--adapt: not supported: a stream keeps the level it starts with; "
                                          "ignored");
                 },
                 "--adapt", "zstd's level that follows the I/O speed: not supported (ignored, with a note)"});
    t.push_back({0, "size-hint", Arg::Required, C,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     // The result is not used. The call is there to refuse a malformed size, as
                     // the other size options do.
                     parse_size(v, spelled);
                     s.notes.emplace_back(2, spelled + ": blocks do not depend on the input's size; ignored");
                 },
                 "--size-hint=SIZE", "accepted, as zstd's; the blocks do not depend on it"});
    t.push_back({0, "content-size", Arg::None, C, [](Settings &, auto &, auto &) {},
                 "--content-size, --no-content-size",
                 "store the text's length (always done: the index holds it)"});
    t.push_back({0, "no-content-size", Arg::None, C,
                 [](Settings &s, auto &, auto &) {
                     s.notes.emplace_back(2,
                                          "--no-content-size: the text's length is always stored (the index "
                                          "holds it); ignored");
                 },
                 "", ""});
    t.push_back({'C', "check", Arg::None, C | D | T, [](Settings &, auto &, auto &) {}, "-C, --check",
                 "checksums (always: every header, frame and text carries one)"});
    t.push_back({0, "no-check", Arg::None, C | D | T,
                 [](Settings &s, auto &, auto &) {
                     s.notes.emplace_back(1,
                                          "--no-check: not supported: the .vrn format checks every header, "
                                          "frame and text; ignored");
                 },
                 "--no-check", "not supported: the checksums are part of the format (ignored, with a note)"});
    t.push_back({0, "show-default-cparams", Arg::None, C,
                 [](Settings &s, auto &, auto &) { s.show_parameters = true; }, "--show-default-cparams",
                 "name each input's level, block size, threads and form choice before compressing it"});
    // The value is not looked at, and here only a flag is set. It is refused at the end of
    // parse_command_line when compressing, so a script can pass --long to the other modes
    // unharmed.
    t.push_back({0, "long", Arg::Optional, C | D | T, [](Settings &s, auto &, auto &) { s.long_mode = true; },
                 "--long[=N]",
                 "zstd's long-distance mode: not needed to decompress .vrn files, and refused when "
                 "compressing (vorn's blocks are compressed apart; see --block-size)"});

    heading(D | T | NONE, "Decompression:");
    t.push_back({'M', "memory", Arg::Required, D | T,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     // The limits come from the library's decompression parameter, not from the
                     // compression one. A size below the lower bound is an error, while one above
                     // the upper bound is lowered to it and accepted.
                     const VornfileParamBounds bounds = decompression_bounds(VORNFILE_D_MAX_BLOCK_SIZE);
                     const std::uint64_t limit = parse_size(v, spelled);
                     if (limit < static_cast<std::uint64_t>(bounds.lower)) {
                         usage_error(spelled + ": at least " +
                                     short_size(static_cast<std::uint64_t>(bounds.lower)));
                     }
                     // A limit above the largest block allows every block.
                     s.memory_limit = std::min(limit, static_cast<std::uint64_t>(bounds.upper));
                 },
                 "-M SIZE, --memory=SIZE",
                 "refuse streams whose blocks hold more than SIZE of text (each block is held whole; at "
                 "least {BLOCK_MIN}, by default up to {BLOCK_MAX})"});
    t.push_back(
        {0, "offset", Arg::Required, D,
         [](Settings &s, const std::string &v, const std::string &spelled) {
             // Any size is taken here, as the length of the text is not known yet. Whether a range
             // fits the other options is tested after all of them are applied.
             s.range_offset = parse_size(v, spelled);
         },
         "--offset=N",
         "write only the text from byte N on, with -c or -o (K, M, G suffixes): of a regular file only the "
         "index and the blocks that hold the range are read, a pipe is read to the range's end"});
    t.push_back({0, "length", Arg::Required, D,
                 [](Settings &s, const std::string &v, const std::string &spelled) {
                     s.range_length = parse_size(v, spelled);
                 },
                 "--length=N", "write at most N bytes of text (from --offset, or from the start)"});

    heading(MAIN, "Messages:");
    // Changes the process's verbosity, not the settings, by one step each time it is given: "-qq"
    // lowers it by two, and "-q -v" leaves it as it was. Like the other rows it runs in the second
    // pass, so not when help or the version is asked for.
    t.push_back({'q', "quiet", Arg::None, ALL,
                 [](Settings &, auto &, auto &) { set_verbosity(verbosity() - 1); }, "-q, --quiet",
                 "less output on standard error (-q: errors only)"});
    t.push_back({'v', "verbose", Arg::None, ALL,
                 [](Settings &, auto &, auto &) { set_verbosity(verbosity() + 1); }, "-v, --verbose",
                 "more output on standard error"});
    t.push_back({0, "no-progress", Arg::None, C | D | T,
                 [](Settings &, auto &, auto &) { set_progress_allowed(false); }, "--no-progress",
                 "never show the progress line (shown on a terminal for large inputs)"});
    t.push_back({0, "progress", Arg::None, C | D | T, [](Settings &, auto &, auto &) { force_progress(); },
                 "--progress", "show the progress line also where standard error is no terminal"});
    t.push_back({'h', "help", Arg::None, ALL, [](Settings &s, auto &, auto &) { s.help = true; },
                 "-h, --help", "show this help"});
    // This row has no long name, which is why the parser tests for the letter 'H' separately when
    // it decides what acts at once.
    t.push_back({'H', "", Arg::None, ALL, [](Settings &s, auto &, auto &) { s.help = true; }, "", ""});
    // Not among the options that act while the arguments are read. parse_command_line looks for
    // this row by its long name before it applies the rest.
    t.push_back({'V', "version", Arg::None, ALL, [](Settings &s, auto &, auto &) { s.version = true; },
                 "-V, --version", "show the version"});

    // Found for 'l' only if bench is the mode by the time the letter is read, so the command word
    // has to come first. In "vorn -l bench" the letter means --list, and "bench" is then an
    // operand.
    t.push_back({'l', "levels", Arg::Required, B,
                 [](Settings &s, const std::string &v, auto &) { s.levels = parse_levels(v); },
                 "-l LEVELS, --levels=LEVELS",
                 "levels to run: '3', '1,3,19' or '1-5' (default {LEVEL_DEFAULT})"});
    t.push_back({0, "csv", Arg::None, B,
                 [](Settings &s, auto &, auto &) { s.bench_format = BenchFormat::Csv; }, "--csv",
                 "print CSV instead of a table"});
    t.push_back({0, "json", Arg::None, B,
                 [](Settings &s, auto &, auto &) { s.bench_format = BenchFormat::Json; }, "--json",
                 "print one JSON document on standard output"});
    return t;
}

// Built once, on first use, and not changed afterwards. The parser keeps pointers to the rows
// while it collects options, so the vector must not grow or move later.
const std::vector<OptionSpec> &table() {
    static const std::vector<OptionSpec> specs = build_table();
    return specs;
}

// Where two options share a letter (-l: list, or bench's levels), the one
// of the current mode wins.
template <class Match>
const OptionSpec *find(Mode mode, Match &&match) {
    // The first row that fits the mode is returned at once; failing that, the first that matches
    // at all. The fallback lets the caller say "does not apply" instead of "unknown option", and
    // it serves options read before the mode is known, as in "vorn -o x -d". A null result means
    // that no row matches.
    const OptionSpec *found = nullptr;
    for (const OptionSpec &spec : table()) {
        // Rows without a function are headings or lines of help. They have empty names and must
        // not be taken for options.
        if (spec.apply == nullptr || !match(spec)) continue;
        if (spec.modes & mode_bit(mode)) return &spec;
        if (found == nullptr) found = &spec;
    }
    return found;
}

// The level options "-1" .. "-22": digits, checked against the library's
// range now and against --ultra once every option is read.
const OptionSpec LEVEL_SPEC{0,
                            "",
                            Arg::None,
                            C,
                            [](Settings &s, const std::string &digits, const std::string &spelled) {
                                // More than three digits become 0, which the range test refuses as
                                // long as MIN_DIGIT_LEVEL is above 0, so std::stoi never meets a
                                // number too large for int. "-019" is level 19, but "-0019" is
                                // refused.
                                const VornfileParamBounds bounds = compression_bounds(VORNFILE_C_LEVEL);
                                const int level = digits.size() > 3 ? 0 : std::stoi(digits);
                                if (level < MIN_DIGIT_LEVEL || level > bounds.upper) {
                                    usage_error("bad compression level '" + spelled + "' (-" +
                                                std::to_string(MIN_DIGIT_LEVEL) + " .. -" +
                                                std::to_string(MAX_LEVEL_WITHOUT_ULTRA) + ", or up to -" +
                                                std::to_string(bounds.upper) + " with --ultra)");
                                }
                                s.level = level;
                            },
                            "",
                            ""};

// Compares whole words, without abbreviations, against the words of mode_word(). None means that
// the word is no command; "help" is not in this list and is handled by the parser.
Mode command_word(const std::string &word) {
    for (const Mode mode : {Mode::Compress, Mode::Decompress, Mode::Test, Mode::List, Mode::Bench,
                            Mode::Delta, Mode::Undelta}) {
        if (word == mode_word(mode)) return mode;
    }
    return Mode::None;
}

// Lists the command words for a mask in a fixed order, so C | D gives "compress, decompress". The
// NONE bit adds no text, as it stands for no command.
std::string describe_modes(unsigned modes) {
    std::string text;
    for (const Mode mode : {Mode::Compress, Mode::Decompress, Mode::Test, Mode::List, Mode::Bench,
                            Mode::Delta, Mode::Undelta}) {
        if (!(modes & mode_bit(mode))) continue;
        if (!text.empty()) text += ", ";
        text += mode_word(mode);
    }
    return text;
}

}  // namespace

// The one place where the words are spelled, used both to recognise commands and to word messages.
// A new mode also has to be added to the lists in command_word() and describe_modes(), which do
// not follow from this switch.
const char *mode_word(Mode mode) {
    switch (mode) {
        case Mode::Compress:
            return "compress";
        case Mode::Decompress:
            return "decompress";
        case Mode::Test:
            return "test";
        case Mode::List:
            return "list";
        case Mode::Bench:
            return "bench";
        case Mode::Delta:
            return "delta";
        case Mode::Undelta:
            return "undelta";
        case Mode::None:
            break;
    }
    return "";
}

// Stays None unless a command word was read: neither a flag such as -d nor the preset mode changes
// it.
Mode usage_mode() noexcept { return g_usage_mode; }

// Reads argv from index 1 with the mode and output choice that the caller presets. A preset mode
// other than None turns command words off, so a file called "list" is then an operand. The
// settings come back early for help and version, before values are parsed and combinations are
// tested.
Settings parse_command_line(int argc, char **argv, Mode preset, bool preset_stdout) {
    Settings s;
    s.mode = preset;
    s.to_stdout = preset_stdout;
    // A usage error shows the usage of the command word given, else the
    // tool's.
    g_usage_mode = Mode::None;
    // The options are applied once the mode is known, which a later flag may
    // choose ("vorn -o x -d"): only the mode flags and -h act at once.
    struct Given {
        // Points into table() or at LEVEL_SPEC; both live as long as the program, so the pointer
        // stays valid through the second pass.
        const OptionSpec *spec;
        std::string value;
        std::string spelled;
    };
    std::vector<Given> given;
    bool options_ended = false;
    bool help_word = false;  // "vorn help [COMMAND]"
    // Mode flags must act at once because the mode steers what follows: whether a word can be a
    // command, and which row find() picks for a shared letter. They are recorded as well, so that
    // the second pass can refuse them after a command word.
    auto apply = [&](const OptionSpec &spec, const std::string &value, const std::string &spelled) {
        if (spec.sets_mode || spec.long_name == "help" || spec.short_name == 'H')
            spec.apply(s, value, spelled);
        given.push_back({&spec, value, spelled});
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so counts as an operand, as does an empty
        // argument. After "--" everything is an operand, whatever it starts with.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            // The first operand may be a command word, unless a flag or the
            // program's name chose the mode ("vorn -d list" restores "list").
            if (!options_ended && s.operands.empty() && !s.mode_from_word && s.mode == Mode::None) {
                // Only operands and a known mode stand in the way of a command word, so options
                // may come before it: "vorn -T2 test x" tests x. Once a word is taken the mode is
                // set, and in "vorn list list" the second word is a file.
                if (const Mode mode = command_word(arg); mode != Mode::None) {
                    s.mode = mode;
                    s.mode_from_word = true;
                    g_usage_mode = mode;
                    continue;
                }
                // The mode stays None here, and mode_from_word keeps the next argument out of this
                // block. It goes to the test below instead, which reads it as the command to
                // explain.
                if (arg == "help") {
                    help_word = true;
                    s.help = true;
                    s.mode_from_word = true;
                    continue;
                }
            }
            // Takes one command after "help": "vorn help test" leaves Test as the mode. Any
            // further word finds the mode set and becomes an operand.
            if (help_word && s.operands.empty() && s.mode == Mode::None && command_word(arg) != Mode::None) {
                s.mode = command_word(arg);
                continue;
            }
            s.operands.push_back(arg);
            continue;
        }
        // Also ends the search for a command word, so "vorn -- list" compresses a file named
        // "list".
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Moves i past the value, so that the main loop does not read it again. The argument is
        // taken as it stands, even with a leading '-': "-o -d" names an output "-d".
        auto next_value = [&](const std::string &spelled) -> std::string {
            if (i + 1 >= argc) usage_error("option " + spelled + " needs a value");
            return argv[++i];
        };
        if (arg[1] == '-') {
            // Splits at the first '=' only, so "--output=a=b" has the name "output" and the value
            // "a=b".
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const std::string spelled = "--" + name;
            const OptionSpec *spec = find(s.mode, [&](const OptionSpec &o) { return o.long_name == name; });
            if (spec == nullptr) usage_error("unknown option '" + spelled + "'");
            std::string value;
            if (equals != std::string::npos) {
                if (spec->arg == Arg::None) usage_error("option " + spelled + " takes no value");
                // An empty value after '=' counts as given: "--output=" does not reach for the
                // next argument. A missing value of an Optional option stays empty, which its
                // function cannot tell from "=" with nothing behind it.
                value = arg.substr(equals + 1);
            } else if (spec->arg == Arg::Required) {
                value = next_value(spelled);
            }
            apply(*spec, value, spelled);
            continue;
        }
        // A group of short options: "-dkc", "-19c", "-T2", "-oOUT".
        for (std::size_t k = 1; k < arg.size();) {
            // k stands on an option letter or on the first digit of a level, and each branch moves
            // it past what it used. In "-3T2c" the 3 is a level, T takes the 2, and c is read as a
            // letter of its own.
            const char letter = arg[k];
            // Digits in this place are a level, and the whole run belongs to it: "-19c" is level
            // 19 followed by -c, not level 1 and then 9.
            if (std::isdigit(static_cast<unsigned char>(letter))) {
                std::size_t end = k;
                while (end < arg.size() && std::isdigit(static_cast<unsigned char>(arg[end]))) ++end;
                const std::string digits = arg.substr(k, end - k);
                apply(LEVEL_SPEC, digits, "-" + digits);
                k = end;
                continue;
            }
            const std::string spelled = std::string("-") + letter;
            const OptionSpec *spec =
                find(s.mode, [&](const OptionSpec &o) { return o.short_name == letter; });
            if (spec == nullptr) {
                usage_error("unknown option '" + spelled + "'" + (arg.size() > 2 ? " in '" + arg + "'" : ""));
            }
            if (spec->arg == Arg::Required && k + 1 < arg.size() && std::strchr("TMB", letter) != nullptr &&
                std::isdigit(static_cast<unsigned char>(arg[k + 1]))) {
                // A number inside a group ends where its digits (and a size's
                // unit) do, as zstd reads "-3T2c" and "-M64Kc".
                std::size_t end = k + 1;
                while (end < arg.size() && std::isdigit(static_cast<unsigned char>(arg[end]))) ++end;
                // Counts have no unit, so after -T the number ends with its digits. In "-M64Kc"
                // the digits end at index 4 and the K moves the end to 5, which gives the value
                // "64K" and leaves c as the next letter. A 'B' right after the unit belongs to the
                // size and is not read as -B.
                if (letter != 'T' && end < arg.size() && std::strchr("KkMmGg", arg[end]) != nullptr) {
                    ++end;
                    if (end < arg.size() && (arg[end] == 'i' || arg[end] == 'I')) ++end;
                    if (end < arg.size() && arg[end] == 'B') ++end;
                }
                apply(*spec, arg.substr(k + 1, end - k - 1), spelled);
                k = end;
                continue;
            }
            if (spec->arg == Arg::Required) {
                // The rest of the group is the value, or the next argument if the letter was the
                // last: "-coOUT" and "-co OUT" are equal. Either way the group ends here, so such
                // an option has to be its last letter.
                apply(*spec, k + 1 < arg.size() ? arg.substr(k + 1) : next_value(spelled), spelled);
                break;
            }
            apply(*spec, "", spelled);
            ++k;
        }
    }
    // Returns before the default mode is filled in, so that None still tells a plain "vorn help"
    // from "vorn help compress".
    if (help_word) return s;
    if (s.mode == Mode::None) set_mode(s, Mode::Compress);
    // -V and -h win over everything else, also over options in error.
    for (const Given &g : given) {
        if (g.spec->long_name == "version") s.version = true;
    }
    // Values have not been parsed yet, so "vorn -T x -V" shows the version in spite of the bad
    // count. An unknown option or a missing value has already been reported in the first pass.
    if (s.help || s.version) return s;
    for (const Given &g : given) {
        // These have done their work in the first pass. After a command word they are refused
        // rather than allowed to override it.
        if (g.spec->sets_mode) {
            if (s.mode_from_word)
                usage_error(std::string(mode_word(s.mode)) + ": option " + g.spelled +
                            " does not apply after a command");
            continue;
        }
        // Runs in the order of the command line, so where two options write the same field the
        // later one wins: "-3 -19" gives level 19.
        if (g.spec->modes & mode_bit(s.mode)) {
            g.spec->apply(s, g.value, g.spelled);
        } else if ((mode_bit(s.mode) & FILE_MODES) && (g.spec->modes & FILE_MODES)) {
            // As zstd ignores what does not apply to the mode ("-l -f", -M
            // when compressing): said under -v.
            s.notes.emplace_back(2, std::string(mode_word(s.mode)) + ": option " + g.spelled +
                                        " does not apply; ignored (it is for " +
                                        describe_modes(g.spec->modes) + ")");
        } else {
            // Reached when the mode or the option lies outside the file modes, as in "vorn bench
            // -c" or "vorn --csv x". Unlike the notes above, this ends the run.
            usage_error(std::string(mode_word(s.mode)) + ": option " + g.spelled +
                        " does not apply (it is for " + describe_modes(g.spec->modes) + ")");
        }
    }
    // Tested only now, when --ultra may have come before or after the level. Fast levels are
    // negative and pass. The levels of bench are kept in another field and do not come under this
    // rule.
    if (s.level > MAX_LEVEL_WITHOUT_ULTRA && !s.ultra) {
        usage_error("compress: levels above " + std::to_string(MAX_LEVEL_WITHOUT_ULTRA) + " need --ultra");
    }
    if (s.forced_forms > 1) usage_error("compress: --exhaustive and the forced forms exclude each other");
    // A part of the text must not pass for the whole: it goes where it is
    // asked to go, and the input stays.
    const bool names_outputs =
        !s.to_stdout && !s.output &&
        std::any_of(s.operands.begin(), s.operands.end(), [](const std::string &o) { return o != "-"; });
    if (s.mode != Mode::Decompress) {
        // Ignored where they do not apply.
        s.range_offset.reset();
        s.range_length.reset();
    }
    // names_outputs is true if an operand other than "-" is given with neither -c nor -o, so "vorn
    // -d --offset=1K a.vrn" is refused. An output folder does not lift this. Names read through
    // --filelist count too, since they were added to the operands in the loop above.
    if (s.has_range() && names_outputs) {
        usage_error("decompress: --offset and --length write part of the text; give -c or -o");
    }
    if (s.has_range() && s.remove_inputs)
        usage_error("decompress: --rm does not go with --offset or --length");
    // Only compression is refused; in the other modes the flag has no effect here and the parsing
    // goes on.
    if (s.long_mode && s.mode == Mode::Compress) {
        usage_error(
            "compress: --long: vorn has no long-distance mode; each block is compressed on its own "
            "with the level's window. Larger blocks (--block-size) and higher levels reach further");
    }
    return s;
}

// Returns rows in table order, with the {NAME} placeholders still in the text for the caller to
// fill in. Mode::None gives the main help, a union of several modes, so an option that belongs to
// bench alone, such as --csv, is not in it.
std::vector<HelpLine> options_help(Mode mode) {
    const unsigned wanted = mode == Mode::None ? MAIN : mode_bit(mode);
    std::vector<HelpLine> lines;
    for (const OptionSpec &spec : table()) {
        // Drops rows of other modes and the aliases, which have a function but no synopsis. Lines
        // of help without a function pass this test, and the next one removes just the headings
        // among them.
        if (!(spec.modes & wanted) || (spec.apply != nullptr && spec.synopsis.empty())) continue;
        // Headings only in the main help, where the options are many.
        if (spec.apply == nullptr && spec.synopsis.empty() && mode != Mode::None) continue;
        lines.push_back({spec.synopsis, spec.help});
    }
    return lines;
}

// Accepts digits, then optionally K, M or G in either case, then an optional "i" and an optional
// "b". The units are powers of 1024 in each spelling: "64K", "64KB" and "64KiB" are all 65536.
// Signs, spaces and fractions are refused.
std::uint64_t parse_size(const std::string &text, const std::string &option) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap around unnoticed. With
        // 1844674407370955161 read so far, a further 5 gives exactly UINT64_MAX and passes, while
        // a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) usage_error(option + ": number too large: " + text);
        value = value * 10 + digit;
        ++i;
    }
    // Catches an empty text, a unit without a number ("K") and a sign ("-5"), none of which starts
    // with a digit.
    if (i == 0) usage_error(option + ": not a number: '" + text + "'");
    unsigned shift = 0;
    if (i < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                usage_error(option + ": bad size '" + text + "'");
        }
        ++i;
        // Accept "KiB" and "KB" spellings too.
        if (i < text.size() && (text[i] == 'i' || text[i] == 'I')) ++i;
        if (i < text.size() && (text[i] == 'b' || text[i] == 'B')) ++i;
    }
    // Anything left over is an error, such as the 5 in "1K5", so no part of the text is silently
    // ignored.
    if (i != text.size()) usage_error(option + ": bad size '" + text + "'");
    // The shift could push high bits out, so the value is compared with the largest that fits. For
    // G that is 17179869183; one more would be 2 to the power of 64.
    if (shift != 0 && value > (UINT64_MAX >> shift)) usage_error(option + ": number too large: " + text);
    return value << shift;
}

std::uint64_t parse_count(const std::string &text, const std::string &option) {
    // A count takes no size suffix: "-T 2K" is a slip, not 2048 threads.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        usage_error(option + ": '" + text + "' is not a whole number");
    }
    // Only digits are left at this point, so parse_size takes no unit and adds just the test for
    // overflow.
    return parse_size(text, option);
}

// Returns the levels in the order written and keeps duplicates: "3,1-3" gives 3, 1, 2, 3. Levels
// that need --ultra elsewhere are accepted here, as only the library's upper bound is tested.
std::vector<int> parse_levels(const std::string &text) {
    const VornfileParamBounds bounds = compression_bounds(VORNFILE_C_LEVEL);
    const std::string range =
        " (" + std::to_string(MIN_DIGIT_LEVEL) + ".." + std::to_string(bounds.upper) + ")";
    auto parse_level = [&](const std::string &item) {
        // At most three digits, which keeps std::stoi within int. The sign is no digit, so fast
        // levels cannot be named in this list.
        if (item.empty() || item.size() > 3 || !std::all_of(item.begin(), item.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            usage_error("bad level '" + item + "'" + range);
        }
        const int level = std::stoi(item);
        if (level < MIN_DIGIT_LEVEL || level > bounds.upper) usage_error("bad level '" + item + "'" + range);
        return level;
    };
    std::vector<int> levels;
    std::size_t start = 0;
    // The comparison includes the end of the text, so that an empty item after a trailing comma is
    // still seen. For "1," start becomes 2, the size of the text, and the empty item is refused;
    // an empty text fails in the same way. After the last item start is one past the size, which
    // ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        // Splits at the first dash, and parse_level refuses whatever is left malformed: "-5" has
        // an empty low end, and "1-3-5" leaves "3-5" as the high end.
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            levels.push_back(parse_level(item));
        } else {
            const int low = parse_level(item.substr(0, dash));
            const int high = parse_level(item.substr(dash + 1));
            // A reversed range such as "5-1" would otherwise add no levels without a word. Equal
            // ends are fine, and "3-3" adds one level.
            if (low > high) usage_error("bad level range '" + item + "'");
            for (int level = low; level <= high; ++level) levels.push_back(level);
        }
        start = comma + 1;
    }
    return levels;
}

}  // namespace vorn_cli
