/*
 * Checks the ray casts, convex casts and box queries of mBroadphase against scenes whose answers
 * follow from simple geometry or from testing each body directly. Bodies are placed first, then a
 * query runs with a callback that writes into a log or vector passed as user data, and the test
 * compares that record with the expected hits. The callback's return value steers the query, so
 * one scene can yield a single hit or many. The closing test inspects the tree itself: its cost,
 * node count and parent links.
 */
#include "BodyFixture.h"

#include "core/ktRaySegment.h"

#include <random>

namespace
{
/// Every filter call of one ray cast, and what the filter answers.
struct RayLog
{
    enum Answer
    {
        kKeepClosest,
        kSeeAll,
        kStop
    } mAnswer = kKeepClosest;
    // Entry i here and in mFractions comes from the same filter call, while mNormal keeps only the
    // last call's normal.
    std::vector<const TolvaxBody*> mBodies;
    std::vector<float> mFractions;
    ktVector mNormal;

    static float Filter(const TolvaxBody* body, const float* normal, int, void* userData, float fraction)
    {
        // The cast hands userData through untyped, so callers of this filter must pass a RayLog.
        RayLog& log = *static_cast<RayLog*>(userData);
        log.mBodies.push_back(body);
        log.mFractions.push_back(fraction);
        log.mNormal = Vec(normal[0], normal[1], normal[2]);
        // The result becomes the limit for the rest of the cast: the hit's own fraction admits
        // only closer hits, kRayMiss leaves later boxes reportable, and 0 ends the cast.
        return log.mAnswer == kKeepClosest ? fraction : (log.mAnswer == kSeeAll ? kRayMiss : 0.0f);
    }
};

/// The bodies a convex cast's prefilter was offered, in order; all are accepted.
unsigned RecordOffered(const ktBody* body, const ktCollisionInstance*, void* userData)
{
    // The vector must hold const ktBody*, not the TolvaxBody handles the other callbacks collect.
    // Returning nonzero accepts the body; the reject lambda further down returns 0.
    static_cast<std::vector<const ktBody*>*>(userData)->push_back(body);
    return 1;
}

class WorldQuery : public BodyFixture
{
protected:
    // Takes the full edge length, so Box(0.5f) reaches 0.25 from its centre. The caller holds a
    // reference and must release it.
    ktCollisionInstance* Box(float size) { return mWorld->CreateBox(size, size, size, 0, ktIdentityMatrix()); }
};
}

TEST_F(WorldQuery, RayThroughAUnitBoxFirstHitsItsTopFace)
{
    const ktBody* box = CreateBox(ktIdentityMatrix(), 1.0f);
    RayLog log;
    for (bool simd : {false, true})
    {
        // Without this the second pass would find two entries and fail the size check.
        log.mBodies.clear();
        // The top face lies at y = 0.5, so the ray travels 9.5 of its 20 units before the hit: 9.5
        // / 20 = 0.475. The scalar and SIMD paths must both give it.
        const float t = mBroadphase.RayCast(Vec(0, 10, 0), Vec(0, -10, 0), RayLog::Filter, nullptr, &log, simd);
        EXPECT_NEAR(t, 0.475f, 1e-5f);
        ASSERT_EQ(log.mBodies.size(), 1u);
        EXPECT_EQ(log.mBodies[0], box->GetHandle());
        EXPECT_NEAR(log.mNormal.y, 1.0f, 1e-5f);
    }
    // A segment of length 1e-4 across the top face reports nothing; four times as long, it hits.
    log.mBodies.clear();
    EXPECT_EQ(mBroadphase.RayCast(Vec(0, 0.50004f, 0), Vec(0, 0.49994f, 0), RayLog::Filter, nullptr, &log), kRayMiss);
    EXPECT_TRUE(log.mBodies.empty());
    EXPECT_LT(mBroadphase.RayCast(Vec(0, 0.5002f, 0), Vec(0, 0.4998f, 0), RayLog::Filter, nullptr, &log), 1.0f);
}

