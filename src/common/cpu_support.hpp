// Which wider instruction sets the processor and the operating system let
// the library use, for the kernels that come in several builds.
#pragma once

#include <climits>  // defines __GLIBC__ where the C library is glibc

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#define VORN_CPU_FROM_LIBC 1
#endif
#endif

namespace vorn {

struct CpuSupport {
    // AVX2 with BMI1, BMI2 and POPCNT, the 256-bit registers saved by the
    // operating system.
    bool avx2 = false;
    // Also AVX-512 F and BW with the byte permutes and compresses (VBMI,
    // VBMI2), the opmask and 512-bit registers saved.
    bool avx512 = false;
};

// Where the C library keeps the processor's features (glibc computes them
// once when it starts, before any of our code runs), they are read from
// there; elsewhere the processor is asked with cpuid, which under a
// hypervisor traps and may cost tens of microseconds, so callers ask once per
// large input. Either way nothing is kept between calls.
CpuSupport cpu_support() noexcept;

// Whether asking is cheap here (a table read) rather than a trapped cpuid.
#if defined(VORN_CPU_FROM_LIBC)
inline constexpr bool kCpuSupportIsCheap = true;
#else
inline constexpr bool kCpuSupportIsCheap = false;
#endif

}  // namespace vorn
