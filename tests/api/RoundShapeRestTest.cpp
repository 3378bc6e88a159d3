#include "tests/support/HostWorld.h"
#include "tests/support/HostHandles.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <cmath>

// Hosts resting and rolling round shapes on static boxes, through the C interface.
namespace
{
using namespace host;

const float kTenDegrees = 0.17453293f;

class RoundShapeRest : public ::testing::Test
{
protected:
    /// A static box whose top face is the plane through the origin with normal (sin a, cos a, 0):
    /// a slope falling toward +x for a > 0.
    void AddSlope(float angle, float length)
    {
        Collision slab(TolvaxCreateBox(mWorld, length, 1.0f, 20.0f, 0, nullptr));
        const float c = std::cos(angle), s = std::sin(angle);
        const float matrix[16] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, -0.5f * s, -0.5f * c, 0, 1};
        ASSERT_NE(TolvaxCreateBody(mWorld, slab, matrix), nullptr);
    }
    const TolvaxBody* Place(const TolvaxCollision* shape, const float* matrix)
    {
        const TolvaxBody* body = TolvaxCreateBody(mWorld, shape, matrix);
        EXPECT_NE(body, nullptr);
        TolvaxBodySetMassProperties(body, 1.0f, shape);
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
        return body;
    }
    void Run(float seconds)
    {
        for (int n = 0; n < int(seconds / kStep + 0.5f); n++)
            TolvaxUpdate(mWorld, kStep);
    }
    static void Matrix(const TolvaxBody* body, float* matrix) { TolvaxBodyGetMatrix(body, matrix); }

    World mWorld;
};

// The shape's x axis is its axis: these frames turn it up (along world y) or along world z.
const float kAxisUp[12] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
const float kAxisAlongZ[12] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0};

void Frame(const float* rotation, float x, float y, float z, float* matrix)
{
    for (int i = 0; i < 12; i++)
        matrix[i] = rotation[i];
    matrix[12] = x;
    matrix[13] = y;
    matrix[14] = z;
    matrix[15] = 1;
}
}

TEST_F(RoundShapeRest, CapsuleOnItsSideStaysOnItsSide)
{
    AddSlope(0.0f, 20.0f);
    Collision capsule(TolvaxCreateCapsule(mWorld, 0.5f, 1.0f, 0, nullptr));
    for (int device = 0; device < TolvaxEnumrateDevices(mWorld); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        float matrix[16];
        Frame(kAxisAlongZ, 4.0f * float(device), 0.52f, 0, matrix);
        const TolvaxBody* body = Place(capsule, matrix);
        Run(10.0f);
        Matrix(body, matrix);
        EXPECT_NEAR(matrix[13], 0.5f, 0.02f) << device;
        EXPECT_NEAR(matrix[2], 1.0f, 1e-3f) << device;    // the axis still along z, lying flat
        float velocity[3];
        TolvaxBodyGetVelocity(body, velocity);
        EXPECT_LT(std::fabs(velocity[0]) + std::fabs(velocity[1]) + std::fabs(velocity[2]), 0.01f) << device;
        TolvaxDestroyBody(mWorld, body);
    }
}

TEST_F(RoundShapeRest, CylinderRollsDownATenDegreeSlopeAtTwoThirdsOfGSinTheta)
{
    AddSlope(kTenDegrees, 200.0f);
    Collision cylinder(TolvaxCreateCylinder(mWorld, 0.5f, 1.0f, 0, nullptr));
    const float n[2] = {std::sin(kTenDegrees), std::cos(kTenDegrees)};
    const float along[2] = {n[1], -n[0]};
    float matrix[16];
    // Touching the slope at 60 m up its length, the axis across the slope.
    Frame(kAxisAlongZ, -60.0f * along[0] + 0.5f * n[0], -60.0f * along[1] + 0.5f * n[1], 0, matrix);
    const TolvaxBody* body = Place(cylinder, matrix);
    TolvaxBodySetAutoSleep(body, 0);
    // Free rolling: the damping a body starts with would slow it.
    const float noDamping[3] = {0, 0, 0};
    TolvaxBodySetLinearDamping(body, 0);
    TolvaxBodySetAngularDamping(body, noDamping);
    auto speedAlong = [&] {
        float v[3];
        TolvaxBodyGetVelocity(body, v);
        return v[0] * along[0] + v[1] * along[1];
    };
    Run(1.0f);
    const float early = speedAlong();
    Run(4.0f);
    const float late = speedAlong();
    const float expected = 2.0f / 3.0f * kGravity * std::sin(kTenDegrees);
    EXPECT_NEAR((late - early) / 4.0f, expected, 0.1f * expected);
    // Still rolling on the slope after 10 s: the centre at the radius from its plane.
    Run(5.0f);
    Matrix(body, matrix);
    EXPECT_NEAR(matrix[12] * n[0] + matrix[13] * n[1], 0.5f, 0.02f);
    EXPECT_NEAR(matrix[2], 1.0f, 1e-3f);
    EXPECT_NEAR(matrix[14], 0.0f, 0.1f);
}