TEST_F(WorldQuery, TheFilterDecidesHowFarTheRayGoes)
{
    // Five boxes in a row along x; the ray crosses all of them.
    for (int i = 0; i < 5; i++)
        CreateBox(Translation(float(i) * 3.0f, 0, 0), 1.0f);
    const struct
    {
        RayLog::Answer answer;
        size_t calls;
    } table[] = {{RayLog::kSeeAll, 5}, {RayLog::kStop, 1}};
    for (const auto& row : table)
    {
        RayLog log;
        log.mAnswer = row.answer;
        // The boxes span x = -0.5 to 12.5, well inside the ray's -5 to 20. Running off-centre at y
        // = 0.1 and z = 0.2 keeps the ray away from edges and symmetry planes.
        mBroadphase.RayCast(Vec(-5, 0.1f, 0.2f), Vec(20, 0.1f, 0.2f), RayLog::Filter, nullptr, &log);
        EXPECT_EQ(log.mBodies.size(), row.calls);
    }
    // Keeping the closest hit ends at the first box, whatever order the tree visits them in.
    RayLog log;
    // The ray now runs backwards, so the box created last, centred at x = 12, is the nearest. Its
    // far face at 12.5 is 7.5 of 25 units away, which gives 0.3.
    const float t = mBroadphase.RayCast(Vec(20, 0.1f, 0.2f), Vec(-5, 0.1f, 0.2f), RayLog::Filter, nullptr, &log);
    EXPECT_NEAR(t, (20.0f - 12.5f) / 25.0f, 1e-5f);
    for (size_t i = 1; i < log.mFractions.size(); i++)
        EXPECT_LT(log.mFractions[i], log.mFractions[i - 1]) << "only closer hits reach the filter";
}

TEST_F(WorldQuery, TheSentinelIsNeverReported)
{
    // Give the sentinel a solid box at the origin, where every query looks.
    ktCollisionInstance* solid = Box(2.0f);
    ASSERT_TRUE(mSentinel->SetCollision(solid));
    // Drops only the test's own reference; the sentinel goes on using the shape.
    solid->Release();
    mSentinel->SetMatrixAndCollision(ktIdentityMatrix());
    ASSERT_TRUE(mSentinel->IsSentinel());
    const ktBody* other = CreateBox(Translation(0, 5, 0), 1.0f);

    RayLog log;
    // Seeing all hits matters here: the ray crosses the sentinel's box before the other one, so a
    // reported sentinel would show up as an extra entry.
    log.mAnswer = RayLog::kSeeAll;
    mBroadphase.RayCast(Vec(0, -10, 0), Vec(0, 10, 0), RayLog::Filter, nullptr, &log);
    EXPECT_EQ(log.mBodies, std::vector<const TolvaxBody*>{other->GetHandle()});

    std::vector<const TolvaxBody*> found;
    auto collect = [](const TolvaxBody* body, void* userData) { static_cast<std::vector<const TolvaxBody*>*>(userData)->push_back(body); };
    mBroadphase.ForEachBodyInAABBDo(Vec(-10, -10, -10), Vec(10, 10, 10), collect, &found);
    EXPECT_EQ(found, std::vector<const TolvaxBody*>{other->GetHandle()});

    ktCollisionInstance* probe = Box(0.5f);
    ktConvexCastRecord records[8];
    float t;
    // The probe's leading face starts at y = -9.75 and meets the other box's bottom at 4.5 after
    // 14.25 of 20 units, t = 0.7125. Stopping at the sentinel's face at y = -1 would give 0.4375
    // instead.
    const int count = mBroadphase.ConvexCast(*probe, Translation(0, -10, 0), Vec(0, 10, 0), t, nullptr, nullptr, records, 8, 0);
    ASSERT_GT(count, 0);
    EXPECT_EQ(records[0].mBody, other->GetHandle());
    EXPECT_NEAR(t, (14.5f - 0.25f) / 20.0f, 1e-3f);
    probe->Release();
}

TEST_F(WorldQuery, BoxQueryIgnoresABodyItOnlyTouchesOnAFace)
{
    const ktBody* box = CreateBox(ktIdentityMatrix(), 1.0f);
    // The bounds are read back from the body instead of assumed to be 0.5, so the query's face
    // coincides with them exactly.
    const ktVector boxMin = box->GetBoxMin(), boxMax = box->GetBoxMax();
    std::vector<const TolvaxBody*> found;
    auto collect = [](const TolvaxBody* body, void* userData) { static_cast<std::vector<const TolvaxBody*>*>(userData)->push_back(body); };
    // A query box sharing the body box's +x face, spanning it in y and z.
    const ktVector queryMin(boxMax.x, boxMin.y - 1, boxMin.z - 1, 0), queryMax(boxMax.x + 1, boxMax.y + 1, boxMax.z + 1, 0);
    mBroadphase.ForEachBodyInAABBDo(queryMin, queryMax, collect, &found);
    EXPECT_TRUE(found.empty());
    // Moving the lower x bound 0.01 into the body turns the touch into an overlap. The vector is
    // still empty from the first query, so one entry means one report.
    mBroadphase.ForEachBodyInAABBDo(queryMin - Vec(0.01f, 0, 0), queryMax, collect, &found);
    EXPECT_EQ(found, std::vector<const TolvaxBody*>{box->GetHandle()});
}

