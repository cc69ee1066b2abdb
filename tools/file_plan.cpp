/*
 * Turns the command line's operands into a flat list of inputs and works out where the output of
 * each one goes. plan_inputs comes first: it expands folders through walk and drops what the
 * settings do not allow, printing a note and setting the caller's failed flag where the skip
 * counts as a failure. output_path is then asked about one input at a time; it derives a name from
 * the suffix and, if an output folder is set, moves that name there. Naming problems are thrown as
 * data errors, while an empty optional means the input is to be skipped without an error.
 */
#include "file_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "errors.hpp"
#include "foreign_input.hpp"
#include "input_file.hpp"
#include "messages.hpp"

namespace vorn_cli {
namespace {

// Names that say a file is compressed already, as zstd's --exclude-compressed
// knows them: compressors, archives, and media that carry their own.
const char *const COMPRESSED_SUFFIXES[] = {
    ".zst",  ".tzst", ".gz",  ".tgz",  ".xz",  ".txz",  ".lzma", ".tlz", ".lz",   ".lz4",  ".tlz4",  ".bz2",
    ".tbz2", ".br",   ".zip", ".zipx", ".7z",  ".rar",  ".cab",  ".jar", ".apk",  ".epub", ".docx",  ".xlsx",
    ".pptx", ".odt",  ".ods", ".odp",  ".jpg", ".jpeg", ".png",  ".gif", ".webp", ".avif", ".jxl",   ".mp3",
    ".mp4",  ".m4a",  ".m4v", ".mkv",  ".mov", ".webm", ".ogg",  ".ogv", ".flac", ".woff", ".woff2", ".svgz"};

// The name must be longer than the suffix, so ".vrn" alone does not end in ".vrn"; this also keeps
// the iterator below from starting before the name does. A path such as "dir/.vrn" does match,
// which name_beside has to handle itself.
bool ends_with(const std::string &name, const std::string &suffix, bool any_case = false) {
    if (name.size() <= suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [&](char a, char b) {
                          // The casts matter: tolower is undefined for negative values, which a
                          // plain char can hold in non-ASCII names.
                          return any_case ? std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b))
                                          : a == b;
                      });
}

// The tool's own suffix must match exactly, while the table is matched in any case, so "PHOTO.JPG"
// counts as compressed.
bool looks_compressed(const std::string &name, const std::string &suffix) {
    if (ends_with(name, suffix)) return true;
    return std::any_of(std::begin(COMPRESSED_SUFFIXES), std::end(COMPRESSED_SUFFIXES),
                       [&](const char *s) { return ends_with(name, s, true); });
}

// Declared early because output_path calls it before its definition further down.
std::optional<std::string> name_beside(const Settings &s, const std::string &input);

// Reading a link, device or FIFO by name is harmless when only standard
// output receives the data, or nothing does.
bool reads_anything(const Settings &s) {
    return s.force || s.to_stdout || (s.output && is_stdio(*s.output)) || s.mode == Mode::Test;
}

// Appends the files under one folder to inputs, depth first. A folder that cannot be opened is
// noted and sets failed, but the walk of its siblings continues.
void walk(const std::string &folder, const Settings &s, std::vector<std::string> &inputs, bool &failed) {
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        note(0, folder + ": cannot read the folder: " + std::strerror(errno));
        failed = true;
        return;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Keeping "." would make the walk enter the same folder again without end, and ".." would
        // lead it out of the folder.
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting makes runs repeatable. Since the names are
    // collected and the folder closed before any recursion, deep trees do not hold one open
    // descriptor per level.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;  // gone meanwhile
        if (S_ISLNK(info.st_mode)) {
            // Links are followed to files with -f, never to folders (no loops).
            struct stat target {};
            // lstat above described the link itself; this stat looks at its target. A dangling
            // link, or one to a folder or device, is ignored even with -f.
            if (!s.force || ::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
                note(1, path + ": is a symbolic link -- ignored");
                failed = true;
                continue;
            }
            inputs.push_back(path);
        } else if (S_ISDIR(info.st_mode)) {
            walk(path, s, inputs, failed);
        } else if (S_ISREG(info.st_mode)) {
            // Compression skips what is compressed already; decompression
            // and test take the compressed files only.
            if ((s.mode == Mode::Compress) == ends_with(name, s.suffix)) {
                // The comparison covers both directions: when compressing, "a.vrn" gives true ==
                // true and is skipped; otherwise "a.txt" gives false == false and is skipped. This
                // is expected in a mixed folder, so failed stays as it was.
                note(2, path + (s.mode == Mode::Compress ? ": already has the " : ": does not end in ") +
                            s.suffix + " -- ignored");
                continue;
            }
            inputs.push_back(path);
        } else {
            // Unlike an operand named directly, a device or FIFO found in a folder is passed over
            // whatever reads_anything would say.
            note(1, path + ": not a regular file -- ignored");
            failed = true;
        }
    }
}

}  // namespace

