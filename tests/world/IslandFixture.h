#pragma once

#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktIslandUpdate.h"
#include "world/ktRowDescriptor.h"
#include "world/ktUserJointBase.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

/// A ball joint built from the bilateral base's linear rows: three rows pinning one point of each body together.
class TestBallJoint : public ktUserJointBase
{
public:
    TestBallJoint(ktBodyGraph* graph, ktBody* body0, ktBody* body1, const ktVector& pivot)
        : ktUserJointBase(graph, body0, body1, 0)
    {
        SetMaxRowCount(3);
        PlaceFrames(pivot, ktVector(1.0f, 0.0f, 0.0f, 0.0f));
    }
    int BuildRows(ktRowDescriptor& descriptor) override
    {
        ktVector angles;
        ktMatrix frame0, frame1;
        GetGlobalFrames(angles, frame0, frame1);
        ktPointPairParams pair;
        PreparePointPair(pair, GetStiffnessCode(), frame0.mPosit, frame1.mPosit);
        AddLinearRow(0, descriptor, frame0.mFront, pair, GetRowForceOutput(0));
        AddLinearRow(1, descriptor, frame0.mUp, pair, GetRowForceOutput(1));
        AddLinearRow(2, descriptor, frame0.mRight, pair, GetRowForceOutput(2));
        return 3;
    }
    /// The world distance between the two bodies' pivot points.
    float PivotGap() const
    {
        ktVector angles;
        ktMatrix frame0, frame1;
        GetGlobalFrames(angles, frame0, frame1);
        return (frame1.mPosit - frame0.mPosit).Length();
    }
    /// The force the joint's rows put on body 0.
    ktVector Force() const
    {
        ktVector angles;
        ktMatrix frame0, frame1;
        GetGlobalFrames(angles, frame0, frame1);
        return frame0.mFront * GetRowForce(0) + frame0.mUp * GetRowForce(1) + frame0.mRight * GetRowForce(2);
    }
};

/// A world for its settings and worker pool, a body graph with its sentinel, and the dynamics pass
/// over them; the test plays the force wave by setting each body's force before every pass.
class IslandFixture : public ::testing::Test
{
protected:
    static constexpr float kStep = 1.0f / 60.0f;

    IslandFixture() : mWorld(new (&mAllocator) ktWorld(&mAllocator)), mGraph(&mAllocator), mUpdate(mWorld, &mAllocator)
    {
        mSentinel = AddStaticBody();
    }
    ~IslandFixture() override
    {
        for (ktBody* body : mBodies)
            mGraph.RemoveBody(body);
        for (ktBody* body : mBodies)
            delete body;
        mGraph.RemoveAll();
        delete mWorld;
    }

    ktBody* AddStaticBody()
    {
        ktBody* body = new (&mAllocator) ktBody();
        body->SetId(int32_t(mBodies.size()) + 1);
        mBodies.push_back(body);
        EXPECT_TRUE(mGraph.AddBody(body));
        body->SetMassMatrix(2.0e15f, 1.0e15f, 1.0e15f, 1.0e15f);
        body->SetMatrix(ktIdentityMatrix());
        return body;
    }
    /// A dynamic body at the position with the mass, a unit box's inertia and no damping.
    ktBody* AddDynamicBody(float x, float y, float z, float mass = 1.0f)
    {
        ktBody* body = AddStaticBody();
        const float inertia = mass / 6.0f;
        body->SetMassMatrix(mass, inertia, inertia, inertia);
        mGraph.MoveBodyRow(body, true);
        body->SetLinearDamping(0.0f);
        body->SetAngularDamping(ktVector(0.0f, 0.0f, 0.0f, 0.0f));
        ktMatrix pose = ktIdentityMatrix();
        pose.mPosit = ktVector(x, y, z, 1.0f);
        body->SetMatrix(pose);
        return body;
    }
    TestBallJoint* AddBall(ktBody* body0, ktBody* body1, float x, float y, float z)
    {
        return new (&mAllocator) TestBallJoint(&mGraph, body0, body1, ktVector(x, y, z, 1.0f));
    }
    /// One pass under gravity (0, mGravity, 0) for every dynamic body; like the force wave, it
    /// replaces whatever the solvers left in the accumulators.
    void Step(float timestep = kStep)
    {
        for (ktBody* body : mBodies)
            if (!body->IsStatic())
            {
                body->SetForce(ktVector(0.0f, mGravity * body->GetMassMatrix().w, 0.0f, 0.0f));
                body->SetTorque(ktVector(0.0f, 0.0f, 0.0f, 0.0f));
            }
        ASSERT_TRUE(mUpdate.Update(mGraph, timestep));
    }
    void Run(float seconds)
    {
        for (int i = 0, n = int(std::lround(seconds / kStep)); i < n; i++)
            Step();
    }
    bool UseSimd()
    {
        if (mWorld->EnumerateDevices() < 2)
            return false;
        mWorld->SetCurrentDevice(1);
        return true;
    }
    static ktVector Position(const ktBody* body) { return body->GetMatrix().mPosit; }

    ktMemoryAllocator mAllocator;
    // Runs no request threads: the test's thread plays the update thread.
    ktWorld* mWorld;
    ktBodyGraph mGraph;
    ktIslandUpdate mUpdate;
    ktBody* mSentinel;
    std::vector<ktBody*> mBodies;
    float mGravity = -10.0f;
};
