/*
 * Checks the box and null shapes directly, with no cache or instance between the test and the
 * class. Shapes are built with placement new on a ktMemoryAllocator, start with one reference and
 * are given back with Release while that allocator still lives. Several queries have a scalar and
 * a Simd form, which are run on the same input. Closed-form answers are held against brute force,
 * integration or a general polyhedron of the same size.
 */
#include "TestPolyhedron.h"
#include "collision/ktCollisionBox.h"
#include "collision/ktCollisionNull.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// The y size is negative on purpose, so the tests on this box also show that a sign in the input
// changes nothing. The allocator must stay declared before the box, whose initializer uses it; the
// destructor body releases the box before the allocator member is destroyed.
struct BoxFixture : ::testing::Test
{
    ktMemoryAllocator allocator;
    ktCollisionBox* box = new (&allocator) ktCollisionBox(&allocator, ktCollisionBox::MakeSignature(2, 4, 6), 2, -4, 6);
    ~BoxFixture() override { box->Release(); }
};

// Serialize may call this several times for one record. Each block goes at the end of the vector
// behind userData, so the vector holds the blocks in stream order.
void Append(void* userData, const void* buffer, int size)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(userData);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
}
}

TEST(BoxTable, HalfEdgesFormAClosedOutwardPolyhedron)
{
    const ktConvexHalfEdge* edges = ktCollisionBox::GetSharedEdges();
    ktMemoryAllocator allocator;
    ktCollisionBox* box = new (&allocator) ktCollisionBox(&allocator, 0, 2, 2, 2);
    const ktVector* v = box->GetVertices();
    for (int i = 0; i < 24; i++)
    {
        const ktConvexHalfEdge& e = edges[i];
        EXPECT_EQ(e.mTwin->mTwin, &e);
        EXPECT_EQ(e.mPrev->mNext, &e);
        EXPECT_EQ(e.mNext->mPrev, &e);
        // mVertex is the vertex an edge starts from, so the twin, which runs the other way, starts
        // where this edge ends.
        EXPECT_EQ(e.mNext->mVertex, e.mTwin->mVertex);
        // Each face is a square whose loop turns counter-clockwise seen from outside.
        EXPECT_EQ(e.mNext->mNext->mNext->mNext, &e);
        const ktVector a = v[e.mVertex], b = v[e.mNext->mVertex], c = v[e.mNext->mNext->mVertex];
        // The box is centred on the origin, so an outward face normal has a positive dot product
        // with the corners of its face. For this cube of side 2 the cross product has length 4 and
        // the face lies at distance 1, which gives 4; a clockwise loop would give -4.
        const ktVector normal = (b - a).Cross(c - b);
        EXPECT_GT(normal.Dot(a), 0.0f);
    }
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(box->GetOctantStartEdge(k)->mVertex, k);
    box->Release();
}

TEST_F(BoxFixture, KeepsAbsoluteHalfSizesAndTheSignatureOfPositiveSizes)
{
    EXPECT_EQ(box->GetHalfSize(), ktVector(1, 2, 3, 0));
    // The signs here are the reverse of those the box was built with, and the key is still the
    // same.
    EXPECT_EQ(box->GetSignature(), ktCollisionBox::MakeSignature(-2, 4, -6));
    // The constructor took its signature from the caller. Recomputing it from the stored sizes
    // must give the same key, or equal boxes would not be found as equal.
    EXPECT_EQ(box->ComputeSignature(), box->GetSignature());
    EXPECT_EQ(box->GetTypeId(), kTypeBox);
    EXPECT_TRUE(box->HasKind(kKindConvex));
    EXPECT_TRUE(box->HasKind(kKindBox));
    EXPECT_FALSE(box->HasKind(kKindCompound | kKindMesh));
    EXPECT_EQ(box->GetReferenceCount(), 1);
    // Quantization: sizes within 1/1024 of a half size share, 4/1024 apart do not.
    EXPECT_EQ(ktCollision::Quantize(1.0f), 1024);
    // Rounding goes toward zero: -1024.5 becomes -1024 and, below, -1.5 becomes -1, where flooring
    // would give -1025 and -2.
    EXPECT_EQ(ktCollision::Quantize(-(1.0f + 1.0f / 2048.0f)), -1024);
    EXPECT_EQ(ktCollision::Quantize(-1.5f / 1024.0f), -1);
    EXPECT_EQ(ktCollision::Quantize(1e30f), -1);   // saturates, then keeps the low 32 bits
    EXPECT_EQ(ktCollisionBox::MakeSignature(2, 2, 2), ktCollisionBox::MakeSignature(2 + 1.0f / 4096, 2, 2));
    EXPECT_NE(ktCollisionBox::MakeSignature(2, 2, 2), ktCollisionBox::MakeSignature(2 + 4.0f / 1024, 2, 2));
}

