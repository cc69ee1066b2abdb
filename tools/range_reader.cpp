/*
 * Restores part of a compressed file's text by position instead of decoding it from the front.
 * read_range() gives the library's reader a callback over the descriptor, clips the range to the
 * text's length, and moves it piece by piece through one buffer into the sink. One lambda turns
 * read errors and library statuses into data errors. Callers must have asked can_seek() first,
 * since the start position comes from lseek().
 */
#include "range_reader.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "errors.hpp"
#include "messages.hpp"
#include "vornfile.h"

namespace vorn_cli {
namespace {

// The input's bytes from where its descriptor stood, read with pread() so
// that the descriptor's position does not matter.
struct FileSource {
    int fd;
    std::uint64_t start;
    std::uint64_t read = 0;  // bytes read, for the summary
    int error = 0;           // errno of a read that failed

    // Offset 0 is where the descriptor stood. An interrupted read is tried again; any other
    // failure keeps its errno here, because the library is told only -1.
    static std::int64_t read_at(void *opaque, std::uint64_t offset, void *dst, std::size_t size) {
        auto &source = *static_cast<FileSource *>(opaque);
        for (;;) {
            const ssize_t n = ::pread(source.fd, dst, size, static_cast<off_t>(source.start + offset));
            if (n >= 0) {
                source.read += static_cast<std::uint64_t>(n);
                return n;
            }
            if (errno != EINTR) {
                source.error = errno;
                return -1;
            }
        }
    }
};

struct ReaderFree {
    void operator()(VornfileReader *reader) const noexcept { vornfile_reader_free(reader); }
};

void set(VornfileReader *reader, VornfileDParameter parameter, std::int64_t value, const char *what) {
    const VornfileStatus status = vornfile_reader_set_parameter(reader, parameter, value);
    if (status != VORNFILE_OK) usage_error(std::string(what) + ": " + vornfile_error_name(status));
}

}  // namespace

bool can_seek(const InputFile &input) { return input.is_regular() && ::lseek(input.fd(), 0, SEEK_CUR) >= 0; }

StreamTotals read_range(InputFile &input, ByteSink &output, const Settings &settings,
                        const TextRange &range) {
    const std::unique_ptr<VornfileReader, ReaderFree> reader(vornfile_reader_create());
    set(reader.get(), VORNFILE_D_THREADS, thread_count(settings), "-T");
    if (settings.memory_limit != 0) {
        set(reader.get(), VORNFILE_D_MAX_BLOCK_SIZE, static_cast<std::int64_t>(settings.memory_limit), "-M");
    }
    const off_t start = ::lseek(input.fd(), 0, SEEK_CUR);
    FileSource file{input.fd(), static_cast<std::uint64_t>(start)};
    // The size excludes what lies before the start: 1000 bytes read from 200 on leave 800, and a
    // start past the end leaves 0 instead of wrapping around.
    const VornfileSource source{&file, FileSource::read_at,
                                input.size() - std::min(input.size(), file.start)};
    auto check = [&](VornfileStatus status) {
        // Comes before the status, which cannot say why the read failed.
        if (file.error != 0)
            data_error(input.name(), std::string("cannot read: ") + std::strerror(file.error));
        if (status == VORNFILE_ERROR_TRUNCATED && source.size == 0) {
            data_error(input.name(), "empty input: not a .vrn file");
        }
        if (status != VORNFILE_OK)
            data_error(input.name(), decompress_message(status, settings.memory_limit,
                                                        vornfile_reader_refused_block_len(reader.get())));
    };
    check(vornfile_reader_open(reader.get(), &source));

    const std::uint64_t text_len = vornfile_reader_text_len(reader.get());
    // Clipping both ends keeps the range inside the text: with 100 bytes of text, 90 to 120
    // becomes 90 to 100, and 150 to 160 becomes empty.
    const std::uint64_t begin = std::min(range.offset, text_len);
    const std::uint64_t end = std::min(range.end(), text_len);
    // Pieces of as many blocks as there are threads, which the reader
    // decodes at once, the blocks inside a piece straight into it.
    std::uint64_t block = 0;
    if (begin < end) {
        VornfileBlockEntry entry{};
        check(vornfile_reader_get_block(reader.get(), 0, &entry));
        block = std::max<std::uint64_t>(entry.block_size, entry.text_len);
    }
    const auto threads = static_cast<unsigned>(thread_count(settings));
    // With 4 threads, blocks of 1 MiB and a range of 10 MiB, a piece is 4 MiB, unless the
    // library's largest block size is smaller. An empty range gives 0, and the loop below does not
    // run.
    const std::uint64_t piece =
        std::min<std::uint64_t>({end - begin, block * threads, VORNFILE_MAX_BLOCK_SIZE});
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));

    StreamTotals totals;
    Progress progress(input.name(), end - begin);
    for (std::uint64_t at = begin; at < end;) {
        std::size_t got = 0;
        check(vornfile_reader_read(reader.get(), at, buffer.data(),
                                   static_cast<std::size_t>(std::min(piece, end - at)), &got));
        // Without this, 'at' would stay put and the loop would never end.
        if (got == 0) data_error(input.name(), "internal error: the reader restored nothing inside the text");
        output.write(buffer.data(), got);
        at += got;
        totals.out += got;
        progress.update(totals.out, totals.out, file.read);
    }
    totals.in = file.read;
    return totals;
}

}  // namespace vorn_cli
