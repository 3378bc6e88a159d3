/*
 * Drives deformable meshes through the C API and checks the results against values worked out by
 * hand. Most tests follow one path: build a host mesh, make a deformable collision from it, hand
 * that to a body with a placement matrix, step or move the body, then read particles back through
 * the vertex streams, which are relative to the body. The callbacks have no user data here, so
 * they report through file globals, and a test has to reset those before it steps the world. Other
 * tests cover refused input, segments and normals for rendering, the padded box, islands, and the
 * orders in which shapes, bodies and worlds may be released.
 */
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// Deformable meshes and their bodies as a host drives them: made from a mesh, dropped, placed, and
// read back as render data.
namespace
{
using host::kStep;

/// The unit cube [0, 1]^3 as six quads, wound outward.
const float kCube[8][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}};
// Four corner indices per quad, read in the order of kCubeCounts, so both tables have to change
// together.
const int kCubeFaces[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
const int kCubeCounts[6] = {4, 4, 4, 4, 4, 4};

void BuildCube(TolvaxMesh* mesh)
{
    // The stride is in bytes: 16 covers the four floats of a row in kCube, of which the last is
    // unused padding. Materials, normals and both uv sets are left out.
    TolvaxMeshBuildFromVertexListIndexList(mesh, 6, kCubeCounts, nullptr, &kCube[0][0], 16, kCubeFaces, nullptr, 0, nullptr, nullptr, 0,
                                           nullptr, nullptr, 0, nullptr);
}

/// A flat 2 x 2 grid of unit quads in z = 0, seen counter-clockwise from +z: four triangles per
/// row of quads, with the given material per triangle.
void BuildFlatTriangles(TolvaxMesh* mesh, const std::vector<int>& materials)
{
    // Triangles come in pairs, one pair per quad, and the first materials.size() of them are used,
    // so at most 8 materials may be given. Four materials give the lower row only: a 2 x 1 strip
    // on vertices 0 to 5, with vertices 6 to 8 passed in but used by no triangle.
    static const float positions[9][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0},
                                          {2, 1, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {2, 2, 0, 0}};
    static const int triangles[8][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {3, 4, 7}, {3, 7, 6}, {4, 5, 8}, {4, 8, 7}};
    const int count = int(materials.size());
    std::vector<int> counts(count, 3), indices;
    for (int t = 0; t < count; t++)
        indices.insert(indices.end(), triangles[t], triangles[t] + 3);
    TolvaxMeshBuildFromVertexListIndexList(mesh, count, counts.data(), materials.data(), &positions[0][0], 16, indices.data(), nullptr, 0,
                                           nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
}

/// Render positions (relative to the body) of every render vertex.
std::vector<std::array<float, 3>> RenderPositions(const TolvaxCollision* mesh)
{
    std::vector<std::array<float, 3>> out(TolvaxDeformableMeshGetVertexCount(mesh));
    // A stride of 12 bytes matches std::array<float, 3>, so the stream lands straight in the
    // vector. The empty case passes null because out[0] must not be formed on an empty vector. The
    // other three streams are skipped with null pointers.
    TolvaxDeformableMeshGetVertexStreams(mesh, 12, out.empty() ? nullptr : out[0].data(), 0, nullptr, 0, nullptr, 0, nullptr);
    return out;
}

// The caller owns the returned mesh and must destroy it, either through a Mesh wrapper or by hand.
TolvaxMesh* NewCubeMesh(const TolvaxWorld* world)
{
    TolvaxMesh* mesh = TolvaxMeshCreate(world);
    BuildCube(mesh);
    return mesh;
}

/// A cube mesh and the deformable mesh made from it (shape id 5).
struct Cube
{
    // Members are initialised in the order they are declared, so mMesh must stay ahead of
    // mCollision, which is made from it. Destruction runs the other way and lets the collision go
    // before the mesh.
    explicit Cube(const TolvaxWorld* world) : mMesh(NewCubeMesh(world)), mCollision(TolvaxCreateDeformableMesh(world, mMesh, 5)) {}
    Mesh mMesh;
    Collision mCollision;
};

// Written by WatchIslands: a running total of bodies over all its calls, the body to look for, and
// whether it has turned up. Set all three before installing the callback.
int gIslandBodies = 0;
const TolvaxBody* gWatched = nullptr;
bool gWatchedInIsland = false;

int WatchIslands(const TolvaxWorld*, const void* island, int bodyCount)
{
    for (int i = 0; i < bodyCount; i++)
    {
        gIslandBodies++;
        // The flag is sticky: once the watched body has been seen in one island, later islands
        // without it do not clear it.
        gWatchedInIsland = gWatchedInIsland || TolvaxIslandGetBody(island, i) == gWatched;
    }
    return 1;
}

int gTransforms = 0;
float gTransformHeight = 0.0f;

// Counts transform callbacks and keeps the height from the latest one, so a test can compare it
// with what the body itself reports.
void CountTransform(const TolvaxBody*, const float* matrix, int)
{
    gTransforms++;
    // Matrices are four rows of four floats with the position in the last row, elements 12 to 14,
    // so 13 is y.
    gTransformHeight = matrix[13];
}

float DistanceOf(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
}

TEST(DeformableApi, CubeMeshBecomesParticlesAndRenderVertices)
{
    World world;
    Cube cube(world);
    ASSERT_NE(cube.mCollision.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(cube.mCollision), 13);
    // Six quads split in two make 12 triangles. The count is read from the host's own mesh after
    // the collision was made from it.
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(cube.mMesh), 12) << "the host's mesh is triangulated in place";
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(cube.mCollision, &info);
    EXPECT_EQ(info.collisionType, 13);
    EXPECT_EQ(info.userId, 5);
    // The two integers match the cube's 8 corners and its 12 triangles.
    EXPECT_EQ(info.parameters.ints[0], 8);
    EXPECT_EQ(info.parameters.ints[1], 12);
    EXPECT_EQ(TolvaxDeformableMeshGetVertexCount(cube.mCollision), TolvaxMeshGetPointCount(cube.mMesh));
    int indices = 0;
    for (const void* s = TolvaxDeformableMeshGetFirstSegment(cube.mCollision); s; s = TolvaxDeformableMeshGetNextSegment(cube.mCollision, s))
        indices += TolvaxDeformableMeshSegmentGetIndexCount(cube.mCollision, s);
    // The segments together must cover each triangle once: 12 triangles of 3 indices.
    EXPECT_EQ(indices, 36);
    const float p0[3] = {0.5f, 0.5f, -3.0f}, p1[3] = {0.5f, 0.5f, 3.0f};
    float normal[3];
    long long attribute = 0;
    // The segment runs straight through the middle of the cube, yet the answer lies beyond 1, the
    // end of the segment: the shape reports a miss.
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(cube.mCollision, p0, p1, normal, &attribute), 1.2f);
    // Its stream record carries no shape, and reading it back makes none.
    ByteStream record = Serialized(world, cube.mCollision);
    EXPECT_EQ(ReadBack(world, record), nullptr);
}

