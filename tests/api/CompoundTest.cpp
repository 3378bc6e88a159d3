#include "tests/support/ChildRays.h"
#include "tests/support/HostHandles.h"
#include "tests/support/HostShapes.h"
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

// Hosts building bodies out of several convex pieces: mass, editing, rays, resting on every kind
// of ground, streams.
namespace
{
using namespace host;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// The compound's children in enumeration order, as their indices.
std::vector<int> Indices(const TolvaxCollision* compound)
{
    std::vector<int> out;
    for (void* node = TolvaxCompoundCollisionGetFirstNode(compound); node; node = TolvaxCompoundCollisionGetNextNode(compound, node))
        out.push_back(TolvaxCompoundCollisionGetNodeIndex(compound, node));
    return out;
}

int ChildCount(const TolvaxCollision* compound)
{
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(compound, &info);
    return info.parameters.ints[0];
}

/// A host mesh that is the plane y = 0: one square face under each query box, its normal the
/// fifth vertex. The arrays are per thread, since the engine's workers ask at once.
void CollideFloor(TolvaxUserMeshCollisionCollideDesc* desc)
{
    thread_local float vertices[15];
    thread_local int sizes[1] = {4};
    thread_local int records[11] = {0, 1, 2, 3, 9, 4, 4, 4, 4, 4, 20};
    const float x0 = desc->boxP0[0] - 1, x1 = desc->boxP1[0] + 1, z0 = desc->boxP0[2] - 1, z1 = desc->boxP1[2] + 1;
    const float corners[15] = {x0, 0, z0, x0, 0, z1, x1, 0, z1, x1, 0, z0, 0, 1, 0};
    std::memcpy(vertices, corners, sizeof(corners));
    desc->vertex = vertices;
    desc->vertexStrideInBytes = 12;
    desc->faceCount = 1;
    desc->faceIndexCount = sizes;
    desc->faceVertexIndex = records;
}
}

TEST(Compound, OneBoxChildGivesTheChildsPaddedBox)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    Collision compound(Assemble(world, {box}));
    EXPECT_EQ(TolvaxCollisionGetType(compound), 10);
    EXPECT_EQ(ChildCount(compound), 1);
    float low[3], high[3];
    TolvaxCollisionCalculateAABB(compound, kIdentity, low, high);
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(low[k], -1.125f, 1e-5f);
        EXPECT_NEAR(high[k], 1.125f, 1e-5f);
    }
    // An empty compound has a zero box (the instance's padding aside) and no ray hit.
    Collision empty(TolvaxCreateCompoundCollision(world, 0));
    TolvaxCompoundCollisionEndAddRemove(empty);
    TolvaxCollisionCalculateAABB(empty, Placement(3, 4, 5).m, low, high);
    EXPECT_NEAR(low[0], 0.0f, 0.07f);
    EXPECT_NEAR(high[1], 0.0f, 0.07f);
    const float p0[3] = {-5, 0, 0}, p1[3] = {5, 0, 0};
    float normal[3];
    long long attribute;
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(empty, p0, p1, normal, &attribute), 1.2f);
}

