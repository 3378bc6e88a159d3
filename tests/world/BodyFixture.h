#pragma once

#include "collision/ktCollisionInstance.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

inline ktVector Vec(float x, float y, float z) { return ktVector(x, y, z, 0.0f); }

inline ktMatrix Translation(float x, float y, float z)
{
    ktMatrix m = ktIdentityMatrix();
    m.mPosit = ktVector(x, y, z, 1.0f);
    return m;
}

/// The fixtures' allocator, checked empty once every member that used it is gone.
struct CheckedAllocator
{
    ~CheckedAllocator() { EXPECT_EQ(mAllocator.GetBytesInUse(), 0); }
    ktMemoryAllocator mAllocator;
};

/// Bodies initialised as the world initialises them, in a graph and broad phase of their own,
/// with shapes from an engine world; the sentinel comes first.
class BodyFixture : public ::testing::Test, protected CheckedAllocator
{
protected:
    BodyFixture() : mWorld(new (&mAllocator) ktWorld(&mAllocator))
    {
        ktCollisionInstance* null = mWorld->CreateNull();
        mSentinel = Create(null, ktIdentityMatrix());
        null->Release();
    }
    ~BodyFixture() override
    {
        while (!mBodies.empty())
            Destroy(mBodies.back());
        delete mWorld;
    }

    ktBody* Create(ktCollisionInstance* instance, const ktMatrix& matrix)
    {
        ktBody* body = new (&mAllocator) ktBody();
        mBodies.push_back(body);
        EXPECT_TRUE(body->Init(mWorld, mGraph, mBroadphase, int32_t(mBodies.size()), 0, instance, matrix));
        return body;
    }
    /// A box of the given side at the matrix, static until given a mass.
    ktBody* CreateBox(const ktMatrix& matrix = ktIdentityMatrix(), float size = 2.0f)
    {
        ktCollisionInstance* box = mWorld->CreateBox(size, size, size, 0, ktIdentityMatrix());
        ktBody* body = Create(box, matrix);
        box->Release();
        return body;
    }
    void Destroy(ktBody* body)
    {
        mBodies.erase(std::find(mBodies.begin(), mBodies.end(), body));
        ktBody::Destroy(body, mGraph, mBroadphase);
    }

    ktWorld* mWorld;
    ktBodyGraph mGraph{&mAllocator};
    ktBroadphase mBroadphase{&mAllocator};
    ktBody* mSentinel;
    std::vector<ktBody*> mBodies;
};
