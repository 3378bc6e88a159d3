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

namespace
{
/// A row of spheres along x, each with a destructor callback that notes whether it came from
/// inside a query's callback.
class QueryCallbackDestruction : public ::testing::Test
{
public:
    static constexpr int kBodies = 40;

    QueryCallbackDestruction() { sFixture = this; }
    void AddRow()
    {
        for (int i = 0; i < kBodies; i++)
        {
            mBodies.push_back(TolvaxCreateBody(mWorld, mSphere, Placement(2.0f * float(i), 0, 0).m));
            TolvaxBodySetDestructorCallback(mBodies.back(), [](const TolvaxBody*) {
                sFixture->mDestroyed++;
                sFixture->mDestroyedInCallback += sFixture->mInCallback ? 1 : 0;
            });
        }
    }
    ~QueryCallbackDestruction() override
    {
        TolvaxDestroyAllBodies(mWorld);
        sFixture = nullptr;
    }

    /// Asks for the destruction of the body and of the last body of the row, as a host reacting
    /// to a hit might.
    void DestroyFrom(const TolvaxBody* body)
    {
        mInCallback = true;
        mAsked++;
        TolvaxDestroyBody(mWorld, body);
        if (!mBodies.empty() && mBodies.back() != body)
        {
            TolvaxDestroyBody(mWorld, mBodies.back());
            mAsked++;
        }
        mBodies.pop_back();
        mInCallback = false;
    }

    static inline QueryCallbackDestruction* sFixture = nullptr;
    World mWorld;
    Collision mSphere{TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr)};
    std::vector<const TolvaxBody*> mBodies;
    bool mInCallback = false;
    int mAsked = 0;
    int mDestroyed = 0;
    int mDestroyedInCallback = 0;
};
}

TEST_F(QueryCallbackDestruction, BodiesDestroyedFromQueryCallbacksGoWhenTheQueryReturns)
{
    // Each query's callback destroys bodies the walk may still hold; they go once it returns.
    using Query = void (*)(QueryCallbackDestruction&);
    const Query queries[] = {
        [](QueryCallbackDestruction& f) {
            const float boxMin[3] = {-10, -10, -10}, boxMax[3] = {100, 10, 10};
            TolvaxWorldForEachBodyInAABBDo(
                f.mWorld, boxMin, boxMax, [](const TolvaxBody* body, void*) { sFixture->DestroyFrom(body); }, nullptr);
        },
        [](QueryCallbackDestruction& f) {
            const float p0[3] = {-5, 0, 0}, p1[3] = {100, 0, 0};
            TolvaxWorldRayCast(
                f.mWorld, p0, p1, [](const TolvaxBody*, const float*, int, void*, float) { return 1.2f; }, nullptr,
                [](const TolvaxBody* body, const TolvaxCollision*, void*) -> unsigned {
                    sFixture->DestroyFrom(body);
                    return 1;
                });
        },
        [](QueryCallbackDestruction& f) {
            const float target[3] = {100, 0, 0};
            TolvaxWorldConvexCastReturnInfo info[4];
            float fraction;
            TolvaxWorldConvexCast(f.mWorld, Placement(-5, 0, 0).m, target, f.mSphere, &fraction, nullptr,
                                  [](const TolvaxBody* body, const TolvaxCollision*, void*) -> unsigned {
                                      sFixture->DestroyFrom(body);
                                      return 1;
                                  },
                                  info, 4, 0);
        },
    };
    for (const Query query : queries)
    {
        AddRow();
        const int before = TolvaxWorldGetBodyCount(mWorld);
        const int destroyedBefore = mDestroyed;
        mAsked = 0;
        query(*this);
        EXPECT_GT(mAsked, 0);
        EXPECT_EQ(mDestroyedInCallback, 0) << "no body goes while the walk may hold it";
        const int gone = mDestroyed - destroyedBefore;
        EXPECT_GT(gone, 0);
        EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), before - gone);
        // What the query left behind still answers queries.
        const float boxMin[3] = {-10, -10, -10}, boxMax[3] = {100, 10, 10};
        EXPECT_EQ(int(BodiesInBox(mWorld, boxMin, boxMax).size()), before - gone);
    }
    // Destroying every body, or the world, from a query's callback would pull the tree from under
    // the walk: both are refused there.
    AddRow();
    const float boxMin[3] = {-10, -10, -10}, boxMax[3] = {100, 10, 10};
    const int before = TolvaxWorldGetBodyCount(mWorld);
    TolvaxWorldForEachBodyInAABBDo(
        mWorld, boxMin, boxMax,
        [](const TolvaxBody*, void*) {
            TolvaxDestroyAllBodies(sFixture->mWorld);
            TolvaxDestroy(sFixture->mWorld);
        },
        nullptr);
    EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), before);
}

