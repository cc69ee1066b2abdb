// Input carving for the fuzz targets.
//
// The libFuzzer build uses the FuzzedDataProvider that ships with clang. Other
// compilers (the g++ replay build) get the small class below, which gives the
// same results for the members the targets use, so that a seed or a saved
// crash replays identically in both builds:
//
//  - integers are taken from the end of the input, the last byte being the
//    most significant, and reduced modulo the range;
//  - byte strings are taken from the front;
//  - an exhausted input yields zeros and empty strings.
//
// provider_compat.cpp holds the two against each other in the clang build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace vorn_fuzz {

class OwnProvider {
public:
    OwnProvider(const std::uint8_t *data, std::size_t size) noexcept : data_(data), remaining_(size) {}

    std::size_t remaining_bytes() const noexcept { return remaining_; }

    template <class T>
    T ConsumeIntegralInRange(T min, T max) {
        static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(std::uint64_t));
        if (min > max) {
            std::abort();
        }
        const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
        std::uint64_t result = 0;
        // One byte per eight bits of the range, from the back, while any remain.
        for (std::size_t shift = 0; shift < sizeof(T) * 8 && (range >> shift) != 0 && remaining_ != 0;
             shift += 8) {
            --remaining_;
            result = (result << 8) | data_[remaining_];
        }
        if (range != std::numeric_limits<std::uint64_t>::max()) {
            result %= range + 1;
        }
        return static_cast<T>(static_cast<std::uint64_t>(min) + result);
    }

    template <class T>
    T ConsumeIntegral() {
        return ConsumeIntegralInRange<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }

    bool ConsumeBool() { return (ConsumeIntegral<std::uint8_t>() & 1) != 0; }

    template <class T>
    std::vector<T> ConsumeBytes(std::size_t count) {
        static_assert(sizeof(T) == 1);
        if (count > remaining_) {
            count = remaining_;
        }
        std::vector<T> out(count);
        if (count != 0) {
            std::memcpy(out.data(), data_, count);
        }
        data_ += count;
        remaining_ -= count;
        return out;
    }

    template <class T>
    std::vector<T> ConsumeRemainingBytes() {
        return ConsumeBytes<T>(remaining_);
    }

private:
    const std::uint8_t *data_;
    std::size_t remaining_;
};

}  // namespace vorn_fuzz

#if !defined(VORN_FUZZ_OWN_PROVIDER) && defined(__has_include)
#if __has_include(<fuzzer/FuzzedDataProvider.h>)
#include <fuzzer/FuzzedDataProvider.h>
#define VORN_FUZZ_HAS_LLVM_PROVIDER 1
#endif
#endif

namespace vorn_fuzz {
#if defined(VORN_FUZZ_HAS_LLVM_PROVIDER)
using Provider = ::FuzzedDataProvider;
#else
using Provider = OwnProvider;
#endif
}  // namespace vorn_fuzz
