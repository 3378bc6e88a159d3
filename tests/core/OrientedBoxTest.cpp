#include "core/ktOrientedBox.h"
#include "core/ktQuaternion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/// A 2 hx x 2 hy x 2 hz box turned about a skew axis and centred at centre: its corners and its
/// twelve outward triangles.
struct TurnedBox
{
    ktMatrix frame;
    std::vector<ktVector> corners;
    std::vector<int> triangles;

    TurnedBox(float hx, float hy, float hz, const ktVector& centre, float angle = 0.7f)
        : frame(ktQuaternion(ktVector(1.0f, 2.0f, -0.5f, 0.0f).Normalize(), angle), centre)
    {
        for (int i = 0; i < 8; i++)
            corners.push_back(frame.TransformVector(ktVector((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz, 1.0f)));
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads)
            triangles.insert(triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
};

/// |R R^T - I| over the nine entries of the box axes.
float OrthonormalError(const ktMatrix& m)
{
    float worst = 0.0f;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            worst = std::max(worst, std::fabs(m[i].Dot(m[j]) - (i == j ? 1.0f : 0.0f)));
    return worst;
}

/// Half extents sorted, with each box axis checked against the frame row of the same size.
std::vector<float> SortedExtents(const ktOrientedBox& box, const ktMatrix& frame, const float* frameExtents)
{
    std::vector<float> extents;
    for (int k = 0; k < 3; k++)
    {
        extents.push_back(box.GetHalfExtents()[k]);
        int closest = 0;
        for (int j = 1; j < 3; j++)
            if (std::fabs(box.GetHalfExtents()[k] - frameExtents[j]) < std::fabs(box.GetHalfExtents()[k] - frameExtents[closest]))
                closest = j;
        EXPECT_NEAR(std::fabs(box.GetMatrix()[k].Dot(frame[closest])), 1.0f, 1e-4f) << "axis " << k;
    }
    std::sort(extents.begin(), extents.end());
    return extents;
}
} // namespace

TEST(OrientedBox, CornersOfATurnedBoxGiveItsExtentsAndAxes)
{
    const ktVector centre(3.0f, -1.0f, 2.0f, 1.0f);
    const float halves[3] = {1.0f, 2.0f, 3.0f};
    for (float angle : {0.0f, 0.7f, 2.5f})
    {
        TurnedBox turned(1.0f, 2.0f, 3.0f, centre, angle);
        ktOrientedBox box;
        box.FitToPoints(&turned.corners[0].x, sizeof(ktVector), 8);
        const std::vector<float> extents = SortedExtents(box, turned.frame, halves);
        EXPECT_NEAR(extents[0], 1.002f, 1e-4f);
        EXPECT_NEAR(extents[1], 2.002f, 1e-4f);
        EXPECT_NEAR(extents[2], 3.002f, 1e-4f);
        EXPECT_NEAR(box.GetHalfExtents().w, std::sqrt(1.002f * 1.002f + 2.002f * 2.002f + 3.002f * 3.002f), 1e-4f);
        EXPECT_LT(OrthonormalError(box.GetMatrix()), 1e-5f);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(box.GetMatrix().mPosit[k], centre[k], 1e-4f);
        EXPECT_EQ(box.GetMatrix().mPosit.w, 1.0f);
        EXPECT_EQ(box.GetMatrix().mFront.w, 0.0f);
    }
}

TEST(OrientedBox, EqualSpreadsStillGiveOrthonormalAxes)
{
    // A square grid (equal spread in x and y) and a cube's corners (equal in all three): the
    // principal values tie, the fit stretches a coordinate and retries.
    std::vector<ktVector> grid;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
            grid.push_back(ktVector(float(i), float(j), 0.1f * float((i + j) % 2), 1.0f));
    TurnedBox cube(1.0f, 1.0f, 1.0f, ktVector(0, 0, 0, 1));
    for (const std::vector<ktVector>* points : {&grid, &cube.corners})
    {
        ktOrientedBox box;
        box.FitToPoints(&(*points)[0].x, sizeof(ktVector), int(points->size()));
        EXPECT_LT(OrthonormalError(box.GetMatrix()), 1e-5f);
        // Whatever the axes, the box holds every point.
        for (const ktVector& p : *points)
        {
            const ktVector local = box.GetMatrix().UntransformVector(p);
            for (int k = 0; k < 3; k++)
                EXPECT_LE(std::fabs(local[k]), box.GetHalfExtents()[k] + 1e-5f);
        }
    }
    // The stretch runs along world axes, so an axis-aligned cube keeps its tight box.
    const TurnedBox aligned(1.0f, 1.0f, 1.0f, ktVector(0, 0, 0, 1), 0.0f);
    ktOrientedBox cubeBox;
    cubeBox.FitToPoints(&aligned.corners[0].x, sizeof(ktVector), 8);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(cubeBox.GetHalfExtents()[k], 1.002f, 1e-4f);
}

TEST(OrientedBox, TrianglesFitWithoutPaddingAtAnyScale)
{
    const float halves[3] = {1.0f, 2.0f, 3.0f};
    for (float scale : {1e-3f, 1.0f, 1e3f})
    {
        const ktVector centre(scale * 5.0f, scale * 1.0f, -scale * 2.0f, 1.0f);
        TurnedBox turned(scale, 2.0f * scale, 3.0f * scale, centre);
        ktOrientedBox box;
        box.FitToTriangles(&turned.corners[0].x, sizeof(ktVector), turned.triangles.data(), int(turned.triangles.size()));
        const float scaled[3] = {halves[0] * scale, halves[1] * scale, halves[2] * scale};
        const std::vector<float> extents = SortedExtents(box, turned.frame, scaled);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_NEAR(extents[k], scaled[k], 1e-5f * scale) << "scale " << scale;
            EXPECT_NEAR(box.GetMatrix().mPosit[k], centre[k], 1e-5f * scale);
        }
    }
}

