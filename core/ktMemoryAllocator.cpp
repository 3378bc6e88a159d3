#include "core/ktMemoryAllocator.h"

#include "core/ktList.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <mutex>

void* ktSystemMalloc(int sizeInBytes)
{
    return std::malloc(size_t(sizeInBytes));
}

void ktSystemFree(void* block, int)
{
    std::free(block);
}

/// Trailer at the end of a page block: the chunks are packed from the page's start.
struct ktMemoryPage
{
    int mInUse;
    int mChunkCount;
    int mChunkSize;
    ktMemoryPage* mNext;
    ktMemoryPage* mPrev;

    // The trailer sits after the largest chunk area any size class fills (a multiple of 32 below 16300).
    static constexpr int kTrailerOffset = 16288;
    static ktMemoryPage* FromBlock(void* block) { return reinterpret_cast<ktMemoryPage*>(static_cast<char*>(block) + kTrailerOffset); }
    char* GetStart() { return reinterpret_cast<char*>(this) - kTrailerOffset; }
    ktMemoryChunk* GetChunk(int index) { return reinterpret_cast<ktMemoryChunk*>(GetStart() + size_t(index) * size_t(mChunkSize)); }
};
static_assert(ktMemoryPage::kTrailerOffset + sizeof(ktMemoryPage) <= size_t(ktMemoryAllocator::kPageBlockSize));

/// Every live allocator, and the global allocator that carries temporary blocks and the list's nodes.
struct ktAllocatorRegistry
{
    constexpr ktAllocatorRegistry() : mGlobal(ktMemoryAllocator::GlobalTag{}), mAllocators(&mGlobal) {}
    ~ktAllocatorRegistry();

    ktMemoryAllocator mGlobal;
    ktList<ktMemoryAllocator*> mAllocators;
    std::mutex mLock;
};

namespace
{
constinit ktAllocatorRegistry gRegistry;
// A plain flag outlives the registry's teardown, so allocators destroyed later by a host's own
// static objects skip the list instead of touching a destroyed one.
constinit bool gRegistryTornDown = false;

constexpr int kRoundTo = 32;

size_t RoundUp(size_t value, size_t to) { return (value + to - 1) & ~(to - 1); }
uintptr_t RoundDown(uintptr_t value, uintptr_t to) { return value & ~(to - 1); }

/// The previous and next headers of a system block on its allocator's list.
struct ktBlockLinks
{
    ktBlockHeader* mPrevious;
    ktBlockHeader* mNext;
};

/// Where a system block keeps its links: every block is taken 32 bytes larger than it needs for
/// its alignment, and that slack lies in front of the header or behind the block. With fewer
/// than 16 bytes in front (only for 32-byte alignment), more than 16 are behind.
char* LinkSlot(const ktBlockHeader* header)
{
    char* raw = static_cast<char*>(header->mBase);
    if (reinterpret_cast<const char*>(header) - raw >= ptrdiff_t(sizeof(ktBlockLinks)))
        return raw;
    return raw + header->mSize - (reinterpret_cast<uintptr_t>(raw) & uintptr_t(kRoundTo - 1));
}

ktBlockLinks ReadLinks(const ktBlockHeader* header)
{
    ktBlockLinks links;
    std::memcpy(&links, LinkSlot(header), sizeof(links));
    return links;
}

void WriteLinks(const ktBlockHeader* header, const ktBlockLinks& links)
{
    std::memcpy(LinkSlot(header), &links, sizeof(links));
}
}

void ktMemoryAllocator::LinkSystemBlock(ktBlockHeader* header)
{
    WriteLinks(header, {nullptr, mSystemBlocks});
    if (mSystemBlocks)
    {
        ktBlockLinks next = ReadLinks(mSystemBlocks);
        next.mPrevious = header;
        WriteLinks(mSystemBlocks, next);
    }
    mSystemBlocks = header;
}

void ktMemoryAllocator::UnlinkSystemBlock(ktBlockHeader* header)
{
    const ktBlockLinks links = ReadLinks(header);
    if (links.mPrevious)
    {
        ktBlockLinks previous = ReadLinks(links.mPrevious);
        previous.mNext = links.mNext;
        WriteLinks(links.mPrevious, previous);
    }
    else
        mSystemBlocks = links.mNext;
    if (links.mNext)
    {
        ktBlockLinks next = ReadLinks(links.mNext);
        next.mPrevious = links.mPrevious;
        WriteLinks(links.mNext, next);
    }
}

ktAllocatorRegistry::~ktAllocatorRegistry()
{
    std::lock_guard<std::mutex> lock(mLock);
    mAllocators.RemoveAll();
    gRegistryTornDown = true;
}

