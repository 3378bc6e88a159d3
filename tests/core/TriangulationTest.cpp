#include "EdgeGraphChecks.h"
#include "core/ktEdgeGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

/// Flat points (x, y, 0) in the edge graph's double layout.
std::vector<double> Flat(std::initializer_list<std::pair<double, double>> points, double scale = 1.0)
{
    std::vector<double> positions;
    for (const auto& p : points)
        positions.insert(positions.end(), {p.first * scale, p.second * scale, 0.0});
    return positions;
}

ktVector4d At(const std::vector<double>& positions, int index)
{
    return ktEdgeGraph::GetVertex(positions.data(), 3 * sizeof(double), index);
}

/// Every face loop (face id >= 0) of the graph, each once.
std::vector<std::vector<int>> Faces(ktEdgeGraph& graph)
{
    std::vector<std::vector<int>> faces;
    const int64_t mark = graph.NewMark();
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            ktEdgeGraph::MarkLoop(edge, mark);
            faces.push_back(LoopOrigins(edge));
        }
    }
    return faces;
}

ktVector4d FanNormal(const std::vector<int>& face, const std::vector<double>& positions)
{
    ktVector4d normal(0, 0, 0, 0);
    for (size_t i = 2; i < face.size(); i++)
        normal += (At(positions, face[i - 1]) - At(positions, face[0])).Cross(At(positions, face[i]) - At(positions, face[0]));
    return normal;
}

double Area(const std::vector<int>& face, const std::vector<double>& positions)
{
    return 0.5 * FanNormal(face, positions).Length();
}

double TotalArea(ktEdgeGraph& graph, const std::vector<double>& positions)
{
    double area = 0.0;
    for (const auto& face : Faces(graph))
        area += Area(face, positions);
    return area;
}

/// Whether every corner turns left about the face's own normal, to within the sine given.
bool IsConvex(const std::vector<int>& face, const std::vector<double>& positions, double slack)
{
    const ktVector4d normal = FanNormal(face, positions).Normalize();
    const size_t n = face.size();
    for (size_t i = 0; i < n; i++)
    {
        const ktVector4d a = At(positions, face[(i + n - 1) % n]);
        const ktVector4d b = At(positions, face[i]);
        const ktVector4d c = At(positions, face[(i + 1) % n]);
        if ((b - a).Normalize().Cross((c - b).Normalize()).Dot(normal) < -slack)
            return false;
    }
    return n >= 3;
}

bool AllUserDataZero(ktEdgeGraph& graph)
{
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mUserData != 0)
            return false;
    }
    return true;
}

int Stride()
{
    return int(3 * sizeof(double));
}

/// Whether the point lies strictly inside the triangle (x, y only).
bool StrictlyInside(const ktVector4d& p, const ktVector4d& a, const ktVector4d& b, const ktVector4d& c)
{
    auto side = [&](const ktVector4d& u, const ktVector4d& v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
    return side(a, b) > 1e-12 && side(b, c) > 1e-12 && side(c, a) > 1e-12;
}

/// A random polygon of 4 to 40 corners, star-shaped around the origin (so simple): each corner
/// keeps its own angular slot, so no two neighbours are half a turn apart. No corner is within
/// about a degree of straight, where the merge may straighten the outline on purpose.
std::vector<double> RandomStarPolygon(std::mt19937& random, double& outArea)
{
    std::uniform_int_distribution<int> corners(4, 40);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (;;)
    {
        const int n = corners(random);
        std::vector<double> positions;
        for (int i = 0; i < n; i++)
        {
            const double angle = 2.0 * kPi * (i + 0.8 * unit(random)) / n;
            const double radius = 1.0 + 4.0 * unit(random);
            positions.insert(positions.end(), {radius * std::cos(angle), radius * std::sin(angle), 0.0});
        }
        bool bent = true;
        outArea = 0.0;
        for (int i = 0; i < n; i++)
        {
            const ktVector4d a = At(positions, (i + n - 1) % n), b = At(positions, i), c = At(positions, (i + 1) % n);
            bent = bent && std::fabs((b - a).Normalize().Cross((c - b).Normalize()).z) > 0.02;
            outArea += 0.5 * (b.x * c.y - c.x * b.y);
        }
        if (bent)
            return positions;
    }
}

std::vector<int32_t> Sequence(int n)
{
    std::vector<int32_t> indices(size_t(n), 0);
    for (int i = 0; i < n; i++)
        indices[size_t(i)] = i;
    return indices;
}
}

