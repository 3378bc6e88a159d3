#include "tests/world/BodyFixture.h"
#include "tolvax.h"

#include <cmath>

// Bodies made by the engine classes, driven through the C interface the way a host drives them.
// Creation and destruction through the world's exports come with the world's body lists.
namespace
{
class BodyApi : public BodyFixture
{
protected:
    BodyApi() : mBody(CreateBox()->GetHandle()) {}
    const TolvaxBody* mBody;
};
}

TEST_F(BodyApi, MassMatrixReadsBackClampedAndStaticAsZeros)
{
    float m, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(mBody, &m, &ixx, &iyy, &izz);
    EXPECT_EQ(m + ixx + iyy + izz, 0.0f) << "a new body is static";
    TolvaxBodySetMassMatrix___(mBody, 2.0f, 0.0001f, 1.0f, 500.0f);
    TolvaxBodyGetMassMatrix(mBody, &m, &ixx, &iyy, &izz);
    EXPECT_FLOAT_EQ(m, 2.0f);
    EXPECT_FLOAT_EQ(ixx, 0.002f);
    EXPECT_FLOAT_EQ(iyy, 1.0f);
    EXPECT_FLOAT_EQ(izz, 200.0f);
    float inv[4];
    TolvaxBodyGetInvMass(mBody, &inv[0], &inv[1], &inv[2], &inv[3]);
    EXPECT_FLOAT_EQ(inv[0], 0.5f);
    EXPECT_FLOAT_EQ(inv[3], 0.005f);
    for (float mass : {0.0005f, 1.0e15f})
    {
        TolvaxBodySetMassMatrix___(mBody, mass, 1.0f, 1.0f, 1.0f);
        TolvaxBodyGetInvMass(mBody, &inv[0], &inv[1], &inv[2], &inv[3]);
        EXPECT_EQ(inv[0], 0.0f) << mass;
        TolvaxBodyGetMassMatrix(mBody, &m, &ixx, &iyy, &izz);
        EXPECT_EQ(m, 0.0f) << mass;
    }
}

TEST_F(BodyApi, DampingReadsBackInHostUnits)
{
    EXPECT_FLOAT_EQ(TolvaxBodyGetLinearDamping(mBody), 0.1045f);
    const float table[][2] = {{5.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}};
    for (const auto& row : table)
    {
        TolvaxBodySetLinearDamping(mBody, row[0]);
        EXPECT_FLOAT_EQ(TolvaxBodyGetLinearDamping(mBody), row[1]);
    }
    const float angular[3] = {2.0f, 0.25f, -3.0f};
    float back[3];
    TolvaxBodySetAngularDamping(mBody, angular);
    TolvaxBodyGetAngularDamping(mBody, back);
    EXPECT_FLOAT_EQ(back[0], 1.0f);
    EXPECT_FLOAT_EQ(back[1], 0.25f);
    EXPECT_FLOAT_EQ(back[2], 0.0f);
}

TEST_F(BodyApi, IntegrationLimitsASpinToAQuarterTurn)
{
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    const float omega[3] = {0.0f, 0.0f, 100.0f};
    TolvaxBodySetOmega(mBody, omega);
    TolvaxBodyIntegrateVelocity(mBody, 1.0f / 60.0f);
    float back[3];
    TolvaxBodyGetOmega(mBody, back);
    EXPECT_NEAR(back[2], 40.96f, 1e-3f);
    float rotation[4];
    TolvaxBodyGetRotation(mBody, rotation);
    EXPECT_NEAR(rotation[0], std::cos(40.96f / 120.0f), 1e-5f);
}

TEST_F(BodyApi, StaticBodiesIgnoreImpulsesAndIntegration)
{
    const float dv[3] = {1.0f, 0.0f, 0.0f}, point[3] = {0.0f, 1.0f, 0.0f};
    TolvaxBodyAddImpulse(mBody, dv, point);
    TolvaxBodyApplyImpulsePair(mBody, dv, dv);
    TolvaxBodyApplyImpulseArray(mBody, 1, 12, dv, point);
    float velocity[3], omega[3];
    TolvaxBodyGetVelocity(mBody, velocity);
    TolvaxBodyGetOmega(mBody, omega);
    EXPECT_EQ(velocity[0] + omega[0] + omega[1] + omega[2], 0.0f);
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodyAddImpulse(mBody, dv, point);
    TolvaxBodyGetVelocity(mBody, velocity);
    EXPECT_GT(velocity[0], 0.0f);
}

TEST_F(BodyApi, MatrixLastColumnIsForced)
{
    const float matrix[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 4, 5, 6, 4};
    TolvaxBodySetMatrix(mBody, matrix);
    float back[16];
    TolvaxBodyGetMatrix(mBody, back);
    EXPECT_EQ(back[3], 0.0f);
    EXPECT_EQ(back[7], 0.0f);
    EXPECT_EQ(back[11], 0.0f);
    EXPECT_EQ(back[15], 1.0f);
    EXPECT_EQ(back[12], 4.0f);
    float p0[3], p1[3];
    TolvaxBodyGetAABB(mBody, p0, p1);
    EXPECT_NEAR(p0[0], 3.0f, 0.1f);
    EXPECT_NEAR(p1[2], 7.0f, 0.1f);
}

TEST_F(BodyApi, ScaleMovesTheBoxWithIt)
{
    TolvaxBodySetCollisionScale(mBody, 3.0f, 1.0f, 1.0f);
    float p0[3], p1[3];
    TolvaxBodyGetAABB(mBody, p0, p1);
    EXPECT_NEAR(p1[0], 3.0f, 0.1f) << "the box follows the scale";
    EXPECT_GE(p1[1], 1.0f);
    EXPECT_LE(p0[0], -3.0f);
}

TEST_F(BodyApi, FlagsReadBackAndAutoSleepOffWakes)
{
    TolvaxBodySetContinuousCollisionMode(mBody, 1);
    EXPECT_EQ(TolvaxBodyGetContinuousCollisionMode(mBody), 1);
    TolvaxBodySetJointRecursiveCollision(mBody, 0);
    EXPECT_EQ(TolvaxBodyGetJointRecursiveCollision(mBody), 0);
    EXPECT_EQ(TolvaxBodyGetAutoSleep(mBody), 1);
    ktBody::FromHandle(mBody)->AddFlags(ktBody::kSleeping);
    EXPECT_EQ(TolvaxBodyGetSleepState(mBody), 1);
    TolvaxBodySetAutoSleep(mBody, 0);
    EXPECT_EQ(TolvaxBodyGetSleepState(mBody), 0);
    EXPECT_EQ(TolvaxBodyGetAutoSleep(mBody), 0);
    TolvaxBodySetMaterialGroupID(mBody, 7);
    EXPECT_EQ(TolvaxBodyGetMaterialGroupID(mBody), 7);
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodySetFreezeState(mBody, 1);
    EXPECT_EQ(TolvaxBodyGetFreezeState(mBody), 1);
    TolvaxBodySetFreezeState(mBody, 0);
    EXPECT_EQ(TolvaxBodyGetFreezeState(mBody), 0);
    EXPECT_EQ(TolvaxBodyGetWorld(mBody), mWorld->GetHandle());
}