TEST(OrientedBox, SliverTrianglesDoNotTiltTheAxes)
{
    // The box mesh plus many slivers along its diagonal: weighted by their (tiny) area they
    // change nothing.
    const float halves[3] = {1.0f, 2.0f, 3.0f};
    TurnedBox turned(1.0f, 2.0f, 3.0f, ktVector(0, 0, 0, 1));
    std::vector<ktVector> vertices = turned.corners;
    std::vector<int> triangles = turned.triangles;
    for (int i = 0; i < 200; i++)
    {
        const float t = -0.9f + 1.8f * float(i) / 200.0f;
        const ktVector a = turned.frame.TransformVector(ktVector(t, 2.0f * t, 3.0f * t, 1.0f));
        const ktVector b = turned.frame.TransformVector(ktVector(t + 0.05f, 2.0f * t + 0.1f, 3.0f * t + 0.15f, 1.0f));
        const ktVector c = turned.frame.TransformVector(ktVector(t + 0.0001f, 2.0f * t, 3.0f * t, 1.0f));
        const int first = int(vertices.size());
        vertices.insert(vertices.end(), {a, b, c});
        triangles.insert(triangles.end(), {first, first + 1, first + 2});
    }
    ktOrientedBox box;
    box.FitToTriangles(&vertices[0].x, sizeof(ktVector), triangles.data(), int(triangles.size()));
    const std::vector<float> extents = SortedExtents(box, turned.frame, halves);
    EXPECT_NEAR(extents[0], 1.0f, 1e-3f);
    EXPECT_NEAR(extents[2], 3.0f, 1e-3f);
}

TEST(OrientedBox, DegenerateInput)
{
    TurnedBox turned(1.0f, 2.0f, 3.0f, ktVector(1, 1, 1, 1));
    ktOrientedBox box(ktIdentityMatrix(), 4.0f, -5.0f, 6.0f);
    EXPECT_EQ(box.GetHalfExtents()[1], 5.0f);

    // Fewer than three indices leave the box as it was.
    box.FitToTriangles(&turned.corners[0].x, sizeof(ktVector), turned.triangles.data(), 2);
    EXPECT_EQ(box.GetHalfExtents()[0], 4.0f);
    EXPECT_EQ(box.GetHalfExtents()[2], 6.0f);

    // Triangles without area are fitted as their points.
    const std::vector<ktVector> line = {{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 2, 0, 1}, {4, 4, 0, 1}};
    const int flat[6] = {0, 1, 2, 1, 2, 3};
    box.FitToTriangles(&line[0].x, sizeof(ktVector), flat, 6);
    EXPECT_NEAR(box.GetHalfExtents()[0] + box.GetHalfExtents()[1] + box.GetHalfExtents()[2], 2.0f * std::sqrt(2.0f), 1e-4f)
        << "half extents " << box.GetHalfExtents()[0] << ", " << box.GetHalfExtents()[1] << ", " << box.GetHalfExtents()[2];
    EXPECT_NEAR(box.GetMatrix().mPosit.x, 2.0f, 1e-5f);
    EXPECT_NEAR(box.GetMatrix().mPosit.y, 2.0f, 1e-5f);

    // No points: the empty box.
    box.FitToPoints(&line[0].x, sizeof(ktVector), 0);
    EXPECT_EQ(box.GetHalfExtents().w, 0.0f);
    EXPECT_EQ(box.GetMatrix().mPosit.x, 0.0f);
    EXPECT_EQ(box.GetMatrix().mFront.x, 1.0f);
}

TEST(OrientedBox, GivenAxesAreKept)
{
    TurnedBox turned(1.0f, 2.0f, 3.0f, ktVector(4, -2, 7, 1));
    ktMatrix axes = ktIdentityMatrix();
    axes.mPosit = ktVector(10, 10, 10, 1);
    ktOrientedBox box;
    box.FitToPoints(&turned.corners[0].x, sizeof(ktVector), 8, &axes);
    EXPECT_EQ(box.GetMatrix().mFront.x, 1.0f);
    EXPECT_EQ(box.GetMatrix().mUp.y, 1.0f);
    // The box is axis-aligned around the turned box, centred on it whatever the given position.
    for (int k = 0; k < 3; k++)
    {
        float low = 1e30f, high = -1e30f;
        for (const ktVector& p : turned.corners)
        {
            low = std::min(low, p[k]);
            high = std::max(high, p[k]);
        }
        EXPECT_NEAR(box.GetHalfExtents()[k], 0.5f * (high - low) + 0.002f, 1e-4f);
        EXPECT_NEAR(box.GetMatrix().mPosit[k], 0.5f * (high + low), 1e-4f);
    }
}
