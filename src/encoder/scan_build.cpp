#include "common/prelude.hpp"

#include "encoder/identifier_scanner.hpp"

#if defined(VORN_SCAN_WIDE)
#include <cpuid.h>
#endif

namespace vorn {

// AVX2 needs the instruction set and the operating system saving the 256-bit
// registers (OSXSAVE, XCR0 bits 1 and 2); AVX-512 also needs the opmask and
// 512-bit state saved (XCR0 bits 5 to 7). The AVX2 build also uses BMI1, BMI2
// and POPCNT, the AVX-512 build F, BW and VBMI2.
//
// cpuid is slow where a hypervisor intercepts it (tens of microseconds on
// some virtual machines), so this asks two leaves and no more: leaf 1, and
// leaf 7, which every processor with AVX has.
ScanBuild best_scan_build() noexcept {
#if defined(VORN_SCAN_WIDE)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_POPCNT) == 0) {
        return kScanBaseline;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) {
        return kScanBaseline;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) == 0 || (ebx & bit_BMI) == 0 || (ebx & bit_BMI2) == 0) {
        return kScanBaseline;
    }
    const bool avx512 = (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                        (ecx & bit_AVX512VBMI2) != 0 && (xcr0_low & 0xE0) == 0xE0;
    return avx512 ? kScanAvx512 : kScanAvx2;
#else
    return kScanBaseline;
#endif
}

}  // namespace vorn
