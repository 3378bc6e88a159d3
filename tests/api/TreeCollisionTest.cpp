/*
 * Builds static triangle meshes through the C interface and checks what ray casts, contact
 * queries, falling bodies and streams get back from them. Terrain turns a height function into one
 * triangle list that feeds both the engine's tree and a brute-force ray search, so the two answers
 * can be compared. OneTriangle gives a flat mesh whose contacts can be worked out by hand. A tree
 * is filled in a fixed order: create, begin build, add faces, end build; a face added after that
 * has no effect. Engine callbacks here capture nothing, so they report through static variables
 * that are reset before use.
 */
#include "tests/support/HostHandles.h"
#include "tests/support/HostWorld.h"
#include "tests/support/RayTriangles.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Hosts building static meshes and using them: ray casts, contacts, resting bodies, streams.
namespace
{
using namespace host;

/// A grid terrain of cells x cells squares of the given size, two triangles each, rolling heights.
struct Terrain
{
    int cells;
    float size;
    std::vector<float> triangles;    // 9 floats each

    // Both triangles of a square share the diagonal from corner 0 to corner 2, so the surface is
    // closed. With 100 cells the list holds 100 * 100 * 2 = 20000 triangles, or 180000 floats.
    Terrain(int inCells, float inSize) : cells(inCells), size(inSize)
    {
        for (int i = 0; i < cells; i++)
            for (int j = 0; j < cells; j++)
            {
                // The corners go round from (i, j) towards +z first. Triangle 0, 1, 2 then has the
                // edges +z and +x + z, whose cross product points to +y. Reversing this order
                // would turn the faces down and break the normal check in the ray test.
                const std::array<float, 3> p[4] = {PointArray(i, j), PointArray(i, j + 1), PointArray(i + 1, j + 1), PointArray(i + 1, j)};
                // Counter-clockwise seen from above (+y).
                for (const int* t : {kFirst, kSecond})
                    for (int k = 0; k < 3; k++)
                        triangles.insert(triangles.end(), p[t[k]].begin(), p[t[k]].end());
            }
    }
    static constexpr int kFirst[3] = {0, 1, 2};
    static constexpr int kSecond[3] = {0, 2, 3};
    // Stays between -1.5 and 1.5, with slopes of at most 1.5 * 0.31 = 0.465 along x and 1.5 * 0.23
    // = 0.345 along z. The ray test leans on both limits, so a change here has to keep them
    // moderate.
    float Height(float x, float z) const { return 1.5f * std::sin(0.31f * x) * std::cos(0.23f * z); }
    std::array<float, 3> PointArray(int i, int j) const
    {
        // Centres the grid on the origin: 100 cells of size 1 run from -50 to 50 on both axes.
        const float x = (float(i) - 0.5f * float(cells)) * size, z = (float(j) - 0.5f * float(cells)) * size;
        return {x, Height(x, z), z};
    }

    TolvaxCollision* Build(const TolvaxWorld* world, int attribute = 3) const
    {
        TolvaxCollision* tree = TolvaxCreateTreeCollision(world, 0);
        TolvaxTreeCollisionBeginBuild(tree);
        // One face per 9 floats; 12 is the distance in bytes between vertices, three packed
        // floats.
        for (size_t t = 0; t < triangles.size(); t += 9)
            TolvaxTreeCollisionAddFace(tree, 3, &triangles[t], 12, attribute);
        TolvaxTreeCollisionEndBuild(tree, 0);
        return tree;
    }

    // Searches the very list the tree was built from, so a disagreement comes from the search and
    // not from different geometry.
    double BruteForce(const float* p0, const float* p1) const { return NearestFrontHit(triangles, p0, p1); }
};
}