TEST(Compound, DumbbellHasTheMassCentreAndInertiaOfItsParts)
{
    World world;
    // Unequal spheres, so the centre of mass sits off the middle.
    Dumbbell dumbbell(world, 0.5f, 0.7f);
    Collision compound(dumbbell.Build(world));

    float volume = 0, centre[3] = {0, 0, 0}, inertia[3] = {0, 0, 0};
    for (const TolvaxCollision* part : {dumbbell.left.Get(), dumbbell.right.Get(), dumbbell.bar.Get()})
    {
        const float v = TolvaxConvexCollisionCalculateVolume(part);
        float partInertia[3], partCentre[3];
        TolvaxConvexCollisionCalculateInertialMatrix(part, partInertia, partCentre);
        volume += v;
        for (int k = 0; k < 3; k++)
        {
            centre[k] += v * partCentre[k];
            inertia[k] += v * partInertia[k];
        }
    }
    for (int k = 0; k < 3; k++)
    {
        centre[k] /= volume;
        inertia[k] /= volume;
    }
    // The left sphere alone, about the compound's origin: 2/5 r^2, plus 1 m off-axis for y and z.
    float sphereInertia[3], sphereCentre[3];
    TolvaxConvexCollisionCalculateInertialMatrix(dumbbell.left, sphereInertia, sphereCentre);
    EXPECT_NEAR(sphereInertia[0], 0.1f, 0.002f);
    EXPECT_NEAR(sphereInertia[1], 1.1f, 0.011f);

    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(compound), volume, 0.01f * volume);
    float compoundInertia[3], compoundCentre[3];
    TolvaxConvexCollisionCalculateInertialMatrix(compound, compoundInertia, compoundCentre);
    EXPECT_GT(centre[0], 0.2f);
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(compoundCentre[k], centre[k], 0.01f * std::fabs(centre[0]));
        EXPECT_NEAR(compoundInertia[k], inertia[k], 0.01f * inertia[k]);
    }

    // A body of mass 3 gets that centre and the inertia moved to it.
    const TolvaxBody* body = TolvaxCreateBody(world, compound, kIdentity);
    TolvaxBodySetMassProperties(body, 3.0f, compound);
    float mass, ixx, iyy, izz, com[3];
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    TolvaxBodyGetCentreOfMass(body, com);
    EXPECT_FLOAT_EQ(mass, 3.0f);
    EXPECT_NEAR(com[0], centre[0], 0.01f * centre[0]);
    EXPECT_NEAR(ixx, 3.0f * inertia[0], 0.01f * 3.0f * inertia[0]);
    const float iyyAtCentre = 3.0f * (inertia[1] - centre[0] * centre[0]);
    EXPECT_NEAR(iyy, iyyAtCentre, 0.01f * iyyAtCentre);
    EXPECT_NEAR(izz, iyyAtCentre, 0.01f * iyyAtCentre);
}

TEST(Compound, DumbbellRestsOnAFloorAndRollsStraight)
{
    World world;
    AddFloor(world, 100.0f, 1.0f);
    Dumbbell dumbbell(world, 0.5f, 0.5f);
    Collision compound(dumbbell.Build(world));
    const TolvaxBody* body = Drop(world, compound, 0, 1.5f, 0, 2.0f);
    ASSERT_NE(body, nullptr);
    TolvaxBodySetAutoSleep(body, 0);
    RunSeconds(world, 2.0f);
    // Both spheres on the floor, the bar level above it.
    float m[16];
    TolvaxBodyGetMatrix(body, m);
    EXPECT_NEAR(m[13], 0.5f, 0.03f);
    EXPECT_NEAR(m[1], 0.0f, 0.02f);
    EXPECT_LT(Speed(body), 0.05f);

    // Set rolling along z about the bar: it keeps its line and its axis.
    const float velocity[3] = {0, 0, 2}, omega[3] = {4, 0, 0};
    TolvaxBodySetVelocity(body, velocity);
    TolvaxBodySetOmega(body, omega);
    RunSeconds(world, 2.0f);
    TolvaxBodyGetMatrix(body, m);
    EXPECT_GT(m[14], 2.5f);
    EXPECT_NEAR(m[12], 0.0f, 0.05f);
    EXPECT_NEAR(m[13], 0.5f, 0.03f);
    EXPECT_NEAR(std::fabs(m[0]), 1.0f, 0.01f);
    float spin[3];
    TolvaxBodyGetOmega(body, spin);
    EXPECT_GT(spin[0], 2.0f);
    EXPECT_NEAR(spin[1], 0.0f, 0.05f);
}

