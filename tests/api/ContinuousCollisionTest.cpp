#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Hosts throwing fast bodies at thin walls and floors, and asking when two moving shapes meet.
namespace
{
using namespace host;

void Position(const TolvaxBody* body, float* out) { host::Position(body, out); }

/// A world with a static wall: a box of the given thickness along x, its near face at x = 0,
/// 10 m tall and wide.
class ContinuousCollision : public ::testing::Test
{
protected:
    const TolvaxBody* AddWall(float thickness)
    {
        Collision slab(TolvaxCreateBox(mWorld, thickness, 10.0f, 10.0f, 0, nullptr));
        return TolvaxCreateBody(mWorld, slab, Placement(0.5f * thickness, 0.0f, 0.0f).m);
    }
    /// A free body (no gravity) of unit mass at the position, moving with the velocity.
    const TolvaxBody* Throw(const TolvaxCollision* shape, float x, float y, float z, const float* velocity, bool continuous)
    {
        const TolvaxBody* body = TolvaxCreateBody(mWorld, shape, Placement(x, y, z).m);
        TolvaxBodySetMassProperties(body, 1.0f, shape);
        TolvaxBodySetVelocity(body, velocity);
        TolvaxBodySetContinuousCollisionMode(body, continuous ? 1u : 0u);
        return body;
    }
    int Devices() const { return TolvaxEnumrateDevices(mWorld); }

    World mWorld;
};

/// The largest x any transform callback reported: where a body got to within its steps, bounces
/// included.
float gFarthestX = 0.0f;
void RecordFarthestX(const TolvaxBody*, const float* matrix, int) { gFarthestX = std::max(gFarthestX, matrix[12]); }

float X(const TolvaxBody* body)
{
    float p[3];
    Position(body, p);
    return p[0];
}
}

TEST_F(ContinuousCollision, FastProjectilesNeverPassAThinWallOnEitherDevice)
{
    AddWall(0.1f);
    Collision ball(TolvaxCreateSphere(mWorld, 0.1f, 0, nullptr));
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    const struct
    {
        const char* name;
        const TolvaxCollision* shape;
        float halfSize, speed;
    } shots[] = {{"sphere of radius 0.1 at 200 m/s", ball, 0.1f, 200.0f}, {"1 m box at 300 m/s", cube, 0.5f, 300.0f}};
    for (int device = 0; device < Devices(); device++)
        for (const auto& shot : shots)
        {
            SCOPED_TRACE(::testing::Message() << shot.name << ", device " << device);
            TolvaxSetCurrentDevice(mWorld, device);
            const float velocity[3] = {shot.speed, 0.0f, 0.0f};
            // Several starts, so the impact falls at different points of a step.
            for (float start : {-7.3f, -6.0f, -4.9f, -3.3f})
            {
                const TolvaxBody* body = Throw(shot.shape, start, 0.0f, 0.0f, velocity, true);
                TolvaxBodySetTransformCallback(body, RecordFarthestX);
                gFarthestX = -1e9f;
                RunSteps(mWorld, 60);
                const float front = gFarthestX + shot.halfSize;
                EXPECT_LE(front, 0.02f) << "start " << start << ": the body's front never goes into the wall";
                // An impact within a tenth of a step ahead is resolved where the body is.
                EXPECT_GE(front, -0.1f * shot.speed * kStep) << "start " << start << ": it reaches the wall";
                EXPECT_LT(X(body), 0.0f) << "start " << start;
                TolvaxDestroyBody(mWorld, body);
            }
        }

    // Without continuous collision the same sphere passes straight through.
    const float velocity[3] = {200.0f, 0.0f, 0.0f};
    const TolvaxBody* body = Throw(ball, -3.1f, 0.0f, 0.0f, velocity, false);
    RunSteps(mWorld, 10);
    EXPECT_GT(X(body), 1.0f);
}
