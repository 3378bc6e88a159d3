/*
 * Exercises the shape cache through its creators, using reference counts and the number of cached
 * shapes to show who holds what. A cached shape is held by the cache and by its instances, and it
 * leaves the cache when the last instance is released. A shape outside the cache is held by its
 * instances alone. The tests cover equal sizes, colliding signatures, copies made on several
 * threads and a shape adopted from the caller. The last one repeats creation under a rising limit
 * on system allocations.
 */
#include "collision/ktCollisionBox.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionNull.h"
#include "collision/ktShapeCache.h"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
/// A shape cache of its own allocator, as a world hosts it.
struct CacheFixture : ::testing::Test
{
    // Declared before the cache, which takes its address, so it is built first and destroyed last.
    ktMemoryAllocator allocator;
    ktShapeCache cache{&allocator};
};
}

TEST_F(CacheFixture, EqualBoxesShareOneShapeUntilTheLastInstanceGoes)
{
    ktCollisionInstance* a = cache.CreateBox(2, 4, 0.5f, 1, ktIdentityMatrix());
    // The sign of a size does not matter, so -2 and 2 lead to the same shape, even though the
    // fourth argument differs.
    ktCollisionInstance* b = cache.CreateBox(-2, 4, 0.5f, 2, ktIdentityMatrix());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetChild(), b->GetChild());
    EXPECT_EQ(cache.GetCachedShapeCount(), 1);
    // Two instances plus the cache itself make three references.
    EXPECT_EQ(a->GetChild()->GetReferenceCount(), 3);

    a->Release();
    EXPECT_EQ(cache.GetCachedShapeCount(), 1);
    b->Release();
    EXPECT_EQ(cache.GetCachedShapeCount(), 0);

    ktCollisionInstance* c = cache.CreateBox(2, 4, 0.5f, 1, ktIdentityMatrix());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetChild()->GetReferenceCount(), 2);
    c->Release();
}

TEST_F(CacheFixture, EveryNullIsTheOneNullShape)
{
    ktCollisionInstance* a = cache.CreateNull();
    ktCollisionInstance* b = cache.CreateNull();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetChild(), b->GetChild());
    EXPECT_EQ(a->GetChild()->GetSignature(), kNullSignature);
    EXPECT_EQ(a->GetChild()->GetTypeId(), kTypeNull);
    a->Release();
    b->Release();
}

TEST_F(CacheFixture, BoxesWhoseSignaturesCollideGetShapesOfTheirOwn)
{
    // Search box sizes for two different quantized half sizes with one 32-bit signature (sizes
    // above the minimum, which every smaller size is raised to).
    std::unordered_map<uint32_t, int> seen;
    int first = -1, second = -1;
    for (int k = 8; k < 2000000 && first < 0; k++)
    {
        const uint32_t signature = ktCollisionBox::MakeSignature(float(k) / 512.0f, 1, 1);
        auto [it, inserted] = seen.emplace(signature, k);
        // emplace keeps the earlier entry when the signature is already present, so it->second is
        // the smaller k and sizeA ends up below sizeB.
        if (!inserted)
        {
            first = it->second;
            second = k;
        }
    }
    ASSERT_GE(first, 0);
    const float sizeA = float(first) / 512.0f, sizeB = float(second) / 512.0f;
    ASSERT_EQ(ktCollisionBox::MakeSignature(sizeA, 1, 1), ktCollisionBox::MakeSignature(sizeB, 1, 1));

    ktCollisionInstance* a = cache.CreateBox(sizeA, 1, 1, 0, ktIdentityMatrix());
    ktCollisionInstance* b = cache.CreateBox(sizeB, 1, 1, 0, ktIdentityMatrix());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->GetChild(), b->GetChild());
    EXPECT_FLOAT_EQ(static_cast<ktCollisionBox*>(b->GetChild())->GetHalfSize().x, sizeB / 2);
    // The second box stays out of the cache, because its signature is already taken by a shape of
    // another size.
    EXPECT_EQ(cache.GetCachedShapeCount(), 1);
    // The uncached shape lives with its instance alone; the cached one is untouched by its release.
    EXPECT_EQ(b->GetChild()->GetReferenceCount(), 1);
    // b goes first on purpose: both shapes carry one signature, so an eviction by signature alone
    // would drop a's shape here.
    b->Release();
    EXPECT_EQ(cache.FindCachedShape(a->GetChild()->GetSignature()), a->GetChild());
    a->Release();
    EXPECT_EQ(cache.GetCachedShapeCount(), 0);
}