TEST(Triangulation, LHexagonBecomesFourTrianglesAtAnyScale)
{
    // The margin that blocks ears follows the edge lengths, so a small or a large copy of the
    // polygon is cut the same way.
    for (double scale : {0.01, 1.0, 100.0})
    {
        const std::vector<double> positions = Flat({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, scale);
        Graph graph;
        const uint64_t userData[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_NE(graph.Add({0, 1, 2, 3, 4, 5}, userData), nullptr);
        graph.EndFace();
        Graph leftover;
        graph.Triangulate(positions.data(), Stride(), &leftover);

        EXPECT_TRUE(IsConsistent(graph)) << scale;
        EXPECT_EQ(leftover.GetEdgeCount(), 0) << scale;
        const auto faces = Faces(graph);
        ASSERT_EQ(faces.size(), 4u) << scale;
        for (const auto& face : faces)
        {
            ASSERT_EQ(face.size(), 3u);
            EXPECT_FALSE(StrictlyInside(At(positions, 3), At(positions, face[0]), At(positions, face[1]), At(positions, face[2])));
            EXPECT_GT(Area(face, positions), 0.0);
        }
        EXPECT_NEAR(TotalArea(graph, positions), 3.0 * scale * scale, 1e-9 * scale * scale);
        EXPECT_TRUE(AllUserDataZero(graph));
    }
}

TEST(Triangulation, FlatRhombusEndsWithItsShortDiagonal)
{
    // Both orientations, so whichever diagonal the ear clipping picks, one case needs the flip.
    const std::vector<double> wide = Flat({{-1, 0}, {0, -0.3}, {1, 0}, {0, 0.3}});
    const std::vector<double> tall = Flat({{0.3, 0}, {0, 1}, {-0.3, 0}, {0, -1}});
    for (const auto* positions : {&wide, &tall})
    {
        for (int first = 0; first < 4; first++)
        {
            Graph graph;
            ASSERT_NE(graph.Add({first, (first + 1) % 4, (first + 2) % 4, (first + 3) % 4}), nullptr);
            graph.EndFace();
            graph.Triangulate(positions->data(), Stride(), nullptr);
            const bool shortIsOneThree = positions == &wide;
            const int a = shortIsOneThree ? 1 : 0;
            const int b = shortIsOneThree ? 3 : 2;
            EXPECT_TRUE(graph.FindEdge(a, b) && graph.FindEdge(b, a)) << first;
            EXPECT_FALSE(graph.FindEdge(a ^ 1, b ^ 1)) << first;
            EXPECT_EQ(Faces(graph).size(), 2u);
            EXPECT_TRUE(IsConsistent(graph));
        }
    }
}

TEST(Triangulation, FacesThatCannotBeCutGoToTheLeftoverGraph)
{
    struct Case
    {
        const char* name;
        std::vector<double> positions;
        int corners;
    };
    const Case cases[] = {
        // Every corner on one line: no normal to cut along.
        {"collinear", Flat({{0, 0}, {1, 0}, {2, 0}, {3, 0}}), 4},
        // Pinched at the centre by two corners in one place: each ear has the other corner on
        // its border, so clipping any would cover it.
        {"pinched", Flat({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}}), 6},
    };
    for (const Case& c : cases)
    {
        Graph graph;
        const std::vector<int32_t> indices = Sequence(c.corners);
        ASSERT_NE(graph.AddFace(c.corners, indices.data()), nullptr) << c.name;
        graph.EndFace();
        Graph leftover;
        graph.Triangulate(c.positions.data(), Stride(), &leftover);
        EXPECT_EQ(graph.GetEdgeCount(), 0) << c.name;
        const auto parts = Faces(leftover);
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_EQ(int(parts[0].size()), c.corners) << c.name;
    }
}

TEST(ConvexMerge, FinelyCutSquareBecomesOneQuadrilateral)
{
    Graph graph;
    std::vector<double> positions;
    BuildGrid(graph, 2, &positions, 0.5);
    graph.MergeIntoConvexFaces(positions.data(), Stride(), nullptr);

    const auto faces = Faces(graph);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].size(), 4u);
    EXPECT_NEAR(Area(faces[0], positions), 1.0, 1e-12);
    EXPECT_TRUE(IsConsistent(graph));
}

