// vorn list: what each .vrn file holds, from its headers alone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "vornfile.h"

namespace vorn_cli {
namespace {

const char *const LIST_HELP =
    "Usage: vorn list [OPTIONS] FILE...\n"
    "\n"
    "Shows, for each .vrn FILE, its compressed and original sizes, the ratio,\n"
    "the number of blocks and the forms they are stored in. Only the headers\n"
    "are read (the file is mapped, not loaded), so a large file lists at once;\n"
    "their checksums are checked, the frames are not ('vorn test' does that).\n"
    "\n"
    "Options:\n"
    "  -v               also show, per file, the format version, streams, block\n"
    "                   size, and the blocks and text bytes of each form\n"
    "  -q               errors only\n"
    "  -h, --help       show this help\n";

const char *const FORM_NAMES[VORNFILE_FORM_COUNT] = {"plain", "container", "channels", "delta"};

// A read-only mapping of a whole file.
class MappedFile {
public:
    explicit MappedFile(const std::string &path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) data_error(path, std::string("cannot open: ") + std::strerror(errno));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int error = errno;
            ::close(fd);
            data_error(path, S_ISDIR(info.st_mode) ? std::string("is a directory")
                             : S_ISREG(info.st_mode) ? std::string("cannot read: ") + std::strerror(error)
                                                     : std::string("not a regular file"));
        }
        size_ = static_cast<std::size_t>(info.st_size);
        if (size_ != 0) {
            void *map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED) {
                const int error = errno;
                ::close(fd);
                data_error(path, std::string("cannot map: ") + std::strerror(error));
            }
            data_ = static_cast<const std::uint8_t *>(map);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<std::uint8_t *>(data_), size_);
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

std::string ratio_text(const VornfileInfo &info) {
    char text[32];
    if (info.data_len == 0 || info.text_len == 0) return "-";
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(info.text_len) / static_cast<double>(info.data_len));
    return text;
}

void print_row(const std::string &blocks, const std::string &compressed, const std::string &original,
               const std::string &ratio, const std::string &forms, const std::string &name) {
    std::printf("%10s %12s %12s %7s  %-26s %s\n", blocks.c_str(), compressed.c_str(), original.c_str(),
                ratio.c_str(), forms.c_str(), name.c_str());
}

void print_details(const VornfileInfo &info) {
    std::printf("    format version %u, %u stream%s", info.format_version, info.stream_count,
                info.stream_count == 1 ? "" : "s");
    if (info.block_size != 0) std::printf(", block size %llu", static_cast<unsigned long long>(info.block_size));
    std::printf("; %llu bytes of text in %llu bytes\n", static_cast<unsigned long long>(info.text_len),
                static_cast<unsigned long long>(info.data_len));
    for (int form = 0; form < VORNFILE_FORM_COUNT; ++form) {
        if (info.form_blocks[form] == 0) continue;
        std::printf("    %-10s %llu block%s, %llu bytes of text\n", FORM_NAMES[form],
                    static_cast<unsigned long long>(info.form_blocks[form]),
                    info.form_blocks[form] == 1 ? "" : "s",
                    static_cast<unsigned long long>(info.form_text[form]));
    }
}

}  // namespace

int run_list(int argc, char **argv, int first) {
    ArgReader reader(argc, argv, first);
    std::vector<std::string> files;
    bool help = false;
    std::string arg;
    while (reader.next(arg)) {
        if (handle_common_option(arg, help)) continue;
        if (reader.is_option(arg)) usage_error("list: unknown option '" + arg + "'");
        if (is_stdio(arg)) usage_error("list: standard input cannot be listed; give files");
        files.push_back(arg);
    }
    if (help) {
        std::fputs(LIST_HELP, stdout);
        return EXIT_OK;
    }
    if (files.empty()) usage_error("list: no files given");

    int status = EXIT_OK;
    bool header_printed = false;
    VornfileInfo total{};
    std::size_t listed = 0;
    for (const std::string &path : files) {
        try {
            MappedFile file(path);
            VornfileInfo info{};
            const VornfileStatus result =
                file.size() == 0 ? VORNFILE_ERROR_TRUNCATED : vornfile_get_info(file.data(), file.size(), &info);
            if (result != VORNFILE_OK) {
                data_error(path, file.size() == 0 ? "empty file: not a .vrn file" : status_message(result));
            }
            if (!header_printed) {
                print_row("blocks", "compressed", "original", "ratio", "forms", "file");
                header_printed = true;
            }
            print_row(std::to_string(info.block_count), human_size(info.data_len), human_size(info.text_len),
                      ratio_text(info), forms_text(info), path);
            if (verbosity() >= 2) print_details(info);
            ++listed;
            total.data_len += info.data_len;
            total.text_len += info.text_len;
            total.block_count += info.block_count;
            for (int form = 0; form < VORNFILE_FORM_COUNT; ++form) {
                total.form_blocks[form] += info.form_blocks[form];
                total.form_text[form] += info.form_text[form];
            }
        } catch (const ToolError &error) {
            std::fflush(stdout);
            note(0, error.what());
            status = EXIT_DATA;
        }
    }
    if (listed > 1) {
        print_row(std::to_string(total.block_count), human_size(total.data_len), human_size(total.text_len),
                  ratio_text(total), forms_text(total), std::to_string(listed) + " files");
    }
    return status;
}

}  // namespace vorn_cli