namespace
{
/// A tree of one triangle of the given size in the plane y = 0, facing up.
TolvaxCollision* OneTriangle(const TolvaxWorld* world, float size, int attribute)
{
    TolvaxCollision* tree = TolvaxCreateTreeCollision(world, 0);
    // The edge at x = -size is widest and the triangle narrows to a point at x = size, so callers
    // place their shapes at negative x to stay well inside it.
    const float triangle[9] = {-size, 0, -size, -size, 0, size, size, 0, 0};
    TolvaxTreeCollisionBeginBuild(tree);
    TolvaxTreeCollisionAddFace(tree, 3, triangle, 12, attribute);
    TolvaxTreeCollisionEndBuild(tree, 0);
    return tree;
}
}

TEST(TreeCollision, RandomRaysAgreeWithBruteForce)
{
    World world;
    const Terrain terrain(100, 1.0f);
    Collision tree(terrain.Build(world));
    // The fixed seed repeats the same rays on every run with a given standard library, so the ray
    // number in a failure message can be used to reproduce it.
    std::mt19937 random(20);
    // Rays start up to 5 units outside the terrain's edge at 50 and tilt by up to 20 more, so the
    // set contains misses as well as hits.
    std::uniform_real_distribution<float> across(-55.0f, 55.0f), tilt(-20.0f, 20.0f);
    int hits = 0;
    for (int i = 0; i < 1000; i++)
    {
        const float p0[3] = {across(random), 10.0f, across(random)};
        const float p1[3] = {p0[0] + tilt(random), -10.0f, p0[2] + tilt(random)};
        float normal[3];
        long long attribute = 0;
        const float t = TolvaxCollisionRayCast(tree, p0, p1, normal, &attribute);
        const double expected = terrain.BruteForce(p0, p1);
        // Checked for misses too, so the brute-force search has to report a miss with the same
        // value as the cast.
        ASSERT_NEAR(t, expected, 1e-4) << "ray " << i;
        if (expected <= 1.0)
        {
            hits++;
            EXPECT_EQ(attribute, 3);
            // With the slopes that Height allows, a face normal's y stays above 0.86; 0.5 leaves
            // room and still catches a flipped or sideways normal.
            EXPECT_GT(normal[1], 0.5f);
        }
    }
    // Guards against a pass in which nearly all rays miss and the attribute and normal checks
    // hardly run.
    EXPECT_GT(hits, 500);
}

TEST(TreeCollision, BoxDroppedOnTheTerrainRestsOnIt)
{
    World world;
    const Terrain terrain(100, 1.0f);
    Collision tree(terrain.Build(world));
    ASSERT_NE(TolvaxCreateBody(world, tree, Placement(0, 0, 0).m), nullptr);
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const float x = 3.2f, z = -4.7f;
    const TolvaxBody* body = Drop(world, box, x, 4.0f, z, 1.0f);
    ASSERT_NE(body, nullptr);
    // Landing on a slope it tumbles down into the valley before it rests: some 5 seconds.
    RunSeconds(world, 6.0f);
    float velocity[3];
    TolvaxBodyGetVelocity(body, velocity);
    float p[3];
    Position(body, p);
    // Taken under the place where the box ended, since it does not stay at the x and z it was
    // dropped at.
    const float groundHere = terrain.Height(p[0], p[2]);
    EXPECT_GT(p[1], groundHere);
    // A unit cube's centre is 0.5 from its faces and about 0.87 from its corners, so 1.0 above the
    // ground covers a rest on a face, an edge or a corner.
    EXPECT_LT(p[1], groundHere + 1.0f);
    EXPECT_LT(std::fabs(velocity[1]), 0.2f);
}

