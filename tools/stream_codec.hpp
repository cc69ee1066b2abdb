// Streaming compression and decompression of one input into one sink with
// libvornfile, which reads straight into its blocks and writes straight from
// them: memory does not depend on the length of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input_file.hpp"
#include "library_limits.hpp"
#include "output_file.hpp"
#include "settings.hpp"
#include "vornfile.h"

namespace vorn_cli {

// A clear message for a libvornfile status.
std::string status_message(VornfileStatus status);
// The same for a status of decompression under the -M limit 'memory_limit'
// (0: none given), which a block too large is then said to exceed, naming
// the text it holds ('block_len', as the library reports it; 0: unknown).
std::string decompress_message(VornfileStatus status, std::uint64_t memory_limit, std::uint64_t block_len);

// The worker threads a run gets: -T N, else (-T0, or none) one for each
// processor this process may use, which the library, counting the whole
// machine's, would not know.
int thread_count(const Settings &settings);

// Sets the compression parameters that 'settings' gives on 'cctx' (those
// left at their defaults stay the library's), with 'level' and 'policy'.
void configure(VornfileCCtx *cctx, const Settings &settings, int level, int policy);
// The same for decompression: threads and -M.
void configure(VornfileDCtx *dctx, const Settings &settings);

// The part of a text to write: 'length' bytes from 'offset', fewer where
// the text ends first; by default all of it.
struct TextRange {
    std::uint64_t offset = 0;
    std::uint64_t length = UINT64_MAX;
    // Where the range ends; UINT64_MAX: at the end of the text.
    std::uint64_t end() const noexcept { return length > UINT64_MAX - offset ? UINT64_MAX : offset + length; }
};

struct StreamTotals {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    VornfileInfo info{};  // compression: the stream's blocks
    FormCounts forms{};   // and their forms
};

// One compression context for a whole run: each input becomes one stream.
class StreamCompressor {
public:
    explicit StreamCompressor(const Settings &settings);
    ~StreamCompressor();
    StreamCompressor(const StreamCompressor &) = delete;
    StreamCompressor &operator=(const StreamCompressor &) = delete;

    // Compresses all of 'input' into 'output' as one stream. Throws a data
    // error naming the file on failure.
    StreamTotals run(InputFile &input, ByteSink &output);

private:
    VornfileCCtx *cctx_;
};

// One decompression context for a whole run.
class StreamDecompressor {
public:
    explicit StreamDecompressor(const Settings &settings);
    ~StreamDecompressor();
    StreamDecompressor(const StreamDecompressor &) = delete;
    StreamDecompressor &operator=(const StreamDecompressor &) = delete;

    // Restores the text of the stream or streams of 'input' into 'output',
    // or only 'range' of it: the text before the range is restored and
    // dropped, and reading stops once the range is written. Damaged, truncated or foreign data throws a data
    // error naming the file; text already written to 'output' stays there.
    StreamTotals run(InputFile &input, ByteSink &output, const TextRange &range = {});

private:
    VornfileDCtx *dctx_;
    std::uint64_t memory_limit_;
};

}  // namespace vorn_cli
