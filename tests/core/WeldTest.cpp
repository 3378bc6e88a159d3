#include "core/ktVertexWeld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
struct Weld
{
    std::vector<double> vertices;
    std::vector<int> map;
    int unique = 0;

    void Add(double x, double y, double z) { vertices.insert(vertices.end(), {x, y, z}); }
    int Count() const { return int(vertices.size() / 3); }
    int Run(double tolerance)
    {
        map.assign(size_t(Count()), -7);
        unique = ktWeldVertices(vertices.data(), 24, 3, Count(), map.data(), tolerance);
        return unique;
    }
};

// The corners of [0, 8] x [0, 4] x [0, 4]: smallest side 4, widest spread along x.
void AddBoxCorners(Weld& weld)
{
    for (int i = 0; i < 8; i++)
        weld.Add(i & 1 ? 8.0 : 0.0, i & 2 ? 4.0 : 0.0, i & 4 ? 4.0 : 0.0);
}
}

TEST(VertexBounds, CornersOfThePoints)
{
    const double points[] = {1, 5, -2, 99, -3, 2, 4, 99, 0, 7, 1, 99};
    ktVector4d boxMin, boxMax;
    ktVertexBounds(boxMin, boxMax, points, 3, 32 + 5);
    EXPECT_EQ(boxMin, ktVector4d(-3, 2, -2, 0));
    EXPECT_EQ(boxMax, ktVector4d(1, 7, 4, 0));
    ktVertexBounds(boxMin, boxMax, nullptr, 0, 32);
    EXPECT_EQ(boxMin, ktVector4d(0, 0, 0, 0));
    EXPECT_EQ(boxMax, ktVector4d(0, 0, 0, 0));
}

TEST(VertexWeld, IdenticalVerticesBecomeOne)
{
    Weld weld;
    for (int i = 0; i < 3; i++)
        weld.Add(1.5, -2.0, 3.0);
    EXPECT_EQ(weld.Run(1e-6), 1);
    EXPECT_EQ(weld.map, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(weld.vertices[0], 1.5);
    EXPECT_EQ(weld.vertices[1], -2.0);
    EXPECT_EQ(weld.vertices[2], 3.0);
}

TEST(VertexWeld, TooNarrowInputChangesNothing)
{
    std::vector<double> vertices = {1, 1, 1, 0, 1, 1, 1, 0};
    const std::vector<double> before = vertices;
    std::vector<int> map = {-5, -5};
    EXPECT_EQ(ktWeldVertices(vertices.data(), 16, 2, 2, map.data(), 1e-3), 0);
    EXPECT_EQ(ktWeldVertices(vertices.data(), 32, 2, 1, map.data(), 1e-3), 0);
    EXPECT_EQ(vertices, before);
    EXPECT_EQ(map, (std::vector<int>{-5, -5}));
}

TEST(VertexWeld, ToleranceIsRelativeToTheSmallestBoxSide)
{
    // Smallest side 4 and tolerance 0.01: vertices merge up to 0.04 apart.
    struct Case
    {
        double offset;
        int expectedUnique;
    };
    for (const Case& c : {Case{0.039, 9}, Case{0.041, 10}})
    {
        SCOPED_TRACE(c.offset);
        Weld weld;
        AddBoxCorners(weld);
        weld.Add(2, 2, 2);
        weld.Add(2 + c.offset, 2, 2);
        EXPECT_EQ(weld.Run(0.01), c.expectedUnique);
        EXPECT_EQ(weld.map[8] == weld.map[9], c.expectedUnique == 9);
    }

    // A planar set (one side 0) uses 0.001 as its smallest side: tol = tolerance x 0.001 + 1e-12.
    for (const Case& c : {Case{0.00099, 4}, Case{0.00101, 5}})
    {
        SCOPED_TRACE(c.offset);
        Weld weld;
        weld.Add(0, 0, 0);
        weld.Add(5, 0, 0);
        weld.Add(0, 5, 0);
        weld.Add(2, 2, 0);
        weld.Add(2, 2 + c.offset, 0);
        EXPECT_EQ(weld.Run(1.0), c.expectedUnique);
    }
}

TEST(VertexWeld, ChainsAreNotFollowed)
{
    // 0.024 apart in a row with reach 0.04: the middle joins the first, the third stays apart.
    Weld weld;
    AddBoxCorners(weld);
    weld.Add(2.000, 2, 2);
    weld.Add(2.024, 2, 2);
    weld.Add(2.048, 2, 2);
    EXPECT_EQ(weld.Run(0.01), 10);
    EXPECT_EQ(weld.map[8], weld.map[9]);
    EXPECT_NE(weld.map[9], weld.map[10]);
    EXPECT_EQ(weld.vertices[size_t(weld.map[9]) * 3], 2.000);
}

TEST(VertexWeld, ComparedAttributesAndWholeStridesTravel)
{
    // Position and normal in a 48-byte stride: one position with two normals.
    std::vector<double> vertices = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, -1, 0, 0};
    std::vector<int> map(3);
    std::vector<double> copy = vertices;
    EXPECT_EQ(ktWeldVertices(copy.data(), 48, 6, 3, map.data(), 1e-6), 3);
    copy = vertices;
    EXPECT_EQ(ktWeldVertices(copy.data(), 48, 3, 3, map.data(), 1e-6), 2);
    EXPECT_EQ(map[0], map[2]);
    // The unique vertex carries the normal of the first one met in sort order.
    const double* merged = &copy[size_t(map[0]) * 6];
    EXPECT_EQ(std::fabs(merged[3]) + std::fabs(merged[5]), 1.0);
}