ktMemoryAllocator::ktMemoryAllocator()
    : mFreeHook(gRegistry.mGlobal.mFreeHook), mMallocHook(gRegistry.mGlobal.mMallocHook)
{
    std::lock_guard<std::mutex> lock(gRegistry.mLock);
    if (!gRegistryTornDown)
        gRegistry.mAllocators.Append(this);
}

ktMemoryAllocator::~ktMemoryAllocator()
{
    // Blocks still held here belong to objects the host kept past their world (a collision
    // handle, say): they go with the world, and the host's handles die with it.
    while (mSystemBlocks)
        FreeSystemBlock(mSystemBlocks);
    for (ktMemoryBucket& bucket : mBuckets)
        bucket = {};
    std::lock_guard<std::mutex> lock(gRegistry.mLock);
    if (gRegistryTornDown)
        return;
    if (auto* node = gRegistry.mAllocators.Find(this))
        gRegistry.mAllocators.Remove(node);
}

ktMemoryAllocator* ktMemoryAllocator::GetGlobal()
{
    return &gRegistry.mGlobal;
}

void ktMemoryAllocator::SetSystemHooks(ktMallocHook mallocHook, ktFreeHook freeHook)
{
    if (!mallocHook || !freeHook)
    {
        mallocHook = ktSystemMalloc;
        freeHook = ktSystemFree;
    }
    gRegistry.mGlobal.mMallocHook = mallocHook;
    gRegistry.mGlobal.mFreeHook = freeHook;
}

int ktMemoryAllocator::GetMemoryUsed()
{
    std::lock_guard<std::mutex> lock(gRegistry.mLock);
    int64_t total = gRegistry.mGlobal.GetBytesInUse();
    for (auto* node = gRegistry.mAllocators.GetFirst(); node; node = node->GetNext())
        total += node->GetValue()->GetBytesInUse();
    return total > INT_MAX ? INT_MAX : int(total);
}

void* ktMemoryAllocator::AllocateSystemBlock(size_t total, size_t alignment, size_t offset, ktMallocHook mallocHook, ktFreeHook freeHook)
{
    if (total > size_t(INT_MAX))
        return nullptr;
    void* raw = mallocHook(int(total));
    if (!raw)
        return nullptr;
    char* block = reinterpret_cast<char*>(RoundDown(reinterpret_cast<uintptr_t>(raw), alignment)) + offset;
    ktBlockHeader* header = HeaderOf(block);
    header->mBase = raw;
    header->mAllocator = this;
    header->mSize = uint32_t(total);
    header->mSerial = mSerial.fetch_add(1, std::memory_order_relaxed);
    header->mFreeHook = freeHook;
    if (mTracksBlocks)
        LinkSystemBlock(header);
    mBytesInUse.fetch_add(int64_t(total), std::memory_order_relaxed);
    return block;
}

void ktMemoryAllocator::FreeSystemBlock(ktBlockHeader* header)
{
    const uint32_t total = header->mSize;
    ktFreeHook freeHook = header->mFreeHook;
    if (mTracksBlocks)
        UnlinkSystemBlock(header);
    mBytesInUse.fetch_sub(int64_t(total), std::memory_order_relaxed);
    freeHook(header->mBase, int(total));
}

void* ktMemoryAllocator::Allocate(size_t size)
{
    if (size > size_t(INT_MAX) - 2 * kRoundTo)
        return nullptr;
    const size_t rounded = RoundUp(size, kRoundTo);
    const int bucketIndex = int((rounded + kRoundTo) / kRoundTo);
    if (bucketIndex > kLastPooledBucket)
        return AllocateSystemBlock(rounded + 64, kRoundTo, 64, mMallocHook, mFreeHook);

    ktMemoryBucket& bucket = mBuckets[bucketIndex];
    if (!bucket.mFreeHead && !AddPage(bucketIndex))
        return nullptr;

    ktMemoryChunk* chunk = bucket.mFreeHead;
    bucket.mFreeHead = chunk->mHeader.mNextFree;
    if (bucket.mFreeHead)
        bucket.mFreeHead->mHeader.mAllocator = nullptr;   // the back link of the new head
    static_cast<ktMemoryPage*>(chunk->mHeader.mBase)->mInUse++;
    chunk->mHeader.mAllocator = this;
    chunk->mHeader.mNextFree = nullptr;
    return chunk->GetBlock();
}

