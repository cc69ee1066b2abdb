#include "lib/prelude.hpp"

#include "decoder/token_kernels.hpp"

#if defined(VORN_DECODE_AVX2)
#include <cpuid.h>
#endif

namespace vorn {

// AVX2 needs both the instruction set and the operating system saving the
// 256-bit registers (OSXSAVE, XCR0 bits 1 and 2).
bool decode_cpu_has_avx2() noexcept {
#if defined(VORN_DECODE_AVX2)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0;
#else
    return false;
#endif
}

}  // namespace vorn