TEST(VertexWeld, FloatVerticesWeldOnPositions)
{
    std::vector<float> vertices = {0, 0, 0, 1, 2, 3, 0, 0, 1e-9f, 1, 2, 3};
    std::vector<int> map(4);
    EXPECT_EQ(ktWeldVerticesFloat(vertices.data(), 12, 12, 4, map.data(), 1e-6), 2);
    EXPECT_EQ(map[0], map[2]);
    EXPECT_EQ(map[1], map[3]);
    EXPECT_NE(map[0], map[1]);
    EXPECT_EQ(vertices[size_t(map[1]) * 3 + 2], 3.0f);
}

TEST(VertexWeld, MapsEveryInputToAnEqualUniqueVertex)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    std::uniform_real_distribution<double> noise(-1e-7, 1e-7);
    std::vector<double> base;
    for (int i = 0; i < 500; i++)
        base.insert(base.end(), {uniform(random), uniform(random), uniform(random)});
    Weld weld;
    std::vector<int> source;
    for (int copy = 0; copy < 4; copy++)
        for (int i = 0; i < 500; i++)
        {
            weld.Add(base[i * 3] + noise(random), base[i * 3 + 1] + noise(random), base[i * 3 + 2] + noise(random));
            source.push_back(i);
        }
    const std::vector<double> input = weld.vertices;
    ASSERT_EQ(weld.Run(1e-6), 500);
    for (int i = 0; i < weld.Count(); i++)
    {
        ASSERT_GE(weld.map[i], 0);
        ASSERT_LT(weld.map[i], 500);
        for (int axis = 0; axis < 3; axis++)
            EXPECT_NEAR(weld.vertices[size_t(weld.map[i]) * 3 + axis], input[size_t(i) * 3 + axis], 1e-6);
    }
}

TEST(VertexWeld, LargeSetsSplitAtTheMeanAndNeverMergeAcross)
{
    // 300000 points one apart along x, y and z in [0, 1]: smallest side about 1, tol about 1e-3.
    const int n = 300000;
    auto build = [&](Weld& weld, int count) {
        for (int i = 0; i < count; i++)
            weld.Add(double(i), double(i % 7) / 6.0, double(i % 11) / 10.0);
        // A pair 2e-4 apart, placed on both sides of the mean (n - 1) / 2 without moving it.
        const double mean = double(count - 1) / 2.0;
        weld.Add(mean - 1e-4, 0.5, 0.5);
        weld.Add(mean + 1e-4, 0.5, 0.5);
    };
    Weld large;
    build(large, n);
    ASSERT_GT(large.Count(), kWeldSplitCount);
    EXPECT_EQ(large.Run(1e-3), large.Count());

    // Below the split size the same pair merges.
    Weld small;
    build(small, 1000);
    EXPECT_EQ(small.Run(1e-3), small.Count() - 1);
}

TEST(VertexWeld, LargeSetOfOneValueTerminates)
{
    // Equal values leave one side of the mean empty once rounding moves the mean off them; the
    // set is then halved by count, and each half welds to one vertex.
    Weld weld;
    for (int i = 0; i < kWeldSplitCount + 10; i++)
        weld.Add(0.1, 0.2, 0.3);
    EXPECT_EQ(weld.Run(1e-6), 2);
}
