/*
 * Tests the instance layer: a ktCollisionInstance pairs a shared, reference-counted shape with its
 * own scale, local matrix, id, flags and user data. ktShapeCache makes the instances, either
 * around a cached shape that equal requests share or around a fresh one it adopts without caching.
 * Queries go through the instance, which carries points and normals between the scaled space and
 * that of the shape. The tests release their heap instances by hand before the fixture and its
 * cache go away.
 */
#include "TestPolyhedron.h"
#include "collision/ktCollisionBox.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktShapeCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// The cache takes the allocator's address when it is built, so the allocator has to be declared
// first. Members are destroyed in reverse order, which ends the cache before the memory it uses.
struct InstanceFixture : ::testing::Test
{
    ktMemoryAllocator allocator;
    ktShapeCache cache{&allocator};

    /// An instance holding the only reference to a fresh test shape.
    ktCollisionInstance* Adopt(ktCollision* shape, int32_t id = 0) { return cache.AdoptUncachedShape(shape, id); }
};
}

TEST_F(InstanceFixture, NonUniformHitNormalsFollowTheInverseScale)
{
    // The octahedron's face (1, 1, 1) stretched by (2, 1, 1) has the normal (1/2, 1, 1): the
    // gradient of the surface f(p / s) is grad f / s.
    ktCollisionInstance* instance = Adopt(MakeOctahedron(&allocator), 9);
    ASSERT_TRUE(instance);
    instance->SetScale(2, 1, 1);
    ktRayHit hit{};
    // Along this line y + z = 0.5, so the stretched face is met at x = 1, two thirds of the way
    // from 3 to 0.
    const ktVector p0(3, 0.2f, 0.3f, 0), p1(0, 0.2f, 0.3f, 0);
    const float t = instance->RayCast(p0, p1, hit, nullptr, nullptr, nullptr);
    ASSERT_LT(t, 1.0f);
    // Scaling the normal like a point would give the direction (2, 1, 1), which is no longer
    // square to the stretched face. Dividing by the scale and normalizing again keeps it so.
    const ktVector expected = ktVector(0.5f, 1, 1, 0).Normalize();
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(hit.mNormal[i], expected[i], 1e-5f);
    EXPECT_EQ(hit.mId[0], 9);
    // The hit point lies on the scaled face x / 2 + y + z = 1.
    const ktVector point = p0 + (p1 - p0) * t;
    EXPECT_NEAR(point.x / 2 + point.y + point.z, 1.0f, 1e-5f);

    ktRayHit simdHit{};
    EXPECT_FLOAT_EQ(instance->RayCastSimd(p0, p1, simdHit, nullptr, nullptr, nullptr), t);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(simdHit.mNormal[i], expected[i], 1e-5f);
    // The Simd form works on all four lanes, so the unused one is checked as well.
    EXPECT_EQ(simdHit.mNormal.w, 0.0f);
    instance->Release();
}

TEST_F(InstanceFixture, PrefilterRefusalReadsAsAMiss)
{
    ktCollisionInstance* instance = cache.CreateBox(2, 2, 2, 0, ktIdentityMatrix());
    ktRayHit hit{};
    // A prefilter that returns 0 turns the shape down before it is tested, and the caller sees an
    // ordinary miss. Any hit below therefore depends only on which function is passed.
    auto refuse = [](const ktBody*, const ktCollisionInstance*, void*) -> unsigned { return 0; };
    auto accept = [](const ktBody*, const ktCollisionInstance*, void*) -> unsigned { return 1; };
    const ktVector p0(-3, 0, 0, 0), p1(3, 0, 0, 0);
    EXPECT_EQ(instance->RayCast(p0, p1, hit, refuse, nullptr, nullptr), kRayMiss);
    EXPECT_NEAR(instance->RayCast(p0, p1, hit, accept, nullptr, nullptr), 1.0f / 3.0f, 1e-6f);
    instance->Release();
}

TEST_F(InstanceFixture, ScaledSupportAndPlaneCutMatchTheScaledPolyhedron)
{
    ktCollisionInstance* instance = Adopt(MakeEllipsoid(&allocator, 6, 12, 1, 1, 1));
    instance->SetScale(3, 1, 0.5f);
    // The cast is valid because the adopted ellipsoid is a convex polyhedron.
    const ktCollisionConvex* shape = static_cast<const ktCollisionConvex*>(instance->GetChild());
    std::mt19937 random(2);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 300; i++)
    {
        const ktVector d = ktVector(normal(random), normal(random), normal(random), 0).Normalize();
        float best = -1e30f;
        for (int k = 0; k < shape->GetVertexCount(); k++)
            best = std::max(best, d.Dot(shape->GetVertices()[k].MultiplyComponents(instance->GetScale())));
        EXPECT_NEAR(d.Dot(instance->GetSupportVertexScaled(d)), best, 1e-5f);
        EXPECT_NEAR(d.Dot(instance->GetSupportVertexScaledSimd(d)), best, 1e-5f);
    }
    ktVector points[kPlanePolygonCapacity];
    // The point lies well inside the shape, which reaches to about x = 3 after scaling, so the
    // plane is certain to cut it.
    const ktVector n = ktVector(1, 1, 0, 0).Normalize(), q(0.5f, 0, 0, 1);
    const int count = instance->IntersectPlane(n, q, points);
    EXPECT_GE(count, 3);
    // The points must lie on the plane as it was given, in scaled space. Points left in the
    // shape's own space would be off it.
    for (int i = 0; i < count; i++)
        EXPECT_NEAR(n.Dot(points[i] - q), 0.0f, 1e-5f);
    instance->Release();
}

