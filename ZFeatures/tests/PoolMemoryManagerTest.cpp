#include "PoolMemoryManager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Offset of a piece from the start of its block's payload.
std::ptrdiff_t payloadOffset(const PoolMemoryManager& m, int pool, const void* piece)
{
    return static_cast<const uint8_t*>(piece) - (static_cast<const uint8_t*>(m.currentBlock(pool)) + 8);
}

} // namespace

TEST(PoolMemoryManager, PiecesAreCutFromTheEndOfTheirBlock)
{
    PoolMemoryManager m(3);
    EXPECT_EQ(m.PoolCount(), 3u);
    void* first = m.MallocPool(5, 1);
    EXPECT_EQ(payloadOffset(m, 1, first), 2032);  // rounded to 8: bytes 2032..2039
    void* second = m.MallocPool(4, 1);
    EXPECT_EQ(payloadOffset(m, 1, second), 2028);
    EXPECT_EQ(m.freeBytesOf(1), 2028u);
    EXPECT_EQ(m.currentBlock(0), nullptr);  // other pools untouched
    EXPECT_EQ(m.freeBytesOf(2), 0u);
}

TEST(PoolMemoryManager, BlockSizesFollowTheRequests)
{
    struct Case
    {
        int64_t size;
        uint32_t freeAfter;  // free payload bytes once the piece is cut from a fresh pool
    } cases[] = {{3000, 0}, {2040, 0}, {2041, 0}, {2039, 0}, {2036, 4}, {1, 2036}};
    for (const Case& c : cases) {
        PoolMemoryManager m(1);
        void* piece = m.MallocPool(c.size, 0);
        ASSERT_NE(piece, nullptr) << c.size;
        EXPECT_EQ(payloadOffset(m, 0, piece), std::ptrdiff_t(c.freeAfter)) << c.size;
        EXPECT_EQ(m.freeBytesOf(0), c.freeAfter) << c.size;
        // The whole piece is writable (a large block holds exactly the rounded size).
        std::memset(piece, 0xab, std::size_t(c.size));
    }

    // A large block is used up at once: the next small piece starts a standard block.
    PoolMemoryManager m(1);
    m.MallocPool(3000, 0);
    const void* large = m.currentBlock(0);
    void* next = m.MallocPool(16, 0);
    EXPECT_NE(m.currentBlock(0), large);
    EXPECT_EQ(payloadOffset(m, 0, next), 2024);

    // A size equal to the free bytes still fits.
    PoolMemoryManager exact(1);
    exact.MallocPool(40, 0);
    const void* block = exact.currentBlock(0);
    exact.MallocPool(2000, 0);
    EXPECT_EQ(exact.currentBlock(0), block);
    EXPECT_EQ(exact.freeBytesOf(0), 0u);
}

TEST(PoolMemoryManager, RefusedRequestsReturnNull)
{
    PoolMemoryManager m(4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.MallocPool(8, 4), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PoolMemoryManager::MallocPool: pool index higher than allowed.");
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.MallocPool(8, -1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PoolMemoryManager::MallocPool: pool index higher than allowed.");

    // Sizes out of the 32-bit range and empty requests give null and start no block.
    for (int64_t size : {int64_t(0), int64_t(-4), int64_t(1) << 31, int64_t(1) << 40})
        EXPECT_EQ(m.MallocPool(size, 0), nullptr) << size;
    EXPECT_EQ(m.MallocPoolMatrix(0, 10, 0), nullptr);
    EXPECT_EQ(m.MallocPoolMatrix(10, 0, 0), nullptr);
    EXPECT_EQ(m.MallocPoolMatrix(-1, 10, 0), nullptr);
    EXPECT_EQ(m.MallocPoolMatrix(1 << 16, 1 << 15, 0), nullptr);  // 2^33 bytes of elements
    EXPECT_EQ(m.MallocPoolMatrix(int64_t(1) << 40, int64_t(1) << 40, 0), nullptr);
    EXPECT_EQ(m.currentBlock(0), nullptr);
    m.FreePool(7);  // ignored
    m.FreePool(-1);
}

TEST(PoolMemoryManager, MatricesAreContiguousRows)
{
    PoolMemoryManager m(2);
    float** rows = m.MallocPoolMatrix(5, 7, 1);
    ASSERT_NE(rows, nullptr);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(rows[r], rows[0] + r * 7);
        for (int c = 0; c < 7; ++c)
            rows[r][c] = float(r * 7 + c);
    }
    EXPECT_EQ(rows[4][6], 34.0f);
    // The row pointers were taken first, the elements below them.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rows[0]) + 5 * 7 * 4, reinterpret_cast<uint8_t*>(rows));
    // After an odd number of 4-byte pieces the pointers are still aligned for pointers.
    for (int pieces = 0; pieces < 4; ++pieces) {
        m.MallocPool(4, 0);
        float** more = m.MallocPoolMatrix(3, 5, 0);
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(more) % alignof(float*), 0u) << pieces;
        EXPECT_EQ(reinterpret_cast<uint8_t*>(more[0]) + 3 * 5 * 4, reinterpret_cast<uint8_t*>(more));
    }
}

TEST(PoolMemoryManager, FreedPoolsStartAgain)
{
    PoolMemoryManager m(2);
    for (int k = 0; k < 100; ++k)
        m.MallocPool(100, 0);
    m.MallocPool(100, 1);
    m.FreePool(0);
    EXPECT_EQ(m.freeBytesOf(0), 0u);
    EXPECT_EQ(m.currentBlock(0), nullptr);
    EXPECT_NE(m.currentBlock(1), nullptr);
    void* piece = m.MallocPool(12, 0);
    EXPECT_EQ(payloadOffset(m, 0, piece), 2028);
}

// Under a small address-space limit the heap cannot give the block: the message, null and an
// unchanged pool.
static int allocateUnderLimit()
{
    PoolMemoryManager m(1);
    m.MallocPool(8, 0);
    const void* block = m.currentBlock(0);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(512) << 20;
    setrlimit(RLIMIT_AS, &limit);
    void* piece = m.MallocPool((int64_t(1) << 31) - 1, 0);
    return piece == nullptr && m.currentBlock(0) == block && m.freeBytesOf(0) == 2032 ? 0 : 1;
}

TEST(PoolMemoryManagerDeathTest, AFailedBlockIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit: under the limit the libraries' exit handlers could not run.
    EXPECT_EXIT(_exit(allocateUnderLimit()), testing::ExitedWithCode(0), "MemPool - Failed to allocate memory\n");
}