TEST(WorldQueryEdges, RecursiveMovesAreRefusedInsideAStepAndKeepTheTreeInAQuery)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 0.5f, 0, nullptr));
    TolvaxSetThreadsCount(world, 4);
    std::vector<const TolvaxBody*> bodies;
    for (int i = 0; i < 64; i++)
    {
        bodies.push_back(TolvaxCreateBody(world, sphere, Placement(2.0f * float(i % 8), 0, 2.0f * float(i / 8)).m));
        TolvaxBodySetMassMatrix___(bodies.back(), 1, 1, 1, 1);
        // Moving its own body from its force callback is what the callback may do to it.
        TolvaxBodySetForceAndTorqueCallback(bodies.back(), [](const TolvaxBody* body, float, int) {
            float matrix[16];
            TolvaxBodyGetMatrix(body, matrix);
            matrix[13] += 1.0f;
            TolvaxBodySetMatrixRecursive(body, matrix);
        });
    }
    host::RunSteps(world, 20);
    for (const TolvaxBody* body : bodies)
        EXPECT_EQ(host::Height(body), 0.0f) << "refused inside the step";
    // From a box query's callback the move is made, with every body still found where it is.
    const float boxMin[3] = {-1, -1, -1}, boxMax[3] = {16, 1, 16};
    TolvaxWorldForEachBodyInAABBDo(
        world, boxMin, boxMax,
        [](const TolvaxBody* body, void*) {
            float matrix[16];
            TolvaxBodyGetMatrix(body, matrix);
            matrix[13] += 50.0f;
            TolvaxBodySetMatrixRecursive(body, matrix);
        },
        nullptr);
    const float movedMin[3] = {-1, 49, -1}, movedMax[3] = {16, 51, 16};
    EXPECT_EQ(BodiesInBox(world, movedMin, movedMax).size(), bodies.size());
    EXPECT_TRUE(BodiesInBox(world, boxMin, boxMax).empty());
}

TEST(WorldQueryEdges, BodyGrownInPlaceRisesOutOfTheFloor)
{
    // A cube resting on a floor grows into it: to a 2 m cube by its scale, or to a 3 m tall bar by
    // a new collision. The contacts it had were made for the old shape; it comes out of the floor
    // as any body pushed into it does.
    const struct
    {
        const char* change;
        float height;
    } table[] = {{"scale", 2.0f}, {"collision", 3.0f}};
    for (const auto& row : table)
    {
        World world;
        host::AddFloor(world, 20.0f, 1.0f);
        Collision cube(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
        const TolvaxBody* body = host::Drop(world, cube, 0, 0.5f, 0);
        host::RunSteps(world, 30);
        if (row.height == 2.0f)
            TolvaxBodySetCollisionScale(body, 2, 2, 2);
        else
        {
            Collision bar(TolvaxCreateBox(world, 1, row.height, 1, 0, nullptr));
            TolvaxBodySetCollision(body, bar);
        }
        host::RunSteps(world, 90);
        float boxMin[3], boxMax[3];
        TolvaxBodyGetAABB(body, boxMin, boxMax);
        // The box is padded by 1/16 below the shape.
        EXPECT_NEAR(boxMin[1] + 0.0625f, 0.0f, 0.05f) << row.change;
        EXPECT_NEAR(boxMax[1] - boxMin[1], row.height + 0.125f, 1e-3f) << row.change;
    }
}