TEST(DeformableApi, MeshesBeyondSixteenBitIndicesAreRefusedUntouched)
{
    World world;
    // The two counts sit on either side of the limit: 32767 vertices are accepted and 32768 are
    // refused.
    for (int vertices : {32767, 32768})
    {
        // Every vertex starts at the origin and only three are moved. The quad 0, 1, last, 2 is
        // then the unit square (0,0), (1,0), (1,1), (0,1), and it uses the highest index. The rest
        // only raise the count.
        std::vector<float> positions(size_t(vertices) * 4, 0.0f);
        const int last = vertices - 1;
        positions[4 * 1 + 0] = 1.0f;
        positions[4 * 2 + 1] = 1.0f;
        positions[4 * size_t(last) + 0] = 1.0f;
        positions[4 * size_t(last) + 1] = 1.0f;
        const int quad[4] = {0, 1, last, 2}, count = 4;
        Mesh mesh(TolvaxMeshCreate(world));
        TolvaxMeshBuildFromVertexListIndexList(mesh, 1, &count, nullptr, positions.data(), 16, quad, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                               nullptr, 0, nullptr);
        // Nearly all the vertices coincide. Had the build merged them, the count would fall far
        // below the limit and the checks below would prove nothing.
        ASSERT_EQ(TolvaxMeshGetVertexCount(mesh), vertices);
        Collision collision(TolvaxCreateDeformableMesh(world, mesh, 0));
        if (vertices > 32767)
        {
            EXPECT_EQ(collision.Get(), nullptr);
            EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1) << "a refused mesh is not triangulated";
        }
        else
        {
            EXPECT_NE(collision.Get(), nullptr);
        }
    }
    Mesh empty(TolvaxMeshCreate(world));
    EXPECT_EQ(TolvaxCreateDeformableMesh(world, empty, 0), nullptr) << "no face, no shape";
}