TEST(Compound, RemovingAndAddingKeepsCountsIndicesAndMass)
{
    World world;
    Collision cube(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    Collision compound(TolvaxCreateCompoundCollision(world, 0));
    std::vector<void*> nodes;
    for (int i = 0; i < 5; i++)
    {
        TolvaxCollisionSetMatrix(cube, Placement(2.0f * float(i), 0, 0).m);
        nodes.push_back(TolvaxCompoundCollisionAddSubCollision(compound, cube));
        ASSERT_NE(nodes.back(), nullptr);
    }
    TolvaxCompoundCollisionEndAddRemove(compound);
    EXPECT_EQ(Indices(compound), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(compound), 5.0f, 1e-4f);

    // Remove the second child by its node and the fourth by its index.
    TolvaxCompoundCollisionRemoveSubCollision(compound, nodes[1]);
    TolvaxCompoundCollisionRemoveSubCollisionByIndex(compound, 3);
    TolvaxCompoundCollisionEndAddRemove(compound);
    EXPECT_EQ(Indices(compound), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(TolvaxCompoundCollisionGetNodeByIndex(compound, 3), nullptr);
    EXPECT_EQ(TolvaxCompoundCollisionGetNodeByIndex(compound, 4), nodes[4]);
    EXPECT_EQ(ChildCount(compound), 3);
    float inertia[3], centre[3];
    TolvaxConvexCollisionCalculateInertialMatrix(compound, inertia, centre);
    EXPECT_NEAR(centre[0], 4.0f, 1e-4f);    // children at 0, 4 and 8

    // New children take fresh indices: none collides with one still in use.
    TolvaxCollisionSetMatrix(cube, Placement(20, 0, 0).m);
    void* added = TolvaxCompoundCollisionAddSubCollision(compound, cube);
    TolvaxCollisionSetMatrix(cube, Placement(-20, 0, 0).m);
    ASSERT_NE(TolvaxCompoundCollisionAddSubCollision(compound, cube), nullptr);
    TolvaxCompoundCollisionEndAddRemove(compound);
    EXPECT_EQ(Indices(compound), (std::vector<int>{0, 2, 4, 5, 6}));
    EXPECT_EQ(TolvaxCompoundCollisionGetNodeIndex(compound, added), 5);
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(compound), 5.0f, 1e-4f);
    TolvaxConvexCollisionCalculateInertialMatrix(compound, inertia, centre);
    EXPECT_NEAR(centre[0], (0.0f + 4.0f + 8.0f + 20.0f - 20.0f) / 5.0f, 1e-4f);
    // The compound holds copies: the host's cube and the child differ in placement.
    float childMatrix[16];
    TolvaxCollisionGetMatrix(TolvaxCompoundCollisionGetCollisionFromNode(compound, added), childMatrix);
    EXPECT_FLOAT_EQ(childMatrix[12], 20.0f);

    // Refused insertions leave nothing behind: a tree collision, a compound, a node of another compound.
    Collision tree(FlatTree(world));
    Collision other(Assemble(world, {cube}));
    EXPECT_EQ(TolvaxCompoundCollisionAddSubCollision(compound, tree), nullptr);
    EXPECT_EQ(TolvaxCompoundCollisionAddSubCollision(compound, other), nullptr);
    EXPECT_EQ(TolvaxCompoundCollisionAddSubCollision(cube, cube), nullptr);
    TolvaxCompoundCollisionRemoveSubCollision(compound, TolvaxCompoundCollisionGetFirstNode(other));
    EXPECT_EQ(ChildCount(compound), 5);
    EXPECT_EQ(ChildCount(other), 1);
    EXPECT_EQ(TolvaxCompoundCollisionGetNodeIndex(cube, added), -1);

    // Emptied, the compound weighs nothing and has no size.
    for (int index : Indices(compound))
        TolvaxCompoundCollisionRemoveSubCollisionByIndex(compound, index);
    TolvaxCompoundCollisionEndAddRemove(compound);
    EXPECT_EQ(TolvaxCompoundCollisionGetFirstNode(compound), nullptr);
    EXPECT_EQ(TolvaxConvexCollisionCalculateVolume(compound), 0.0f);
    TolvaxConvexCollisionCalculateInertialMatrix(compound, inertia, centre);
    EXPECT_EQ(inertia[0], 0.0f);
    EXPECT_EQ(centre[0], 0.0f);
}

TEST(Compound, ScaledChildrenWeighAndFloatByTheirScaledVolume)
{
    World world;
    Collision tall(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    TolvaxCollisionSetScale(tall, 1, 2, 1);
    Collision cube(TolvaxCreateBox(world, 1, 1, 1, 0, Placement(3, 0, 0).m));
    Collision compound(Assemble(world, {tall, cube}));
    // Volumes 2 and 1: the centre of mass is a third of the way to the cube.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(compound), 3.0f, 1e-4f);
    float inertia[3], centre[3];
    TolvaxConvexCollisionCalculateInertialMatrix(compound, inertia, centre);
    EXPECT_NEAR(centre[0], 1.0f, 1e-4f);
    // Half of each lies below y = 0, so the part under water keeps the same proportions.
    const float water[4] = {0, 1, 0, 0};
    float below[3];
    EXPECT_NEAR(TolvaxCollisionCalculateSubmergedVolume(compound, kIdentity, water, below), 1.5f, 1e-3f);
    EXPECT_NEAR(below[0], 1.0f, 1e-3f);
    EXPECT_LT(below[1], -0.2f);
}

TEST(Compound, ScaledCompoundsRestAtTheirScaledSize)
{
    // Two unit cubes side by side along x; the instance's scale stretches the pair and its gap.
    const float scales[][3] = {{1, 1, 1}, {2, 2, 2}, {1, 3, 1}, {0.5f, 0.5f, 2}};
    for (const float* scale : scales)
    {
        World world;
        AddFloor(world, 50.0f, 1.0f);
        Collision left(TolvaxCreateBox(world, 1, 1, 1, 0, Placement(-0.75f, 0, 0).m));
        Collision right(TolvaxCreateBox(world, 1, 1, 1, 0, Placement(0.75f, 0, 0).m));
        Collision compound(Assemble(world, {left, right}));
        TolvaxCollisionSetScale(compound, scale[0], scale[1], scale[2]);
        const TolvaxBody* body = Drop(world, compound, 0, 0.5f * scale[1] + 0.3f, 0, 1.0f);
        TolvaxBodySetAutoSleep(body, 0);
        RunSeconds(world, 1.5f);
        float m[16];
        TolvaxBodyGetMatrix(body, m);
        EXPECT_NEAR(m[13], 0.5f * scale[1], 0.03f) << scale[0] << " " << scale[1] << " " << scale[2];
        EXPECT_NEAR(m[1], 0.0f, 0.01f) << scale[1];
        // A ray down through the right cube meets its scaled top face.
        const float p0[3] = {0.75f * scale[0], 10, 0}, p1[3] = {0.75f * scale[0], -10, 0};
        float normal[3];
        long long attribute;
        EXPECT_NEAR(TolvaxCollisionRayCast(compound, p0, p1, normal, &attribute), (10.0f - 0.5f * scale[1]) / 20.0f, 1e-4f);
    }
}

TEST(Compound, MovingAChildRefitsItsBoxAndRays)
{
    World world;
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    Collision compound(Assemble(world, {box, box}));
    void* node = TolvaxCompoundCollisionGetNodeByIndex(compound, 1);
    TolvaxCompoundCollisionSetSubCollisionMatrix(compound, node, Placement(0, 10, 0).m);
    // The polygon walk hands over both cubes' faces, each where its child now sits.
    struct Faces
    {
        int count = 0;
        float lowest = 1e9f, highest = -1e9f;
        static void Collect(void* userData, int vertexCount, const float* vertices, int)
        {
            auto* faces = static_cast<Faces*>(userData);
            faces->count++;
            for (int i = 0; i < vertexCount; i++)
                faces->lowest = std::min(faces->lowest, vertices[3 * i + 1]), faces->highest = std::max(faces->highest, vertices[3 * i + 1]);
        }
    } faces;
    TolvaxCollisionForEachPolygonDo(compound, Placement(0, 1, 0).m, Faces::Collect, &faces);
    EXPECT_EQ(faces.count, 12);
    EXPECT_NEAR(faces.lowest, 0.5f, 1e-5f);
    EXPECT_NEAR(faces.highest, 11.5f, 1e-5f);
    float low[3], high[3];
    TolvaxCollisionCalculateAABB(compound, kIdentity, low, high);
    EXPECT_GT(high[1], 10.5f);
    const float p0[3] = {-5, 10, 0}, p1[3] = {5, 10, 0};
    float normal[3];
    long long attribute;
    EXPECT_NEAR(TolvaxCollisionRayCast(compound, p0, p1, normal, &attribute), 0.45f, 1e-5f);
    EXPECT_FLOAT_EQ(normal[0], -1.0f);
}

TEST(Compound, RandomRaysAgreeWithTheNearestChild)
{
    World world;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-6.0f, 6.0f), size(0.3f, 2.0f), unit(-1.0f, 1.0f);
    Collision compound(TolvaxCreateCompoundCollision(world, 0));
    for (int i = 0; i < 40; i++)
    {
        // Tilted pieces about the compound's origin; shape ids 100 + i name them in the hits.
        const float angle = unit(random) * 3.0f, c = std::cos(angle), s = std::sin(angle);
        const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, place(random), place(random), place(random), 1};
        Collision piece(i % 2 ? TolvaxCreateBox(world, size(random), size(random), size(random), 100 + i, m)
                              : TolvaxCreateCapsule(world, 0.5f * size(random), size(random), 100 + i, m));
        ASSERT_NE(TolvaxCompoundCollisionAddSubCollision(compound, piece), nullptr);
    }
    TolvaxCompoundCollisionEndAddRemove(compound);
    const int hits = ExpectRaysAgreeWithChildren(compound, 2000, [&](float* p) {
        for (int k = 0; k < 3; k++)
            p[k] = 10 * unit(random);
    });
    EXPECT_GT(hits, 200);
}

