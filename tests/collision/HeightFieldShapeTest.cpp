/*
 * Tests which triangles of a height field a box query collects, how faces across a ridge refer to
 * each other's normals, and when the query comes back empty. The fixture builds fields through the
 * shape cache, fills in one polygon query by hand and calls the field's face collection directly,
 * with no world involved. Vertices and normals land in per-thread buffers owned by a small test
 * service. The query and those buffers are reused, so each collection overwrites the results of
 * the one before.
 */
#include "collision/ktCollisionHeightField.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktNarrowPhaseServices.h"
#include "collision/ktPolygonQuery.h"
#include "collision/ktShapeCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
/// The world's part a face query uses: per-thread points, counted.
class PointServices : public ktNarrowPhaseServices
{
public:
    int AddChildContacts(ktContactPairDescriptor&, int inCount, int) const override { return inCount; }
    bool AcceptChildPair(const ktContactPairDescriptor&) const override { return true; }
    float GetSweepMargin(const ktContactPairDescriptor&) const override { return 0.0f; }
    ktVector* GetThreadPoints(int inThreadIndex, int inCount) override
    {
        // Counted before the index check, so a refused thread still shows up as a request.
        requests++;
        largest = std::max(largest, inCount);
        if (inThreadIndex < 0 || inThreadIndex >= 16)
            return nullptr;
        // Growing may move the storage, so a pointer lent earlier to the same thread holds only
        // while later requests are no larger.
        points[inThreadIndex].resize(size_t(inCount));
        return points[inThreadIndex].data();
    }
    ktThreadPool& GetThreadPool() override { std::abort(); }

    std::vector<ktVector> points[16];
    int requests = 0;
    int largest = 0;
};

struct HeightFieldFixture : ::testing::Test
{
    // The cache is built on the allocator's address; members are destroyed in reverse order, so
    // the allocator must stay declared first to outlive it.
    ktMemoryAllocator allocator;
    ktShapeCache cache{&allocator};
    PointServices services;
    std::unique_ptr<ktPolygonQuery> query = std::make_unique<ktPolygonQuery>();
    ktCollisionInstance* box = nullptr;

    void SetUp() override { box = cache.CreateBox(2, 2, 2, 0, ktIdentityMatrix()); }
    void TearDown() override { box->Release(); }

    /// A width x height field of 1 m cells with the elevations given (row by row along z).
    ktCollisionInstance* Field(int width, int height, int mode, const std::vector<float>& elevations)
    {
        ktMemoryAllocator* shapes = cache.GetShapeAllocator();
        return cache.AdoptUncachedShape(
            new (shapes) ktCollisionHeightField(shapes, width, height, mode, elevations.data(), nullptr, 1.0f), 0);
    }
    /// Collects the faces of the field under the box from min to max.
    const ktPolygonQuery& Collect(const ktCollisionInstance* field, const ktVector& min, const ktVector& max, int thread = 0)
    {
        query->mBoxMin = min;
        query->mBoxMax = max;
        // A zero sweep makes this a query at rest: the box from min to max is the whole search
        // volume.
        query->mSweep = query->mLocalSweep = ktVector(0, 0, 0, 0);
        query->mThreadIndex = thread;
        query->mConvexInstance = box;
        query->mMeshInstance = field;
        // The convex sits at the box's centre.
        query->mRelativeMatrix = ktIdentityMatrix();
        // The position is the field's origin seen from the box centre, hence the minus signs. A
        // box from (0.2, -0.5, 0.2) to (0.8, 0.5, 0.8) has its centre at (0.5, 0, 0.5) and gives
        // (-0.5, 0, -0.5).
        query->mRelativeMatrix.mPosit = ktVector(-0.5f * (min.x + max.x), -0.5f * (min.y + max.y), -0.5f * (min.z + max.z), 1.0f);
        query->mServices = &services;
        static_cast<const ktCollisionHeightField*>(field->GetChild())->CollectCollidingFaces(*query);
        return *query;
    }
    /// The edge-normal entries of face i that name another face's normal.
    static int FoldedEdges(const ktPolygonQuery& q, int face)
    {
        // A triangle's record takes nine words. Word 4 is the index of its own normal, and words 5
        // to 7 hold one normal index for each edge; an edge with no fold repeats word 4.
        const int32_t* record = &q.mFaceRecords[9 * face];
        int folded = 0;
        for (int e = 0; e < 3; e++)
            folded += record[5 + e] != record[4] ? 1 : 0;
        return folded;
    }
};
}

