#include "common/prelude.hpp"

#include "common/cpu_support.hpp"
#include "encoder/identifier_scanner.hpp"

namespace vorn {

// The AVX2 build also uses BMI1, BMI2 and POPCNT, the AVX-512 build F, BW and
// VBMI2; cpu_support reports exactly such sets, the registers saved by the
// operating system.
ScanBuild best_scan_build() noexcept {
#if defined(VORN_SCAN_WIDE)
    const CpuSupport support = cpu_support();
    if (support.avx512) {
        return kScanAvx512;
    }
    return support.avx2 ? kScanAvx2 : kScanBaseline;
#else
    return kScanBaseline;
#endif
}

}  // namespace vorn