TEST_F(CacheFixture, TemporaryCopiesOnManyThreadsKeepTheCountExact)
{
    ktCollisionInstance* box = cache.CreateBox(1, 1, 1, 0, ktIdentityMatrix());
    ASSERT_TRUE(box);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; i++)
            {
                ktCollisionInstance temporary(*box, box->GetChild());
                // The cache, the box and this temporary give three. Temporaries on the other three
                // threads can raise it to six, so only the lower bound is fixed while they run.
                EXPECT_GE(temporary.GetChild()->GetReferenceCount(), 3);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(box->GetChild()->GetReferenceCount(), 2);
    box->Release();
    EXPECT_EQ(cache.GetCachedShapeCount(), 0);
}

TEST_F(CacheFixture, AnUncachedShapeLivesExactlyAsLongAsItsInstances)
{
    ktCollision* shape = new (&allocator) ktCollisionBox(&allocator, 0, 1, 1, 1);
    ktCollisionInstance* instance = cache.AdoptUncachedShape(shape, 3);
    ASSERT_TRUE(instance);
    EXPECT_EQ(shape->GetReferenceCount(), 1);
    EXPECT_EQ(instance->GetUserId(), 3);
    ktCollisionInstance* copy = cache.CopyCollisionInstance(*instance);
    instance->Release();
    // The copy holds its own reference, so the shape can still be read here. Once the copy is
    // released, the pointer must not be used.
    EXPECT_EQ(shape->GetReferenceCount(), 1);
    const int64_t before = allocator.GetBytesInUse();
    copy->Release();
    EXPECT_LE(allocator.GetBytesInUse(), before);
    EXPECT_EQ(cache.AdoptUncachedShape(nullptr, 0), nullptr);
}

namespace
{
// Number of system requests still to be served. It is a plain int, so only one thread may allocate
// while the hook is set.
int gAllocationsLeft = 0;
void* LimitedMalloc(int size)
{
    if (gAllocationsLeft <= 0)
        return nullptr;
    gAllocationsLeft--;
    return ktSystemMalloc(size);
}
}

TEST(ShapeCacheMemory, CreatorsReturnNullWhenMemoryRunsOutAndLeakNothing)
{
    // Each budget lets the system serve a few more blocks: the box, its SIMD blocks, the cache
    // node and the instance each come from a page of their own size class.
    bool madeOne = false;
    for (int budget = 0; budget < 12; budget++)
    {
        // Set before the allocator exists, so that its first request already counts against the
        // budget. With budget 0 every request is refused.
        ktMemoryAllocator::SetSystemHooks(LimitedMalloc, ktSystemFree);
        gAllocationsLeft = budget;
        {
            ktMemoryAllocator allocator;
            {
                ktShapeCache cache(&allocator);
                ktCollisionInstance* box = cache.CreateBox(1, 2, 3, 0, ktIdentityMatrix());
                ktCollisionInstance* null = cache.CreateNull();
                if (box)
                {
                    madeOne = true;
                    EXPECT_TRUE(box->GetChild());
                    EXPECT_EQ(box->GetChild()->GetTypeId(), kTypeBox);
                    box->Release();
                }
                if (null)
                    null->Release();
                EXPECT_EQ(cache.GetCachedShapeCount(), 0);
            }
            // The cache is gone by now, but the allocator is destroyed only at the end of this
            // block, after the hooks are reset.
            ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
        }
    }
    // Without this the loop would also pass if no budget ever produced a box.
    EXPECT_TRUE(madeOne);
}