TEST(Compound, DeepTreesKeepEveryChild)
{
    World world;
    // Nested cubes, each larger than all before it: every insertion lands above the root, so the
    // tree is as deep as the compound has children, far past any fixed walk stack.
    Collision compound(TolvaxCreateCompoundCollision(world, 0));
    for (int i = 0; i < 600; i++)
    {
        Collision cube(TolvaxCreateBox(world, 1.0f + 0.01f * float(i), 1.0f + 0.01f * float(i), 1.0f + 0.01f * float(i), i, nullptr));
        ASSERT_NE(TolvaxCompoundCollisionAddSubCollision(compound, cube), nullptr);
    }
    TolvaxCompoundCollisionEndAddRemove(compound);
    const float p0[3] = {-10, 0, 0}, p1[3] = {10, 0, 0};
    float normal[3];
    long long attribute = -1;
    const float outer = 0.5f * (1.0f + 0.01f * 599.0f);
    EXPECT_NEAR(TolvaxCollisionRayCast(compound, p0, p1, normal, &attribute), (10.0f - outer) / 20.0f, 1e-5f);
    EXPECT_EQ(attribute, 599);
    // The body's private copy holds every child, and the stack of cubes rests on the floor.
    AddFloor(world, 50.0f, 1.0f);
    const TolvaxBody* body = Drop(world, compound, 0, outer + 0.2f, 0, 1.0f);
    EXPECT_EQ(ChildCount(TolvaxBodyGetCollision(body)), 600);
    RunSeconds(world, 1.0f);
    EXPECT_NEAR(Height(body), outer, 0.05f);
}