TEST_F(BoxFixture, SupportTieRulesDifferBetweenTheTwoForms)
{
    const ktVector zero(0, 0, 0, 0);
    // With a zero component both signs are equally far along the direction. The scalar form then
    // takes the positive side and the Simd form the negative one, so a zero vector yields opposite
    // corners.
    EXPECT_EQ(box->SupportVertex(zero), ktVector(1, 2, 3, 0));
    EXPECT_EQ(box->SupportVertexSimd(zero), ktVector(-1, -2, -3, 0));
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 1000; i++)
    {
        const ktVector d = ktVector(normal(random), normal(random), normal(random), 0).Normalize();
        float best = -1e30f;
        for (int k = 0; k < 8; k++)
            best = std::max(best, d.Dot(box->GetVertices()[k]));
        // The dot products are compared, not the vertices, so a near tie that picks another corner
        // still passes.
        EXPECT_FLOAT_EQ(d.Dot(box->SupportVertex(d)), best);
        EXPECT_FLOAT_EQ(d.Dot(box->SupportVertexSimd(d)), best);
    }
}

TEST_F(BoxFixture, MassPropertiesAreClosedForm)
{
    EXPECT_FLOAT_EQ(box->GetVolume(), 48.0f);
    // Inertia is per unit mass, from the half sizes: about x it is (2 * 2 + 3 * 3) / 3 = 13 / 3.
    EXPECT_FLOAT_EQ(box->GetInertia().x, (4.0f + 9.0f) / 3.0f);
    EXPECT_FLOAT_EQ(box->GetInertia().y, (1.0f + 9.0f) / 3.0f);
    EXPECT_FLOAT_EQ(box->GetInertia().z, (1.0f + 4.0f) / 3.0f);
    // The polyhedron integrates to the same values.
    ktVector inertia, cross, centre;
    const float volume = box->IntegrateMassProperties(ktIdentityMatrix(), inertia, cross, centre);
    EXPECT_NEAR(volume, 48.0f, 1e-3f);
    // The integration weights inertia by volume, so it has to be divided by the volume before it
    // matches the stored value.
    EXPECT_NEAR(inertia.x / volume, box->GetInertia().x, 1e-4f);
    EXPECT_NEAR(box->GetPolyhedronVolume(), 48.0f, 1e-3f);
}

TEST_F(BoxFixture, SlabRayCast)
{
    ktRayHit hit{};
    // The result is the fraction of the segment: the path is 8 long and meets x = -1 after 3.
    // Below, 6 of 18 are covered when the ray reaches z = 3.
    EXPECT_FLOAT_EQ(box->RayCast(ktVector(-4, 0, 0, 0), ktVector(4, 0, 0, 0), hit, nullptr, nullptr), 3.0f / 8.0f);
    EXPECT_EQ(hit.mNormal, ktVector(-1, 0, 0, 0));
    EXPECT_FLOAT_EQ(box->RayCast(ktVector(0, 0, 9, 0), ktVector(0, 0, -9, 0), hit, nullptr, nullptr), 6.0f / 18.0f);
    EXPECT_EQ(hit.mNormal, ktVector(0, 0, 1, 0));
    // From inside, along a face, and short of the box all miss.
    EXPECT_EQ(box->RayCast(ktVector(0, 0, 0, 0), ktVector(4, 0, 0, 0), hit, nullptr, nullptr), kRayMiss);
    EXPECT_EQ(box->RayCast(ktVector(1, -5, 0, 0), ktVector(1, 5, 0, 0), hit, nullptr, nullptr), kRayMiss);
    EXPECT_EQ(box->RayCast(ktVector(-4, 0, 0, 0), ktVector(-2, 0, 0, 0), hit, nullptr, nullptr), kRayMiss);
    EXPECT_EQ(box->RayCastSimd(ktVector(-4, 0, 0, 0), ktVector(4, 0, 0, 0), hit, nullptr, nullptr), 3.0f / 8.0f);
}

