#include "core/ktMemoryAllocator.h"

#include "tolvax.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace
{
// Counting hooks: record every request so figures and pairings can be checked exactly.
struct HookLog
{
    std::map<void*, int> live;
    int mallocCalls = 0;
    int freeCalls = 0;
    bool mismatchedFree = false;
    bool failNext = false;
};
HookLog gLog;

void* CountingMalloc(int size)
{
    if (gLog.failNext)
        return nullptr;
    void* block = std::malloc(size_t(size));
    gLog.live[block] = size;
    gLog.mallocCalls++;
    return block;
}

void CountingFree(void* block, int size)
{
    auto it = gLog.live.find(block);
    if (it == gLog.live.end() || it->second != size)
        gLog.mismatchedFree = true;
    else
        gLog.live.erase(it);
    gLog.freeCalls++;
    std::free(block);
}

/// Installs the counting hooks for the allocators a test creates, and restores the defaults.
class CountingHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gLog = HookLog();
        ktMemoryAllocator::SetSystemHooks(CountingMalloc, CountingFree);
    }
    void TearDown() override
    {
        ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
        EXPECT_FALSE(gLog.mismatchedFree);
        EXPECT_TRUE(gLog.live.empty());
    }
};
}

TEST_F(CountingHooks, BlockSizesTakeTheStatedSystemBytes)
{
    struct Case { size_t request; int64_t systemBytes; };
    const Case cases[] = {
        {5232, 5312},   // large: rounded to 5248, plus 64
        {897, 992},     // the smallest large block
        {896, 16384},   // the largest pooled size: its first request builds a page
        {0, 16384},     // bucket 1 builds its own page
    };
    for (const Case& c : cases)
    {
        ktMemoryAllocator allocator;
        void* block = allocator.Allocate(c.request);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
        EXPECT_EQ(allocator.GetBytesInUse(), c.systemBytes) << c.request;
        allocator.Deallocate(block);
        EXPECT_EQ(allocator.GetBytesInUse(), 0) << c.request;
    }
}

TEST_F(CountingHooks, PagesFillAndReturnToTheSystem)
{
    ktMemoryAllocator allocator;
    // 17 chunks of 928 bytes fit a page; the 18th request starts a second page.
    std::vector<void*> blocks;
    for (int i = 0; i < 17; i++)
        blocks.push_back(allocator.Allocate(896));
    EXPECT_EQ(allocator.GetBytesInUse(), 16384);
    blocks.push_back(allocator.Allocate(896));
    EXPECT_EQ(allocator.GetBytesInUse(), 2 * 16384);

    // Freeing the only chunk of the second page gives the page back, and no chunk of it stays
    // on the free list: the next request must come from the first page's freed slot.
    allocator.Deallocate(blocks.back());
    blocks.pop_back();
    EXPECT_EQ(allocator.GetBytesInUse(), 16384);
    void* freed = blocks[5];
    allocator.Deallocate(freed);
    EXPECT_EQ(allocator.Allocate(896), freed);

    for (void* block : blocks)
        allocator.Deallocate(block);
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
}

TEST_F(CountingHooks, FirstChunkOfANewPageIsAtThePageStart)
{
    ktMemoryAllocator allocator;
    void* first = allocator.Allocate(20);   // bucket 2: 64-byte chunks, 254 to a page
    void* second = allocator.Allocate(20);
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 64);
    std::vector<void*> rest;
    for (int i = 2; i < 254; i++)
        rest.push_back(allocator.Allocate(20));
    EXPECT_EQ(allocator.GetBytesInUse(), 16384);
    rest.push_back(allocator.Allocate(20));
    EXPECT_EQ(allocator.GetBytesInUse(), 2 * 16384);
    allocator.Deallocate(first);
    allocator.Deallocate(second);
    for (void* block : rest)
        allocator.Deallocate(block);
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
}