TEST(Compound, RestsOnEveryKindOfGround)
{
    struct Ground
    {
        const char* name;
        std::function<TolvaxCollision*(const TolvaxWorld*)> build;
        float placeY;
    };
    const std::vector<Ground> grounds = {
        {"tree collision", [](const TolvaxWorld* world) { return FlatTree(world); }, 0.0f},
        {"height field",
         [](const TolvaxWorld* world) {
             static const std::vector<float> flat(size_t(33 * 33), 0.0f);
             static const std::vector<signed char> attributes(size_t(33 * 33), 0);
             return TolvaxCreateHeightFieldCollision(world, 33, 33, 0, flat.data(), attributes.data(), 1.0f, 0);
         },
         0.0f},
        {"user mesh",
         [](const TolvaxWorld* world) {
             const float low[3] = {-50, -1, -50}, high[3] = {50, 0, 50};
             return TolvaxCreateUserMeshCollision(world, low, high, nullptr, CollideFloor, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, 0);
         },
         0.0f},
        {"scene",
         [](const TolvaxWorld* world) {
             Collision slab(TolvaxCreateBox(world, 40, 1, 40, 0, Placement(0, -0.5f, 0).m));
             TolvaxCollision* scene = TolvaxCreateSceneCollision(world, 0);
             TolvaxSceneCollisionAddSubCollision(scene, slab);
             TolvaxSceneCollisionEndAddRemove(scene);
             return scene;
         },
         0.0f},
        {"compound of tiles",
         [](const TolvaxWorld* world) {
             TolvaxCollision* tiles = TolvaxCreateCompoundCollision(world, 0);
             for (int i = 0; i < 4; i++)
             {
                 Collision tile(TolvaxCreateBox(world, 10, 1, 10, 0, Placement(-5.0f + 10.0f * float(i & 1), -0.5f, -5.0f + 10.0f * float(i >> 1)).m));
                 TolvaxCompoundCollisionAddSubCollision(tiles, tile);
             }
             TolvaxCompoundCollisionEndAddRemove(tiles);
             return tiles;
         },
         0.0f},
    };
    for (const Ground& ground : grounds)
    {
        World world;
        Collision floor(ground.build(world));
        ASSERT_NE(floor.Get(), nullptr) << ground.name;
        const float place[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ground.name[0] == 'h' ? -16.0f : 0.0f, ground.placeY,
                                 ground.name[0] == 'h' ? -16.0f : 0.0f, 1};
        ASSERT_NE(TolvaxCreateBody(world, floor, place), nullptr) << ground.name;
        Dumbbell dumbbell(world, 0.5f, 0.5f);
        Collision compound(dumbbell.Build(world));
        // Dropped off the tile seams, so it rests across children of the tile compound as well.
        const TolvaxBody* body = Drop(world, compound, 0.3f, 1.5f, 0.2f, 2.0f);
        TolvaxBodySetAutoSleep(body, 0);
        RunSeconds(world, 2.5f);
        EXPECT_NEAR(Height(body), 0.5f, 0.04f) << ground.name;
        EXPECT_LT(Speed(body), 0.05f) << ground.name;
    }
}

