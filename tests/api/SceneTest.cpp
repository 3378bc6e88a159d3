/*
 * Builds static scenes out of many child shapes and checks that they answer rays, hold up falling
 * bodies and survive a trip through a stream. Each scene is filled first and closed with
 * TolvaxSceneCollisionEndAddRemove before a ray, a body or a stream uses it. BuildLevel supplies
 * the thousand-box level for three of the tests, while the others put together small scenes of
 * their own. ContactPoints tells the resting tests whether a body is really carried by the level
 * and not merely at the right height.
 */
#include "tests/support/ChildRays.h"
#include "tests/support/HostHandles.h"
#include "tests/support/HostShapes.h"
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

// Hosts putting their level geometry into one static scene: rays, bodies resting on it, streams.
namespace
{
using namespace host;

// Matrices here hold the axes in rows and the position last: m[1] is the y part of the body's x
// axis, and m[13] is its height.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// A level of 1000 boxes: a floor of 30 x 30 one-metre tiles with their tops at y = 0 around the
/// origin, and 100 tilted crates scattered above the far side (x beyond 20). Shape ids count up.
TolvaxCollision* BuildLevel(const TolvaxWorld* world)
{
    // The scene is returned as a bare pointer, and each caller wraps it in a Collision at once.
    TolvaxCollision* scene = TolvaxCreateSceneCollision(world, 0);
    TolvaxSceneCollisionBeginAddRemove(scene);
    int id = 0;
    for (int i = 0; i < 30; i++)
        for (int k = 0; k < 30; k++)
        {
            // Tile centres sit at half metres, so the seams run along whole numbers: i = 11 gives
            // centre -3.5 and a tile from -4 to -3. The local handle ends with each pass, while
            // the scene goes on using the child.
            Collision tile(TolvaxCreateBox(world, 1, 1, 1, id++, Placement(float(i) - 14.5f, -0.5f, float(k) - 14.5f).m));
            TolvaxSceneCollisionAddSubCollision(scene, tile);
        }
    // The fixed seed gives the same crates on each call; the worker test builds the level twice
    // and compares the results bit for bit.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int n = 0; n < 100; n++)
    {
        // The turn is about the vertical axis, so a crate's top stays level whatever the angle.
        const float a = 6.2832f * unit(random), c = std::cos(a), s = std::sin(a);
        const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 20 + 10 * unit(random), 10 * unit(random), 30 * unit(random) - 15, 1};
        Collision crate(TolvaxCreateBox(world, 0.5f + unit(random), 0.5f + unit(random), 0.5f + unit(random), id++, m));
        TolvaxSceneCollisionAddSubCollision(scene, crate);
    }
    TolvaxSceneCollisionEndAddRemove(scene);
    return scene;
}

// Sums the points of all contact joints on the body, whichever bodies they join it to; a body
// touching nothing gives 0.
int ContactPoints(const TolvaxBody* body)
{
    int count = 0;
    for (TolvaxJoint* joint = TolvaxBodyGetFirstContactJoint(body); joint; joint = TolvaxBodyGetNextContactJoint(body, joint))
        count += TolvaxContactJointGetContactCount(joint);
    return count;
}
}

TEST(Scene, ThousandBoxesAnswerRaysAsBruteForce)
{
    World world;
    Collision scene(BuildLevel(world));
    EXPECT_EQ(TolvaxCollisionGetType(scene), 15);
    ASSERT_EQ(Children(scene).size(), 1000u);
    std::mt19937 random(11);
    // The ranges take in the floor from -15 to 15 and the crate centres from x = 20 to 30, and
    // reach below the tiles' undersides at y = -1, so rays may also start under or inside a box.
    std::uniform_real_distribution<float> x(-16.0f, 31.0f), y(-2.0f, 12.0f), z(-16.0f, 16.0f);
    const int hits = ExpectRaysAgreeWithChildren(scene, 10000, [&](float* p) {
        p[0] = x(random);
        p[1] = y(random);
        p[2] = z(random);
    });
    // Without a minimum of hits, the comparison could pass on rays that all miss.
    EXPECT_GT(hits, 2000);
}

TEST(Scene, CompoundAndConvexBodiesRestOnTheLevel)
{
    World world;
    Collision scene(BuildLevel(world));
    const TolvaxBody* level = TolvaxCreateBody(world, scene, kIdentity);
    ASSERT_NE(level, nullptr);
    Dumbbell dumbbell(world, 0.5f, 0.5f);
    Collision compound(dumbbell.Build(world));
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    // Both land across tile seams.
    const TolvaxBody* compoundBody = Drop(world, compound, 0.5f, 1.5f, 0.3f, 2.0f);
    // The box spans x from -3.5 to -2.5 and z from 1.5 to 2.5, so the seams at x = -3 and z = 2
    // cross under it and four tiles share its weight.
    const TolvaxBody* boxBody = Drop(world, box, -3.0f, 1.5f, 2.0f);
    // With sleep off, the contacts themselves must hold the bodies still until the end.
    TolvaxBodySetAutoSleep(compoundBody, 0);
    TolvaxBodySetAutoSleep(boxBody, 0);
    RunSeconds(world, 2.5f);
    EXPECT_NEAR(Height(compoundBody), 0.5f, 0.04f);
    EXPECT_NEAR(Height(boxBody), 0.5f, 0.04f);
    EXPECT_LT(Speed(compoundBody), 0.05f);
    EXPECT_LT(Speed(boxBody), 0.05f);
    EXPECT_GT(ContactPoints(boxBody), 2);
    EXPECT_GT(ContactPoints(compoundBody), 1);
}