TEST(DeformableApi, CubeFallsUnderGravityAndNeverSleeps)
{
    World world;
    Cube cube(world);
    const host::Placement start(1.0f, 10.0f, -2.0f);
    const TolvaxBody* body = TolvaxCreateDeformableBody(world, cube.mCollision, start.m);
    ASSERT_NE(body, nullptr);
    EXPECT_FLOAT_EQ(host::Height(body), 10.0f) << "the body sits at the particles' centre";
    // Taken before the first step and relative to the body, so it can be compared with the fallen
    // cube without removing the fall.
    const auto rest = RenderPositions(cube.mCollision);
    TolvaxBodySetMassMatrix___(body, 8.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodySetForceAndTorqueCallback(body, host::ApplyGravity);
    TolvaxBodySetTransformCallback(body, CountTransform);
    // Reset just before stepping, so that the total of 120 checked below means one callback for
    // each step.
    gTransforms = 0;
    // A floor in the way: deformable meshes make no contacts, so the cube falls through it.
    host::AddFloor(world, 20.0f, 1.0f);
    for (int n = 1; n <= 120; n++)
    {
        TolvaxUpdate(world, kStep);
        // Each step adds g dt to the velocity and then moves by it: y_n = y_0 - g dt^2 n (n + 1) / 2.
        const float expected = 10.0f - host::kGravity * kStep * kStep * float(n) * float(n + 1) * 0.5f;
        // After the first step the drop is g dt^2, and after the third it is 6 g dt^2, since 1 + 2
        // + 3 = 6. Checking at each step catches a single missed or doubled integration at once.
        ASSERT_NEAR(host::Height(body), expected, 1e-3f) << n;
        ASSERT_EQ(TolvaxBodyGetSleepState(body), 0) << n;
    }
    EXPECT_EQ(gTransforms, 120);
    EXPECT_FLOAT_EQ(gTransformHeight, host::Height(body));
    EXPECT_EQ(TolvaxBodyGetFirstContactJoint(body), nullptr);
    const float t = 120.0f * kStep;
    // The stepped sum exceeds g t^2 / 2 by g dt^2 n / 2, which is g t dt / 2, or half the
    // tolerance allowed here.
    EXPECT_NEAR(host::Height(body), 10.0f - 0.5f * host::kGravity * t * t, host::kGravity * t * kStep) << "g t^2 / 2, to within a step";
    float position[3], velocity[3];
    host::Position(body, position);
    EXPECT_FLOAT_EQ(position[0], 1.0f);
    EXPECT_FLOAT_EQ(position[2], -2.0f);
    TolvaxBodyGetVelocity(body, velocity);
    EXPECT_NEAR(velocity[1], -host::kGravity * t, 1e-3f);
    const auto fallen = RenderPositions(cube.mCollision);
    for (size_t i = 0; i < rest.size(); i++)
        EXPECT_LT(DistanceOf(rest[i], fallen[i]), 1e-4f) << "a uniform pull does not deform the cube";
    // A ray through the body (below the floor) misses it, in the world as in the shape.
    const float p0[3] = {1.0f, -3.0f, -2.0f}, p1[3] = {1.0f, -50.0f, -2.0f};
    int hits = 0;
    // The lambda uses the comma operator to count the hit through the user pointer and then return
    // 1.0f.
    TolvaxWorldRayCast(
        world, p0, p1, [](const TolvaxBody*, const float*, int, void* count, float) { return ++*static_cast<int*>(count), 1.0f; }, &hits,
        nullptr);
    EXPECT_EQ(hits, 0);
}

TEST(DeformableApi, WorkersIntegrateManyBodiesAtOnce)
{
    World world;
    // Twelve bodies over four threads gives the workers several bodies each to share out.
    TolvaxSetThreadsCount(world, 4);
    std::vector<TolvaxMesh*> meshes;
    std::vector<TolvaxCollision*> collisions;
    std::vector<const TolvaxBody*> bodies;
    // Each body gets a mesh of its own, because a deformable mesh accepts only one body at a time.
    // The cubes are 1 wide and placed 3 apart, so they stay clear of one another.
    for (int i = 0; i < 12; i++)
    {
        meshes.push_back(NewCubeMesh(world));
        collisions.push_back(TolvaxCreateDeformableMesh(world, meshes.back(), i));
        bodies.push_back(TolvaxCreateDeformableBody(world, collisions.back(), host::Placement(3.0f * float(i), 5.0f, 0.0f).m));
        TolvaxBodySetMassMatrix___(bodies.back(), 2.0f, 1.0f, 1.0f, 1.0f);
        TolvaxBodySetForceAndTorqueCallback(bodies.back(), host::ApplyGravity);
    }
    host::RunSteps(world, 30);
    const float n = 30.0f;
    for (const TolvaxBody* body : bodies)
        EXPECT_NEAR(host::Height(body), 5.0f - host::kGravity * kStep * kStep * n * (n + 1.0f) * 0.5f, 1e-3f);
    // These are raw pointers, so they are released by hand while the world still exists. The
    // bodies are still in the world when their collisions are destroyed.
    for (size_t i = 0; i < meshes.size(); i++)
    {
        TolvaxDestroyCollision(collisions[i]);
        TolvaxMeshDestroy(meshes[i]);
    }
}

TEST(DeformableApi, SetMatrixPlacesTheParticlesOnceWhateverTheRepeats)
{
    World world;
    Cube cube(world);
    const TolvaxBody* body = TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 0, 0).m);
    const auto before = RenderPositions(cube.mCollision);
    // A quarter turn about y, at (3, 4, 5); the last column is not (0, 0, 0, 1) on purpose.
    const float turned[16] = {0, 0, -1, 7, 0, 1, 0, 7, 1, 0, 0, 7, 3, 4, 5, 9};
    TolvaxBodySetMatrix(body, turned);
    const auto once = RenderPositions(cube.mCollision);
    // If the rotation were applied on top of the current particles, this second call would make a
    // half turn, and (x, y, z) would end at (-x, y, -z) instead of staying where the first call
    // put it.
    TolvaxBodySetMatrix(body, turned);
    const auto twice = RenderPositions(cube.mCollision);
    for (size_t i = 0; i < before.size(); i++)
    {
        // Row vectors: p' = p.x front + p.y up + p.z right.
        const std::array<float, 3> expected = {before[i][2], before[i][1], -before[i][0]};
        // The rows of the matrix are front (0, 0, -1), up (0, 1, 0) and right (1, 0, 0), so the
        // particle (0.5, -0.5, 0.5) goes to (0.5, -0.5, -0.5). The translation does not show, as
        // positions are relative to the body.
        EXPECT_LT(DistanceOf(once[i], expected), 1e-5f) << i;
        EXPECT_LT(DistanceOf(twice[i], once[i]), 1e-5f) << i;
    }
    float position[3];
    host::Position(body, position);
    EXPECT_FLOAT_EQ(position[0], 3.0f);
    EXPECT_FLOAT_EQ(position[2], 5.0f);
    // No rotation and a new position: the particles have to undo the earlier quarter turn, not
    // keep it.
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -6, 1, 2, 1};
    TolvaxBodySetMatrix(body, moved);
    host::Position(body, position);
    EXPECT_FLOAT_EQ(position[0], -6.0f);
    const auto back = RenderPositions(cube.mCollision);
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_LT(DistanceOf(back[i], before[i]), 1e-5f) << "back to the identity turns the particles back";
}