TEST_F(HeightFieldFixture, FlatFieldHasNoFoldsAndARidgeFoldsItsDiagonal)
{
    for (const int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        ktCollisionInstance* flat = Field(2, 2, mode, {0, 0, 0, 0});
        const ktPolygonQuery& q = Collect(flat, ktVector(0.2f, -0.5f, 0.2f, 0), ktVector(0.8f, 0.5f, 0.8f, 0));
        ASSERT_EQ(q.mFaceCount, 2);
        EXPECT_EQ(q.mVertexStride, 16);
        // The query borrows the thread's buffer instead of owning points, and the stride of 16
        // bytes steps over one four-float ktVector.
        EXPECT_EQ(q.mVertices, &services.points[0][0].x);
        for (int face = 0; face < 2; face++)
        {
            EXPECT_EQ(q.mFaceSizes[face], 3);
            EXPECT_EQ(FoldedEdges(q, face), 0);
            // Normals sit in the same array as the vertices, so a record's normal index is looked
            // up in the thread's points.
            const ktVector& n = services.points[0][size_t(q.mFaceRecords[9 * face + 4])];
            EXPECT_NEAR(n.y, 1.0f, 1e-6f) << "unit normals facing up";
        }
        flat->Release();

        // The two corners on the mode's diagonal raised: a ridge along it.
        const std::vector<float> ridge = mode == 0 ? std::vector<float>{0, 1, 1, 0} : std::vector<float>{1, 0, 0, 1};
        ktCollisionInstance* field = Field(2, 2, mode, ridge);
        // The result is not needed: q refers to the fixture's one query, which this call refills.
        // The box top rises to 1.5 to clear the ridge at 1.
        Collect(field, ktVector(0.2f, -0.5f, 0.2f, 0), ktVector(0.8f, 1.5f, 0.8f, 0));
        ASSERT_EQ(q.mFaceCount, 2);
        const int32_t* a = &q.mFaceRecords[0];
        const int32_t* b = &q.mFaceRecords[9];
        EXPECT_EQ(FoldedEdges(q, 0), 1);
        EXPECT_EQ(FoldedEdges(q, 1), 1);
        // Each names the other's normal, for their shared edge.
        for (const int32_t* r : {a, b})
            for (int e = 0; e < 3; e++)
            {
                if (r[5 + e] != r[4])
                {
                    EXPECT_EQ(r[5 + e], (r == a ? b : a)[4]);
                }
            }
        field->Release();
    }
}

TEST_F(HeightFieldFixture, BoxesAboveOrBesideTheFieldGetNoFaces)
{
    ktCollisionInstance* field = Field(4, 4, 0, std::vector<float>(16, 0.0f));
    EXPECT_EQ(Collect(field, ktVector(1, 0.5f, 1, 0), ktVector(2, 1, 2, 0)).mFaceCount, 0);
    // Four samples a side make three cells, so the field ends at x = 3 and this box starts 2 m
    // beyond it.
    EXPECT_EQ(Collect(field, ktVector(5, -1, 1, 0), ktVector(6, 1, 2, 0)).mFaceCount, 0);
    // A cell number worked out from coordinates of this size would not fit in an int.
    EXPECT_EQ(Collect(field, ktVector(-1e30f, -1, -1e30f, 0), ktVector(-1e29f, 1, -1e29f, 0)).mFaceCount, 0);
    EXPECT_EQ(services.requests, 0) << "rejected before any point is generated";
    // A box over two cells' border takes both cells.
    EXPECT_EQ(Collect(field, ktVector(0.9f, -1, 0.2f, 0), ktVector(1.1f, 1, 0.8f, 0)).mFaceCount, 4);
    // Without a world to lend points the query finds nothing, and an unknown thread likewise.
    query->mServices = nullptr;
    // Called directly, because Collect would set mServices again.
    static_cast<const ktCollisionHeightField*>(field->GetChild())->CollectCollidingFaces(*query);
    EXPECT_EQ(query->mFaceCount, 0);
    // 16 is the first index past the service's buffers, so GetThreadPoints answers null.
    EXPECT_EQ(Collect(field, ktVector(0.9f, -1, 0.2f, 0), ktVector(1.1f, 1, 0.8f, 0), 16).mFaceCount, 0);
    field->Release();
}