TEST_F(WorldQuery, RandomRaysAgreeWithTestingEveryBody)
{
    // A fixed seed makes a failure repeatable with the same build.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> where(-30.0f, 30.0f), size(0.2f, 3.0f), angle(0.0f, 6.2831853f), unit(-1.0f, 1.0f);
    std::vector<ktBody*> boxes;
    for (int i = 0; i < 1000; i++)
    {
        ktCollisionInstance* shape = mWorld->CreateBox(size(random), size(random), size(random), 0, ktIdentityMatrix());
        // Adding 2 keeps z at 1 or more, so the axis cannot be close to zero length when it is
        // normalized.
        const ktVector axis = Vec(unit(random), unit(random), unit(random) + 2.0f).Normalize();
        const ktMatrix matrix(ktQuaternion(axis, angle(random)), ktVector(where(random), where(random), where(random), 1.0f));
        boxes.push_back(Create(shape, matrix));
        shape->Release();
    }
    // Rebuilt, then worn by insertions: both tree shapes must answer alike.
    mBroadphase.Rebuild();
    for (int i = 0; i < 100; i++)
        boxes.push_back(CreateBox(Translation(where(random), where(random), where(random)), size(random)));

    auto closest = [](const TolvaxBody*, const float*, int, void*, float fraction) { return fraction; };
    int mismatches = 0, hits = 0;
    for (int i = 0; i < 100000; i++)
    {
        // Odd rays take the SIMD path in both the tree and the reference loop. Each result is
        // compared with its own kind, which is what allows an exact comparison below.
        const bool simd = i % 2 != 0;
        const ktVector p0 = Vec(where(random), where(random), where(random));
        const ktVector p1 = p0 + Vec(unit(random), unit(random), unit(random)) * 20.0f;
        float expected = kRayMiss;
        // The reference answer tries each body in turn, passing the closest fraction so far as the
        // limit and taking back the new one.
        for (const ktBody* body : boxes)
            expected = simd ? body->RayCastSimd(p0, p1, closest, nullptr, nullptr, expected)
                            : body->RayCast(p0, p1, closest, nullptr, nullptr, expected);
        const float t = mBroadphase.RayCast(p0, p1, closest, nullptr, nullptr, simd);
        // Mismatches are counted and checked once, so a broken tree gives one failure instead of
        // up to 100000 messages.
        mismatches += t != expected;
        hits += expected < 1.0f;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(hits, 10000) << "the scene must be dense enough to test something";
}

TEST_F(WorldQuery, ConvexCastReportsOnlyTheNearestImpact)
{
    // Inserted second, the far body sits on the right of the root and is visited first.
    const ktBody* nearBody = CreateBox(Translation(0, 0, 0), 1.0f);
    const ktBody* farBody = CreateBox(Translation(0, -5, 0), 1.0f);
    ktCollisionInstance* probe = Box(1.0f);
    std::vector<const ktBody*> offered;
    ktConvexCastRecord records[16];
    float t = 0.0f;
    const int count = mBroadphase.ConvexCast(*probe, Translation(0, 10, 0), Vec(0, -10, 0), t, RecordOffered, &offered, records, 16, 0);
    // Both boxes reach the prefilter, although only the near one may appear in the records.
    ASSERT_EQ(offered.size(), 3u - 1u);
    EXPECT_EQ(offered[0], farBody) << "the test needs the far body met first";
    // The probe's bottom face at 9.5 meets the near box's top face at 0.5 after 9 of 20 units.
    EXPECT_NEAR(t, 0.45f, 1e-4f);
    ASSERT_GE(count, 1);
    // The far box, met first, is hit at 14 / 20 = 0.7. Its contacts must be gone from the records
    // once the near box gives 0.45.
    for (int i = 0; i < count; i++)
    {
        EXPECT_EQ(records[i].mBody, nearBody->GetHandle());
        EXPECT_NEAR(records[i].mPoint[1], 0.5f, 1e-2f);
        EXPECT_NEAR(records[i].mNormal[1], -1.0f, 1e-3f) << "normals point from the cast shape toward the body";
        EXPECT_LT(records[i].mPenetration, 1e-2f);
        EXPECT_EQ(records[i].mZero, 0);
    }

    // Room for one record gives one; a rejecting prefilter, a miss, a sweep ending short of the
    // box or a bad thread index give none.
    EXPECT_EQ(mBroadphase.ConvexCast(*probe, Translation(0, 10, 0), Vec(0, -10, 0), t, nullptr, nullptr, records, 1, 0), 1);
    auto reject = [](const ktBody*, const ktCollisionInstance*, void*) -> unsigned { return 0; };
    // In the third row the probe's bottom face stops at y = 1.5, one unit above the near box's top
    // face.
    const struct
    {
        ktVector target;
        ktRayPrefilter prefilter;
        int threadIndex;
    } misses[] = {{Vec(0, -10, 0), reject, 0}, {Vec(10, 10, 0), nullptr, 0}, {Vec(0, 2, 0), nullptr, 0}, {Vec(0, -10, 0), nullptr, 16}, {Vec(0, -10, 0), nullptr, -1}};
    for (const auto& row : misses)
    {
        // Reset for each row, so the kRayMiss checked below must have been written by this very
        // call.
        t = 0.0f;
        EXPECT_EQ(mBroadphase.ConvexCast(*probe, Translation(0, 10, 0), row.target, t, row.prefilter, nullptr, records, 16, row.threadIndex), 0);
        EXPECT_EQ(t, kRayMiss);
    }
    probe->Release();
}

TEST_F(WorldQuery, ConvexCastStartingInsideHitsAtOnceAndSweepsAlongADiagonal)
{
    CreateBox(ktIdentityMatrix(), 2.0f);
    ktCollisionInstance* sphere = mWorld->CreateSphere(0.5f, 0, ktIdentityMatrix());
    ktConvexCastRecord records[4];
    // Starts at 1 so that the expected 0 has to come from the cast. The sphere's centre at x = 0.5
    // is already inside the box, which reaches x = 1.
    float t = 1.0f;
    EXPECT_GE(mBroadphase.ConvexCast(*sphere, Translation(0.5f, 0, 0), Vec(5, 0, 0), t, nullptr, nullptr, records, 4, 0), 1);
    EXPECT_EQ(t, 0.0f);
    // Swept along (-10, -5, 0), the sphere's centre reaches x = 1.5 at t = 0.45, with y = 0.75
    // still over the box's +x face.
    ASSERT_GE(mBroadphase.ConvexCast(*sphere, Translation(6, 3, 0), Vec(-4, -2, 0), t, nullptr, nullptr, records, 4, 0), 1);
    EXPECT_NEAR(t, 0.45f, 1e-3f);
    // The contact lies on the box's +x face, and the normal points from the sphere into the box,
    // along -x.
    EXPECT_NEAR(records[0].mPoint[0], 1.0f, 1e-2f);
    EXPECT_NEAR(records[0].mNormal[0], -1.0f, 1e-3f);
    sphere->Release();
}

TEST_F(WorldQuery, RebuildKeepsEveryLeafAndLowersTheCostOfARandomOrder)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> where(-40.0f, 40.0f);
    for (int i = 0; i < 500; i++)
        CreateBox(Translation(where(random), 0, where(random)), 1.0f);
    // Measured on the tree as the random insertions left it, before anything rebuilds it.
    const float before = mBroadphase.GetTreeCost();
    // The improvement pass rebuilds a tree grown past its last build.
    mBroadphase.ImproveTree();
    EXPECT_LT(mBroadphase.GetTreeCost(), 0.5f * before);
    const float improved = mBroadphase.GetTreeCost();
    mBroadphase.ImproveTree();
    EXPECT_LE(mBroadphase.GetTreeCost(), improved) << "an unchanged tree is not rebuilt worse";
    // A binary tree with n leaves has n - 1 internal nodes, so a lost or duplicated leaf would
    // change this count.
    EXPECT_EQ(mBroadphase.GetInternalNodes().GetCount(), int(mBodies.size()) - 1);
    for (const ktBody* body : mBodies)
    {
        const ktBroadphaseNode* leaf = body->GetLeaf();
        ASSERT_TRUE(leaf->Contains(body->GetBoxMin(), body->GetBoxMax()));
        const ktBroadphaseNode* node = leaf;
        // Climbs from the leaf to the node without a parent. On the way each parent must link back
        // to the child and enclose the leaf's bounds; the assertions stop the test at the first
        // broken link.
        for (; node->mParent; node = node->mParent)
        {
            ASSERT_TRUE(node->mParent->mLeft == node || node->mParent->mRight == node);
            ASSERT_TRUE(node->mParent->Contains(leaf->mMin, leaf->mMax));
        }
        // A subtree cut off from the tree would pass the climb but end at some other node.
        ASSERT_EQ(node, mBroadphase.GetRoot());
    }
}
