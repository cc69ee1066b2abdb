// The builds of the layouts' transforms and the choice among them.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/cpu_support.hpp"
#include "numeric/decimal.hpp"
#include "numeric/layout.hpp"
#include "numeric/words.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORN_NUMERIC_HAS_AVX2 1
#endif

namespace vorn::numeric {

namespace portable {
#define VORN_NUMERIC_FN
#define VORN_NUMERIC_AVX2 0
#include "numeric/kernels_body.inc"
#undef VORN_NUMERIC_AVX2
#undef VORN_NUMERIC_FN
}  // namespace portable

#if defined(VORN_NUMERIC_HAS_AVX2)
namespace avx2 {
#define VORN_NUMERIC_FN __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define VORN_NUMERIC_AVX2 1
#include "numeric/kernels_body.inc"
#undef VORN_NUMERIC_AVX2
#undef VORN_NUMERIC_FN
}  // namespace avx2
#endif

namespace {

constexpr LayoutPath PATHS[] = {
    {"portable", portable::encode, portable::decode},
#if defined(VORN_NUMERIC_HAS_AVX2)
    {"avx2", avx2::encode, avx2::decode},
#endif
};
constexpr std::size_t PATH_COUNT = sizeof PATHS / sizeof PATHS[0];

// Where asking the processor is a trapped cpuid (tens of microseconds under
// a hypervisor), inputs shorter than this take the portable build.
constexpr std::size_t WORTH_ASKING_LEN = 64 << 10;

// The one place that says which build runs.
std::size_t usable_paths(std::size_t len) noexcept {
#if defined(VORN_NUMERIC_HAS_AVX2)
    if (!kCpuSupportIsCheap && len < WORTH_ASKING_LEN) return 1;
    return cpu_support().avx2 ? PATH_COUNT : 1;
#else
    (void)len;
    return PATH_COUNT;
#endif
}

}  // namespace

std::size_t layout_paths(const LayoutPath **paths) noexcept {
    *paths = PATHS;
    return usable_paths(WORTH_ASKING_LEN);
}

void encode_layout(unsigned element_size, unsigned code, const std::uint8_t *input, std::size_t len,
                   std::uint8_t *output) noexcept {
    const NearestRounding nearest;
    PATHS[usable_paths(len) - 1].encode(element_size, code, input, len, output, nullptr);
}

void encode_layout_after(unsigned element_size, unsigned code, const std::uint8_t *previous,
                         const std::uint8_t *input, std::size_t len, std::uint8_t *output) noexcept {
    const NearestRounding nearest;
    PATHS[usable_paths(len) - 1].encode(element_size, code, input, len, output, previous);
}

void decode_layout(unsigned element_size, unsigned code, const std::uint8_t *input, std::size_t len,
                   std::uint8_t *output) noexcept {
    const NearestRounding nearest;
    PATHS[usable_paths(len) - 1].decode(element_size, code, input, len, output);
}

}  // namespace vorn::numeric
