// The one rule for the kernels that come in several builds (the scanner, the
// decoders' token kernels, the delta transform): which builds exist, which
// instruction sets each is compiled for, which one the processor runs, and
// from what size of work it is worth asking.
#pragma once

#include <climits>  // defines __GLIBC__ where the C library is glibc
#include <cstddef>

// The wider builds are compiled where the compiler can target them function
// by function: x86-64 with g++ or clang. Elsewhere only the baseline exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORN_WIDE_BUILDS 1
// The instruction sets of each wider build, exactly those that
// widest_cpu_build() checks for it (and the operating system saving their
// registers). AVX-512 brings the byte permutes (VBMI) and the byte compress
// (VBMI2) that the scanner and the decoders' kernels use.
#define VORN_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define VORN_TARGET_AVX512 \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
#endif

#if defined(VORN_WIDE_BUILDS) && defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#define VORN_CPU_FROM_LIBC 1
#endif
#endif

namespace vorn {

// The builds, narrowest first: the vector instructions that every x86-64
// processor has (portable code elsewhere), AVX2 and AVX-512.
enum CpuBuild : int { BUILD_BASELINE = 0, BUILD_AVX2 = 1, BUILD_AVX512 = 2 };

// The widest build that this processor and operating system run. Where the C
// library keeps the processor's features (glibc computes them once when it
// starts, before any of our code runs), they are read from there; elsewhere
// the processor is asked with cpuid, which under a hypervisor traps and may
// cost tens of microseconds. Either way nothing is kept between calls and no
// code runs at load time.
CpuBuild widest_cpu_build() noexcept;

// Work of this many bytes and more takes the widest build; less takes the
// baseline without asking. The wider builds save about 0.3 ns a byte (the
// scanner over both encoder passes, the decoders' kernels), so a trapped
// cpuid (25 to 60 microseconds on the virtual machines measured) is repaid
// from about 128 KiB; a table read costs nothing worth counting, and 16 KiB
// keeps small calls on the code that is warm.
#if defined(VORN_CPU_FROM_LIBC)
inline constexpr std::size_t WIDE_BUILD_FROM = std::size_t{16} << 10;
#else
inline constexpr std::size_t WIDE_BUILD_FROM = std::size_t{128} << 10;
#endif

// The build for work on 'bytes' bytes.
inline CpuBuild cpu_build_for(std::size_t bytes) noexcept {
    return bytes >= WIDE_BUILD_FROM ? widest_cpu_build() : BUILD_BASELINE;
}

}  // namespace vorn