TEST(DeformableApi, TheBodyBoxHoldsTheTurnedParticles)
{
    // A 2 x 1 strip turned a quarter about z: its particles are in global axes already, so a box
    // turned once more by the body's rotation would stand across them.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildFlatTriangles(mesh, {0, 0, 0, 0});
    Collision collision(TolvaxCreateDeformableMesh(world, mesh, 0));
    const float turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const TolvaxBody* body = TolvaxCreateDeformableBody(world, collision, turned);
    float low[3], high[3], position[3];
    TolvaxBodyGetAABB(body, low, high);
    host::Position(body, position);
    for (const auto& p : RenderPositions(collision))
        for (int a = 0; a < 3; a++)
        {
            // Adding the body's position turns a relative particle into a world one. The strip has
            // no thickness along z, so the strict comparisons on that axis hold only because the
            // box is padded.
            EXPECT_LT(low[a], p[size_t(a)] + position[a]) << a;
            EXPECT_GT(high[a], p[size_t(a)] + position[a]) << a;
        }
    // A box turned a second time would be at least 2 wide along x. The limit of 1.6 rules that out
    // and still leaves room for the padding around a width of 1.
    EXPECT_LT(high[0] - low[0], 1.6f) << "the strip is 1 wide along x once turned";
}

TEST(DeformableApi, VertexStreamsWriteAtRoundedStrides)
{
    World world;
    Cube cube(world);
    const int count = TolvaxDeformableMeshGetVertexCount(cube.mCollision);
    // Room for four floats per vertex, so even a stride rounded up to 16 would stay inside the
    // buffer and fail the comparison instead of overrunning. The value -99 marks floats that were
    // never written.
    std::vector<float> stream(size_t(count) * 4 + 8, -99.0f);
    TolvaxDeformableMeshGetVertexStreams(cube.mCollision, 14, stream.data(), 0, nullptr, 0, nullptr, 0, nullptr);
    const auto packed = RenderPositions(cube.mCollision);
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(stream[size_t(3 * i + k)], packed[size_t(i)][size_t(k)]) << "stride 14 writes 12 bytes apart";
    // The first float after the last packed vertex must be untouched, which shows that nothing is
    // written past 12 bytes per vertex.
    EXPECT_EQ(stream[size_t(3 * count)], -99.0f);
    std::vector<float> uv(size_t(count) * 2, -99.0f);
    // A null pointer turns a stream off even when its stride is not zero, so only uv0 is written
    // here.
    TolvaxDeformableMeshGetVertexStreams(cube.mCollision, 12, nullptr, 12, nullptr, 8, uv.data(), 0, nullptr);
    EXPECT_EQ(uv[0], 0.0f) << "the mesh's uv0 (none given: zero)";
}

