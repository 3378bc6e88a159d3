#include "tests/support/HostWorld.h"
#include "tests/support/MeshFloors.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Hosts throwing fast bodies at thin walls and floors, and asking when two moving shapes meet.
namespace
{
using namespace host;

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

    /// The floors a body can land on, their tops at y = 0: a 0.1 m slab, and the two kinds of terrain.
    enum class Floor
    {
        kSlab,
        kTree,
        kHeightField,
    };
    static constexpr Floor kFloors[] = {Floor::kSlab, Floor::kTree, Floor::kHeightField};
    static const char* Name(Floor floor) { return floor == Floor::kSlab ? "slab" : host::Name(Terrain(floor)); }
    static MeshFloor Terrain(Floor floor) { return floor == Floor::kTree ? MeshFloor::kTree : MeshFloor::kHeightField; }
    const TolvaxBody* AddFloorOf(Floor floor)
    {
        return floor == Floor::kSlab ? AddFloor(mWorld, 20.0f, 0.1f) : AddMeshFloor(mWorld, Terrain(floor), 20);
    }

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
    const float tetrahedron[4][3] = {{0.5f, 0.0f, 0.0f}, {-0.5f, 0.5f, 0.0f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}};
    Collision hull(TolvaxCreateConvexHull(mWorld, 4, &tetrahedron[0][0], 3 * sizeof(float), 0.0f, 0, nullptr));
    const struct
    {
        const char* name;
        const TolvaxCollision* shape;
        float halfSize, speed;
    } shots[] = {{"sphere of radius 0.1 at 200 m/s", ball, 0.1f, 200.0f},
                 {"1 m box at 300 m/s", cube, 0.5f, 300.0f},
                 {"hull tetrahedron point first at 300 m/s", hull, 0.5f, 300.0f}};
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

TEST_F(ContinuousCollision, ABoxLandingWhileItSlidesFastStillStopsAtTheWallAhead)
{
    // A spinning box comes down onto the floor at 40 m/s while it slides at 170 m/s toward the
    // wall: the landing is an impact a short sub-step long whose friction acts against the
    // slide, and the wall, a step and a half ahead, must still be found in the step after it.
    AddWall(0.1f);
    AddFloor(mWorld, 40.0f, 0.2f);
    Collision cube(TolvaxCreateBox(mWorld, 0.5f, 0.5f, 0.5f, 0, nullptr));
    const float velocity[3] = {170.0f, -40.0f, 0.0f}, omega[3] = {0.0f, 6.0f, 20.0f};
    for (int device = 0; device < Devices(); device++)
        for (float start : {-6.75f, -6.5f, -7.0f})
        {
            SCOPED_TRACE(::testing::Message() << "device " << device << ", start " << start);
            TolvaxSetCurrentDevice(mWorld, device);
            const TolvaxBody* body = host::Drop(mWorld, cube, start, 1.7f, 0.0f);
            TolvaxBodySetAutoSleep(body, 0);
            TolvaxBodySetContinuousCollisionMode(body, 1);
            TolvaxBodySetVelocity(body, velocity);
            TolvaxBodySetOmega(body, omega);
            TolvaxBodySetTransformCallback(body, RecordFarthestX);
            gFarthestX = -1e9f;
            RunSteps(mWorld, 10);
            EXPECT_LT(gFarthestX, 0.0f) << "its centre never gets past the wall's near face";
            EXPECT_LT(X(body), 0.0f);
            TolvaxDestroyBody(mWorld, body);
        }
}

namespace
{
/// The lowest y any transform callback reported.
float gLowestY = 0.0f;
void RecordLowestY(const TolvaxBody*, const float* matrix, int) { gLowestY = std::min(gLowestY, matrix[13]); }

/// A body pulled down by gravity that never falls asleep, so every step simulates it.
const TolvaxBody* DropAwake(const TolvaxWorld* world, const TolvaxCollision* shape, float y, bool continuous)
{
    const TolvaxBody* body = host::Drop(world, shape, 0.0f, y, 0.0f);
    TolvaxBodySetAutoSleep(body, 0);
    TolvaxBodySetContinuousCollisionMode(body, continuous ? 1u : 0u);
    TolvaxBodySetTransformCallback(body, RecordLowestY);
    return body;
}
}

TEST_F(ContinuousCollision, ContinuousBoxRestsOnTheFloorWithoutSinking)
{
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (const Floor floor : kFloors)
    {
        const TolvaxBody* ground = AddFloorOf(floor);
        for (int device = 0; device < Devices(); device++)
        {
            SCOPED_TRACE(::testing::Message() << Name(floor) << ", device " << device);
            TolvaxSetCurrentDevice(mWorld, device);
            const TolvaxBody* box = DropAwake(mWorld, cube, 0.5f, true);
            gLowestY = 1e9f;
            RunSteps(mWorld, 600);
            EXPECT_GT(gLowestY, 0.49f) << "never sinks into the floor";
            EXPECT_NEAR(Height(box), 0.5f, 0.01f);
            TolvaxDestroyBody(mWorld, box);
        }
        TolvaxDestroyBody(mWorld, ground);
    }
}

TEST_F(ContinuousCollision, ThinSpinningBoxDoesNotTunnelThroughAFloor)
{
    // 0.05 m thin, 1 m wide, spinning at 50 rad/s about z: its ends sweep 0.8 m a step.
    Collision plank(TolvaxCreateBox(mWorld, 1.0f, 0.05f, 1.0f, 0, nullptr));
    const float spin[3] = {0.0f, 0.0f, 50.0f};
    for (const Floor floor : kFloors)
    {
        const TolvaxBody* ground = AddFloorOf(floor);
        for (int device = 0; device < Devices(); device++)
            for (float y : {0.6f, 1.0f, 1.7f})
            {
                SCOPED_TRACE(::testing::Message() << Name(floor) << ", device " << device << ", dropped from " << y);
                TolvaxSetCurrentDevice(mWorld, device);
                const TolvaxBody* body = DropAwake(mWorld, plank, y, true);
                TolvaxBodySetOmega(body, spin);
                gLowestY = 1e9f;
                RunSteps(mWorld, 240);
                EXPECT_GT(gLowestY, 0.0f) << "its centre never gets below the floor's top";
                EXPECT_GT(Height(body), 0.0f);
                EXPECT_LT(Height(body), 0.55f) << "it came down onto the floor";
                TolvaxDestroyBody(mWorld, body);
            }
        TolvaxDestroyBody(mWorld, ground);
    }
}

TEST_F(ContinuousCollision, FastProjectilesNeverPassAMeshFloorOnEitherDevice)
{
    Collision ball(TolvaxCreateSphere(mWorld, 0.1f, 0, nullptr));
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    const struct
    {
        const char* name;
        const TolvaxCollision* shape;
        float halfSize, speed;
    } shots[] = {{"sphere of radius 0.1 at 200 m/s", ball, 0.1f, 200.0f}, {"1 m box at 300 m/s", cube, 0.5f, 300.0f}};
    for (const MeshFloor kind : {MeshFloor::kTree, MeshFloor::kHeightField})
    {
        const TolvaxBody* ground = AddMeshFloor(mWorld, kind, 20);
        for (int device = 0; device < Devices(); device++)
            for (const auto& shot : shots)
            {
                SCOPED_TRACE(::testing::Message() << host::Name(kind) << ", " << shot.name << ", device " << device);
                TolvaxSetCurrentDevice(mWorld, device);
                // Slightly slanted, so the impact falls inside a cell as well as on its edges.
                const float velocity[3] = {0.02f * shot.speed, -shot.speed, 0.015f * shot.speed};
                // Several starts, so the impact falls at different points of a step.
                for (float start : {7.3f, 6.0f, 4.9f, 3.3f})
                {
                    const TolvaxBody* body = Throw(shot.shape, -0.3f, start, 0.45f, velocity, true);
                    TolvaxBodySetTransformCallback(body, RecordLowestY);
                    gLowestY = 1e9f;
                    RunSteps(mWorld, 60);
                    EXPECT_GE(gLowestY - shot.halfSize, -0.02f) << "start " << start << ": its bottom never goes into the floor";
                    EXPECT_GT(Height(body), 0.0f) << "start " << start;
                    TolvaxDestroyBody(mWorld, body);
                }
            }
        // Without continuous collision the same sphere passes straight through.
        const float down[3] = {0.0f, -200.0f, 0.0f};
        const TolvaxBody* body = Throw(ball, 0.3f, 3.1f, 0.2f, down, false);
        RunSteps(mWorld, 10);
        EXPECT_LT(Height(body), -1.0f) << host::Name(kind);
        TolvaxDestroyBody(mWorld, body);
        TolvaxDestroyBody(mWorld, ground);
    }
}

TEST_F(ContinuousCollision, CollideContinueFindsWhenMovingShapesMeet)
{
    Collision ball(TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr));
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    Collision wall(TolvaxCreateBox(mWorld, 0.2f, 4.0f, 4.0f, 0, nullptr));
    // The unit cube again, as a convex hull of its corners.
    float corners[8][3];
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 3; k++)
            corners[i][k] = (i >> k) & 1 ? 0.5f : -0.5f;
    Collision hull(TolvaxCreateConvexHull(mWorld, 8, &corners[0][0], 3 * sizeof(float), 0.0f, 0, nullptr));
    const Placement origin(0.0f, 0.0f, 0.0f), wallAt(1.1f, 0.0f, 0.0f), cubeAt(1.5f, 0.0f, 0.0f);
    const float still[3] = {0.0f, 0.0f, 0.0f};
    // A's leading face or surface starts at x = 0.5, B's near face at x = 1.0: a gap of 0.5.
    const struct
    {
        const char* name;
        const TolvaxCollision *a, *b;
        const float* placeB;
        float speedA, speedB;
        int points;
    } cases[] = {
        {"sphere at a wall", ball, wall, wallAt.m, 60.0f, 0.0f, 1},
        {"box at a box", cube, cube, cubeAt.m, 60.0f, 0.0f, 4},
        {"box at a wall", cube, wall, wallAt.m, 60.0f, 0.0f, 4},
        {"hull at a box", hull, cube, cubeAt.m, 60.0f, 0.0f, 4},
        {"box at a hull", cube, hull, cubeAt.m, 60.0f, 0.0f, 4},
        {"both moving", ball, wall, wallAt.m, 30.0f, -30.0f, 1},
        {"too slow to close the gap", cube, cube, cubeAt.m, 20.0f, 0.0f, 0},
        {"moving apart", ball, wall, wallAt.m, -60.0f, 0.0f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float va[3] = {c.speedA, 0.0f, 0.0f}, vb[3] = {c.speedB, 0.0f, 0.0f};
        float positions[3 * 16], normals[3 * 16], penetrations[16], toi = -1.0f;
        const int count = TolvaxCollisionCollideContinue(mWorld, 16, kStep, c.a, origin.m, va, still, c.b, c.placeB, vb, still, &toi,
                                                         positions, normals, penetrations, 0);
        ASSERT_EQ(count, c.points);
        if (count == 0)
        {
            EXPECT_EQ(toi, kStep) << "no hit reads as the whole step";
            continue;
        }
        const float expected = 0.5f / (c.speedA - c.speedB);
        EXPECT_LE(toi, expected + 1e-6f) << "never after the shapes touch";
        EXPECT_NEAR(toi, expected, 1e-5f);
        for (int i = 0; i < count; i++)
        {
            EXPECT_NEAR(normals[3 * i], 1.0f, 1e-4f) << "from A toward B";
            // Points are made where the shapes meet and moved back by B's travel until then: on
            // B's near face as it was at the start.
            EXPECT_NEAR(positions[3 * i], 1.0f, 1e-2f);
            EXPECT_LE(penetrations[i], 1.0f / 64.0f);
        }
    }
}