TEST(TreeCollision, SmallBoxOnALargeTriangleGetsFourContactsWithItsAttribute)
{
    World world;
    Collision tree(OneTriangle(world, 50.0f, 7));
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case
    {
        float height;
        int contacts;
    };
    // The cube's half height is 0.5. At 0.49 its bottom is 0.01 below the plane and its four lower
    // corners touch; at 0.6 it hovers 0.1 above; at -0.6 its top is 0.1 below, which shows that
    // the mesh is a surface with no solid volume beneath it.
    for (const Case c : {Case{0.49f, 4}, Case{0.6f, 0}, Case{-0.6f, 0}})
    {
        SCOPED_TRACE(c.height);
        // At x = -10 the triangle still reaches 30 units to either side in z, so the whole
        // footprint of the box lies inside it and no edge contacts mix in.
        const float boxMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, c.height, 0, 1};
        float points[3 * 16], normals[3 * 16], penetrations[16];
        long long attributes[16] = {};
        const int count = TolvaxCollisionCollide(world, 16, tree, identity, box, boxMatrix, points, normals, penetrations, attributes, 0);
        ASSERT_EQ(count, c.contacts);
        for (int i = 0; i < count; i++)
        {
            EXPECT_EQ(attributes[i], 7);
            EXPECT_NEAR(std::fabs(normals[3 * i + 1]), 1.0f, 1e-4f);
            EXPECT_NEAR(points[3 * i + 1], 0.0f, 0.02f);
        }
        // A host array sized for fewer points gets no more than that.
        if (c.contacts > 0)
        {
            EXPECT_EQ(TolvaxCollisionCollide(world, 2, tree, identity, box, boxMatrix, points, normals, penetrations, attributes, 0), 2);
        }
    }
}

TEST(TreeCollision, InfoStreamAndRayRules)
{
    World world;
    Collision quad(TolvaxCreateTreeCollision(world, 0));
    const float square[12] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0};
    TolvaxTreeCollisionBeginBuild(quad);
    TolvaxTreeCollisionAddFace(quad, 4, square, 12, 9);
    TolvaxTreeCollisionEndBuild(quad, 1);
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(quad, &info);
    EXPECT_EQ(info.collisionType, 11);
    EXPECT_EQ(info.parameters.ints[1], 6);

    // Calls without a build are ignored.
    TolvaxTreeCollisionAddFace(quad, 3, square, 12, 1);
    TolvaxTreeCollisionEndBuild(quad, 0);

    const float down0[3] = {0.25f, 1, 0.5f}, down1[3] = {0.25f, -1, 0.5f};
    const float miss0[3] = {3, 1, 3}, miss1[3] = {3, -1, 3}, short1[3] = {0.25f, 0.5f, 0.5f};
    float normal[3];
    long long attribute = 0;
    // The ray drops from y = 1 to y = -1 and meets the plane y = 0 halfway.
    EXPECT_NEAR(TolvaxCollisionRayCast(quad, down0, down1, normal, &attribute), 0.5f, 1e-6f);
    // Still 9: the late face carried attribute 1 and would show here had it been taken in.
    EXPECT_EQ(attribute, 9);
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(quad, miss0, miss1, normal, &attribute), 1.2f);
    // This ray ends at y = 0.5, above the quad, so a hit on its extension must not count as one
    // below 1.
    EXPECT_GE(TolvaxCollisionRayCast(quad, down0, short1, normal, &attribute), 1.0f);

    // The quad's triangles in a box, fanned, with its attribute; a face that does not fit is left out.
    const float low[3] = {-1, -1, -1}, high[3] = {2, 1, 2};
    const float* vertices = nullptr;
    int vertexCount = 0, stride = 0, indices[12], attributes[4] = {};
    EXPECT_EQ(TolvaxTreeCollisionGetVertexListIndexListInAABB(quad, low, high, &vertices, &vertexCount, &stride, indices, 12, attributes), 2);
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(attributes[0], 9);
    EXPECT_EQ(attributes[1], 9);
    for (int i = 0; i < 6; i++)
    {
        ASSERT_LT(indices[i], vertexCount);
        EXPECT_EQ(vertices[3 * indices[i] + 1], 0.0f);
    }
    // Three indices would hold one triangle, but the quad needs six. The result is 0 and not 1,
    // because a face is taken whole or not at all.
    EXPECT_EQ(TolvaxTreeCollisionGetVertexListIndexListInAABB(quad, low, high, &vertices, &vertexCount, &stride, indices, 3, attributes), 0);
    // Only the tree's own face records have attributes to read or write.
    int foreign[8] = {0, 1, 2, 42, 0, 0, 0, 0};
    // The record is laid out like a triangle's, three indices and then the attribute, so 42 is
    // what a read without an ownership check would return.
    EXPECT_EQ(TolvaxTreeCollisionGetFaceAtribute(quad, foreign, 3), 0);
    TolvaxTreeCollisionSetFaceAtribute(quad, foreign, 3, 5);
    EXPECT_EQ(foreign[3], 42);

    ByteStream stream;
    TolvaxCollisionSerialize(world, quad, ByteStream::Write, &stream);
    Collision copy(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream));
    ASSERT_NE(copy.Get(), nullptr);
    EXPECT_NEAR(TolvaxCollisionRayCast(copy, down0, down1, normal, &attribute), 0.5f, 1e-6f);
    EXPECT_EQ(attribute, 9);
    // Cut short anywhere, the record reads back as null.
    for (size_t keep : {size_t(200), stream.bytes.size() - 40, stream.bytes.size() - 4})
    {
        // A new stream for each length, so that reading starts at the first byte again.
        ByteStream cut;
        cut.bytes.assign(stream.bytes.begin(), stream.bytes.begin() + long(keep));
        EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &cut), nullptr) << keep;
    }
}