TEST_F(HeightFieldFixture, LargeBoxesStopAtTheQuerysCapacity)
{
    const int width = 200;
    ktCollisionInstance* field = Field(width, width, 1, std::vector<float>(size_t(width * width), 0.0f));
    ktCollisionInstance* large = cache.CreateBox(400, 1, 400, 0, ktIdentityMatrix());
    box->Release();
    // TearDown releases whatever box points to, so the old one is released first and the new one
    // takes its place.
    box = large;
    const ktPolygonQuery& q = Collect(field, ktVector(-1, -1, -1, 0), ktVector(300, 1, 300, 0));
    // 199 cells a row: four rows fit the 910 cells a query holds.
    EXPECT_EQ(q.mFaceCount, 2 * 199 * 4);
    EXPECT_LE(q.mFaceRecordWordCount, ktPolygonQuery::kMaxFaceRecordWords);
    // Four rows of cells need five rows of 200 samples, 1000 points, plus one normal for each of
    // the 1592 faces: 2592 at most.
    EXPECT_LE(services.largest, 200 * 5 + 2 * 199 * 4);
    field->Release();
}

TEST_F(HeightFieldFixture, TwoFieldsShareTheThreadsPoints)
{
    ktCollisionInstance* first = Field(3, 3, 0, std::vector<float>(9, 0.0f));
    ktCollisionInstance* second = Field(3, 3, 1, std::vector<float>(9, 0.0f));
    // The pointer is saved by value, since the second Collect overwrites mVertices. Both boxes
    // cover one cell and ask for equally many points, so the buffer does not move between the
    // calls.
    const float* a = Collect(first, ktVector(0.2f, -1, 0.2f, 0), ktVector(0.8f, 1, 0.8f, 0), 3).mVertices;
    const float* b = Collect(second, ktVector(0.2f, -1, 0.2f, 0), ktVector(0.8f, 1, 0.8f, 0), 3).mVertices;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, &services.points[3][0].x);
    first->Release();
    second->Release();
}

TEST_F(HeightFieldFixture, ElevationRangeCoversTheSamplesUnderTheBox)
{
    std::vector<float> elevations(25, 0.0f);
    // Row z = 2, column x = 3, in rows of five samples.
    elevations[2 * 5 + 3] = 4.0f;
    elevations[0] = -2.0f;
    ktCollisionInstance* instance = Field(5, 5, 0, elevations);
    const auto& field = *static_cast<const ktCollisionHeightField*>(instance->GetChild());
    ktVector low, high;
    // The box widens to whole cells, x from 2 to 4 and z from 1 to 3. That takes in the peak at
    // (3, 2) but not the -2 at the origin.
    field.GetElevationRange(ktVector(2.5f, 0, 1.5f, 0), ktVector(3.5f, 0, 2.5f, 0), low, high);
    EXPECT_FLOAT_EQ(low.x, 2.0f);
    EXPECT_FLOAT_EQ(high.x, 4.0f);
    EXPECT_FLOAT_EQ(low.y, 0.0f);
    EXPECT_FLOAT_EQ(high.y, 4.0f);
    field.GetElevationRange(ktVector(0.2f, 0, 0.2f, 0), ktVector(0.4f, 0, 0.4f, 0), low, high);
    EXPECT_FLOAT_EQ(low.y, -2.0f);
    field.GetElevationRange(ktVector(10, 0, 10, 0), ktVector(11, 0, 11, 0), low, high);
    // An inverted range, low above high, is how an empty result is told from a flat one.
    EXPECT_GT(low.y, high.y) << "nothing under a box beside the field";
    instance->Release();
}
