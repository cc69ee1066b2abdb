// Helpers of libvornfile's tests: contexts with parameters, whole and
// piecewise compression and decompression, and texts of several kinds.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.hpp"
#include "vornfile.h"

namespace vorn_test {

struct Settings {
    int level = 3;
    int threads = 1;
    int policy = VORNFILE_POLICY_AUTO;
    std::int64_t block_size = 0;  // 0: the default
    int element_size = 0;         // of the numbers in the text; 0: unknown
};

VornfileCCtx *make_cctx(const Settings &settings);

// One-shot compression with a capacity that always suffices.
Bytes compress_whole(const Bytes &text, const Settings &settings);

// Streaming compression: input in random pieces of 0..max_piece bytes,
// output room in random pieces of 1..max_piece bytes.
Bytes compress_pieces(const Bytes &text, const Settings &settings, std::mt19937_64 &rng,
                      std::size_t max_piece);

// The text in the layout of a stream of blocks (version 4) whatever its
// length: a flush before the end keeps it, as it keeps what went out.
Bytes compress_indexed(const Bytes &text, const Settings &settings);

struct Decoded {
    VornfileStatus status = VORNFILE_OK;
    Bytes text;
};
// One-shot decompression into a buffer of 'capacity' bytes.
Decoded decompress_whole(const Bytes &data, std::size_t capacity, int threads = 1);
// Streaming decompression in random pieces; a stream that is cut short is
// reported as VORNFILE_ERROR_TRUNCATED (pending not 0 at the end of input).
Decoded decompress_pieces(const Bytes &data, int threads, std::mt19937_64 &rng, std::size_t max_piece);

VornfileInfo info_of(const Bytes &data);
// Blocks stored in 'form', for any form the library knows.
std::uint64_t blocks_in_form(const Bytes &data, int form);

// Through the read and write functions of VornfileIO: 'data' read in
// random pieces of 1..max_piece bytes; what is written collected.
// 'fail_read_at'/'fail_write_at': the call that fails after that many bytes
// (none when SIZE_MAX).
struct IoRun {
    VornfileStatus status = VORNFILE_OK;
    Bytes written;
};
IoRun compress_io(const Bytes &text, const Settings &settings, std::mt19937_64 &rng, std::size_t max_piece,
                  std::size_t fail_read_at = SIZE_MAX, std::size_t fail_write_at = SIZE_MAX);
IoRun decompress_io(const Bytes &data, int threads, std::mt19937_64 &rng, std::size_t max_piece,
                    std::size_t fail_read_at = SIZE_MAX, std::size_t fail_write_at = SIZE_MAX);

// Data read under a limit on the block size (VORNFILE_D_MAX_BLOCK_SIZE),
// with what every reader must answer: each block is judged by the text it
// holds, and a refusal names the text length of the block refused.
struct LimitCase {
    std::string name;
    Bytes data;
    std::int64_t limit;
    VornfileStatus status;
    std::uint64_t refused;  // the text length of the block refused, or 0
};
std::vector<LimitCase> block_limit_cases();

// Texts: records of JSON with recurring keys; a table of 32-bit integers
// that grow slowly; random bytes (many 0xFF among them).
Bytes json_records(std::mt19937_64 &rng, std::size_t size);
Bytes integer_table(std::size_t count);
Bytes random_bytes(std::mt19937_64 &rng, std::size_t size);

// Columns of numbers of each element size, of the kinds that arrays hold:
// timestamps, a random walk of floats, prices with two decimals, counters,
// a noisy tone of 16-bit samples, a noisy 8-bit gradient.
struct Column {
    std::string name;
    int element_size;
    Bytes bytes;
};
std::vector<Column> numeric_columns(std::mt19937_64 &rng, std::size_t count);

}  // namespace vorn_test