TEST_F(RoundShapeRest, CylinderRollsStraightDownTheSlopeFromAnyPlaceAcrossIt)
{
    // A cylinder rolling on its two end points keeps the heading it has: whatever little the
    // contact solve leaves uneven between the ends turns it for good. From starts across the slope
    // a fraction of a millimetre apart it must roll along the slope, not off its line.
    AddSlope(kTenDegrees, 200.0f);
    Collision cylinder(TolvaxCreateCylinder(mWorld, 0.5f, 1.0f, 0, nullptr));
    const float n[2] = {std::sin(kTenDegrees), std::cos(kTenDegrees)};
    const float along[2] = {n[1], -n[0]};
    const float noDamping[3] = {0, 0, 0};
    for (int device = 0; device < TolvaxEnumrateDevices(mWorld); device++)
        for (float z : {0.0001f, 0.001f, -0.003f})
        {
            TolvaxSetCurrentDevice(mWorld, device);
            float matrix[16];
            Frame(kAxisAlongZ, -60.0f * along[0] + 0.5f * n[0], -60.0f * along[1] + 0.5f * n[1], z, matrix);
            const TolvaxBody* body = Place(cylinder, matrix);
            TolvaxBodySetAutoSleep(body, 0);
            TolvaxBodySetLinearDamping(body, 0);
            TolvaxBodySetAngularDamping(body, noDamping);
            Run(10.0f);
            Matrix(body, matrix);
            EXPECT_GT(matrix[12] * along[0] + matrix[13] * along[1], -10.0f) << "it rolled some 50 m down the slope";
            EXPECT_NEAR(matrix[14], z, 0.02f) << "device " << device << ", start " << z;
            TolvaxDestroyBody(mWorld, body);
        }
}

TEST_F(RoundShapeRest, ConeStandsOnItsBaseAndWheelLiesFlat)
{
    AddSlope(0.0f, 20.0f);
    Collision cone(TolvaxCreateCone(mWorld, 0.5f, 1.0f, 0, nullptr));
    Collision wheel(TolvaxCreateChamferCylinder(mWorld, 1.0f, 0.4f, 0, nullptr));
    float matrix[16];
    // The cone's centre of mass is a quarter of its height above the base; the frame's origin is
    // half way up.
    Frame(kAxisUp, 0, 0.505f, 0, matrix);
    const TolvaxBody* standing = Place(cone, matrix);
    Frame(kAxisUp, 4, 0.205f, 0, matrix);
    const TolvaxBody* flat = Place(wheel, matrix);
    Run(10.0f);
    Matrix(standing, matrix);
    EXPECT_NEAR(matrix[13], 0.5f, 0.02f);
    EXPECT_NEAR(matrix[1], 1.0f, 1e-3f);
    EXPECT_NEAR(matrix[12], 0.0f, 0.01f);
    Matrix(flat, matrix);
    EXPECT_NEAR(matrix[13], 0.2f, 0.02f);
    EXPECT_NEAR(matrix[1], 1.0f, 1e-3f);
    EXPECT_NEAR(matrix[12], 4.0f, 0.01f);
}

TEST_F(RoundShapeRest, BoxOfZeroSizeRestsOnTheFloor)
{
    AddSlope(0.0f, 20.0f);
    Collision flake(TolvaxCreateBox(mWorld, 0, 0, 0, 0, nullptr));
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.1f, 0, 1};
    const TolvaxBody* body = Place(flake, matrix);
    Run(10.0f);
    float placed[16];
    Matrix(body, placed);
    EXPECT_NEAR(placed[13], 0.005f, 0.01f);
}