// Keeps the order of the operands and does not remove duplicates. failed is set but never cleared
// here, so the caller must initialise it.
std::vector<std::string> plan_inputs(const Settings &s, bool &failed) {
    std::vector<std::string> inputs;
    std::vector<std::string> operands = s.operands;
    if (operands.empty()) operands.push_back("-");
    for (const std::string &operand : operands) {
        struct stat info {};
        // Missing files are left for the input to report as it opens them.
        if (is_stdio(operand) || ::lstat(operand.c_str(), &info) != 0) {
            inputs.push_back(operand);
            continue;
        }
        // lstat sees the link, so it can be refused before it is followed. Once it is allowed,
        // stat overwrites info and the checks below judge the target: a link to a folder is walked
        // with -r.
        if (S_ISLNK(info.st_mode)) {
            if (!reads_anything(s)) {
                note(0, operand + ": is a symbolic link -- ignored (use -f to follow it)");
                failed = true;
                continue;
            }
            if (::stat(operand.c_str(), &info) != 0) {
                inputs.push_back(operand);
                continue;
            }
        }
        if (S_ISDIR(info.st_mode)) {
            if (s.recursive) {
                walk(operand, s, inputs, failed);
            } else {
                note(0, operand + ": is a directory -- ignored (use -r for the files in it)");
                failed = true;
            }
            continue;
        }
        if (!S_ISREG(info.st_mode) && !reads_anything(s)) {
            note(0, operand + ": not a regular file -- ignored (use -f or -c to read it)");
            failed = true;
            continue;
        }
        // Named files are not filtered by suffix here. name_beside checks the suffix, and solely
        // when an output name must be derived, so "-c" accepts any name.
        inputs.push_back(operand);
    }
    return inputs;
}

namespace {

// --output-dir-flat and --output-dir-mirror: 'derived', the output's name
// beside its input, moved into the folder asked for; the mirror keeps the
// input's folder path under it (made as needed), which must stay inside it.
std::string relocate(const Settings &s, const std::string &input, const std::string &derived) {
    const std::size_t slash = derived.rfind('/');
    const std::string name = slash == std::string::npos ? derived : derived.substr(slash + 1);
    std::string folder = *s.output_dir;
    if (s.mirror) {
        std::string path;
        std::size_t start = 0;
        const std::size_t last = input.rfind('/');
        // The last slash bounds the loop, so the file name is never made into a folder. An
        // absolute path starts with an empty part, which is skipped, and so lands under the output
        // folder as well.
        while (last != std::string::npos && start <= last) {
            const std::size_t end = input.find('/', start);
            const std::string part = input.substr(start, end - start);
            // Must advance before the continue below, or an empty or "." part would be examined
            // forever.
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..")
                data_error(input, "--output-dir-mirror: the path leaves its folder ('..'); skipped");
            path += "/" + part;
            // Parents are made before children, one level per round. EEXIST is fine because inputs
            // often share folders.
            if (::mkdir((folder + path).c_str(), 0777) != 0 && errno != EEXIST) {
                data_error(folder + path, std::string("cannot make the folder: ") + std::strerror(errno));
            }
        }
        folder += path;
    }
    return folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

// An explicit output wins over everything, then standard output, then a derived name. In mirror
// mode the call creates folders, so it is more than a lookup.
std::optional<std::string> output_path(const Settings &s, const std::string &input) {
    if (s.output) return *s.output;
    if (s.to_stdout || is_stdio(input)) return std::string("-");
    std::optional<std::string> derived = name_beside(s, input);
    if (derived && s.output_dir) derived = relocate(s, input, *derived);
    return derived;
}

namespace {

std::optional<std::string> name_beside(const Settings &s, const std::string &input) {
    if (s.mode == Mode::Compress) {
        if (ends_with(input, s.suffix))
            data_error(input, "already has the " + s.suffix + " suffix -- ignored");
        if (s.exclude_compressed && looks_compressed(input, s.suffix)) {
            note(2, input + ": compressed already -- ignored");
            return std::nullopt;
        }
        return input + s.suffix;
    }
    // A Zstandard file is restored too, named as zstd names it.
    if (s.suffix == ".vrn" && ends_with(input, ".zst")) return input.substr(0, input.size() - 4);
    const std::size_t slash = input.rfind('/');
    // Compares the whole last component with the suffix. For "dir/.vrn" this is true, and
    // stripping the suffix would leave "dir/", which names no file.
    const bool only_suffix =
        input.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, s.suffix) == 0;
    if (ends_with(input, s.suffix) && !only_suffix) return input.substr(0, input.size() - s.suffix.size());
    // Reached when no name can be derived. The probe is limited to regular files, since opening a
    // FIFO could block; if recognise returns, the general message below is used.
    if (struct stat info{}; ::stat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Another compressor's file is named for what it is.
        InputFile probe(input);
        recognise(probe, false);
    }
    // Appended piece by piece: g++ 12 warns falsely on a chain of + here.
    std::string message = only_suffix ? "the name is the suffix " : "name does not end in ";
    message += s.suffix;
    message += only_suffix ? " alone, which leaves no name for the output; give it with -o, or use -c"
                           : "; give the output with -o, or use -c";
    // data_error does not return, so this path needs no return value.
    data_error(input, message);
}

}  // namespace

}  // namespace vorn_cli