TEST(Compound, ContinuousBodiesStopAtThinWallsOfEveryHolder)
{
    // A 10 cm wall, its near face at x = 0, held as a box, inside a scene and inside a compound;
    // thrown at it at 90 m/s (1.5 m a step), a dumbbell and a ball pass it unless continuous.
    enum Holder
    {
        kBox,
        kScene,
        kCompound
    };
    for (const Holder holder : {kBox, kScene, kCompound})
        for (const bool compoundBody : {true, false})
            for (const bool continuous : {false, true})
            {
                World world;
                Collision slab(TolvaxCreateBox(world, 0.1f, 10, 10, 0, Placement(0.05f, 0, 0).m));
                Collision wall(holder == kBox ? TolvaxCollisionCreateInstance(slab)
                                              : holder == kCompound ? Assemble(world, {slab}) : TolvaxCreateSceneCollision(world, 0));
                if (holder == kScene)
                {
                    TolvaxSceneCollisionAddSubCollision(wall, slab);
                    TolvaxSceneCollisionEndAddRemove(wall);
                }
                TolvaxCreateBody(world, wall, kIdentity);
                Dumbbell dumbbell(world, 0.2f, 0.2f);
                Collision shape(compoundBody ? dumbbell.Build(world) : TolvaxCreateSphere(world, 0.2f, 0, nullptr));
                const float turned[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, -5.3f, 0, 0, 1};
                const TolvaxBody* body = TolvaxCreateBody(world, shape, turned);
                TolvaxBodySetMassProperties(body, 1.0f, shape);
                const float velocity[3] = {90, 0, 0};
                TolvaxBodySetVelocity(body, velocity);
                TolvaxBodySetContinuousCollisionMode(body, continuous ? 1u : 0u);
                RunSteps(world, 20);
                float p[3];
                Position(body, p);
                EXPECT_EQ(p[0] < 0.0f, continuous) << "holder " << holder << (compoundBody ? " dumbbell" : " ball");
            }
}

TEST(Compound, ConvexCastsMeetCompoundAndSceneBodies)
{
    World world;
    // A dumbbell body at the origin and a scene holding a slab (top at y = 0) at x = 10.
    Dumbbell dumbbell(world, 0.5f, 0.5f);
    Collision compound(dumbbell.Build(world));
    TolvaxCreateBody(world, compound, kIdentity);
    Collision slab(TolvaxCreateBox(world, 4, 1, 4, 0, Placement(0, -0.5f, 0).m));
    Collision scene(TolvaxCreateSceneCollision(world, 0));
    TolvaxSceneCollisionAddSubCollision(scene, slab);
    TolvaxSceneCollisionEndAddRemove(scene);
    TolvaxCreateBody(world, scene, Placement(10, 0, 0).m);
    Collision probe(TolvaxCreateSphere(world, 0.25f, 0, nullptr));
    struct Cast
    {
        float x, fraction, contactY;
    };
    // From y = 5 down to y = -5: the probe meets the right sphere's top (y = 0.5), then the slab.
    for (const Cast cast : {Cast{1.0f, 4.25f / 10.0f, 0.5f}, Cast{10.0f, 4.75f / 10.0f, 0.0f}})
    {
        const float target[3] = {cast.x, -5, 0};
        float fraction = 0;
        TolvaxWorldConvexCastReturnInfo info[8];
        ASSERT_GT(TolvaxWorldConvexCast(world, Placement(cast.x, 5, 0).m, target, probe, &fraction, nullptr, nullptr, info, 8, 0), 0)
            << cast.x;
        EXPECT_NEAR(fraction, cast.fraction, 2e-3f) << cast.x;
        // The contact is where the probe meets the body, not where the probe started.
        EXPECT_NEAR(info[0].point[1], cast.contactY, 0.02f) << cast.x;
        EXPECT_NEAR(info[0].normal[1], -1.0f, 1e-3f) << cast.x;
    }
}