TEST(DeformableApi, AlternatingMaterialsMakeTwoSegments)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    // Triangles 0 and 2 get material 3, and 1 and 3 get material 8. Neighbouring triangles differ,
    // so the segments have to gather triangles that are not next to each other in the input.
    const std::vector<int> materials = {3, 8, 3, 8};
    BuildFlatTriangles(mesh, materials);
    Collision collision(TolvaxCreateDeformableMesh(world, mesh, 0));
    ASSERT_NE(collision.Get(), nullptr);
    // Render positions are relative to the particles' centre, the mean of the six vertices used.
    const auto positions = RenderPositions(collision);
    using Corners = std::array<std::array<float, 2>, 3>;
    // Sorting the corners makes triangles compare equal whichever corner they start from. It also
    // drops the winding, which this test therefore does not check.
    auto sorted = [](Corners c) {
        std::sort(c.begin(), c.end());
        return c;
    };
    // Entry 0 holds the triangles of material 3 and entry 1 those of material 8, in the
    // coordinates of the original grid.
    const std::vector<Corners> expected[2] = {
        {sorted({{{0, 0}, {1, 0}, {1, 1}}}), sorted({{{1, 0}, {2, 0}, {2, 1}}})},
        {sorted({{{0, 0}, {1, 1}, {0, 1}}}), sorted({{{1, 0}, {2, 1}, {1, 1}}})},
    };
    std::vector<int> seen;
    for (const void* s = TolvaxDeformableMeshGetFirstSegment(collision); s; s = TolvaxDeformableMeshGetNextSegment(collision, s))
    {
        const int material = TolvaxDeformableMeshSegmentGetMaterialID(collision, s);
        seen.push_back(material);
        ASSERT_TRUE(material == 3 || material == 8) << material;
        ASSERT_EQ(TolvaxDeformableMeshSegmentGetIndexCount(collision, s), 6) << material;
        const short* list = TolvaxDeformableMeshSegmentGetIndexList(collision, s);
        std::vector<Corners> listed;
        for (int t = 0; t < 2; t++)
        {
            Corners corners;
            for (int k = 0; k < 3; k++)
            {
                const auto& p = positions[size_t(list[3 * t + k])];
                // The centre of the six vertices is (1, 0.5), so adding it gives back the grid
                // coordinates: a corner at (-1, -0.5) becomes (0, 0). Rounding removes the float
                // error, which lets the comparison below be exact.
                corners[size_t(k)] = {std::round(p[0] + 1.0f), std::round(p[1] + 0.5f)};
            }
            listed.push_back(sorted(corners));
        }
        // The order of triangles within a segment is left open, so both lists are sorted before
        // they are compared.
        std::sort(listed.begin(), listed.end());
        std::vector<Corners> want = expected[material == 3 ? 0 : 1];
        std::sort(want.begin(), want.end());
        EXPECT_EQ(listed, want) << "material " << material;
    }
    // The order of segments is left open too. The exact list also fails if a material shows up in
    // two segments.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{3, 8}));
    EXPECT_EQ(TolvaxDeformableMeshGetNextSegment(collision, &seen), nullptr) << "a pointer that is no segment of the mesh";
}