bool ktMemoryAllocator::AddPage(int bucketIndex)
{
    void* block = AllocateAligned(kPageBlockSize, kRoundTo);
    if (!block)
        return false;
    ktMemoryBucket& bucket = mBuckets[bucketIndex];
    const int chunkSize = bucketIndex * kRoundTo;
    ktMemoryPage* page = ktMemoryPage::FromBlock(block);
    page->mInUse = 0;
    page->mChunkCount = kPageChunkBytes / chunkSize;
    page->mChunkSize = chunkSize;
    page->mNext = bucket.mFirstPage;
    page->mPrev = nullptr;
    if (bucket.mFirstPage)
        bucket.mFirstPage->mPrev = page;
    bucket.mFirstPage = page;

    // While a chunk is free its owner word holds the back link of the free list.
    ktMemoryChunk* previous = nullptr;
    for (int i = 0; i < page->mChunkCount; i++)
    {
        ktMemoryChunk* chunk = page->GetChunk(i);
        chunk->mHeader.mBase = page;
        chunk->mHeader.mAllocator = reinterpret_cast<ktMemoryAllocator*>(previous);
        chunk->mHeader.mSize = uint32_t(bucketIndex);
        chunk->mHeader.mSerial = mSerial.fetch_add(1, std::memory_order_relaxed);
        chunk->mHeader.mNextFree = i + 1 < page->mChunkCount ? page->GetChunk(i + 1) : bucket.mFreeHead;
        previous = chunk;
    }
    if (bucket.mFreeHead)
        bucket.mFreeHead->mHeader.mAllocator = reinterpret_cast<ktMemoryAllocator*>(previous);
    bucket.mFreeHead = page->GetChunk(0);
    return true;
}

void ktMemoryAllocator::Deallocate(void* block)
{
    ktBlockHeader* header = HeaderOf(block);
    if (header->mSize > uint32_t(kLastPooledBucket))
    {
        FreeSystemBlock(header);
        return;
    }

    const int bucketIndex = int(header->mSize);
    ktMemoryBucket& bucket = mBuckets[bucketIndex];
    ktMemoryChunk* chunk = reinterpret_cast<ktMemoryChunk*>(header);
    chunk->mHeader.mNextFree = bucket.mFreeHead;
    chunk->mHeader.mAllocator = nullptr;
    if (bucket.mFreeHead)
        bucket.mFreeHead->mHeader.mAllocator = reinterpret_cast<ktMemoryAllocator*>(chunk);
    bucket.mFreeHead = chunk;

    ktMemoryPage* page = static_cast<ktMemoryPage*>(header->mBase);
    if (--page->mInUse == 0)
        ReleasePage(page, bucketIndex);
}

void ktMemoryAllocator::ReleasePage(ktMemoryPage* page, int bucketIndex)
{
    ktMemoryBucket& bucket = mBuckets[bucketIndex];
    for (int i = 0; i < page->mChunkCount; i++)
    {
        ktMemoryChunk* chunk = page->GetChunk(i);
        ktMemoryChunk* prev = reinterpret_cast<ktMemoryChunk*>(chunk->mHeader.mAllocator);
        ktMemoryChunk* next = chunk->mHeader.mNextFree;
        if (prev)
            prev->mHeader.mNextFree = next;
        else
            bucket.mFreeHead = next;
        if (next)
            next->mHeader.mAllocator = reinterpret_cast<ktMemoryAllocator*>(prev);
    }
    if (page->mPrev)
        page->mPrev->mNext = page->mNext;
    else
        bucket.mFirstPage = page->mNext;
    if (page->mNext)
        page->mNext->mPrev = page->mPrev;
    DeallocateAligned(page->GetStart());
}

void* ktMemoryAllocator::AllocateAligned(size_t size, size_t alignment)
{
    // The header takes 32 bytes in front of the block, so smaller alignments are raised to 32.
    if (alignment < size_t(kRoundTo))
        alignment = kRoundTo;
    if ((alignment & (alignment - 1)) != 0 || size > size_t(INT_MAX) - 2 * alignment)
        return nullptr;
    return AllocateSystemBlock(size + 2 * alignment, alignment, 2 * alignment, mMallocHook, mFreeHook);
}

void ktMemoryAllocator::DeallocateAligned(void* block)
{
    FreeSystemBlock(HeaderOf(block));
}

void* ktObjectAllocate(size_t size, ktMemoryAllocator* allocator)
{
    return size ? allocator->Allocate(size) : nullptr;
}

void ktObjectDeallocate(void* block)
{
    if (block)
        ktMemoryAllocator::HeaderOf(block)->mAllocator->Deallocate(block);
}

void* ktGlobalAllocate(size_t size)
{
    ktMemoryAllocator& global = gRegistry.mGlobal;
    if (size > size_t(INT_MAX) - 64)
        return nullptr;
    // Temporary blocks use the hooks current now and remember their free hook for release.
    return global.AllocateSystemBlock(size + 64, kRoundTo, 64, global.mMallocHook, global.mFreeHook);
}

void ktGlobalDeallocate(void* block)
{
    if (block)
        gRegistry.mGlobal.FreeSystemBlock(ktMemoryAllocator::HeaderOf(block));
}