TEST(Compound, CollideQueriesOrientPointsAsForASingleShape)
{
    World world;
    Dumbbell dumbbell(world, 0.5f, 0.5f);
    Collision compound(dumbbell.Build(world));
    Collision floor(TolvaxCreateBox(world, 10, 1, 10, 0, nullptr));
    Collision sphere(TolvaxCreateSphere(world, 0.5f, 0, nullptr));
    const Placement above(0, 0.95f, 0), below(0, 0, 0);
    float points[3 * 16], normals[3 * 16], penetrations[16];
    long long attributes[16];
    auto collide = [&](const TolvaxCollision* a, const float* ma, const TolvaxCollision* b, const float* mb) {
        return TolvaxCollisionCollide(world, 16, a, ma, b, mb, points, normals, penetrations, attributes, 0);
    };
    ASSERT_GT(collide(sphere, above.m, floor, below.m), 0);
    const float sphereSign = normals[1];
    ASSERT_NEAR(std::fabs(sphereSign), 1.0f, 1e-3f);

    // Both spheres of the dumbbell touch, 5 cm deep, with the single sphere's normal.
    const int count = collide(compound, above.m, floor, below.m);
    ASSERT_GE(count, 2);
    bool left = false, right = false;
    for (int i = 0; i < count; i++)
    {
        EXPECT_NEAR(normals[3 * i + 1], sphereSign, 1e-3f);
        EXPECT_NEAR(points[3 * i + 1], 0.45f, 0.05f);
        EXPECT_NEAR(penetrations[i], 0.05f, 0.01f);
        left |= points[3 * i] < -0.9f;
        right |= points[3 * i] > 0.9f;
    }
    EXPECT_TRUE(left && right);
    // The other order flips the normal, as it does for the sphere.
    ASSERT_GE(collide(floor, below.m, compound, above.m), 2);
    EXPECT_NEAR(normals[1], -sphereSign, 1e-3f);
    // Two compounds: the dumbbell on a compound holding the floor.
    Collision tiles(Assemble(world, {floor}));
    ASSERT_GE(collide(compound, above.m, tiles, below.m), 2);
    EXPECT_NEAR(normals[1], sphereSign, 1e-3f);
}

TEST(Compound, FromAMeshHoldsAHullPerPiece)
{
    World world;
    // Two unit cubes three metres apart and a flat square, as one mesh of three pieces: the square
    // becomes a thin plate, as a flat convex hull does.
    std::vector<float> positions;
    std::vector<int> counts, indices;
    const int cube[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    for (const float x : {0.0f, 3.0f})
    {
        const int base = int(positions.size() / 4);
        for (int v = 0; v < 8; v++)
            positions.insert(positions.end(), {x + float(v == 1 || v == 2 || v == 5 || v == 6), float(v == 2 || v == 3 || v == 6 || v == 7),
                                               float(v >= 4), 0.0f});
        for (int f = 0; f < 6; f++)
        {
            counts.push_back(4);
            for (int k = 0; k < 4; k++)
                indices.push_back(base + cube[4 * f + k]);
        }
    }
    const int flat = int(positions.size() / 4);
    positions.insert(positions.end(), {10, 0, 0, 0, 10, 0, 1, 0, 11, 0, 1, 0, 11, 0, 0, 0});
    counts.push_back(4);
    indices.insert(indices.end(), {flat, flat + 1, flat + 2, flat + 3});
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBuildFromVertexListIndexList(mesh, int(counts.size()), counts.data(), nullptr, positions.data(), 16, indices.data(),
                                           nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);

    Collision compound(TolvaxCreateCompoundCollisionFromMesh(world, mesh, 0.5f, 4, 9));
    ASSERT_NE(compound.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(compound), 10);
    EXPECT_EQ(TolvaxCollisionGetUserID(compound), 4);
    const std::vector<const TolvaxCollision*> children = Children(compound);
    ASSERT_EQ(children.size(), 3u);
    for (const TolvaxCollision* child : children)
    {
        EXPECT_EQ(TolvaxCollisionGetType(child), 8);
        EXPECT_EQ(TolvaxCollisionGetUserID(child), 9);
    }
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(children[0]), 1.0f, 0.01f);
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(children[1]), 1.0f, 0.01f);
    EXPECT_LT(TolvaxConvexCollisionCalculateVolume(children[2]), 0.2f);
    float low[3], high[3];
    TolvaxCollisionCalculateAABB(compound, kIdentity, low, high);
    EXPECT_NEAR(low[0], 0.0f, 0.2f);
    EXPECT_NEAR(high[0], 11.0f, 0.2f);
    // A ray down the second cube's middle meets its top face, where the mesh had it.
    const float p0[3] = {3.5f, 5, 0.5f}, p1[3] = {3.5f, -5, 0.5f};
    float normal[3];
    long long attribute;
    EXPECT_NEAR(TolvaxCollisionRayCast(compound, p0, p1, normal, &attribute), 0.4f, 1e-3f);
    EXPECT_EQ(attribute, 9);
}

