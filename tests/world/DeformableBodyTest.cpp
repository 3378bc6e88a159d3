#include "collision/ktCollisionDeformableMesh.h"
#include "collision/ktCollisionInstance.h"
#include "tests/support/HostWorld.h"
#include "world/ktDeformableBody.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

#include <cmath>

// What a deformable body hands its mesh, read from the engine objects behind the host's handles.
namespace
{
const float kSquare[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
const int kSquareFace[4] = {0, 1, 2, 3};

class DeformableBody : public ::testing::Test
{
protected:
    DeformableBody() : mMesh(TolvaxMeshCreate(mWorld))
    {
        const int count = 4;
        TolvaxMeshBuildFromVertexListIndexList(mMesh, 1, &count, nullptr, &kSquare[0][0], 16, kSquareFace, nullptr, 0, nullptr, nullptr, 0,
                                               nullptr, nullptr, 0, nullptr);
        mCollision = TolvaxCreateDeformableMesh(mWorld, mMesh, 0);
        mBody = TolvaxCreateDeformableBody(mWorld, mCollision, host::Placement(0, 0, 0).m);
    }
    ~DeformableBody() override { TolvaxDestroyCollision(mCollision); }

    const ktCollisionDeformableMesh& Shape() const
    {
        return *static_cast<const ktCollisionDeformableMesh*>(reinterpret_cast<const ktCollisionInstance*>(mCollision)->GetChild());
    }
    ktBody& Body() const { return *ktBody::FromHandle(mBody); }
    const ktWorld& EngineWorld() const { return *reinterpret_cast<const ktWorld*>(static_cast<const TolvaxWorld*>(mWorld)); }

    World mWorld;
    Mesh mMesh;
    TolvaxCollision* mCollision = nullptr;
    const TolvaxBody* mBody = nullptr;
};
}

TEST_F(DeformableBody, IsMarkedAndCountedByTheGraph)
{
    ASSERT_NE(mBody, nullptr);
    EXPECT_TRUE(Body().HasFlags(ktBody::kDeformable));
    EXPECT_TRUE(Body().IsDeformableBody());
    EXPECT_EQ(EngineWorld().GetDeformableCount(), 1);
    EXPECT_EQ(Shape().GetCarrier(), &Body());
    TolvaxDestroyBody(mWorld, mBody);
    EXPECT_EQ(EngineWorld().GetDeformableCount(), 0);
    EXPECT_EQ(Shape().GetCarrier(), nullptr);
}

TEST_F(DeformableBody, MassIsSharedOutAsTheBodySettlesIt)
{
    struct Row
    {
        float mMass;
        float mParticle;
    };
    // A negative mass is taken as its size; a static one (too small or too large) leaves the particles as they were.
    const Row rows[] = {{8.0f, 2.0f}, {-4.0f, 1.0f}, {0.0005f, 1.0f}, {2.0e15f, 1.0f}, {2.0f, 0.5f}};
    for (const Row& row : rows)
    {
        TolvaxBodySetMassMatrix___(mBody, row.mMass, 1.0f, 1.0f, 1.0f);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(Shape().GetParticles().mMass.GetData()[i], row.mParticle) << row.mMass;
        EXPECT_FLOAT_EQ(Shape().GetCluster(0).mTotalMass, 4.0f * row.mParticle) << row.mMass;
    }
}

TEST_F(DeformableBody, VelocityReachesEveryParticleUnlessRefused)
{
    const float velocity[3] = {1.0f, -2.0f, 3.0f};
    TolvaxBodySetVelocity(mBody, velocity);
    const float bad[3] = {std::nanf(""), 0.0f, 0.0f};
    TolvaxBodySetVelocity(mBody, bad);
    for (int i = 0; i < 4; i++)
    {
        const ktVector& v = Shape().GetParticles().mVelocity.GetData()[i];
        EXPECT_EQ(v.x, 1.0f);
        EXPECT_EQ(v.y, -2.0f);
        EXPECT_EQ(v.z, 3.0f);
    }
}

TEST_F(DeformableBody, PoseIsLeftAloneWithoutADeformableMesh)
{
    Collision box(TolvaxCreateBox(mWorld, 1, 1, 1, 0, nullptr));
    TolvaxBodySetCollision(mBody, box);
    EXPECT_EQ(Shape().GetCarrier(), nullptr) << "the body let its mesh go";
    TolvaxBodySetMatrix(mBody, host::Placement(4.0f, 5.0f, 6.0f).m);
    EXPECT_EQ(host::Height(mBody), 0.0f);
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodySetForceAndTorqueCallback(mBody, host::ApplyGravity);
    host::RunSteps(mWorld, 5);
    EXPECT_EQ(host::Height(mBody), 0.0f) << "a deformable body is moved by its mesh alone";
}
