/*
 * Checks the sphere shape mostly through the public C functions, with ShapeOf reaching behind a
 * handle where a test needs the shape object itself. Mass properties, boxes, ray casts, streaming
 * and drawing are compared with values worked out by hand for small radii. Comparing shape
 * addresses shows when two handles share one shape, and comparing edge pointers shows that spheres
 * of different radius, even in different worlds, use one edge table. The last test calls the
 * closest-point contact path directly with hand-made points.
 */
#include "tests/support/HostHandles.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionSphere.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const ktCollisionSphere& ShapeOf(const TolvaxCollision* collision)
{
    // The handle is an instance in disguise and its child is cast without a check, so only sphere
    // handles may be passed.
    return *static_cast<const ktCollisionSphere*>(reinterpret_cast<const ktCollisionInstance*>(collision)->GetChild());
}
}

TEST(SphereShape, UnitSphereMassBoxAndSharing)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    ASSERT_NE(sphere.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(sphere), 0);
    // The volume is 4/3 pi for radius 1, and the inertia below is 2/5 of the squared radius, for
    // unit mass.
    EXPECT_FLOAT_EQ(TolvaxConvexCollisionCalculateVolume(sphere), 4.1887894f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(sphere, inertia, origin);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(inertia[i], 0.4f);
        EXPECT_FLOAT_EQ(origin[i], 0.0f);
    }
    float p0[3], p1[3];
    TolvaxCollisionCalculateAABB(sphere, kIdentity, p0, p1);
    for (int i = 0; i < 3; i++)
    {
        // The world box reaches 1/16 beyond the radius on each side: 1 + 0.0625.
        EXPECT_FLOAT_EQ(p0[i], -1.0625f);
        EXPECT_FLOAT_EQ(p1[i], 1.0625f);
    }
    // The local box comes from the exact support, not from the coarse polyhedron.
    EXPECT_FLOAT_EQ(ShapeOf(sphere).GetBoxHalfSize().x, 1.0f);

    Collision positive(TolvaxCreateSphere(world, 2.0f, 0, nullptr));
    Collision negative(TolvaxCreateSphere(world, -2.0f, 0, nullptr));
    EXPECT_EQ(&ShapeOf(positive), &ShapeOf(negative));
    EXPECT_FLOAT_EQ(ShapeOf(negative).GetRadius(), 2.0f);
    EXPECT_NE(&ShapeOf(positive), &ShapeOf(sphere));
}

TEST(SphereShape, SharedPolyhedronIsClosedAndOnTheSurface)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 3.0f, 0, nullptr));
    const ktCollisionSphere& shape = ShapeOf(sphere);
    ASSERT_EQ(shape.GetVertexCount(), 18);
    // 96 half edges are 48 edges and, at three per face, 32 triangles; 18 - 48 + 32 = 2, as a
    // closed surface requires.
    ASSERT_EQ(shape.GetEdgeCount(), 96);
    const ktConvexHalfEdge* edges = shape.GetEdges();
    for (int i = 0; i < 96; i++)
    {
        const ktConvexHalfEdge& e = edges[i];
        EXPECT_EQ(e.mTwin->mTwin, &e);
        EXPECT_EQ(e.mPrev->mNext, &e);
        EXPECT_EQ(e.mNext->mNext->mNext, &e) << "every face is a triangle";
        // mVertex is the vertex an edge starts from, so the twin must start where this edge ends,
        // which is the start of the next one.
        EXPECT_EQ(e.mTwin->mVertex, e.mNext->mVertex);
    }
    for (int v = 0; v < 18; v++)
        EXPECT_NEAR(shape.GetVertices()[v].Length(), 3.0f, 1e-5f);
    // Counter-clockwise faces seen from outside give a positive volume of the polyhedron.
    EXPECT_GT(shape.GetPolyhedronVolume(), 0.5f * 4.1887894f * 27.0f);
}

TEST(SphereShape, SpheresBuiltOnManyThreadsShareOneTable)
{
    std::vector<const ktConvexHalfEdge*> tables(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&tables, t] {
            World world;
            // The radii run from 1 to 8, so no two threads ask for the same sphere and only the
            // edge table can be common.
            Collision sphere(TolvaxCreateSphere(world, 1.0f + float(t), 0, nullptr));
            // Each thread writes its own slot, so no lock is needed. A failed creation leaves
            // null, which the loop after the join reports.
            tables[t] = sphere.Get() ? ShapeOf(sphere).GetEdges() : nullptr;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const ktConvexHalfEdge* table : tables)
    {
        EXPECT_NE(table, nullptr);
        EXPECT_EQ(table, tables[0]);
    }
}

TEST(SphereShape, RayCastHitsAndMisses)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 1.0f, 3, nullptr));
    const float p0[3] = {0, 0, 5}, p1[3] = {0, 0, -5};
    float normal[3] = {9, 9, 9};
    long long attribute = -1;
    // The segment is 10 long and meets the surface at z = 1, after 4 units, hence t = 0.4.
    EXPECT_NEAR(TolvaxCollisionRayCast(sphere, p0, p1, normal, &attribute), 0.4f, 1e-6f);
    EXPECT_NEAR(normal[0], 0.0f, 1e-6f);
    EXPECT_NEAR(normal[1], 0.0f, 1e-6f);
    EXPECT_NEAR(normal[2], 1.0f, 1e-6f);
    EXPECT_EQ(attribute, 3);

    const float q0[3] = {2, 0, 5}, q1[3] = {2, 0, -5};
    normal[0] = 9.0f;
    attribute = -1;
    // A miss returns 1.2, beyond the end of the segment at 1, and leaves the normal and the
    // attribute as the caller set them.
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(sphere, q0, q1, normal, &attribute), 1.2f);
    EXPECT_EQ(normal[0], 9.0f);
    EXPECT_EQ(attribute, -1);

    // A segment ending exactly on the surface is a hit at t = 1 and gets its normal.
    const float r0[3] = {0, 3, 0}, r1[3] = {0, 1, 0};
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(sphere, r0, r1, normal, &attribute), 1.0f);
    EXPECT_NEAR(normal[1], 1.0f, 1e-6f);
}

