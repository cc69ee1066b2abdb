// The builds of the layouts' transforms and the choice among them.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/cpu_support.hpp"
#include "file/numeric/decimal.hpp"
#include "file/numeric/layout.hpp"
#include "file/numeric/words.hpp"

#if defined(VORN_WIDE_BUILDS)
#include <immintrin.h>
#endif

namespace vorn::numeric {

namespace portable {
#define VORN_NUMERIC_FN
// The shared body is compiled once per namespace under these two macros. Both are undefined after
// each inclusion so that the next one can define them anew.
#define VORN_NUMERIC_AVX2 0
#include "file/numeric/kernels_body.inc"
#undef VORN_NUMERIC_AVX2
#undef VORN_NUMERIC_FN
}  // namespace portable

#if defined(VORN_WIDE_BUILDS)
namespace avx2 {
#define VORN_NUMERIC_FN VORN_TARGET_AVX2
#define VORN_NUMERIC_AVX2 1
#include "file/numeric/kernels_body.inc"
#undef VORN_NUMERIC_AVX2
#undef VORN_NUMERIC_FN
}  // namespace avx2
#endif

namespace {

// Order matters here: paths_for returns a count, and the transforms take the entry at that count
// minus one. The portable build must stay first, as the count is 1 where AVX2 is not available.
constexpr LayoutPath PATHS[] = {
    {"portable", portable::encode, portable::decode},
#if defined(VORN_WIDE_BUILDS)
    {"avx2", avx2::encode, avx2::decode},
#endif
};
constexpr std::size_t PATH_COUNT = sizeof PATHS / sizeof PATHS[0];

// The builds a processor of 'build' runs: the AVX-512 processors take the
// AVX2 one, which has no wider counterpart here.
std::size_t paths_for(CpuBuild build) noexcept { return build >= BUILD_AVX2 ? PATH_COUNT : 1; }

}  // namespace

std::size_t layout_paths(const LayoutPath **paths) noexcept {
    *paths = PATHS;
    // The table may hold more entries than this processor can run, so callers must stop at the
    // returned count.
    return paths_for(widest_cpu_build());
}

void encode_layout(unsigned element_size, unsigned code, const std::uint8_t *input, std::size_t len,
                   std::uint8_t *output) noexcept {
    // The guard needs a name: an unnamed temporary would be destroyed at the end of its own
    // statement, restoring the caller's rounding mode before the transform runs.
    const NearestRounding nearest;
    // With both builds compiled in, an AVX2 choice gives count 2 and index 1, and a lesser one
    // index 0. The null last argument means there is no preceding element.
    PATHS[paths_for(cpu_build_for(len)) - 1].encode(element_size, code, input, len, output, nullptr);
}

void encode_layout_after(unsigned element_size, unsigned code, const std::uint8_t *previous,
                         const std::uint8_t *input, std::size_t len, std::uint8_t *output) noexcept {
    const NearestRounding nearest;
    PATHS[paths_for(cpu_build_for(len)) - 1].encode(element_size, code, input, len, output, previous);
}

void decode_layout(unsigned element_size, unsigned code, const std::uint8_t *input, std::size_t len,
                   std::uint8_t *output) noexcept {
    const NearestRounding nearest;
    PATHS[paths_for(cpu_build_for(len)) - 1].decode(element_size, code, input, len, output);
}

}  // namespace vorn::numeric