TEST(Scene, BodyAcrossTwoKindsOfChildrenTouchesBoth)
{
    World world;
    // A tree collision floor on the left (x < 0) and a box slab on the right, both topped at y = 0.
    Collision scene(TolvaxCreateSceneCollision(world, 0));
    Collision tree(FlatTree(world, 4.0f, 2));
    TolvaxCollisionSetMatrix(tree, Placement(-4.05f, 0, 0).m);
    // The slab's left face is at 4.05 - 4 = 0.05, which leaves it just short of x = 0.
    Collision slab(TolvaxCreateBox(world, 8, 1, 8, 0, Placement(4.05f, -0.5f, 0).m));
    ASSERT_NE(TolvaxSceneCollisionAddSubCollision(scene, tree), nullptr);
    ASSERT_NE(TolvaxSceneCollisionAddSubCollision(scene, slab), nullptr);
    TolvaxSceneCollisionEndAddRemove(scene);
    ASSERT_NE(TolvaxCreateBody(world, scene, kIdentity), nullptr);
    // A plank over the gap: held up on one side only, it would tip in.
    Collision plank(TolvaxCreateBox(world, 4, 0.5f, 1, 0, nullptr));
    const TolvaxBody* body = Drop(world, plank, 0, 0.75f, 0);
    TolvaxBodySetAutoSleep(body, 0);
    RunSeconds(world, 2.0f);
    float m[16];
    TolvaxBodyGetMatrix(body, m);
    EXPECT_NEAR(m[13], 0.25f, 0.03f);
    // The plank's long axis must stay level; a tilt of 0.01 would already move its ends by 2 cm.
    EXPECT_NEAR(m[1], 0.0f, 0.01f);
    EXPECT_GE(ContactPoints(body), 4);
}

TEST(Scene, IsStaticMasslessAndEmptyScenesHoldNothing)
{
    World world;
    Collision empty(TolvaxCreateSceneCollision(world, 0));
    TolvaxSceneCollisionEndAddRemove(empty);
    float inertia[3], centre[3];
    TolvaxConvexCollisionCalculateInertialMatrix(empty, inertia, centre);
    EXPECT_EQ(inertia[0], 0.0f);
    const TolvaxBody* nothing = TolvaxCreateBody(world, empty, kIdentity);
    // A scene body stays where it is, whatever mass the host gives it.
    Collision slab(TolvaxCreateBox(world, 10, 1, 10, 0, Placement(0, -0.5f, 0).m));
    Collision scene(TolvaxCreateSceneCollision(world, 0));
    TolvaxSceneCollisionAddSubCollision(scene, slab);
    TolvaxSceneCollisionEndAddRemove(scene);
    TolvaxConvexCollisionCalculateInertialMatrix(scene, inertia, centre);
    // The slab's own centre is at y = -0.5, so a centre of 0 shows that the scene does not pass on
    // its child's mass.
    EXPECT_EQ(inertia[1], 0.0f);
    EXPECT_EQ(centre[1], 0.0f);
    const TolvaxBody* ground = TolvaxCreateBody(world, scene, Placement(20, 0, 0).m);
    // Mass and gravity would make an ordinary body fall, so the exact zero heights below show that
    // both are ignored, even for the empty scene.
    for (const TolvaxBody* body : {nothing, ground})
    {
        TolvaxBodySetMassMatrix___(body, 10, 10, 10, 10);
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    }
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const TolvaxBody* falling = Drop(world, box, 0, 1.0f, 0);
    const TolvaxBody* resting = Drop(world, box, 20, 1.0f, 0);
    RunSeconds(world, 1.5f);
    EXPECT_EQ(Height(nothing), 0.0f);
    EXPECT_EQ(Height(ground), 0.0f);
    // Starting at 1.0, the box gets below -5 only if the empty scene at the origin never catches
    // it.
    EXPECT_LT(Height(falling), -5.0f);
    EXPECT_NEAR(Height(resting), 0.5f, 0.04f);

    // Only scenes take scene children, and no scene takes a compound or another scene.
    Collision compound(Assemble(world, {box}));
    EXPECT_EQ(TolvaxSceneCollisionAddSubCollision(compound, box), nullptr);
    EXPECT_EQ(TolvaxSceneCollisionAddSubCollision(scene, compound), nullptr);
    EXPECT_EQ(TolvaxSceneCollisionAddSubCollision(scene, empty), nullptr);
}