TEST(ConvexMerge, FlatLShapeGivesConvexPiecesOfItsArea)
{
    const std::vector<double> positions = Flat({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    Graph graph;
    graph.Add({0, 1, 2, 3, 4, 5});
    graph.EndFace();
    graph.MergeIntoConvexFaces(positions.data(), Stride(), nullptr);
    const auto faces = Faces(graph);
    EXPECT_GE(faces.size(), 2u);
    EXPECT_LE(faces.size(), 3u);
    for (const auto& face : faces)
        EXPECT_TRUE(IsConvex(face, positions, 1e-9));
    EXPECT_NEAR(TotalArea(graph, positions), 3.0, 1e-9);
}

TEST(ConvexMerge, StraightBorderVertexDisappearsOnlyWhereTheMergeStaysConvex)
{
    // A T-junction: the square's bottom edge has a vertex at its middle, and a notch on top makes
    // the region non-convex, so the greedy pass runs over faces that touch the straight vertex.
    const std::vector<double> positions = Flat({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {1.2, 2}, {1, 1}, {0.8, 2}, {0, 2}});
    Graph graph;
    graph.Add({0, 1, 2, 3, 4, 5, 6, 7});
    graph.EndFace();
    graph.MergeIntoConvexFaces(positions.data(), Stride(), nullptr);
    double area = 0.0;
    for (const auto& face : Faces(graph))
    {
        EXPECT_TRUE(IsConvex(face, positions, 1e-9));
        EXPECT_EQ(std::count(face.begin(), face.end(), 1), 0);
        area += Area(face, positions);
    }
    EXPECT_NEAR(area, 4.0 - 0.2, 1e-9);
    EXPECT_TRUE(IsConsistent(graph));
}

TEST(ConvexMerge, FoldedRegionsStaySeparate)
{
    // Two unit squares sharing an edge; the second is turned up about it by the angle.
    struct Case
    {
        double degrees;
        size_t faces;
    };
    for (const Case c : {Case{0.2, 1u}, Case{2.0, 2u}, Case{30.0, 2u}})
    {
        const double t = c.degrees * kPi / 180.0;
        const std::vector<double> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1 + std::cos(t), 0, std::sin(t), 1 + std::cos(t), 1, std::sin(t)};
        Graph graph;
        graph.Add({0, 1, 2, 3});
        graph.Add({1, 4, 5, 2});
        graph.EndFace();
        graph.MergeIntoConvexFaces(positions.data(), Stride(), nullptr);
        const auto faces = Faces(graph);
        EXPECT_EQ(faces.size(), c.faces) << c.degrees;
        EXPECT_NEAR(TotalArea(graph, positions), 2.0, 1e-3) << c.degrees;
    }
}

TEST(ConvexMerge, RandomSimplePolygonsGiveConvexFacesOfTheSameArea)
{
    std::mt19937 random(19);
    for (int trial = 0; trial < 1000; trial++)
    {
        double area = 0.0;
        const std::vector<double> positions = RandomStarPolygon(random, area);
        const int n = int(positions.size() / 3);
        Graph graph;
        const std::vector<int32_t> indices = Sequence(n);
        ASSERT_NE(graph.AddFace(n, indices.data()), nullptr);
        graph.EndFace();
        Graph leftover;
        graph.MergeIntoConvexFaces(positions.data(), Stride(), &leftover);

        double merged = 0.0;
        for (const auto& face : Faces(graph))
        {
            // The one-face test lets a border corner turn the wrong way by a sine of 0.005.
            ASSERT_TRUE(IsConvex(face, positions, 0.005)) << "trial " << trial;
            merged += Area(face, positions);
        }
        ASSERT_NEAR(merged, area, 1e-6 * area) << "trial " << trial << ", leftover " << Faces(leftover).size();
        ASSERT_TRUE(IsConsistent(graph)) << trial;
    }
}

TEST(ConvexMerge, LargeFlatRegionMergesWithoutFixedLists)
{
    // 64 x 64 squares of one plane: far more faces, interior edges and boundary half-edges in one
    // region than any fixed list would hold.
    Graph graph;
    std::vector<double> positions;
    BuildGrid(graph, 64, &positions);
    graph.MergeIntoConvexFaces(positions.data(), Stride(), nullptr);
    const auto faces = Faces(graph);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].size(), 4u);
    EXPECT_NEAR(TotalArea(graph, positions), 64.0 * 64.0, 1e-6);
}