TEST(Compound, StreamRoundTripsAndBadRecordsReadAsNull)
{
    const int baseline = TolvaxGetMemoryUsed();
    {
        World world;
        Dumbbell dumbbell(world, 0.5f, 0.6f);
        TolvaxCollisionSetScale(dumbbell.bar, 1.0f, 1.5f, 1.5f);
        Collision compound(dumbbell.Build(world));
        TolvaxCompoundCollisionRemoveSubCollisionByIndex(compound, 0);
        Collision box(TolvaxCreateBox(world, 1, 2, 3, 4, Placement(0, 2, 0).m));
        TolvaxCompoundCollisionAddSubCollision(compound, box);
        TolvaxCompoundCollisionEndAddRemove(compound);
        const ByteStream record = Serialized(world, compound);

        ByteStream copy = record;
        Collision read(ReadBack(world, copy));
        ASSERT_NE(read.Get(), nullptr);
        EXPECT_EQ(TolvaxCollisionGetType(read), 10);
        EXPECT_EQ(ChildCount(read), 3);
        EXPECT_EQ(Serialized(world, read).bytes, record.bytes);
        float a[3], b[3], inertiaA[3], inertiaB[3];
        TolvaxConvexCollisionCalculateInertialMatrix(compound, inertiaA, a);
        TolvaxConvexCollisionCalculateInertialMatrix(read, inertiaB, b);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_FLOAT_EQ(a[k], b[k]);
            EXPECT_FLOAT_EQ(inertiaA[k], inertiaB[k]);
        }
        const float p0[3] = {0.3f, 10, 0.2f}, p1[3] = {0.3f, -10, 0.2f};
        float normal[3];
        long long attributeA = 0, attributeB = 0;
        EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(compound, p0, p1, normal, &attributeA),
                        TolvaxCollisionRayCast(read, p0, p1, normal, &attributeB));
        EXPECT_EQ(attributeA, 4);
        EXPECT_EQ(attributeB, 4);

        // Every truncation fails, and so does every corrupt child count.
        for (size_t cut = 0; cut < record.bytes.size(); cut += 3)
        {
            ByteStream truncated = Truncated(record, cut);
            EXPECT_EQ(ReadBack(world, truncated), nullptr) << cut;
        }
        // Random corruption reads as null or as a compound that works.
        std::mt19937 random(5);
        for (int i = 0; i < 3000; i++)
        {
            ByteStream corrupt = record;
            for (int f = 1 + int(random() % 3); f > 0; f--)
                corrupt.bytes[random() % corrupt.bytes.size()] ^= uint8_t(1u << (random() % 8));
            Collision survivor(ReadBack(world, corrupt));
            if (!survivor.Get())
                continue;
            EXPECT_EQ(TolvaxCollisionGetType(survivor), 10);
            float low[3], high[3];
            TolvaxCollisionCalculateAABB(survivor, kIdentity, low, high);
            long long attribute;
            TolvaxCollisionRayCast(survivor, p0, p1, normal, &attribute);
            EXPECT_FALSE(Serialized(world, survivor).bytes.empty());
        }
        const size_t countAt = 184 + 92;
        for (const int32_t count : {-1, 4, 0x7FFFFFFF, int32_t(0x80000000)})
        {
            ByteStream bad = record;
            std::memcpy(&bad.bytes[countAt], &count, 4);
            EXPECT_EQ(ReadBack(world, bad), nullptr) << count;
        }
        // A child record that is not convex, or that is itself a compound, is refused; the same
        // record around a box reads.
        Collision tree(FlatTree(world));
        Collision nested(Assemble(world, {box}));
        for (const TolvaxCollision* child : {box.Get(), tree.Get(), nested.Get()})
        {
            // The compound's header and root block, a count of one, the child, the end markers.
            const ByteStream childRecord = Serialized(world, child);
            ByteStream bad = record;
            bad.bytes.resize(countAt + 4 + childRecord.bytes.size() + 8);
            const int32_t one = 1;
            std::memcpy(&bad.bytes[countAt], &one, 4);
            std::memcpy(&bad.bytes[countAt + 4], childRecord.bytes.data(), childRecord.bytes.size());
            std::memcpy(&bad.bytes[bad.bytes.size() - 8], &record.bytes[record.bytes.size() - 8], 8);
            Collision built(ReadBack(world, bad));
            EXPECT_EQ(built.Get() != nullptr, child == box.Get());
        }
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline);
}