TEST_F(InstanceFixture, CopiesShareTheShapeAndKeepEveryField)
{
    ktCollisionInstance* source = cache.CreateBox(1, 1, 1, 4, ktIdentityMatrix());
    source->SetScale(1, 2, 3);
    source->SetTriggerVolume(true);
    int data = 0;
    source->SetUserData(&data);
    ktCollisionInstance* copy = cache.CopyCollisionInstance(*source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetChild(), source->GetChild());
    EXPECT_EQ(copy->GetScale(), source->GetScale());
    EXPECT_EQ(copy->GetFlags(), source->GetFlags());
    EXPECT_EQ(copy->GetUserId(), 4);
    EXPECT_EQ(copy->GetUserData(), &data);
    // One reference each for the source and the copy, and one for the cache.
    EXPECT_EQ(source->GetChild()->GetReferenceCount(), 3);

    // This instance lives on the stack and takes a reference of its own. It outlasts the two
    // releases below, so the shape is still cached at the last check; its destructor runs before
    // the fixture's cache is destroyed.
    ktCollisionInstance other(*source, source->GetChild());
    EXPECT_EQ(source->GetChild()->GetReferenceCount(), 4);
    source->Release();
    copy->Release();
    EXPECT_EQ(cache.GetCachedShapeCount(), 1);
}

TEST_F(InstanceFixture, InertiaOfAnOffsetInstanceUsesTheParallelAxisRule)
{
    const ktMatrix offset(ktVector(1, 0, 0, 0), ktVector(0, 1, 0, 0), ktVector(0, 0, 1, 0), ktVector(2, 0, 0, 1));
    ktCollisionInstance* instance = cache.CreateBox(1, 1, 1, 0, offset);
    const ktMatrix inertia = instance->CalculateInertialMatrix();
    EXPECT_NEAR(inertia.mFront.x, 1.0f / 6.0f, 1e-6f);
    // Moving the box by 2 along x adds 2 * 2 = 4 per unit mass about y. The value about x does not
    // change, since the shift runs along that axis.
    EXPECT_NEAR(inertia.mUp.y, 1.0f / 6.0f + 4.0f, 1e-5f);
    EXPECT_EQ(inertia.mPosit, ktVector(2, 0, 0, 1));
    instance->Release();
}

TEST_F(InstanceFixture, SimdBoxesEqualScalarBoxesForEveryScaleKind)
{
    ktCollisionInstance* box = cache.CreateBox(1, 2, 3, 0, ktIdentityMatrix());
    ktCollisionInstance* hull = Adopt(MakeBoxPolyhedron(&allocator, 0.5f, 0.5f, 0.5f, ktVector(5.5f, 0.5f, 0.5f, 0)));
    const float r = std::sqrt(0.5f);
    const ktMatrix turned(ktVector(r, r, 0, 0), ktVector(-r, r, 0, 0), ktVector(0, 0, 1, 0), ktVector(1, 2, 3, 1));
    // One row for each kind of scale: unit, uniform and non-uniform.
    const float scales[3][3] = {{1, 1, 1}, {2, 2, 2}, {0.5f, 1, 3}};
    for (ktCollisionInstance* instance : {box, hull})
        for (const auto& s : scales)
        {
            instance->SetScale(s[0], s[1], s[2]);
            ktVector minimum, maximum, minimumSimd, maximumSimd;
            instance->CalculateAABB(turned, minimum, maximum);
            instance->CalculateAABBSimd(turned, minimumSimd, maximumSimd);
            for (int i = 0; i < 3; i++)
            {
                EXPECT_NEAR(minimumSimd[i], minimum[i], 1e-5f);
                EXPECT_NEAR(maximumSimd[i], maximum[i], 1e-5f);
            }
        }
    // The offset hull scaled (0.5, 1, 1) occupies x in [2.5, 3]: its box holds that, padded.
    hull->SetScale(0.5f, 1, 1);
    ktVector minimum, maximum;
    hull->CalculateAABB(ktIdentityMatrix(), minimum, maximum);
    // Inequalities, because the box may be larger than the shape but must not be smaller than the
    // shape plus its padding.
    EXPECT_LE(minimum.x, 2.5f - 0.0625f);
    EXPECT_GE(maximum.x, 3.0f + 0.0625f);
    box->Release();
    hull->Release();
}