TEST(EdgeCollapse, FlatGridKeepsOnlyItsCorners)
{
    Graph graph;
    std::vector<double> positions;
    BuildGrid(graph, 4, &positions, 0.25);
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        edge->mUserData = 77;
    graph.OptimizeByEdgeCollapse(positions.data(), Stride(), 9.999999747378752e-05);

    EXPECT_TRUE(IsConsistent(graph));
    EXPECT_TRUE(AllUserDataZero(graph));
    std::set<int> vertices;
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        vertices.insert(edge->mOrigin);
    EXPECT_EQ(vertices, (std::set<int>{0, 4, 20, 24}));
    EXPECT_NEAR(TotalArea(graph, positions), 1.0, 1e-12);
}

TEST(EdgeCollapse, ShortEdgesAndSharpTipsStay)
{
    {
        // A grid whose edges, diagonals too, are all below 0.001.
        Graph graph;
        std::vector<double> positions;
        BuildGrid(graph, 3, &positions, 0.0006);
        const int before = graph.GetEdgeCount();
        graph.OptimizeByEdgeCollapse(positions.data(), Stride(), 1e-4);
        EXPECT_EQ(graph.GetEdgeCount(), before);
    }
    {
        // A cone: six triangles around a tip high above a hexagon.
        std::vector<double> positions = {0, 0, 1};
        Graph graph;
        for (int i = 0; i < 6; i++)
        {
            positions.insert(positions.end(), {std::cos(i * kPi / 3), std::sin(i * kPi / 3), 0.0});
            graph.Add({0, 1 + i, 1 + (i + 1) % 6});
        }
        graph.EndFace();
        graph.OptimizeByEdgeCollapse(positions.data(), Stride(), 1e-4);
        EXPECT_NE(graph.FindEdge(0, 1), nullptr);
        EXPECT_EQ(graph.GetFaceCount(), 6);
    }
}

TEST(EdgeCollapse, CostRefusesFoldedAndShortEdges)
{
    // Triangle (0, 1, 2) and, across edge 0-1, triangle (1, 0, 3) lying back over it.
    const std::vector<ktVector4d> folded = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0.5, 1, 0, 0}, {0.5, 0.9, 0.001, 0}};
    const std::vector<ktVector4d> open = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0.5, 1, 0, 0}, {0.5, -1, 0, 0}};
    const std::vector<ktVector4d> tiny = {{0, 0, 0, 0}, {0.0005, 0, 0, 0}, {0.5, 1, 0, 0}, {0.5, -1, 0, 0}};
    Graph graph;
    graph.Add({0, 1, 2});
    graph.Add({1, 0, 3});
    graph.EndFace();
    ktEdge* shared = graph.FindEdge(0, 1);
    EXPECT_EQ(graph.CollapseCost(folded.data(), shared), -1.0);
    EXPECT_EQ(graph.CollapseCost(tiny.data(), shared), -1.0);
    // The open pair is fine to collapse only along its border: vertex 0 is on the border, so
    // the interior edge may not pull it.
    EXPECT_EQ(graph.CollapseCost(open.data(), shared), -1.0);
    EXPECT_GT(graph.CollapseCost(open.data(), graph.FindEdge(0, 2)), 0.0);
}
