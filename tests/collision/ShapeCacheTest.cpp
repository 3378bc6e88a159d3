#include "collision/ktCollisionBox.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionNull.h"
#include "world/ktShapeCache.h"

#include <gtest/gtest.h>

namespace
{
/// A shape cache of its own allocator, as a world hosts it.
struct CacheFixture : ::testing::Test
{
    ktMemoryAllocator allocator;
    ktShapeCache cache{&allocator};
};
}

TEST_F(CacheFixture, EqualBoxesShareOneShapeUntilTheLastInstanceGoes)
{
    ktCollisionInstance* a = cache.CreateBox(2, 4, 0.5f, 1, ktIdentityMatrix());
    ktCollisionInstance* b = cache.CreateBox(-2, 4, 0.5f, 2, ktIdentityMatrix());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetChild(), b->GetChild());
    EXPECT_EQ(cache.GetCachedShapeCount(), 1);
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