TEST(DeformableApi, RenderNormalsOfAFlatMeshAreItsFaceNormal)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildFlatTriangles(mesh, std::vector<int>(8, 0));
    Collision collision(TolvaxCreateDeformableMesh(world, mesh, 0));
    const TolvaxBody* body = TolvaxCreateDeformableBody(world, collision, host::Placement(0, 0, 0).m);
    // Turned about x so that the face normal is no axis of the host's frame.
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    // A face normal of +z is carried to the third row, (0, -s, c), which is what each render
    // normal is compared with.
    const float turned[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    TolvaxBodySetMatrix(body, turned);
    // The normals are recomputed after the particles have turned and before the stream is read.
    TolvaxDeformableMeshUpdateRenderNormals(collision);
    const int count = TolvaxDeformableMeshGetVertexCount(collision);
    std::vector<std::array<float, 3>> normals(static_cast<size_t>(count));
    TolvaxDeformableMeshGetVertexStreams(collision, 0, nullptr, 12, normals[0].data(), 0, nullptr, 0, nullptr);
    for (int i = 0; i < count; i++)
    {
        EXPECT_NEAR(normals[size_t(i)][0], 0.0f, 1e-5f) << i;
        EXPECT_NEAR(normals[size_t(i)][1], -s, 1e-5f) << i;
        EXPECT_NEAR(normals[size_t(i)][2], c, 1e-5f) << i;
    }
}

TEST(DeformableApi, SkinThicknessPadsTheBox)
{
    World world;
    Cube cube(world);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float low[3], high[3];
    TolvaxCollisionCalculateAABB(cube.mCollision, identity, low, high);
    // The reference width already contains the default padding, so the checks below measure only
    // changes to it.
    const float width = high[0] - low[0];
    TolvaxDeformableMeshSetSkinThickness(cube.mCollision, 0.01f);
    TolvaxCollisionCalculateAABB(cube.mCollision, identity, low, high);
    EXPECT_FLOAT_EQ(high[0] - low[0], width) << "0.01 is raised to the 0.05 a new mesh has";
    TolvaxDeformableMeshSetSkinThickness(cube.mCollision, -0.55f);
    TolvaxCollisionCalculateAABB(cube.mCollision, identity, low, high);
    // The sign is ignored, so the thickness is 0.55. That is 0.5 more than the default 0.05 on
    // each side, or 1.0 over the whole width.
    EXPECT_NEAR(high[0] - low[0], width + 1.0f, 1e-5f);
    EXPECT_EQ(TolvaxDeformableMeshSetStiffness(cube.mCollision, -0.2f), 0);
    EXPECT_EQ(TolvaxDeformableMeshSetPlasticity(cube.mCollision, 2.0f), 0);
}

TEST(DeformableApi, EveryCallRefusesOtherCollisions)
{
    World world;
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    float stream[64] = {};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(TolvaxCreateDeformableBody(world, box, identity), nullptr);
    // Were this taken by the box, it would grow by far more than the 0.2 allowed in the width
    // check at the end.
    TolvaxDeformableMeshSetSkinThickness(box, 1.0f);
    EXPECT_EQ(TolvaxDeformableMeshSetPlasticity(box, 1.0f), 0);
    EXPECT_EQ(TolvaxDeformableMeshSetStiffness(box, 1.0f), 0);
    EXPECT_EQ(TolvaxDeformableMeshGetVertexCount(box), 0);
    TolvaxDeformableMeshUpdateRenderNormals(box);
    // The same buffer stands in for all four outputs, and below it also serves as a segment
    // pointer that belongs to no mesh.
    TolvaxDeformableMeshGetVertexStreams(box, 12, stream, 12, stream, 8, stream, 8, stream);
    EXPECT_EQ(stream[0], 0.0f);
    EXPECT_EQ(TolvaxDeformableMeshGetFirstSegment(box), nullptr);
    EXPECT_EQ(TolvaxDeformableMeshGetNextSegment(box, stream), nullptr);
    EXPECT_EQ(TolvaxDeformableMeshSegmentGetMaterialID(box, stream), 0);
    EXPECT_EQ(TolvaxDeformableMeshSegmentGetIndexCount(box, stream), 0);
    EXPECT_EQ(TolvaxDeformableMeshSegmentGetIndexList(box, stream), nullptr);
    float low[3], high[3];
    TolvaxCollisionCalculateAABB(box, identity, low, high);
    EXPECT_NEAR(high[0] - low[0], 1.0f, 0.2f) << "the box was not touched";
}

