/*
 * Plays a host that keeps its mesh to itself and answers the engine's questions through callbacks:
 * faces under a box, ray hits, serialized bytes and triangle lists. CollidePlane generates a
 * square of the plane y = 0 on demand, shaped by the global gAnswer, so one callback can give both
 * good and malformed replies. CreatePlane wraps it in a collision and CollideBox checks whatever
 * contacts come out. Tests that depend on gAnswer set it first, as its value outlasts a test.
 */
#include "tests/support/HostHandles.h"
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Hosts whose static meshes live in their own code: the engine asks them for faces and hits.
namespace
{
using namespace host;

// The mesh's bounds. The plane is flat, but the box is given a unit of height on either side of
// it.
const float kLow[3] = {-50, -1, -50}, kHigh[3] = {50, 1, 50};

/// How the plane host answers a face query; tests bend it to hand the engine bad answers.
struct PlaneAnswer
{
    int faceCount = 1;
    int faceSize = 4;
    int stride = 12;
    int firstIndex = 0;
};
PlaneAnswer gAnswer;

/// The largest sweep a query brought the host.
float gLongestSweep = 0.0f;

/// A host mesh that is the plane y = 0: one square face under the query's box swept along its
/// sweep, with its normal as a fifth vertex. The arrays live per thread, as collide runs on the
/// world's workers.
void CollidePlane(TolvaxUserMeshCollisionCollideDesc* desc)
{
    // The descriptor only receives pointers, so the arrays must outlive this call, which
    // thread-local storage ensures. There is room for five vertices of four floats, so
    // gAnswer.stride must not go beyond 16 bytes.
    thread_local float vertices[5 * 4];
    thread_local std::vector<int> sizes, records;
    const float* s = desc->sweep;
    gLongestSweep = std::max(gLongestSweep, std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]));
    // The minimum side takes the sweep only when it is negative and the maximum side only when it
    // is positive, plus a margin of 1. A box from 0.5 to 1.5 swept by 3 gives a square from -0.5
    // to 5.5. Without the sweep, a fast body would get a face that ends before the place where it
    // lands.
    const float x0 = desc->boxP0[0] + std::min(s[0], 0.0f) - 1, x1 = desc->boxP1[0] + std::max(s[0], 0.0f) + 1;
    const float z0 = desc->boxP0[2] + std::min(s[2], 0.0f) - 1, z1 = desc->boxP1[2] + std::max(s[2], 0.0f) + 1;
    const float corners[5][3] = {{x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}, {0, 1, 0}};
    // Strides are in bytes and the array in floats. A bad stride is still reported as it is, but
    // with less than three floats per vertex nothing is written.
    const int step = gAnswer.stride / 4;
    for (int i = 0; i < 5 && step >= 3; i++)
        for (int k = 0; k < 3; k++)
            vertices[i * step + k] = corners[i][k];
    // A negative count would become a huge size_t, so it is raised to 0 here; the descriptor still
    // gets the negative value.
    sizes.assign(size_t(std::max(gAnswer.faceCount, 0)), gAnswer.faceSize);
    records.clear();
    // A record holds four corner indices, the attribute 6 that CollideBox expects, the index of
    // the face normal (vertex 4), one normal index for each of the four edges, and a closing
    // value. It keeps this shape whatever faceSize claims, so the engine has to reject a bad size
    // before it relies on the record.
    for (int f = 0; f < gAnswer.faceCount; f++)
        records.insert(records.end(), {gAnswer.firstIndex, 1, 2, 3, 6, 4, 4, 4, 4, 4, 20});
    desc->vertex = vertices;
    desc->vertexStrideInBytes = gAnswer.stride;
    desc->faceCount = gAnswer.faceCount;
    desc->faceIndexCount = sizes.data();
    desc->faceVertexIndex = records.data();
}