TEST(Scene, StreamRoundTripsWithMeshChildren)
{
    // Taken before the world exists and compared after the inner block has destroyed the handles
    // and then the world, which was declared first and so goes last.
    const int baseline = TolvaxGetMemoryUsed();
    {
        World world;
        Collision scene(TolvaxCreateSceneCollision(world, 0));
        Collision tree(FlatTree(world, 5.0f, 2));
        const std::vector<float> elevations(16, 1.0f);
        const std::vector<signed char> attributes(16, 2);
        Collision field(TolvaxCreateHeightFieldCollision(world, 4, 4, 0, elevations.data(), attributes.data(), 1.0f, 0));
        TolvaxCollisionSetMatrix(field, Placement(20, 0, 0).m);
        Collision crate(TolvaxCreateBox(world, 1, 1, 1, 9, Placement(0, 3, 0).m));
        for (const TolvaxCollision* child : {tree.Get(), field.Get(), crate.Get()})
            ASSERT_NE(TolvaxSceneCollisionAddSubCollision(scene, child), nullptr);
        TolvaxSceneCollisionEndAddRemove(scene);

        const ByteStream record = Serialized(world, scene);
        // Reading works on a copy, so the record stays whole for the byte comparison and the cuts
        // below.
        ByteStream copy = record;
        Collision read(ReadBack(world, copy));
        ASSERT_NE(read.Get(), nullptr);
        EXPECT_EQ(TolvaxCollisionGetType(read), 15);
        EXPECT_EQ(Serialized(world, read).bytes, record.bytes);
        struct Ray
        {
            float p0[3], p1[3];
            long long attribute;
        };
        // The first ray meets the crate's top at y = 3.5 before the tree below it, at t = (10 -
        // 3.5) / 20 = 0.325. The second passes beside the crate to the tree, and the third comes
        // down on the height field.
        for (const Ray& ray : {Ray{{0.2f, 10, 0.3f}, {0.2f, -10, 0.3f}, 9}, Ray{{-3, 1, 2}, {-3, -1, 2}, 7}, Ray{{21.5f, 5, 1.5f}, {21.5f, -5, 1.5f}, 2}})
        {
            float normal[3];
            long long a = 0, b = 0;
            const float t = TolvaxCollisionRayCast(scene, ray.p0, ray.p1, normal, &a);
            EXPECT_LE(t, 1.0f);
            EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(read, ray.p0, ray.p1, normal, &b), t);
            EXPECT_EQ(a, ray.attribute);
            EXPECT_EQ(b, ray.attribute);
        }
        // Every cut is shorter than the record and must be refused; the final memory check also
        // covers whatever a failed read had begun to build.
        for (size_t cut = 0; cut < record.bytes.size(); cut += 7)
        {
            ByteStream truncated = Truncated(record, cut);
            EXPECT_EQ(ReadBack(world, truncated), nullptr) << cut;
        }
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline);
}

TEST(Scene, WorkersStepCompoundsOnTheLevelAsOneThreadDoes)
{
    auto run = [](int threads) {
        World world;
        TolvaxSetThreadsCount(world, threads);
        Collision scene(BuildLevel(world));
        TolvaxCreateBody(world, scene, kIdentity);
        Dumbbell dumbbell(world, 0.5f, 0.4f);
        Collision compound(dumbbell.Build(world));
        Collision box(TolvaxCreateBox(world, 0.8f, 0.8f, 0.8f, 0, nullptr));
        // Column is i % 4 and layer i / 4, each layer shifted 0.1 along x. For i = 13 that is
        // column 1, layer 3: a compound at x = 3 - 4.5 + 0.3 = -1.2, y = 4.6.
        std::vector<const TolvaxBody*> bodies;
        // Four columns of six, so compounds land on compounds and boxes as well as on the level.
        for (int i = 0; i < 24; i++)
            bodies.push_back(Drop(world, i % 3 ? compound.Get() : box.Get(), float(i % 4) * 3.0f - 4.5f + 0.1f * float(i / 4),
                                  1.0f + 1.2f * float(i / 4), 0.05f * float(i % 5), 1.0f));
        RunSeconds(world, 1.5f);
        std::vector<float> matrices(16 * bodies.size());
        for (size_t b = 0; b < bodies.size(); b++)
            TolvaxBodyGetMatrix(bodies[b], &matrices[16 * b]);
        return matrices;
    };
    const std::vector<float> alone = run(0);
    const std::vector<float> pooled = run(4);
    // Comparing bytes is stricter than comparing floats: even 0 and -0 would differ.
    EXPECT_EQ(std::memcmp(alone.data(), pooled.data(), alone.size() * sizeof(float)), 0);
    // The columns stand: some bodies rest on others, none fell through the level.
    float highest = -1e9f, lowest = 1e9f;
    for (size_t b = 0; b < alone.size(); b += 16)
        highest = std::max(highest, alone[b + 13]), lowest = std::min(lowest, alone[b + 13]);
    // A box lying on the floor has its centre at 0.4 and one stacked flat on another at 1.2.
    EXPECT_GT(highest, 1.2f);
    EXPECT_GT(lowest, 0.3f);
}