TEST(DeformableApi, OneBodyDrivesAMeshAtATime)
{
    World world;
    Cube cube(world);
    // The first body claims the mesh. Destroying that body gives the claim up, after which the
    // same mesh takes a new one.
    const TolvaxBody* first = TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 0, 0).m);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 5, 0).m), nullptr)
        << "two bodies would integrate the same particles";
    TolvaxDestroyBody(world, first);
    EXPECT_NE(TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 5, 0).m), nullptr);
}

TEST(DeformableApi, DeformableBodiesStayOutOfIslands)
{
    World world;
    Cube cube(world);
    const TolvaxBody* soft = TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 10, 0).m);
    TolvaxBodySetMassMatrix___(soft, 8.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodySetForceAndTorqueCallback(soft, host::ApplyGravity);
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const TolvaxBody* rigid = host::Drop(world, box, 3.0f, 10.0f, 0.0f);
    // The pivot lies halfway between the bodies at x = 0 and x = 3, so the joint ties the rigid
    // body to the soft one.
    const float pivot[3] = {1.5f, 10.0f, 0.0f};
    ASSERT_NE(TolvaxConstraintCreateBall(world, pivot, rigid, soft), nullptr);
    gIslandBodies = 0;
    gWatched = soft;
    gWatchedInIsland = false;
    TolvaxSetIslandUpdateEvent(world, WatchIslands);
    host::RunSteps(world, 30);
    // Without this check the next one would also pass if the callback had never been given a body.
    EXPECT_GT(gIslandBodies, 0) << "the rigid body's island was asked for";
    EXPECT_FALSE(gWatchedInIsland);
    const float n = 30.0f;
    EXPECT_NEAR(host::Height(soft), 10.0f - host::kGravity * kStep * kStep * n * (n + 1.0f) * 0.5f, 1e-3f)
        << "the joint does not pull the particles";
}

TEST(DeformableApi, BodiesMeshesAndWorldsGoInAnyOrder)
{
    // Run under the leak checker: every order of release frees the shape exactly once.
    {
        World world;
        Cube cube(world);
        const TolvaxBody* body = TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 0, 0).m);
        TolvaxBodySetMassMatrix___(body, 1.0f, 1.0f, 1.0f, 1.0f);
        // The host lets go of the shape first, so the steps run on a mesh that only the body still
        // uses, and destroying the body ends that use.
        cube.mCollision.Reset();
        host::RunSteps(world, 3);
        TolvaxDestroyBody(world, body);
    }
    {
        World world;
        Cube cube(world);
        const TolvaxBody* body = TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 0, 0).m);
        Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
        // The deformable body takes a rigid shape while the mesh is still alive, and the world is
        // then stepped with both the changed body and the mesh's new one.
        TolvaxBodySetCollision(body, box);
        EXPECT_NE(TolvaxCreateDeformableBody(world, cube.mCollision, host::Placement(0, 0, 0).m), nullptr)
            << "a body that took another collision lets the mesh go";
        host::RunSteps(world, 2);
    }
    {
        // The world is a raw pointer here so that it can be destroyed with the body still in it,
        // after the collision has been released. The Mesh wrapper goes out of scope at the end of
        // the block, later than the world it was created in. In the blocks above the World is
        // declared first and so goes last.
        TolvaxWorld* world = TolvaxCreate();
        Mesh mesh(TolvaxMeshCreate(world));
        BuildCube(mesh);
        TolvaxCollision* collision = TolvaxCreateDeformableMesh(world, mesh, 0);
        TolvaxCreateDeformableBody(world, collision, host::Placement(0, 0, 0).m);
        TolvaxDestroyCollision(collision);
        TolvaxDestroy(world);
    }
}
