#include "memory_check.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateCCtxSize_usingCParams
#include <zstd.h>

#include "errors.hpp"
#include "input_file.hpp"
#include "library_limits.hpp"
#include "messages.hpp"
#include "stream_codec.hpp"

namespace vorn_cli {
namespace {

constexpr std::uint64_t MIB = 1u << 20;

// What the library's header says a compression holds, at the least: T + 1
// blocks of text in flight (T + 2 from two threads on), each with its
// stored form, and per thread a Zstandard context, the encoder's working
// memory (about 1.25 blocks) and the container's buffers (about 3 blocks,
// which the fast levels never fill), and the stack of each thread. Threads
// beyond the number of blocks stay idle and hold nothing.
std::uint64_t compression_need(int level, unsigned threads, std::uint64_t block, std::uint64_t text) {
    const std::uint64_t filled = std::max<std::uint64_t>(1, std::min(block, text));
    const std::uint64_t blocks = text == 0 ? 1 : (text + block - 1) / block;
    const std::uint64_t working = std::min<std::uint64_t>(threads, blocks);
    const std::uint64_t in_flight = std::min<std::uint64_t>(working + (working >= 2 ? 2 : 1), blocks + 1);
    const std::uint64_t stored = ZSTD_compressBound(static_cast<std::size_t>(filled));
    const std::uint64_t context = ZSTD_estimateCCtxSize_usingCParams(
        ZSTD_getCParams(level, static_cast<unsigned long long>(filled), 0));
    const std::uint64_t forms = level >= 1 ? filled / 4 * 17 : filled / 4 * 5;  // 4.25 or 1.25 blocks
    struct rlimit stack {};
    const std::uint64_t stack_size =
        ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur : 8 * MIB;
    return in_flight * (filled + stored) + working * (context + forms + stack_size);
}

// True when 'bytes' of address space can be had now: reserved without
// being touched (PROT_NONE), then given back.
bool address_space_available(std::uint64_t bytes) {
    if (bytes > SIZE_MAX) return false;
    void *probe = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, static_cast<std::size_t>(bytes));
    return true;
}

}  // namespace

void check_compression_memory(const Settings &s, const std::vector<std::string> &inputs) {
    struct rlimit limit {};
    if (inputs.empty() || ::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const int level =
        s.level != 0 ? s.level : static_cast<int>(compression_bounds(VORNFILE_C_LEVEL).default_value);
    const std::uint64_t block = s.block_size != 0 ? s.block_size : default_block_size(level);
    // A pipe may bring any length: as much as fills every thread.
    std::uint64_t text = 0;
    for (const std::string &input : inputs) {
        struct stat info {};
        if (is_stdio(input) || ::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            text = UINT64_MAX / 2;
            break;
        }
        text = std::max(text, static_cast<std::uint64_t>(info.st_size));
    }
    const unsigned threads = static_cast<unsigned>(thread_count(s));
    const std::uint64_t need = compression_need(level, threads, block, text);
    if (address_space_available(need)) return;
    data_error(display_name(inputs.front(), false),
               "not enough memory: compressing at these settings needs about " + human_size(need) +
                   ", more than the address-space limit (ulimit -v) leaves; fewer threads (-T) or smaller "
                   "blocks (--block-size) need less");
}

}  // namespace vorn_cli