TEST_F(CountingHooks, AlignedBlocksHonourTheirAlignment)
{
    ktMemoryAllocator allocator;
    void* block = allocator.AllocateAligned(1000, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    EXPECT_EQ(allocator.GetBytesInUse(), 1000 + 128);
    allocator.DeallocateAligned(block);
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
}

TEST_F(CountingHooks, FailingMallocYieldsNullWithoutCounting)
{
    ktMemoryAllocator allocator;
    gLog.failNext = true;
    EXPECT_EQ(allocator.Allocate(16), nullptr);
    EXPECT_EQ(allocator.Allocate(4000), nullptr);
    EXPECT_EQ(allocator.AllocateAligned(100, 64), nullptr);
    EXPECT_EQ(ktGlobalAllocate(100), nullptr);
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
    gLog.failNext = false;
}

TEST_F(CountingHooks, GlobalBlocksFreeThroughTheHooksThatMadeThem)
{
    void* block = ktGlobalAllocate(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ktMemoryAllocator::GetGlobal()->GetBytesInUse(), 164);
    // Swapping the hooks while the block lives must not send it to the new free hook.
    ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
    ktGlobalDeallocate(block);
    EXPECT_EQ(ktMemoryAllocator::GetGlobal()->GetBytesInUse(), 0);
    EXPECT_EQ(gLog.freeCalls, 1);
}

TEST(MemoryAllocator, ObjectAllocationRules)
{
    ktMemoryAllocator allocator;
    EXPECT_EQ(ktObjectAllocate(0, &allocator), nullptr);
    ktObjectDeallocate(nullptr);
    void* block = ktObjectAllocate(40, &allocator);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(TolvaxGetMemoryUsed(), 0);
    ktObjectDeallocate(block);
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
}

TEST(MemoryAllocator, RegistryCountsLiveAllocatorsOnly)
{
    const int before = TolvaxGetMemoryUsed();
    {
        ktMemoryAllocator allocator;
        // The registry's node takes a page of the global allocator while any allocator lives.
        void* block = allocator.Allocate(3000);
        EXPECT_EQ(TolvaxGetMemoryUsed(), before + (before == 0 ? 16384 : 0) + 3008 + 64);
        allocator.Deallocate(block);
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), before);
}

TEST_F(CountingHooks, OneNullHookInstallsBothDefaults)
{
    TolvaxSetMemorySystem(CountingMalloc, nullptr);
    {
        ktMemoryAllocator allocator;
        allocator.Deallocate(allocator.Allocate(2000));
    }
    EXPECT_EQ(gLog.mallocCalls, 0);
    TolvaxSetMemorySystem(nullptr, CountingFree);
    {
        ktMemoryAllocator allocator;
        allocator.Deallocate(allocator.Allocate(2000));
    }
    EXPECT_EQ(gLog.mallocCalls, 0);
    EXPECT_EQ(gLog.freeCalls, 0);
}

TEST(MemoryAllocatorExit, ProcessExitsCleanlyWithAWorldAlive)
{
    // Exit tears the registry down while one world still holds its allocator and another is
    // destroyed by a host's static object: neither may crash or hang the exit.
    EXPECT_EXIT(
        {
            static struct LateWorld
            {
                TolvaxWorld* mWorld = TolvaxCreate();
                ~LateWorld() { TolvaxDestroy(mWorld); }
            } lateWorld;
            static TolvaxWorld* leaked = TolvaxCreate();   // a global root, so leak checks see it held
            std::exit(lateWorld.mWorld && leaked ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
// Hooks handing out blocks at every offset from 32-byte alignment, so that the allocator's
// bookkeeping in each block's alignment slack meets both of its layouts.
std::map<char*, char*> gShifted;
int gShift = 0;

void* ShiftedMalloc(int size)
{
    char* raw = static_cast<char*>(std::malloc(size_t(size) + 64));
    char* block = raw + 32 - (reinterpret_cast<uintptr_t>(raw) & 31) + (gShift++ * 7) % 32;
    gShifted[block] = raw;
    return block;
}

void ShiftedFree(void* block, int)
{
    auto it = gShifted.find(static_cast<char*>(block));
    ASSERT_NE(it, gShifted.end());
    std::free(it->second);
    gShifted.erase(it);
}
}

TEST_F(CountingHooks, AnAllocatorDestroyedWithBlocksStillHeldReturnsThemAll)
{
    {
        ktMemoryAllocator allocator;
        allocator.Allocate(64);
        allocator.Allocate(896);
        allocator.Allocate(5000);
        allocator.AllocateAligned(3000, 256);
        void* freed = allocator.Allocate(2000);
        allocator.Deallocate(freed);
        // Two pages, two large blocks, and the registry's node for the allocator.
        EXPECT_EQ(gLog.live.size(), 5u);
    }
    EXPECT_TRUE(gLog.live.empty());
}

TEST(MemoryAllocator, BlocksAtAnyHookAlignmentAreListedAndFreed)
{
    ktMemoryAllocator::SetSystemHooks(ShiftedMalloc, ShiftedFree);
    {
        ktMemoryAllocator allocator;
        std::vector<void*> blocks;
        for (int i = 0; i < 64; i++)
            blocks.push_back(i % 3 == 0 ? allocator.AllocateAligned(size_t(100 + i), 64) : allocator.Allocate(size_t(900 + 37 * i)));
        for (void* block : blocks)
        {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
        }
        // Free every other block, in an order unlike the one they were taken in; the rest go
        // with the allocator.
        for (size_t i = 1; i < blocks.size(); i += 2)
        {
            if (size_t(i) % 3 == 0)
                allocator.DeallocateAligned(blocks[i]);
            else
                allocator.Deallocate(blocks[i]);
        }
        EXPECT_EQ(gShifted.size(), 32u + 1u);    // and the registry's node for the allocator
    }
    EXPECT_TRUE(gShifted.empty());
    ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
}