TEST_F(BoxFixture, PlaneCutWalksTheEdgesInOrder)
{
    ktVector points[kPlanePolygonCapacity];
    ASSERT_EQ(box->IntersectPlane(ktVector(0, 0, 1, 0), ktVector(0, 0, 0, 1), points), 4);
    // The corners turn counter-clockwise about the plane normal and carry w = 1. Both forms must
    // give this order as well as these points.
    const ktVector expected[4] = {{1, 2, 0, 1}, {-1, 2, 0, 1}, {-1, -2, 0, 1}, {1, -2, 0, 1}};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(points[i], expected[i]) << i;
    ktVector simd[kPlanePolygonCapacity];
    ASSERT_EQ(box->IntersectPlaneSimd(ktVector(0, 0, 1, 0), ktVector(0, 0, 0, 1), simd), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(simd[i], expected[i]);

    // A plane square to the cube's diagonal and through its centre crosses six edges, which is the
    // largest polygon a box can give.
    const float r3 = 1.0f / std::sqrt(3.0f);
    ktCollisionBox* cube = new (&allocator) ktCollisionBox(&allocator, 0, 2, 2, 2);
    EXPECT_EQ(cube->IntersectPlane(ktVector(r3, r3, r3, 0), ktVector(0, 0, 0, 1), points), 6);
    EXPECT_EQ(cube->IntersectPlaneSimd(ktVector(r3, r3, r3, 0), ktVector(0, 0, 0, 1), points), 6);
    // The cube ends at z = 1 and z = -1, so planes at 1.5 and -1.5 pass it by on either side.
    EXPECT_EQ(cube->IntersectPlane(ktVector(0, 0, 1, 0), ktVector(0, 0, 1.5f, 1), points), 0);
    EXPECT_EQ(cube->IntersectPlane(ktVector(0, 0, 1, 0), ktVector(0, 0, -1.5f, 1), points), 0);
    EXPECT_EQ(cube->IntersectPlaneSimd(ktVector(0, 0, 1, 0), ktVector(0, 0, 1.5f, 1), points), 0);

    // The box's closed form agrees with the general walk on the same polyhedron.
    TestPolyhedron* hull = MakeBoxPolyhedron(&allocator, 1, 1, 1);
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 200; i++)
    {
        const ktVector n = ktVector(normal(random), normal(random), normal(random), 0).Normalize();
        // The small spread keeps most planes close enough to the centre to cut the cube, so the
        // comparison is seldom between two empty results.
        const ktVector q(0.3f * normal(random), 0.3f * normal(random), 0.3f * normal(random), 1);
        ktVector general[kPlanePolygonCapacity];
        EXPECT_EQ(cube->IntersectPlane(n, q, points), hull->IntersectPlane(n, q, general));
    }
    hull->Release();
    cube->Release();
}

TEST_F(BoxFixture, StreamRecordIsTheRootBlockThenTheSizes)
{
    std::vector<uint8_t> bytes;
    box->Serialize(Append, &bytes);
    // The root block is 92 bytes, with kind, signature and type in its last twelve at offsets 80,
    // 84 and 88. The box adds four floats, 16 bytes.
    ASSERT_EQ(bytes.size(), 92u + 16u);
    float sizes[4];
    std::memcpy(sizes, bytes.data() + 92, 16);
    // The stream holds full sizes, not half sizes, and -4 is written as 4. The fourth float is
    // zero.
    EXPECT_EQ(sizes[0], 2.0f);
    EXPECT_EQ(sizes[1], 4.0f);
    EXPECT_EQ(sizes[2], 6.0f);
    EXPECT_EQ(sizes[3], 0.0f);
    uint32_t kind, signature;
    int32_t type;
    std::memcpy(&kind, bytes.data() + 80, 4);
    std::memcpy(&signature, bytes.data() + 84, 4);
    std::memcpy(&type, bytes.data() + 88, 4);
    EXPECT_EQ(kind, ktCollisionBox::kKindMask);
    EXPECT_EQ(signature, box->GetSignature());
    EXPECT_EQ(type, kTypeBox);

    ktCollisionInfoRecord info{};
    box->GetInfo(info);
    EXPECT_EQ(info.mCollisionType, kTypeBox);
    EXPECT_EQ(info.mParameters.mFloats[1], 4.0f);
}

TEST(NullShape, HasNoPolyhedronAndAnswersEveryQueryEmpty)
{
    ktMemoryAllocator allocator;
    ktCollisionNull* shape = new (&allocator) ktCollisionNull(&allocator, kNullSignature);
    EXPECT_EQ(shape->GetHullVertexCount(), 0);
    EXPECT_EQ(shape->GetVolume(), 0.0f);
    EXPECT_TRUE(shape->HasKind(kKindConvex | kKindNull));
    EXPECT_EQ(shape->SupportVertex(ktVector(1, 0, 0, 0)), ktVector(0, 0, 0, 0));
    ktVector points[kPlanePolygonCapacity];
    EXPECT_EQ(shape->IntersectPlane(ktVector(0, 0, 1, 0), ktVector(0, 0, 0, 1), points), 0);
    ktRayHit hit{};
    EXPECT_EQ(shape->RayCast(ktVector(-1, 0, 0, 0), ktVector(1, 0, 0, 0), hit, nullptr, nullptr), kRayMiss);
    const ktMatrix placed(ktVector(1, 0, 0, 0), ktVector(0, 1, 0, 0), ktVector(0, 0, 1, 0), ktVector(3, 4, 5, 1));
    ktVector minimum, maximum;
    // With no extent the bounds shrink to the position of the matrix, with w cleared from 1 to 0.
    // This form adds no padding.
    shape->CalculateAABB(placed, minimum, maximum);
    EXPECT_EQ(minimum, ktVector(3, 4, 5, 0));
    EXPECT_EQ(maximum, minimum);
    std::vector<uint8_t> bytes;
    shape->Serialize(Append, &bytes);
    // The null shape has no data of its own, so its record ends with the root block.
    EXPECT_EQ(bytes.size(), 92u);
    shape->Release();
}
