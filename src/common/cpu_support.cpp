#include "common/cpu_support.hpp"

#if defined(VORN_CPU_FROM_LIBC)
// The header's inline functions return C's _Bool, which g++ knows as an
// extension and clang does not in C++; there it is the same type as bool.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#elif defined(VORN_WIDE_BUILDS)
#include <cpuid.h>
#endif

namespace vorn {

CpuBuild widest_cpu_build() noexcept {
#if defined(VORN_CPU_FROM_LIBC)
    // "Active" features are those the processor has and the operating
    // system has enabled (the register state saved).
    if (!(CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
          CPU_FEATURE_ACTIVE(POPCNT))) {
        return BUILD_BASELINE;
    }
    if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
        CPU_FEATURE_ACTIVE(AVX512_VBMI2)) {
        return BUILD_AVX512;
    }
    return BUILD_AVX2;
#elif defined(VORN_WIDE_BUILDS)
    // AVX2 needs the operating system saving the 256-bit registers (OSXSAVE,
    // XCR0 bits 1 and 2); AVX-512 also the opmask and 512-bit state (XCR0
    // bits 5 to 7). Two leaves, since each cpuid may trap.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 ||
        (ecx & bit_POPCNT) == 0) {
        return BUILD_BASELINE;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        return BUILD_BASELINE;
    }
    if ((ebx & bit_AVX2) == 0 || (ebx & bit_BMI) == 0 || (ebx & bit_BMI2) == 0) {
        return BUILD_BASELINE;
    }
    if ((ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 && (ecx & bit_AVX512VBMI) != 0 &&
        (ecx & bit_AVX512VBMI2) != 0 && (xcr0_low & 0xE0) == 0xE0) {
        return BUILD_AVX512;
    }
    return BUILD_AVX2;
#else
    return BUILD_BASELINE;
#endif
}

}  // namespace vorn