TEST_F(InstanceFixture, PolygonWalkHandsOverTheScaledPlacedFaces)
{
    ktCollisionInstance* box = cache.CreateBox(2, 2, 2, 0, ktIdentityMatrix());
    box->SetScale(3, 1, 1);
    // The callback is a lambda without captures, so it can pass as a plain function pointer. What
    // it gathers travels through the user data pointer.
    struct Walk
    {
        int faces = 0;
        float maxX = -1e30f;
    } walk;
    const ktMatrix moved(ktVector(1, 0, 0, 0), ktVector(0, 1, 0, 0), ktVector(0, 0, 1, 0), ktVector(10, 0, 0, 1));
    box->ForEachPolygonDo(
        moved,
        [](void* userData, int vertexCount, const float* vertices, int) {
            Walk& w = *static_cast<Walk*>(userData);
            w.faces++;
            EXPECT_EQ(vertexCount, 4);
            // Vertices arrive packed as three floats each, so x is found at every third index.
            for (int i = 0; i < vertexCount; i++)
                w.maxX = std::max(w.maxX, vertices[3 * i]);
        },
        &walk);
    EXPECT_EQ(walk.faces, 6);
    // Half size 1 times scale 3 plus the shift of 10. A shift that was scaled too would give 33.
    EXPECT_FLOAT_EQ(walk.maxX, 13.0f);
    box->Release();
}

TEST_F(InstanceFixture, InertiaTurnsWithTheLocalMatrix)
{
    // A quarter turn about z swaps the x and y inertia of a 1 x 2 x 3 box.
    const ktMatrix turn(ktVector(0, 1, 0, 0), ktVector(-1, 0, 0, 0), ktVector(0, 0, 1, 0), ktVector(0, 0, 0, 1));
    ktCollisionInstance* instance = cache.CreateBox(1, 2, 3, 0, turn);
    const ktVector& local = instance->GetChild()->GetInertia();
    const ktMatrix inertia = instance->CalculateInertialMatrix();
    // The local y axis now points along -x, so the first diagonal entry holds what the shape
    // stores for y. The sign of the axis has no effect on inertia.
    EXPECT_NEAR(inertia.mFront.x, local.y, 1e-6f);
    EXPECT_NEAR(inertia.mUp.y, local.x, 1e-6f);
    EXPECT_NEAR(inertia.mRight.z, local.z, 1e-6f);
    EXPECT_NEAR(inertia.mFront.y, 0.0f, 1e-6f);
    // The non-uniform path integrates the stretched box: a 2 x 2 x 3 box turned the same way.
    instance->SetScale(2, 1, 1);
    const ktMatrix stretched = instance->CalculateInertialMatrix();
    // After scaling, the sides are 2, 2 and 3, so the values about x and y are equal and the turn
    // no longer shows in them.
    EXPECT_NEAR(stretched.mFront.x, (4.0f + 9.0f) / 12.0f, 1e-5f);
    EXPECT_NEAR(stretched.mUp.y, (4.0f + 9.0f) / 12.0f, 1e-5f);
    EXPECT_NEAR(stretched.mRight.z, (4.0f + 4.0f) / 12.0f, 1e-5f);
    instance->Release();
}

TEST_F(InstanceFixture, ReadingACachedRecordSharesTheShape)
{
    ktCollisionInstance* box = cache.CreateBox(1, 2, 3, 0, ktIdentityMatrix());
    std::vector<uint8_t> bytes;
    cache.SerializeCollision(
        *box, [](void* h, const void* b, int n) {
            auto* v = static_cast<std::vector<uint8_t>*>(h);
            v->insert(v->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        },
        &bytes);
    struct Reader
    {
        const std::vector<uint8_t>* bytes;
        size_t at = 0;
    } reader{&bytes};
    ktCollisionInstance* read = cache.CreateCollisionFromSerialization(
        [](void* h, void* b, int n) {
            // The reader has to move its position on by itself, because each call asks only for
            // the next n bytes.
            Reader& r = *static_cast<Reader*>(h);
            std::memcpy(b, r.bytes->data() + r.at, size_t(n));
            r.at += size_t(n);
        },
        &reader);
    ASSERT_TRUE(read);
    // Reading takes exactly what writing produced, so records can follow one another in a stream.
    EXPECT_EQ(reader.at, bytes.size());
    // The record describes a box that is already cached, so the new instance gets that shape and
    // not a second copy.
    EXPECT_EQ(read->GetChild(), box->GetChild());
    EXPECT_EQ(box->GetChild()->GetReferenceCount(), 3);
    read->Release();
    box->Release();
    // The reference held by the cache does not keep a shape alive: once the last instance is gone
    // the entry is removed.
    EXPECT_EQ(cache.GetCachedShapeCount(), 0);
}
