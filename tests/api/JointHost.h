#pragma once

#include "tolvax.h"

#include "api/ktApiWorld.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktIslandUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

/// The body's position from its matrix.
inline void BodyPosition(const TolvaxBody* body, float* out)
{
    float m[16];
    TolvaxBodyGetMatrix(body, m);
    out[0] = m[12];
    out[1] = m[13];
    out[2] = m[14];
}

// Stand-in until the world creates and steps bodies itself: a world for the joint creators and
// its device setting, and bodies in a graph of their own stepped by the dynamics pass under
// gravity. Tests reach bodies and joints only through their handles and the C calls.
class JointHost : public ::testing::Test
{
protected:
    static constexpr float kStep = 1.0f / 60.0f;

    JointHost() : mWorld(TolvaxCreate()), mGraph(&mAllocator), mUpdate(ktApiWorld::FromHandle(mWorld), &mAllocator)
    {
        AddBody(0.0f, 0.0f, 0.0f, 0.0f);
    }
    ~JointHost() override
    {
        for (ktBody* body : mBodies)
            mGraph.RemoveBody(body);
        for (ktBody* body : mBodies)
            delete body;
        mGraph.RemoveAll();
        TolvaxDestroy(mWorld);
    }

    /// A body at the position with the mass (0 for a static one) and the inertias, undamped.
    const TolvaxBody* AddBody(float x, float y, float z, float mass, float inertia = 0.0f)
    {
        ktBody* body = new (&mAllocator) ktBody();
        body->SetId(int32_t(mBodies.size()) + 1);
        mBodies.push_back(body);
        EXPECT_TRUE(mGraph.AddBody(body));
        body->SetMassMatrix(2.0e15f, 1.0e15f, 1.0e15f, 1.0e15f);
        if (mass > 0.0f)
        {
            body->SetMassMatrix(mass, inertia, inertia, inertia);
            mGraph.MoveBodyRow(body, true);
        }
        body->SetLinearDamping(0.0f);
        body->SetAngularDamping(ktVector(0.0f, 0.0f, 0.0f, 0.0f));
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        TolvaxBodySetMatrix(body->GetHandle(), matrix);
        return body->GetHandle();
    }
    /// A uniform sphere of radius r.
    const TolvaxBody* AddSphere(float x, float y, float z, float mass, float radius)
    {
        return AddBody(x, y, z, mass, 0.4f * mass * radius * radius);
    }
    /// One step: gravity on every movable body, as a host's force callback would give it.
    void Step()
    {
        for (ktBody* body : mBodies)
            if (!body->IsStatic())
            {
                const float weight[3] = {0.0f, mGravity * body->GetMassMatrix().w, 0.0f};
                TolvaxBodySetForce(body->GetHandle(), weight);
                const float none[3] = {0.0f, 0.0f, 0.0f};
                TolvaxBodySetTorque(body->GetHandle(), none);
            }
        ASSERT_TRUE(mUpdate.Update(mGraph, kStep));
    }
    void Run(float seconds)
    {
        for (int i = 0, n = int(std::lround(seconds / kStep)); i < n; i++)
            Step();
    }
    /// Switches to the "simd" device; false when the processor does not offer it.
    bool UseSimd()
    {
        if (TolvaxEnumrateDevices(mWorld) < 2)
            return false;
        TolvaxSetCurrentDevice(mWorld, 1);
        return TolvaxGetCurrentDevice(mWorld) == 1;
    }
    TolvaxWorld* mWorld;
    ktMemoryAllocator mAllocator;
    ktBodyGraph mGraph;
    ktIslandUpdate mUpdate;
    std::vector<ktBody*> mBodies;
    float mGravity = -10.0f;
};