TEST(TreeCollision, UserRayCallbackReturningZeroEndsTheCast)
{
    World world;
    const Terrain terrain(10, 1.0f);
    Collision tree(terrain.Build(world));
    // Static because the callback captures nothing; it outlives the test body, hence the separate
    // reset for repeated runs.
    static int calls;
    calls = 0;
    TolvaxTreeCollisionSetUserRayCastCallback(tree, [](const TolvaxBody*, const TolvaxCollision*, float, const float*, int, void*) {
        calls++;
        return 0.0f;
    });
    // A slanted ray that crosses several faces.
    const float p0[3] = {-4, 5, -4}, p1[3] = {4, -5, 4};
    float normal[3];
    long long attribute;
    const float t = TolvaxCollisionRayCast(tree, p0, p1, normal, &attribute);
    // One call although more faces lie in the ray's way: the returned 0 leaves no part of the ray
    // to search.
    EXPECT_EQ(calls, 1);
    EXPECT_LE(t, 1.0f);
}

TEST(TreeCollision, DebugCallbackSeesTheFacesTheContactSearchTakes)
{
    World world;
    Collision tree(OneTriangle(world, 5.0f, 4));
    static int calls, lastId;
    static float lowest;
    calls = 0;
    TolvaxStaticCollisionSetDebugCallback(tree, [](const TolvaxBody*, const TolvaxBody*, int faceId, int vertexCount, const float* v, int) {
        calls++;
        lastId = faceId;
        // The y values of three tightly packed vertices.
        lowest = std::min({v[1], v[4], v[7]});
        EXPECT_EQ(vertexCount, 3);
    });
    Collision sphere(TolvaxCreateSphere(world, 0.5f, 0, nullptr));
    // The mesh placed 2 m up: the callback gets the face in global space.
    const float meshMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1};
    // The sphere's lowest point is 2.45 - 0.5 = 1.95, which is 0.05 below the raised mesh, so a
    // contact is certain.
    const float sphereMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 2.45f, 0, 1};
    float points[3 * 4], normals[3 * 4], penetrations[4];
    EXPECT_GT(TolvaxCollisionCollide(world, 4, tree, meshMatrix, sphere, sphereMatrix, points, normals, penetrations, nullptr, 0), 0);
    EXPECT_EQ(calls, 1);
    // The face id handed to the callback is the attribute given to AddFace.
    EXPECT_EQ(lastId, 4);
    EXPECT_FLOAT_EQ(lowest, 2.0f);
}
