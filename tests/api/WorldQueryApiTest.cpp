#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using host::Placement;

/// What a host's ray and cast callbacks saw.
struct Seen
{
    std::vector<const TolvaxBody*> hits;
    std::vector<const TolvaxCollision*> prefiltered;
    float normal[3] = {};
    bool seeAll = false;

    static float Filter(const TolvaxBody* body, const float* normal, int, void* userData, float fraction)
    {
        Seen& seen = *static_cast<Seen*>(userData);
        seen.hits.push_back(body);
        for (int k = 0; k < 3; k++)
            seen.normal[k] = normal[k];
        return seen.seeAll ? 1.2f : fraction;
    }
    static unsigned Prefilter(const TolvaxBody*, const TolvaxCollision* collision, void* userData)
    {
        static_cast<Seen*>(userData)->prefiltered.push_back(collision);
        return 1;
    }
};

/// A world with a unit box at the origin and a second unit box 5 below it.
class WorldQueryApi : public ::testing::Test
{
protected:
    WorldQueryApi()
    {
        mBox = TolvaxCreateBody(mWorld, mUnitBox, Placement(0, 0, 0).m);
        mLower = TolvaxCreateBody(mWorld, mUnitBox, Placement(0, -5, 0).m);
    }

    World mWorld;
    Collision mUnitBox{TolvaxCreateBox(mWorld, 1, 1, 1, 0, nullptr)};
    const TolvaxBody* mBox;
    const TolvaxBody* mLower;
};
}

TEST_F(WorldQueryApi, RayFindsTheTopFaceOnBothDevicesAndNeverTheSentinel)
{
    const float p0[3] = {0, 10, 0}, p1[3] = {0, -10, 0};
    for (int device = 0; device < TolvaxEnumrateDevices(mWorld); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        Seen seen;
        TolvaxWorldRayCast(mWorld, p0, p1, Seen::Filter, &seen, Seen::Prefilter);
        ASSERT_FALSE(seen.hits.empty()) << device;
        EXPECT_EQ(seen.hits.back(), mBox);
        EXPECT_NEAR(seen.normal[1], 1.0f, 1e-5f);
        EXPECT_FALSE(seen.prefiltered.empty());
        // Seeing every hit reports both boxes, and nothing else: the sentinel sits at the origin too.
        Seen all;
        all.seeAll = true;
        TolvaxWorldRayCast(mWorld, p0, p1, Seen::Filter, &all, nullptr);
        EXPECT_EQ(all.hits.size(), 2u) << device;
    }
    // Without a filter the prefilter is never asked.
    Seen none;
    TolvaxWorldRayCast(mWorld, p0, p1, nullptr, &none, Seen::Prefilter);
    EXPECT_TRUE(none.prefiltered.empty());
}

TEST_F(WorldQueryApi, ConvexCastStopsAtTheNearerBoxOnBothDevices)
{
    Collision sphere(TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr));
    const Placement start(0, 10, 0);
    const float* matrix = start.m;
    const float target[3] = {0, -10, 0};
    for (int device = 0; device < TolvaxEnumrateDevices(mWorld); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        TolvaxWorldConvexCastReturnInfo info[8];
        float t = 0;
        Seen seen;
        const int count = TolvaxWorldConvexCast(mWorld, matrix, target, sphere, &t, &seen, Seen::Prefilter, info, 8, 0);
        ASSERT_GE(count, 1) << device;
        // The sphere's bottom at 9.5 meets the box's top at 0.5 after 9 of 20 units.
        EXPECT_NEAR(t, 0.45f, 1e-3f);
        EXPECT_EQ(info[0].hitBody, mBox);
        EXPECT_NEAR(info[0].point[1], 0.5f, 1e-2f);
        EXPECT_NEAR(info[0].normal[1], -1.0f, 1e-3f);
        EXPECT_EQ(info[0].contactId, 0);
        EXPECT_EQ(seen.prefiltered.size(), 2u) << "both boxes lie along the sweep";
        for (const TolvaxCollision* collision : seen.prefiltered)
            EXPECT_TRUE(collision == TolvaxBodyGetCollision(mBox) || collision == TolvaxBodyGetCollision(mLower));
    }
    // A sweep past both boxes, and a thread index no host may use, report nothing.
    const float aside[3] = {10, 10, 0};
    const struct
    {
        const float* target;
        int threadIndex;
    } misses[] = {{aside, 0}, {target, 16}};
    for (const auto& row : misses)
    {
        TolvaxWorldConvexCastReturnInfo info[2];
        float t = 0;
        EXPECT_EQ(TolvaxWorldConvexCast(mWorld, matrix, row.target, sphere, &t, nullptr, nullptr, info, 2, row.threadIndex), 0);
        EXPECT_FLOAT_EQ(t, 1.2f);
    }
}