TEST_F(ContinuousCollision, CollideContinueFollowsASpinningPlankDownToTheFloor)
{
    // A 2 m plank, 0.1 thick, level at y = 0.6 and turning at 60 rad/s about z, over a floor whose
    // top is y = 0: its far corner reaches the floor when 0.6 - sin a - 0.05 cos a = 0. It does not
    // move otherwise, so only its turn can bring the floor's faces within its reach.
    Collision plank(TolvaxCreateBox(mWorld, 2.0f, 0.1f, 0.1f, 0, nullptr));
    Collision slab(TolvaxCreateBox(mWorld, 20.0f, 1.0f, 20.0f, 0, nullptr));
    Collision tree(TreeGrid(mWorld, 20));
    Collision field(FieldGrid(mWorld, 20));
    const Placement plankAt(0.0f, 0.6f, 0.0f), slabAt(0.0f, -0.5f, 0.0f), treeAt(0.0f, 0.0f, 0.0f), fieldAt = FieldCorner(20);
    const struct
    {
        const char* name;
        const TolvaxCollision* shape;
        const float* matrix;
    } floors[] = {{"slab", slab, slabAt.m}, {"tree collision", tree, treeAt.m}, {"height field", field, fieldAt.m}};
    const float still[3] = {0.0f, 0.0f, 0.0f}, spin[3] = {0.0f, 0.0f, 60.0f}, back[3] = {0.0f, 0.0f, -60.0f};
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 60; i++)
    {
        const float a = 0.5f * (lo + hi);
        (0.6f - std::sin(a) - 0.05f * std::cos(a) > 0.0f ? lo : hi) = a;
    }
    const float touch = lo / 60.0f;
    for (const auto& floor : floors)
    {
        SCOPED_TRACE(floor.name);
        float positions[3 * 16], normals[3 * 16], penetrations[16], toi = -1.0f;
        const int count = TolvaxCollisionCollideContinue(mWorld, 16, kStep, plank, plankAt.m, still, spin, floor.shape, floor.matrix, still,
                                                         still, &toi, positions, normals, penetrations, 0);
        ASSERT_GE(count, 1);
        EXPECT_LE(toi, touch + 1e-5f) << "the spin bound never steps past the touch";
        EXPECT_GT(toi, 0.9f * touch);
        EXPECT_NEAR(normals[1], -1.0f, 1e-3f) << "from the plank toward the floor";

        // Spinning the other way the same corner turns up and away, but the other end comes down.
        toi = -1.0f;
        EXPECT_GE(TolvaxCollisionCollideContinue(mWorld, 16, kStep, plank, plankAt.m, still, back, floor.shape, floor.matrix, still, still,
                                                 &toi, positions, normals, penetrations, 0),
                  1);
        EXPECT_NEAR(toi, touch, 0.1f * touch);
    }
}