TolvaxCollision* CreatePlane(const TolvaxWorld* world, TolvaxUserMeshCollisionCollideCallback collide = CollidePlane)
{
    return TolvaxCreateUserMeshCollision(world, kLow, kHigh, nullptr, collide, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int CollideBox(const TolvaxWorld* world, const TolvaxCollision* mesh, const TolvaxCollision* box)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // At y = 0.45 the unit box's bottom is 0.05 below the plane, deep enough for contacts whenever
    // the face is accepted.
    const float boxMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0.45f, 2, 1};
    float points[3 * 16], normals[3 * 16], penetrations[16];
    long long attributes[16];
    const int count = TolvaxCollisionCollide(world, 16, mesh, identity, box, boxMatrix, points, normals, penetrations, attributes, 0);
    // A count of 0 skips these checks, so callers expecting contacts must test the returned count
    // themselves.
    for (int i = 0; i < count; i++)
    {
        EXPECT_NEAR(points[3 * i + 1], 0.0f, 0.02f);
        EXPECT_EQ(attributes[i], 6);
    }
    return count;
}
}

TEST(UserMesh, RayHitsAreTheHostsBetweenZeroAndOne)
{
    World world;
    // Static so that the lambda can use them without a capture, which a plain function pointer
    // would not allow.
    static float answer;
    static void* seenUserData;
    static void* seenCallerData;
    int meshData = 0;
    Collision mesh(TolvaxCreateUserMeshCollision(
        world, kLow, kHigh, &meshData, nullptr,
        [](TolvaxUserMeshCollisionRayHitDesc* ray) {
            ray->normalOut[0] = 0, ray->normalOut[1] = 1, ray->normalOut[2] = 0, ray->normalOut[3] = 0;
            ray->attributeOut = 3;
            seenUserData = ray->userData;
            seenCallerData = ray->callerUserData;
            EXPECT_FLOAT_EQ(ray->matrix[0], 1.0f) << "no body: the identity";
            EXPECT_FLOAT_EQ(ray->p0[1], 4.0f);
            return answer;
        },
        nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_NE(mesh.Get(), nullptr);
    const float p0[3] = {0, 4, 0}, p1[3] = {0, -4, 0};
    float normal[3] = {};
    long long attribute = 0;
    // The geometry plays no part: the cast returns the number the host gives, together with the
    // normal and attribute it wrote.
    answer = 0.5f;
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(mesh, p0, p1, normal, &attribute), 0.5f);
    EXPECT_FLOAT_EQ(normal[1], 1.0f);
    EXPECT_EQ(attribute, 3);
    EXPECT_EQ(seenUserData, &meshData) << "the whole pointer comes back";
    EXPECT_EQ(seenCallerData, nullptr);
    // The range is open at both ends, so exactly 0 and exactly 1 are misses as well. NaN fails
    // every comparison and has to end as a miss too, with 1.2 as the result.
    for (const float miss : {0.0f, 1.0f, -0.5f, std::nanf("")})
    {
        answer = miss;
        EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(mesh, p0, p1, normal, &attribute), 1.2f) << miss;
    }
    // Without a ray callback nothing is hit.
    Collision silent(CreatePlane(world));
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(silent, p0, p1, normal, &attribute), 1.2f);
}

TEST(UserMesh, PlaneHostHoldsABoxAtRest)
{
    World world;
    gAnswer = PlaneAnswer{};
    Collision mesh(CreatePlane(world));
    ASSERT_NE(TolvaxCreateBody(world, mesh, Placement(0, 0, 0).m), nullptr);
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const TolvaxBody* body = Drop(world, box, 0.5f, 2.0f, -1.0f);
    ASSERT_NE(body, nullptr);
    RunSeconds(world, 3.0f);
    // Half the height of the unit box above the plane at 0.
    EXPECT_NEAR(Height(body), 0.5f, 0.03f);
    float velocity[3];
    TolvaxBodyGetVelocity(body, velocity);
    EXPECT_LT(std::fabs(velocity[1]), 0.05f);

    // Without a collide callback there is nothing to rest on.
    Collision empty(CreatePlane(world, nullptr));
    EXPECT_EQ(CollideBox(world, empty, box), 0);
}

