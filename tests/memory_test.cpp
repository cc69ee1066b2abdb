// The allocation-failure rule: a refused request prints one line naming its
// size and aborts; nothing is thrown and no status is returned.
#include <csignal>
#include <limits>

#include <gtest/gtest.h>

#include "common/prelude.hpp"

namespace {

constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 4;

TEST(AllocationFailureDeathTest, RawRequestPrintsSizeAndAborts) {
    EXPECT_EXIT(vorn::allocate_bytes(kHuge), testing::KilledBySignal(SIGABRT),
                "(^|\n)memory allocation of 4611686018427387903 bytes failed\n");
}

TEST(AllocationFailureDeathTest, ContainerAllocatorFollowsTheSameRule) {
    EXPECT_EXIT(
        {
            vorn::Allocator<std::uint32_t> allocator;
            allocator.allocate(kHuge / 4);
        },
        testing::KilledBySignal(SIGABRT), "(^|\n)memory allocation of 4611686018427387900 bytes failed\n");
}

TEST(AllocationFailureDeathTest, ElementCountOverflowIsARefusal) {
    EXPECT_EXIT(
        {
            vorn::Allocator<std::uint64_t> allocator;
            allocator.allocate(std::numeric_limits<std::size_t>::max() / 2);
        },
        testing::KilledBySignal(SIGABRT), "(^|\n)memory allocation of 18446744073709551615 bytes failed\n");
}

TEST(Allocation, ZeroBytesIsAUsablePointer) {
    void *pointer = vorn::allocate_bytes(0);
    EXPECT_NE(pointer, nullptr);
    vorn::release_bytes(pointer);
}

}  // namespace