namespace
{
std::vector<float> gCallbackX;
void RecordX(const TolvaxBody*, const float* matrix, int) { gCallbackX.push_back(matrix[12]); }
}

TEST_F(ContinuousCollision, AnImpactMidStepSplitsTheStepAtTheImpactAndLosesNoTime)
{
    AddWall(0.1f);
    // Without friction the wall leaves the motion along it alone: it shows the step's time and damping.
    const int group = TolvaxMaterialGetDefaultGroupID(mWorld);
    TolvaxMaterialSetDefaultFriction(mWorld, group, group, 0.0f, 0.0f);
    Collision ball(TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
    {
        SCOPED_TRACE(::testing::Message() << "device " << device);
        TolvaxSetCurrentDevice(mWorld, device);
        // 5 m from the wall at 600 m/s: the impact comes half way through the step.
        const float velocity[3] = {600.0f, 1.0f, 0.0f};
        const TolvaxBody* body = Throw(ball, -5.5f, 0.0f, 0.0f, velocity, true);
        TolvaxBodySetTransformCallback(body, RecordX);
        gCallbackX.clear();
        TolvaxUpdate(mWorld, kStep);
        const float damped = 1.0f - TolvaxBodyGetLinearDamping(body) * 0.02f;
        ASSERT_EQ(gCallbackX.size(), 2u) << "one callback for the flight to the impact, one for the rest of the step";
        // The flight lasts until the impact the undamped velocity meets, at the damped velocity.
        EXPECT_NEAR(gCallbackX[0], -5.5f + 5.0f * damped, 1e-3f) << "the first sub-step ends with the sphere at the wall";
        EXPECT_LT(gCallbackX[1], gCallbackX[0]) << "and the second bounces it back";

        float v[3], p[3];
        TolvaxBodyGetVelocity(body, v);
        Position(body, p);
        EXPECT_NEAR(v[1], damped, 1e-6f) << "damped once in the step, not once a sub-step";
        EXPECT_NEAR(p[1], damped * kStep, 1e-6f) << "the sub-steps add up to the whole step";
        EXPECT_LT(v[0], 0.0f);
        TolvaxDestroyBody(mWorld, body);
    }
}

namespace
{
/// A floor (a slab, or terrain of the kind given), a thin wall and continuous spheres and boxes
/// thrown at it and dropped on each other, on the given workers and device.
class ContinuousScene
{
public:
    ContinuousScene(int threads, int device, const MeshFloor* terrain)
    {
        TolvaxSetThreadsCount(mWorld, threads);
        TolvaxSetCurrentDevice(mWorld, device);
        if (terrain)
            AddMeshFloor(mWorld, *terrain, 40);
        else
            AddFloor(mWorld, 40.0f, 0.2f);
        Collision slab(TolvaxCreateBox(mWorld, 0.1f, 40.0f, 20.0f, 0, nullptr));
        TolvaxCreateBody(mWorld, slab, Placement(5.0f, 20.0f, 0.0f).m);
        Collision ball(TolvaxCreateSphere(mWorld, 0.2f, 0, nullptr));
        Collision cube(TolvaxCreateBox(mWorld, 0.5f, 0.5f, 0.5f, 0, nullptr));
        for (int i = 0; i < 12; i++)
        {
            const float x = -2.0f + 0.1f * float(i), y = 0.5f + 0.6f * float(i), z = 1.5f * float(i % 5) - 3.0f;
            const TolvaxBody* body = host::Drop(mWorld, i % 2 ? ball : cube, x, y, z);
            TolvaxBodySetContinuousCollisionMode(body, 1);
            TolvaxBodySetAutoSleep(body, 0);
            const float velocity[3] = {150.0f + 10.0f * float(i), -20.0f * float(i % 3), 0.0f};
            const float omega[3] = {0.0f, 3.0f * float(i % 4), 20.0f};
            TolvaxBodySetVelocity(body, velocity);
            TolvaxBodySetOmega(body, omega);
            mBodies.push_back(body);
        }
    }
    void Step() { RunSteps(mWorld, 1); }
    std::vector<float> Matrices() const
    {
        std::vector<float> matrices(16 * mBodies.size());
        for (size_t b = 0; b < mBodies.size(); b++)
            TolvaxBodyGetMatrix(mBodies[b], &matrices[16 * b]);
        return matrices;
    }
    /// The largest x any body reached: the wall's near face is at 4.95.
    float FarthestX() const
    {
        float farthest = -1e9f;
        for (const TolvaxBody* body : mBodies)
        {
            float p[3];
            Position(body, p);
            farthest = std::max(farthest, p[0]);
        }
        return farthest;
    }

private:
    World mWorld;
    std::vector<const TolvaxBody*> mBodies;
};
}

TEST(ContinuousScene, StepsTheSameOnAnyWorkersAndKeepsEveryBodyBeforeTheWall)
{
    World probe;
    const MeshFloor tree = MeshFloor::kTree, field = MeshFloor::kHeightField;
    for (const MeshFloor* terrain : {static_cast<const MeshFloor*>(nullptr), &tree, &field})
        for (int device = 0; device < TolvaxEnumrateDevices(probe); device++)
            for (int threads : {4, 15})
            {
                SCOPED_TRACE(::testing::Message() << (terrain ? host::Name(*terrain) : "slab") << ", device " << device << ", "
                                                  << threads << " workers");
                ContinuousScene alone(0, device, terrain);
                ContinuousScene pooled(threads, device, terrain);
                for (int n = 0; n < 90; n++)
                {
                    alone.Step();
                    pooled.Step();
                    const std::vector<float> expected = alone.Matrices();
                    const std::vector<float> matrices = pooled.Matrices();
                    ASSERT_EQ(std::memcmp(matrices.data(), expected.data(), expected.size() * sizeof(float)), 0) << "step " << n;
                    ASSERT_LT(alone.FarthestX(), 4.95f) << "step " << n;
                }
            }
}

TEST_F(ContinuousCollision, AJointedPairHittingAWallTakesNoKickFromItsJoint)
{
    // Two spheres 0.5 m apart on a ball joint, thrown at the wall: the front one stops, and in an
    // impact solve the joint must pass on the impulse that stops the back one, not its build gains
    // (100 times the relative speed as a velocity change).
    AddWall(0.1f);
    Collision ball(TolvaxCreateSphere(mWorld, 0.1f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
        for (float start : {-7.3f, -6.0f, -5.1f, -4.9f, -3.3f, -2.95f})
        {
            SCOPED_TRACE(::testing::Message() << "device " << device << ", start " << start);
            TolvaxSetCurrentDevice(mWorld, device);
            const float velocity[3] = {200.0f, 0.0f, 0.0f};
            const TolvaxBody* front = Throw(ball, start, 0.0f, 0.0f, velocity, true);
            const TolvaxBody* back = Throw(ball, start - 0.5f, 0.0f, 0.0f, velocity, true);
            const float pivot[3] = {start - 0.25f, 0.0f, 0.0f};
            TolvaxConstraintCreateBall(mWorld, pivot, back, front);
            float fastest = 0.0f;
            for (int n = 0; n < 30; n++)
            {
                TolvaxUpdate(mWorld, kStep);
                for (const TolvaxBody* body : {front, back})
                {
                    float v[3];
                    TolvaxBodyGetVelocity(body, v);
                    fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
                }
            }
            EXPECT_LT(fastest, 201.0f) << "no body ever moves faster than it was thrown";
            EXPECT_LT(X(front), 0.0f);
            EXPECT_LT(X(back), 0.0f);
            TolvaxDestroyBody(mWorld, front);
            TolvaxDestroyBody(mWorld, back);
        }
}

TEST_F(ContinuousCollision, ImpactsPastTheSubstepLimitLoseNoTime)
{
    // Nine spheres in lanes 0.5 m apart, held in one island by ball joints between neighbours, fly
    // at 200 m/s at walls set 0.35 m further for each lane: nine impacts in one step, more than the
    // sub-steps. The time the limit leaves is still simulated, as the drift along z shows: the
    // joints' forces cancel and the walls push along x only, so the lanes' mean z moves at 1 m/s.
    const int group = TolvaxMaterialGetDefaultGroupID(mWorld);
    TolvaxMaterialSetDefaultFriction(mWorld, group, group, 0.0f, 0.0f);
    Collision ball(TolvaxCreateSphere(mWorld, 0.1f, 0, nullptr));
    Collision slab(TolvaxCreateBox(mWorld, 0.1f, 0.4f, 10.0f, 0, nullptr));
    constexpr int kLanes = 9;
    for (int i = 0; i < kLanes; i++)
        TolvaxCreateBody(mWorld, slab, Placement(0.35f * float(i + 1) + 0.05f, 0.5f * float(i), 0.0f).m);
    for (int device = 0; device < Devices(); device++)
    {
        SCOPED_TRACE(::testing::Message() << "device " << device);
        TolvaxSetCurrentDevice(mWorld, device);
        const float velocity[3] = {200.0f, 0.0f, 1.0f};
        std::vector<const TolvaxBody*> spheres;
        for (int i = 0; i < kLanes; i++)
        {
            spheres.push_back(Throw(ball, -0.1f, 0.5f * float(i), 0.0f, velocity, true));
            if (i > 0)
            {
                const float pivot[3] = {-0.1f, 0.5f * float(i) - 0.25f, 0.0f};
                TolvaxConstraintCreateBall(mWorld, pivot, spheres[size_t(i)], spheres[size_t(i - 1)]);
            }
        }
        const float damped = 1.0f - TolvaxBodyGetLinearDamping(spheres[0]) * 0.02f;
        TolvaxUpdate(mWorld, kStep);
        float meanZ = 0.0f;
        for (int i = 0; i < kLanes; i++)
        {
            float p[3];
            Position(spheres[size_t(i)], p);
            meanZ += p[2] / float(kLanes);
        }
        // A twentieth of the step lost would be 8e-4; the impacts' normals leave rounding.
        EXPECT_NEAR(meanZ, damped * kStep, 1e-4f) << "the whole step is simulated";
        for (const TolvaxBody* sphere : spheres)
            TolvaxDestroyBody(mWorld, sphere);
    }
}

namespace
{
/// The placement of a 2 m cube turned by yaw about y, then tipped by tilt about z, at the position.
Placement TurnedCube(float yaw, float tilt, float x, float y, float z)
{
    Placement placement(x, y, z);
    const float cy = std::cos(yaw), sy = std::sin(yaw), ct = std::cos(tilt), st = std::sin(tilt);
    // Rows front, up, right of the yaw, each carried through the tilt.
    const float turned[3][3] = {{cy, 0.0f, -sy}, {0.0f, 1.0f, 0.0f}, {sy, 0.0f, cy}};
    for (int r = 0; r < 3; r++)
    {
        placement.m[4 * r + 0] = turned[r][0] * ct - turned[r][1] * st;
        placement.m[4 * r + 1] = turned[r][0] * st + turned[r][1] * ct;
        placement.m[4 * r + 2] = turned[r][2];
    }
    return placement;
}

float Length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// The ground of the landing stacks: a floor, elasticity 0.4 and friction 0.2, so that landings
/// bounce and little of what they do dies away, and the solver model given.
void BouncyGround(const TolvaxWorld* world, int model)
{
    const int group = TolvaxMaterialGetDefaultGroupID(world);
    TolvaxMaterialSetDefaultFriction(world, group, group, 0.2f, 0.2f);
    TolvaxMaterialSetDefaultElasticity(world, group, group, 0.4f);
    TolvaxSetSolverModel(world, model);
    AddFloor(world, 20.0f, 1.0f);
}
}

TEST_F(ContinuousCollision, ABoxLandingFlatBouncesStraightUp)
{
    // A cube coming down on the floor or on a cube resting there, turned about the vertical and
    // tipped by a thousandth or a few, 2 to 10 mm across its face: flat for a landing, which must
    // send it straight back up, with no sideways speed or spin, and leave the cube below still.
    // The exact solver: the iterative one's few passes spread a landing's push unevenly over the
    // corners of their own accord.
    struct Landing
    {
        bool onCube;
        float tilt, speed;
    };
    static constexpr Landing kLandings[] = {{true, 1e-3f, 10.0f}, {true, 5e-3f, 10.0f}, {false, 5e-3f, 4.0f}};
    BouncyGround(mWorld, 0);
    Collision cube(TolvaxCreateBox(mWorld, 2.0f, 2.0f, 2.0f, 0, nullptr));
    for (const Landing& landing : kLandings)
        for (int device = 0; device < Devices(); device++)
        {
            SCOPED_TRACE(::testing::Message() << (landing.onCube ? "on a cube" : "on the floor") << ", tilt " << landing.tilt << ", "
                                              << landing.speed << " m/s, device " << device);
            TolvaxSetCurrentDevice(mWorld, device);
            const TolvaxBody* lower = landing.onCube ? DropAwake(mWorld, cube, 1.0f, true) : nullptr;
            const float bottom = landing.onCube ? 2.0f : 0.0f;
            const TolvaxBody* upper = TolvaxCreateBody(mWorld, cube, TurnedCube(0.3f, landing.tilt, 0.0f, bottom + 1.05f, 0.0f).m);
            TolvaxBodySetMassProperties(upper, 1.0f, cube);
            TolvaxBodySetAutoSleep(upper, 0);
            TolvaxBodySetForceAndTorqueCallback(upper, ApplyGravity);
            TolvaxBodySetContinuousCollisionMode(upper, 1);
            const float down[3] = {0.0f, -landing.speed, 0.0f};
            TolvaxBodySetVelocity(upper, down);
            RunSteps(mWorld, 3);

            float v[3], omega[3];
            TolvaxBodyGetVelocity(upper, v);
            TolvaxBodyGetOmega(upper, omega);
            EXPECT_GT(v[1], 0.2f * landing.speed) << "bounces back up at about 0.4 of the landing speed";
            EXPECT_LT(std::hypot(v[0], v[2]), 0.05f) << "without sideways speed";
            EXPECT_LT(Length3(omega), 0.05f) << "or spin";
            TolvaxDestroyBody(mWorld, upper);
            if (!lower)
                continue;
            float below[3], spin[3];
            TolvaxBodyGetVelocity(lower, below);
            TolvaxBodyGetOmega(lower, spin);
            EXPECT_LT(Length3(below), 0.05f) << "and the cube below stays still";
            EXPECT_LT(Length3(spin), 0.05f);
            TolvaxDestroyBody(mWorld, lower);
        }
}

namespace
{
/// How a block lands: the fastest sideways speed and the farthest sideways drift of its cubes.
struct BlockLanding
{
    float fastest = 0.0f, drift = 0.0f;
};

/// Two by two cubes of 2 m resting on the floor face to face, and as many above them, each over
/// the one below with the gap between, coming down at the speed, all in continuous mode; stepped
/// for the steps. Every cube meets its neighbours, and the cubes on the diagonal, along an edge or
/// a corner only. Every cube must end on its layer.
BlockLanding LandBlock(const TolvaxWorld* world, const TolvaxCollision* cube, float gap, float speed, int steps)
{
    struct Cube
    {
        const TolvaxBody* body;
        float x, z;
    };
    std::vector<Cube> cubes;
    for (int layer = 0; layer < 2; layer++)
        for (int i = 0; i < 4; i++)
        {
            const float x = 2.0f * float(i % 2), z = 2.0f * float(i / 2);
            const float y = 1.0f + (2.0f + gap) * float(layer);
            const TolvaxBody* body = DropAwake(world, cube, y, true);
            TolvaxBodySetMatrix(body, Placement(x, y, z).m);
            if (layer > 0)
            {
                const float down[3] = {0.0f, -speed, 0.0f};
                TolvaxBodySetVelocity(body, down);
            }
            cubes.push_back({body, x, z});
        }
    BlockLanding landing;
    for (int n = 0; n < steps; n++)
    {
        TolvaxUpdate(world, kStep);
        for (const Cube& c : cubes)
        {
            float v[3], p[3];
            TolvaxBodyGetVelocity(c.body, v);
            Position(c.body, p);
            landing.fastest = std::max(landing.fastest, std::hypot(v[0], v[2]));
            landing.drift = std::max(landing.drift, std::hypot(p[0] - c.x, p[2] - c.z));
        }
    }
    for (const Cube& c : cubes)
    {
        EXPECT_NEAR(Height(c.body), &c < &cubes[4] ? 1.0f : 3.0f, 0.05f) << "every cube on its layer";
        TolvaxDestroyBody(world, c.body);
    }
    return landing;
}
}

TEST_F(ContinuousCollision, ABlockOfCubesLandsOnABlockWithoutDriftingSideways)
{
    // The upper cubes dropped from half a metre: nothing pushes them sideways, and a landing on
    // the faces below must not either.
    BouncyGround(mWorld, 5);
    Collision cube(TolvaxCreateBox(mWorld, 2.0f, 2.0f, 2.0f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
    {
        SCOPED_TRACE(::testing::Message() << "device " << device);
        TolvaxSetCurrentDevice(mWorld, device);
        const BlockLanding landing = LandBlock(mWorld, cube, 0.5f, 0.0f, 120);
        EXPECT_LT(landing.fastest, 0.1f) << "no cube slides off sideways";
        EXPECT_LT(landing.drift, 0.05f);
    }
}

TEST_F(ContinuousCollision, ABlockLandingLateInAStepIsNotThrownApartInTheNext)
{
    // The upper cubes meet the lower ones at 3 m/s a hundredth of a step before the step ends:
    // the landing is taken in that sliver, and the steps after start from what its solve left.
    // With the default material and solver, they must find cubes bouncing in place.
    AddFloor(mWorld, 20.0f, 1.0f);
    Collision cube(TolvaxCreateBox(mWorld, 2.0f, 2.0f, 2.0f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
    {
        SCOPED_TRACE(::testing::Message() << "device " << device);
        TolvaxSetCurrentDevice(mWorld, device);
        const BlockLanding landing = LandBlock(mWorld, cube, 0.99f * 3.0f * kStep, 3.0f, 30);
        EXPECT_LT(landing.fastest, 0.5f) << "no cube is thrown sideways";
        EXPECT_LT(landing.drift, 0.05f);
    }
}

