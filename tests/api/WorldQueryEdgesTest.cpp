#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The edges of a host's world queries: casts with odd arguments, and bodies the host changed
// between steps, as the queries that follow see them.
namespace
{
using host::Placement;

/// The nearest hit of a world ray cast.
struct NearestHit
{
    const TolvaxBody* body = nullptr;
    float fraction = 1.2f;

    static float Filter(const TolvaxBody* body, const float*, int, void* userData, float fraction)
    {
        auto& hit = *static_cast<NearestHit*>(userData);
        hit.body = body;
        hit.fraction = fraction;
        return fraction;
    }
};

NearestHit CastRay(const TolvaxWorld* world, const float* p0, const float* p1)
{
    NearestHit hit;
    TolvaxWorldRayCast(world, p0, p1, NearestHit::Filter, &hit, nullptr);
    return hit;
}

std::vector<const TolvaxBody*> BodiesInBox(const TolvaxWorld* world, const float* boxMin, const float* boxMax)
{
    std::vector<const TolvaxBody*> bodies;
    TolvaxWorldForEachBodyInAABBDo(
        world, boxMin, boxMax, [](const TolvaxBody* body, void* userData) { static_cast<std::vector<const TolvaxBody*>*>(userData)->push_back(body); },
        &bodies);
    return bodies;
}

bool Contains(const std::vector<const TolvaxBody*>& bodies, const TolvaxBody* body)
{
    return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
}
}

TEST(WorldQueryEdges, ConvexCastWithNoRoomForRecordsCountsNone)
{
    World world;
    Collision unitBox(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    TolvaxCreateBody(world, unitBox, Placement(0, 0, 0).m);
    Collision sphere(TolvaxCreateSphere(world, 0.5f, 0, nullptr));
    const float target[3] = {0, -10, 0};
    // The sweep meets the box after 9 of 20 units whatever room the host gives for its contacts.
    const struct
    {
        int maximum;
        bool withArray;
    } table[] = {{-1, true}, {-100, true}, {0, true}, {4, false}, {-1, false}};
    for (const auto& row : table)
    {
        TolvaxWorldConvexCastReturnInfo info[4];
        float fraction = 0.0f;
        const int count = TolvaxWorldConvexCast(world, Placement(0, 10, 0).m, target, sphere, &fraction, nullptr, nullptr,
                                                row.withArray ? info : nullptr, row.maximum, 0);
        EXPECT_EQ(count, 0) << "maximum " << row.maximum << (row.withArray ? " with" : " without") << " an array";
        EXPECT_NEAR(fraction, 0.45f, 1e-3f) << row.maximum;
    }
}

TEST(WorldQueryEdges, BodyGivenANewShapeIsFoundWhereTheShapeIs)
{
    // A 1 m cube on a floor gets a 4 m long bar whose ends reach past the cube's box; rays and
    // box queries between steps meet the bar there, whatever state the body was in.
    enum class State
    {
        kStatic,
        kAwake,
        kAsleep
    };
    for (const State state : {State::kStatic, State::kAwake, State::kAsleep})
    {
        World world;
        host::AddFloor(world, 20.0f, 1.0f);
        Collision cube(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
        const TolvaxBody* body = state == State::kStatic ? TolvaxCreateBody(world, cube, Placement(5, 0.5f, 0).m)
                                                         : host::Drop(world, cube, 5, 0.5f, 0);
        for (int step = 0; state == State::kAsleep && step < 600 && !TolvaxBodyGetSleepState(body); step++)
            TolvaxUpdate(world, host::kStep);
        ASSERT_EQ(TolvaxBodyGetSleepState(body), state == State::kAsleep ? 1 : 0);

        Collision bar(TolvaxCreateBox(world, 4, 1, 1, 0, nullptr));
        TolvaxBodySetCollision(body, bar);
        float matrix[16], boxMin[3], boxMax[3], shapeMin[3], shapeMax[3];
        TolvaxBodyGetMatrix(body, matrix);
        TolvaxBodyGetAABB(body, boxMin, boxMax);
        TolvaxCollisionCalculateAABB(TolvaxBodyGetCollision(body), matrix, shapeMin, shapeMax);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_NEAR(boxMin[k], shapeMin[k], 1e-4f) << int(state) << " axis " << k;
            EXPECT_NEAR(boxMax[k], shapeMax[k], 1e-4f) << int(state) << " axis " << k;
        }
        // Straight down onto the bar's end at x = 6.5: its top lies at 1 of the ray's 10 m.
        const float p0[3] = {matrix[12] + 1.5f, 5.0f, matrix[14]}, p1[3] = {matrix[12] + 1.5f, -5.0f, matrix[14]};
        const NearestHit hit = CastRay(world, p0, p1);
        EXPECT_EQ(hit.body, body) << int(state);
        EXPECT_NEAR(hit.fraction, (5.0f - (matrix[13] + 0.5f)) / 10.0f, 1e-4f) << int(state);
        const float endMin[3] = {matrix[12] + 1.2f, matrix[13] - 0.2f, matrix[14] - 0.2f};
        const float endMax[3] = {matrix[12] + 1.8f, matrix[13] + 0.2f, matrix[14] + 0.2f};
        EXPECT_TRUE(Contains(BodiesInBox(world, endMin, endMax), body)) << int(state);
    }
}