TEST(UserMesh, FastContinuousBodyStopsOnAHostPlaneThatFollowsTheSweep)
{
    World world;
    gAnswer = PlaneAnswer{};
    Collision mesh(CreatePlane(world));
    ASSERT_NE(TolvaxCreateBody(world, mesh, Placement(0, 0, 0).m), nullptr);
    Collision ball(TolvaxCreateSphere(world, 0.1f, 0, nullptr));
    // 200 m/s down and along x: 3.3 m a step, far beyond the ball's box.
    const float velocity[3] = {30.0f, -200.0f, 0.0f};
    for (const bool continuous : {true, false})
    {
        SCOPED_TRACE(continuous ? "continuous" : "discrete");
        const TolvaxBody* body = TolvaxCreateBody(world, ball, Placement(-20.0f, 4.9f, 0.0f).m);
        TolvaxBodySetMassProperties(body, 1.0f, ball);
        TolvaxBodySetVelocity(body, velocity);
        TolvaxBodySetContinuousCollisionMode(body, continuous ? 1u : 0u);
        // The maximum only grows, so without this reset the discrete case would see the sweep of
        // the continuous one.
        gLongestSweep = 0.0f;
        RunSteps(world, 10);
        if (continuous)
        {
            // The speed is sqrt(30 * 30 + 200 * 200), about 202, which makes 3.37 in a step of
            // 1/60 s.
            EXPECT_GT(gLongestSweep, 3.0f) << "the host is told where the body goes";
            EXPECT_GT(Height(body), 0.0f) << "and the body stops on its plane";
        }
        else
        {
            EXPECT_EQ(gLongestSweep, 0.0f);
            EXPECT_LT(Height(body), -1.0f) << "a discrete body passes";
        }
        // Both bodies start at the same place, so the first has to go before the second is
        // created.
        TolvaxDestroyBody(world, body);
    }
}

TEST(UserMesh, MalformedHostAnswersAreCutAtTheFirstBadFace)
{
    World world;
    Collision mesh(CreatePlane(world));
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    struct Case
    {
        const char* what;
        PlaneAnswer answer;
        bool contacts;
    };
    // The four numbers are face count, face size, stride and first index. Both good layouts and an
    // oversized count still give contacts, since the faces that fit are used; in the other cases
    // the very first face is bad or there is none, so nothing remains.
    for (const Case& c : {Case{"one good face", {1, 4, 12, 0}, true}, Case{"16-byte vertices", {1, 4, 16, 0}, true},
                          Case{"more faces than the query holds", {100000, 4, 12, 0}, true},
                          Case{"a face past the polygon limit", {1, 40, 12, 0}, false}, Case{"a two-vertex face", {1, 2, 12, 0}, false},
                          Case{"stride below a vertex", {1, 4, 8, 0}, false}, Case{"stride off the float grid", {1, 4, 13, 0}, false},
                          Case{"a negative index", {1, 4, 12, -7}, false}, Case{"no faces", {0, 4, 12, 0}, false},
                          Case{"a negative count", {-3, 4, 12, 0}, false}})
    {
        gAnswer = c.answer;
        // Only whether there are contacts is compared, because their number is not what these
        // cases are about.
        EXPECT_EQ(CollideBox(world, mesh, box) > 0, c.contacts) << c.what;
    }
    // Puts the well-formed answer back for tests that run later in the same process.
    gAnswer = PlaneAnswer{};
}

