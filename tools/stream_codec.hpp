// Streaming compression and decompression of one input into one sink with
// libvornfile, through fixed-size buffers: memory does not depend on the
// length of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file_io.hpp"
#include "vornfile.h"

namespace vorn_cli {

// The size of the tool's read and write buffers.
constexpr std::size_t IO_BUFFER_SIZE = std::size_t{1} << 20;

// A clear message for a libvornfile status.
std::string status_message(VornfileStatus status);

struct CompressSettings {
    int level = 3;
    int threads = 0;             // 0: one per core
    std::uint64_t block_size = 0;  // 0: the library's default
    int policy = VORNFILE_POLICY_AUTO;
    int max_entries = 254;
    std::uint64_t sample_budget = 0;
    int element_size = 0;  // of the numbers the input holds; 0: unknown
};

struct StreamTotals {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    VornfileInfo info{};  // compression: the stream's blocks and their forms
};

// The forms a stream's blocks are stored in, e.g. "container,delta".
std::string forms_text(const VornfileInfo &info);

// One compression context for a whole run: each input becomes one stream.
class StreamCompressor {
public:
    explicit StreamCompressor(const CompressSettings &settings);
    ~StreamCompressor();
    StreamCompressor(const StreamCompressor &) = delete;
    StreamCompressor &operator=(const StreamCompressor &) = delete;

    // Compresses all of 'input' into 'output' as one stream. Throws a data
    // error naming the file on failure.
    StreamTotals run(InputFile &input, ByteSink &output);

private:
    VornfileCCtx *cctx_;
    std::unique_ptr<std::uint8_t[]> in_buffer_;
    std::unique_ptr<std::uint8_t[]> out_buffer_;
};

// One decompression context for a whole run.
class StreamDecompressor {
public:
    explicit StreamDecompressor(int threads);
    ~StreamDecompressor();
    StreamDecompressor(const StreamDecompressor &) = delete;
    StreamDecompressor &operator=(const StreamDecompressor &) = delete;

    // Restores the text of the stream or streams of 'input' into 'output'.
    // Damaged, truncated or foreign data throws a data error naming the
    // file; text already written to 'output' stays there.
    StreamTotals run(InputFile &input, ByteSink &output);

private:
    VornfileDCtx *dctx_;
    std::unique_ptr<std::uint8_t[]> in_buffer_;
    std::unique_ptr<std::uint8_t[]> out_buffer_;
};

}  // namespace vorn_cli
