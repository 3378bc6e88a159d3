#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

/// Host hook that hands out raw system memory; null means out of memory.
using ktMallocHook = void* (*)(int sizeInBytes);
/// Host hook that takes back a block with the size its malloc hook was asked for.
using ktFreeHook = void (*)(void* block, int sizeInBytes);

void* ktSystemMalloc(int sizeInBytes);
void ktSystemFree(void* block, int sizeInBytes);

class ktMemoryAllocator;
struct ktMemoryPage;

/// The four words in front of every block an allocator hands out; they name its owner so a block
/// is freed by its pointer alone. The free hook is kept per block because global blocks may
/// outlive a change of the system hooks.
struct ktBlockHeader
{
    void* mBase;                     // raw pointer of the system block, or the page of a chunk
    ktMemoryAllocator* mAllocator;   // owner; reused as the free-list back link while a chunk is free
    uint32_t mSize;                  // bytes taken from the system, or the bucket index (1..29)
    uint32_t mSerial;
    union
    {
        ktFreeHook mFreeHook;        // large and aligned blocks
        struct ktMemoryChunk* mNextFree; // chunks while they sit on a free list
    };
};
static_assert(sizeof(ktBlockHeader) == 32, "a chunk header is exactly 32 bytes");

/// A pooled chunk: its 32-byte header followed by the block it serves.
struct ktMemoryChunk
{
    ktBlockHeader mHeader;
    void* GetBlock() { return this + 1; }
};

/// The head of one size class: its pages and its free chunks, which may run through several pages.
struct ktMemoryBucket
{
    ktMemoryPage* mFirstPage = nullptr;
    ktMemoryChunk* mFreeHead = nullptr;
};

/// Pooled memory for one world: small blocks from 16 KB pages, large ones straight from the host hooks.
class ktMemoryAllocator
{
public:
    static constexpr int kBucketCount = 31;
    static constexpr int kLastPooledBucket = 29;
    static constexpr int kLargestPooledSize = 896;
    static constexpr int kPageBlockSize = 16320;   // with its alignment padding a page takes 16384 bytes
    static constexpr int kPageChunkBytes = 16300;

    /// Copies the current system hooks and registers itself.
    ktMemoryAllocator();
    /// Frees every system block the allocator still holds (pages and large blocks alike, blocks
    /// the host still refers to included), then leaves the registry.
    ~ktMemoryAllocator();
    ktMemoryAllocator(const ktMemoryAllocator&) = delete;
    ktMemoryAllocator& operator=(const ktMemoryAllocator&) = delete;

    /// A block aligned to 32 bytes, or null when the malloc hook fails.
    void* Allocate(size_t size);
    void Deallocate(void* block);
    /// A block aligned to a power of two (32 at least), or null when the malloc hook fails.
    void* AllocateAligned(size_t size, size_t alignment);
    void DeallocateAligned(void* block);

    /// Bytes this allocator holds from the system (pages, large and aligned blocks).
    int64_t GetBytesInUse() const { return mBytesInUse.load(std::memory_order_relaxed); }

    /// Installs the process-wide hooks; allocators created later copy them.
    static void SetSystemHooks(ktMallocHook mallocHook, ktFreeHook freeHook);
    /// Bytes held from the system by the global allocator and every registered allocator.
    static int GetMemoryUsed();

    /// The process-wide allocator of temporary buffers.
    static ktMemoryAllocator* GetGlobal();

    static ktBlockHeader* HeaderOf(void* block) { return static_cast<ktBlockHeader*>(block) - 1; }

private:
    friend void* ktGlobalAllocate(size_t size);
    friend void ktGlobalDeallocate(void* block);
    friend struct ktAllocatorRegistry;

    struct GlobalTag {};
    // The global allocator serves every host thread at once, so it keeps no list of its blocks.
    constexpr explicit ktMemoryAllocator(GlobalTag)
        : mFreeHook(ktSystemFree), mMallocHook(ktSystemMalloc), mTracksBlocks(false) {}

    void* AllocateSystemBlock(size_t total, size_t alignment, size_t offset, ktMallocHook mallocHook, ktFreeHook freeHook);
    void FreeSystemBlock(ktBlockHeader* header);
    bool AddPage(int bucketIndex);
    void LinkSystemBlock(ktBlockHeader* header);
    void UnlinkSystemBlock(ktBlockHeader* header);
    void ReleasePage(ktMemoryPage* page, int bucketIndex);

    // Atomic because temporary blocks of the global allocator are taken from any host thread.
    std::atomic<uint32_t> mSerial{0};
    std::atomic<int64_t> mBytesInUse{0};
    ktFreeHook mFreeHook;
    ktMallocHook mMallocHook;
    ktMemoryBucket mBuckets[kBucketCount] = {};
    // Every system block of a world's allocator, for its destruction; the links live in each
    // block's alignment slack, so no figure of memory use changes.
    ktBlockHeader* mSystemBlocks = nullptr;
    bool mTracksBlocks = true;
};

/// Class-level allocation of engine objects: null for size 0.
void* ktObjectAllocate(size_t size, ktMemoryAllocator* allocator);
/// Frees a block through the allocator its header names; null does nothing.
void ktObjectDeallocate(void* block);
/// A temporary block of the global allocator, or null when the malloc hook fails.
void* ktGlobalAllocate(size_t size);
void ktGlobalDeallocate(void* block);

/// Base of engine classes: objects are created with an explicit allocator and freed by pointer.
class ktAllocated
{
public:
    static void* operator new(size_t size, ktMemoryAllocator* allocator) noexcept { return ktObjectAllocate(size, allocator); }
    static void operator delete(void* block) { ktObjectDeallocate(block); }
    static void operator delete(void* block, ktMemoryAllocator*) { ktObjectDeallocate(block); }
};
