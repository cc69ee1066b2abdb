// The allocation-failure rule: a refused request prints one line naming its
// size and aborts; nothing is thrown and no status is returned.
#include <csignal>
#include <limits>

#include <gtest/gtest.h>

#include "common/prelude.hpp"

namespace {

// With a 64-bit size_t this is 2^62 - 1 = 4611686018427387903; the messages below spell out sizes
// derived from it, so changing the divisor means changing them too.
constexpr std::size_t HUGE_SIZE = std::numeric_limits<std::size_t>::max() / 4;

TEST(AllocationFailureDeathTest, RawRequestPrintsSizeAndAborts) {
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // ties the message to the start of a line and to its newline.
    EXPECT_EXIT(vorn::allocate_bytes(HUGE_SIZE), testing::KilledBySignal(SIGABRT),
                "(^|\n)memory allocation of 4611686018427387903 bytes failed\n");
}

TEST(AllocationFailureDeathTest, ContainerAllocatorFollowsTheSameRule) {
    // The allocator counts elements but the message counts bytes: HUGE_SIZE / 4 is 2^60 - 1
    // elements, times 4 bytes gives 2^62 - 4.
    EXPECT_EXIT(
        {
            vorn::Allocator<std::uint32_t> allocator;
            allocator.allocate(HUGE_SIZE / 4);
        },
        testing::KilledBySignal(SIGABRT), "(^|\n)memory allocation of 4611686018427387900 bytes failed\n");
}

TEST(AllocationFailureDeathTest, ElementCountOverflowIsARefusal) {
    // 2^63 - 1 elements of 8 bytes do not fit in size_t. The expected size is SIZE_MAX, not the
    // wrapped product 2^64 - 8.
    EXPECT_EXIT(
        {
            vorn::Allocator<std::uint64_t> allocator;
            allocator.allocate(std::numeric_limits<std::size_t>::max() / 2);
        },
        testing::KilledBySignal(SIGABRT), "(^|\n)memory allocation of 18446744073709551615 bytes failed\n");
}

TEST(AllocationFailureDeathTest, ZeroedAndResizedRequestsFollowTheSameRule) {
    EXPECT_EXIT(vorn::allocate_zeroed_bytes(HUGE_SIZE), testing::KilledBySignal(SIGABRT),
                "(^|\n)memory allocation of 4611686018427387903 bytes failed\n");
    EXPECT_EXIT(
        {
            void *pointer = vorn::allocate_bytes(16);
            vorn::reallocate_bytes(pointer, HUGE_SIZE);
        },
        testing::KilledBySignal(SIGABRT), "(^|\n)memory allocation of 4611686018427387903 bytes failed\n");
}

// Large enough that the C heap serves them from fresh pages, where it skips
// zeroing and moves blocks without copying: the bytes must still be right.
TEST(Allocation, ZeroedBytesAreZeroAndResizingKeepsTheBytes) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{3} << 20}) {
        auto *zeroed = static_cast<unsigned char *>(vorn::allocate_zeroed_bytes(size));
        ASSERT_NE(zeroed, nullptr);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(zeroed[i], 0) << size << " at " << i;
        vorn::release_bytes(zeroed);
    }
    std::size_t size = 1000;
    auto *bytes = static_cast<unsigned char *>(vorn::allocate_bytes(size));
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    // Two growths, then a shrink below the original 1000 bytes.
    for (const std::size_t next : {std::size_t{1} << 20, std::size_t{8} << 20, std::size_t{500}}) {
        bytes = static_cast<unsigned char *>(vorn::reallocate_bytes(bytes, next));
        for (std::size_t i = 0; i < size && i < next; ++i) {
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << next << " at " << i;
        }
        // Counts the leading bytes that still hold the pattern: 1000 through both growths, then
        // 500. Bytes gained by growing are never written, so they must not be compared.
        size = next < size ? next : size;
    }
    vorn::release_bytes(bytes);
}

// C lets malloc(0) return null, which a caller could mistake for a refused request.
TEST(Allocation, ZeroBytesIsAUsablePointer) {
    void *pointer = vorn::allocate_bytes(0);
    EXPECT_NE(pointer, nullptr);
    vorn::release_bytes(pointer);
}

}  // namespace