TEST(SphereShape, StreamRecordIs288BytesAndReadsBackShared)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 0.75f, 0, nullptr));
    ByteStream stream;
    TolvaxCollisionSerialize(world, sphere, ByteStream::Write, &stream);
    EXPECT_EQ(stream.bytes.size(), 288u);
    Collision copy(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream));
    ASSERT_NE(copy.Get(), nullptr);
    // The same address shows that reading the record found the live shape instead of building a
    // second one.
    EXPECT_EQ(&ShapeOf(copy), &ShapeOf(sphere));

    // A negative radius in the record is refused.
    ByteStream bad = stream;
    // The copy took over the read position left by the load above, so it has to be rewound.
    bad.readAt = 0;
    const float negative = -0.75f;
    // The radius lies at byte 276 of the record, inside its 288 bytes.
    std::memcpy(&bad.bytes[184 + 92], &negative, 4);
    EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &bad), nullptr);
    ByteStream shortStream;
    // 200 bytes stop short of the radius at byte 276, so the read runs out before the shape is
    // complete.
    shortStream.bytes.assign(stream.bytes.begin(), stream.bytes.begin() + 200);
    EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &shortStream), nullptr);
}

TEST(SphereShape, InfoPlaneCutAndDrawing)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 2.0f, 0, nullptr));
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(sphere, &info);
    EXPECT_EQ(info.collisionType, 0);
    EXPECT_FLOAT_EQ(info.parameters.floats[0], 2.0f);

    // The cut is the foot of the centre on the plane, even for a plane that misses the sphere.
    const ktVector normal(0, 1, 0, 0), far(0, 7, 0, 1);
    ktVector points[kPlanePolygonCapacity];
    ASSERT_EQ(ShapeOf(sphere).IntersectPlane(normal, far, points), 1);
    EXPECT_FLOAT_EQ(points[0].y, 7.0f);

    struct Count
    {
        int triangles = 0;
        float worst = 0.0f;
    } count;
    TolvaxCollisionForEachPolygonDo(
        sphere, kIdentity,
        [](void* data, int vertexCount, const float* face, int) {
            // The callback captures nothing, so its totals travel through the data pointer.
            auto* c = static_cast<Count*>(data);
            // A face that is not a triangle adds 1000, which pushes the total past the expected
            // 512.
            c->triangles += vertexCount == 3 ? 1 : 1000;
            // Keeps the largest distance of any drawn vertex from the radius of 2.
            for (int k = 0; k < 3; k++)
                c->worst = std::max(c->worst, std::fabs(std::sqrt(face[3 * k] * face[3 * k] + face[3 * k + 1] * face[3 * k + 1] +
                                                                  face[3 * k + 2] * face[3 * k + 2]) - 2.0f));
        },
        &count);
    // Drawing is much finer than the shared polyhedron, which has only 32 faces.
    EXPECT_EQ(count.triangles, 512);
    EXPECT_LT(count.worst, 1e-5f);
}

TEST(SphereShape, FastPathMakesOnePointInsideTheSphere)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    ktContactPoint points[2] = {};
    ktContactPairDescriptor pair;
    pair.mPoints = points;
    pair.mCapacity = 2;
    // The depth is measured along this normal: from x = 1 to x = 0.8 it is (-0.2) * (-1) = 0.2.
    const ktVector normal(-1, 0, 0, 0);
    // A on the sphere, B on the other shape 0.2 inside it: one point half way, depth less the skin.
    EXPECT_EQ(ShapeOf(sphere).ContactsFromClosestPoints(ktVector(1, 0, 0, 0), ktVector(0.8f, 0, 0, 0), normal, &pair), 1);
    EXPECT_NEAR(points[0].mPosition.x, 0.9f, 1e-6f);
    EXPECT_NEAR(points[0].mPenetration, 0.2f - 1.0f / 128.0f, 1e-6f);
    // Overlap below the skin gives penetration 0; a midpoint outside the sphere gives nothing.
    EXPECT_EQ(ShapeOf(sphere).ContactsFromClosestPoints(ktVector(1, 0, 0, 0), ktVector(0.996f, 0, 0, 0), normal, &pair), 1);
    EXPECT_EQ(points[0].mPenetration, 0.0f);
    // The midpoint is x = 1.05, outside the radius of 1.
    EXPECT_EQ(ShapeOf(sphere).ContactsFromClosestPoints(ktVector(1, 0, 0, 0), ktVector(1.1f, 0, 0, 0), normal, &pair), 0);
    pair.mCapacity = 0;
    // With no room in the pair nothing is reported, even for an overlap that gave a point above.
    EXPECT_EQ(ShapeOf(sphere).ContactsFromClosestPoints(ktVector(1, 0, 0, 0), ktVector(0.8f, 0, 0, 0), normal, &pair), 0);
}