TEST(UserMesh, DestroyCallbackRunsOnceWithTheLastHandle)
{
    World world;
    static int calls;
    static void* seen;
    calls = 0;
    int data = 0;
    TolvaxCollision* mesh = TolvaxCreateUserMeshCollision(world, kLow, kHigh, &data, nullptr, nullptr,
                                                          [](void* userData) {
                                                              calls++;
                                                              seen = userData;
                                                          },
                                                          nullptr, nullptr, nullptr, 0);
    // From here the mesh is held through two handles, and the body below adds a third hold. The
    // callback may run only when the last of them goes, whichever that is.
    TolvaxCollision* copy = TolvaxCollisionCreateInstance(mesh);
    const TolvaxBody* body = TolvaxCreateBody(world, mesh, Placement(0, 0, 0).m);
    TolvaxDestroyCollision(mesh);
    TolvaxDestroyCollision(copy);
    EXPECT_EQ(calls, 0) << "the body still holds the mesh";
    TolvaxDestroyBody(world, body);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &data);
    // Bounds with a NaN in them are refused at creation, so no handle comes back and there is
    // nothing to destroy.
    const float nan = std::nanf(""), bad[3] = {0, nan, 0};
    EXPECT_EQ(TolvaxCreateUserMeshCollision(world, bad, kHigh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
}

TEST(UserMesh, StreamsCarryTheHostsRecordAndReadBackAsNull)
{
    World world;
    Collision mesh(TolvaxCreateUserMeshCollision(world, kLow, kHigh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 [](void*, TolvaxSerializeCallback write, void* handle) {
                                                     // Nine letters and the terminating zero make 10
                                                     // bytes. They are written in two parts, 6 and 4, to
                                                     // show that the stored count is the total and not
                                                     // the size of one write.
                                                     const char record[10] = "host data";
                                                     write(handle, record, 6);
                                                     write(handle, record + 6, 4);
                                                 },
                                                 0));
    ByteStream stream;
    TolvaxCollisionSerialize(world, mesh, ByteStream::Write, &stream);
    // Instance header, root block, the record's byte count and bytes, end markers.
    ASSERT_EQ(stream.bytes.size(), 184u + 92u + 4u + 10u + 8u);
    // Byte 280 is the first of the host's own, right after the header, the root block and the
    // 4-byte count.
    EXPECT_EQ(stream.bytes[184 + 92 + 4], 'h');
    EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream), nullptr);
    // A count no record could have reads as null too, without reading it.
    ByteStream bad;
    // Copies the bytes alone, so reading begins at the start and not where the earlier read left
    // off in stream.
    bad.bytes = stream.bytes;
    // Byte 279 is the last of the count and, in little-endian order, its highest: 10 becomes
    // 0x7F00000A, over two billion.
    bad.bytes[184 + 92 + 3] = 0x7F;
    EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &bad), nullptr);
    // Reading must stop at the count, with bytes still left over.
    EXPECT_LT(bad.readAt, bad.bytes.size());
}

TEST(UserMesh, TriangleListComesFromTheHostAndIsBounded)
{
    World world;
    // Static, so the lambda reaches it without a capture and the pointer it hands out stays valid
    // after the call.
    static const float vertices[9] = {0, 0, 0, 0, 0, 1, 1, 0, 0};
    Collision mesh(TolvaxCreateUserMeshCollision(
        world, kLow, kHigh, nullptr, nullptr, nullptr, nullptr, nullptr,
        [](void*, const float*, const float*, const float** vertexArray, int* vertexCount, int* stride, int* indices, int capacity,
           int*) {
            *vertexArray = vertices, *vertexCount = 3, *stride = 12;
            // The host keeps to the capacity when writing; only the count it returns is false.
            for (int i = 0; i < capacity; i++)
                indices[i] = i % 3;
            return 1000;    // more than it was given room for
        },
        nullptr, 0));
    const float* array = nullptr;
    int count = 0, stride = 0, indices[12];
    // Room for 12 indices is room for 4 triangles, so the claimed 1000 is cut to 4. A caller
    // looping over the result then stays inside indices. The null attribute array is accepted.
    EXPECT_EQ(TolvaxTreeCollisionGetVertexListIndexListInAABB(mesh, kLow, kHigh, &array, &count, &stride, indices, 12, nullptr), 4);
    // The host's own array is passed through, not a copy of it.
    EXPECT_EQ(array, vertices);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(stride, 12);
}
