#include "MeshHost.h"

#include "mesh/ktClusterGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
using Outline = std::vector<std::pair<float, float>>;

/// A prism over a counter-clockwise outline in the xy plane, from z0 to z1, added to the soup;
/// the outline is scaled and moved first.
void AddPrism(TolvaxMesh* mesh, const Outline& outline, float z0, float z1, float scale = 1.0f, float dx = 0.0f)
{
    const int n = int(outline.size());
    std::vector<Corner> top, bottom;
    for (int i = 0; i < n; i++)
    {
        const auto& p = outline[size_t(i)];
        top.push_back(At(p.first * scale + dx, p.second * scale, z1 * scale));
        const auto& q = outline[size_t(n - 1 - i)];
        bottom.push_back(At(q.first * scale + dx, q.second * scale, z0 * scale));
    }
    TolvaxMeshAddFace(mesh, n, top[0].mValues, int(sizeof(Corner)), 0);
    TolvaxMeshAddFace(mesh, n, bottom[0].mValues, int(sizeof(Corner)), 0);
    for (int i = 0; i < n; i++)
    {
        const auto& a = outline[size_t(i)];
        const auto& b = outline[size_t((i + 1) % n)];
        const Corner side[4] = {At(a.first * scale + dx, a.second * scale, z0 * scale), At(b.first * scale + dx, b.second * scale, z0 * scale),
                                At(b.first * scale + dx, b.second * scale, z1 * scale), At(a.first * scale + dx, a.second * scale, z1 * scale)};
        TolvaxMeshAddFace(mesh, 4, side[0].mValues, int(sizeof(Corner)), 0);
    }
}

Outline Rectangle(float x0, float y0, float x1, float y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

/// An L of two unit-thick arms, 2 long, meeting at the origin's square: area 3.
const Outline kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
/// Area of the L's convex hull: the square of side 2 without the corner triangle beyond (2,1)-(1,2).
constexpr double kLHullArea = 3.5;

/// Signed volume enclosed by the closed faces of a mesh, through the interface.
double Volume(TolvaxMesh* mesh)
{
    return EnclosedVolume(mesh);
}

/// Calls visit with every layer of a decomposition, in layer order, as a host walks them.
template <class Visit>
void ForEachLayer(TolvaxMesh* result, Visit visit)
{
    for (TolvaxMesh* layer = TolvaxMeshCreateFirstLayer(result); layer;)
    {
        visit(layer);
        TolvaxMesh* next = TolvaxMeshCreateNextLayer(result, layer);
        TolvaxMeshDestroy(layer);
        layer = next;
    }
}

std::vector<double> PieceVolumes(TolvaxMesh* result)
{
    std::vector<double> volumes;
    ForEachLayer(result, [&](TolvaxMesh* layer) { volumes.push_back(Volume(layer)); });
    return volumes;
}

/// The positions the mesh's faces use (a layer shares its source's whole vertex array).
std::vector<ktVector4d> UsedVertices(TolvaxMesh* mesh)
{
    std::vector<ktVector4d> vertices;
    const double* data = TolvaxMeshGetVertexArray(mesh);
    for (void* vertex = TolvaxMeshGetFirstVertex(mesh); vertex; vertex = TolvaxMeshGetNextVertex(mesh, vertex))
        vertices.emplace_back(data + 4 * TolvaxMeshGetVertexIndex(mesh, vertex), 0.0);
    return vertices;
}

bool Holds(const std::vector<ktVector4d>& vertices, const ktVector4d& p)
{
    for (const ktVector4d& v : vertices)
        if ((v - p).Length() < 1e-9)
            return true;
    return false;
}

double Sum(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum;
}

Mesh Decompose(TolvaxMesh* mesh, int maxCount, TolvaxReportProgress progress = nullptr)
{
    return Mesh(TolvaxMeshApproximateConvexDecomposition(mesh, 0.01f, 0.2f, maxCount, 256, progress));
}

std::vector<float> gProgress;
void RecordProgress(float progress)
{
    gProgress.push_back(progress);
}
}

TEST(ApproximateConvexDecomposition, BoxIsOnePieceEqualToItsHull)
{
    Mesh box(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(box);
    AddPrism(box, Rectangle(-1, -1, 1, 1), -1, 1);
    TolvaxMeshEndFace(box);

    Mesh result = Decompose(box, 4);
    ASSERT_TRUE(result.Get());
    const std::vector<double> volumes = PieceVolumes(result);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_NEAR(volumes[0], 8.0, 1e-9);
    EXPECT_EQ(TolvaxMeshGetVertexCount(result), 8);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(result), 0);
}

TEST(ApproximateConvexDecomposition, SeparateBoxesFollowTheMaximumCount)
{
    // Two unit boxes 2 apart along x: one hull around both fills the 4 x 1 x 1 box between them.
    Mesh boxes(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(boxes);
    AddPrism(boxes, Rectangle(0, 0, 1, 1), 0, 1);
    AddPrism(boxes, Rectangle(3, 0, 4, 1), 0, 1);
    TolvaxMeshEndFace(boxes);

    const struct
    {
        int maxCount;
        std::vector<double> volumes;
    } cases[] = {{1, {4.0}}, {2, {1.0, 1.0}}, {5, {1.0, 1.0}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxCount);
        Mesh result = Decompose(boxes, c.maxCount);
        const std::vector<double> volumes = PieceVolumes(result);
        ASSERT_EQ(volumes.size(), c.volumes.size());
        for (size_t i = 0; i < volumes.size(); i++)
            EXPECT_NEAR(volumes[i], c.volumes[i], 1e-9);
    }
}

TEST(ApproximateConvexDecomposition, LShapeSplitsAtItsInnerCorner)
{
    Mesh solid(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(solid);
    AddPrism(solid, kL, 0, 1);
    TolvaxMeshEndFace(solid);
    ASSERT_NEAR(Volume(solid), 3.0, 1e-9);

    Mesh whole = Decompose(solid, 1);
    const std::vector<double> hull = PieceVolumes(whole);
    ASSERT_EQ(hull.size(), 1u);
    EXPECT_NEAR(hull[0], kLHullArea, 1e-9);

    // The last merge joins the two arms across the inner corner, so cut in two the ends of the
    // arms lie in different pieces, and neither piece is the whole L's hull. (The polygonized caps
    // are cut into convex parts through the inner corner, so the two hulls overlap a little.)
    Mesh split = Decompose(solid, 2);
    const std::vector<double> pieces = PieceVolumes(split);
    ASSERT_EQ(pieces.size(), 2u);
    std::vector<std::vector<ktVector4d>> corners;
    ForEachLayer(split, [&](TolvaxMesh* layer) { corners.push_back(UsedVertices(layer)); });
    ASSERT_EQ(corners.size(), 2u);
    const ktVector4d endA(2, 1, 1, 0), endB(1, 2, 1, 0);
    EXPECT_NE(Holds(corners[0], endA), Holds(corners[1], endA));
    EXPECT_NE(Holds(corners[0], endA), Holds(corners[0], endB));
    EXPECT_NE(Holds(corners[1], endA), Holds(corners[1], endB));
    for (double v : pieces)
        EXPECT_LT(v, 3.0);
    EXPECT_GE(Sum(pieces), 3.0 - 1e-9);
}

TEST(ApproximateConvexDecomposition, FarApartPiecesSeparateFirstAtAnyScale)
{
    // Two L solids 1e5 wide: their own concavities pass the fixed first join value, which must
    // not fold the two into one piece.
    constexpr float kScale = 1.0e5f;
    Mesh solids(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(solids);
    AddPrism(solids, kL, 0, 1, kScale);
    AddPrism(solids, kL, 0, 1, kScale, 10.0f * kScale);
    TolvaxMeshEndFace(solids);

    Mesh result = Decompose(solids, 2);
    const std::vector<double> volumes = PieceVolumes(result);
    ASSERT_EQ(volumes.size(), 2u);
    const double cube = double(kScale) * kScale * kScale;
    for (double v : volumes)
        EXPECT_NEAR(v / cube, kLHullArea, 1e-6);
}

TEST(ApproximateConvexDecomposition, FlatMeshGivesNoPieces)
{
    const Outline outlines[] = {Rectangle(0, 0, 1, 1), kL};
    for (const Outline& outline : outlines)
    {
        SCOPED_TRACE(outline.size());
        Mesh flat(TolvaxMeshCreate(nullptr));
        TolvaxMeshBeginFace(flat);
        std::vector<Corner> corners;
        for (const auto& p : outline)
            corners.push_back(At(p.first, p.second, 0.0f));
        TolvaxMeshAddFace(flat, int(corners.size()), corners[0].mValues, int(sizeof(Corner)), 0);
        TolvaxMeshEndFace(flat);
        ASSERT_GT(TolvaxMeshGetTotalFaceCount(flat), 0);

        Mesh result = Decompose(flat, 3);
        ASSERT_TRUE(result.Get());
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(result), 0);
        EXPECT_TRUE(PieceVolumes(result).empty());
    }
}

TEST(ApproximateConvexDecomposition, ProgressRunsFromZeroToOne)
{
    Mesh solid(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(solid);
    AddPrism(solid, kL, 0, 1);
    TolvaxMeshEndFace(solid);

    gProgress.clear();
    Mesh result = Decompose(solid, 2, RecordProgress);
    ASSERT_GE(gProgress.size(), 3u);
    EXPECT_EQ(gProgress.front(), 0.0f);
    EXPECT_EQ(gProgress.back(), 1.0f);
    for (size_t i = 1; i < gProgress.size(); i++)
        EXPECT_LE(gProgress[i - 1], gProgress[i]) << i;

    // A mesh without faces still ends at exactly 1.
    Mesh empty(TolvaxMeshCreate(nullptr));
    gProgress.clear();
    Mesh none = Decompose(empty, 2, RecordProgress);
    ASSERT_EQ(gProgress.size(), 2u);
    EXPECT_EQ(gProgress.front(), 0.0f);
    EXPECT_EQ(gProgress.back(), 1.0f);
}

TEST(ApproximateConvexDecomposition, InputMeshIsUnchanged)
{
    Mesh solid(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(solid);
    AddPrism(solid, kL, 0, 1);
    TolvaxMeshEndFace(solid);
    const auto snapshot = [&] {
        std::vector<double> data(TolvaxMeshGetVertexArray(solid), TolvaxMeshGetVertexArray(solid) + 4 * TolvaxMeshGetVertexCount(solid));
        data.insert(data.end(), TolvaxMeshGetPointArray(solid), TolvaxMeshGetPointArray(solid) + 12 * TolvaxMeshGetPointCount(solid));
        data.push_back(TolvaxMeshGetTotalFaceCount(solid));
        data.push_back(TolvaxMeshGetTotalIndexCount(solid));
        for (ktEdge* edge = Engine(solid).ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
            data.insert(data.end(), {double(edge->mOrigin), double(edge->mFaceId), double(edge->mUserData)});
        return data;
    };
    const std::vector<double> before = snapshot();
    Mesh result = Decompose(solid, 2);
    EXPECT_EQ(snapshot(), before);
}

namespace
{
/// A torus about the z axis of quads wound outward: a solid with a hole, so no hull covers it. Its
/// tube is dented a little here and there, so that no two merges cost exactly the same.
void BuildTorus(TolvaxMesh* mesh, int around, int across)
{
    std::vector<float> positions;
    std::vector<int> counts, indices;
    for (int i = 0; i < around; i++)
        for (int j = 0; j < across; j++)
        {
            const double u = 2.0 * M_PI * i / around, v = 2.0 * M_PI * j / across;
            const double tube = 0.75 * (1.0 + 0.05 * std::sin(7.0 * i + 3.0 * j * j));
            const double ring = 2.0 + tube * std::cos(v);
            positions.insert(positions.end(), {float(ring * std::cos(u)), float(ring * std::sin(u)), float(tube * std::sin(v)), 0.0f});
        }
    const auto at = [&](int i, int j) { return (i % around) * across + j % across; };
    for (int i = 0; i < around; i++)
        for (int j = 0; j < across; j++)
        {
            counts.push_back(4);
            indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    BuildFromLists(mesh, positions, counts, indices);
}

/// The decomposition run step by step with the candidate heap's starting room given.
std::vector<double> SortedPieceVolumes(TolvaxMesh* mesh, int maxCount, int heapCapacity)
{
    ktMesh* copy = ktMesh::CreateDetached(Engine(mesh));
    copy->MakePointsFromVertices();
    ktMesh* result;
    {
        ktClusterGraph graph(*copy, 0.2, nullptr, heapCapacity);
        graph.InitialCosts(*copy);
        graph.MergeAll(*copy, 0.01, maxCount);
        result = graph.MakeOutput(*copy, 256);
    }
    delete copy;
    Mesh pieces(reinterpret_cast<TolvaxMesh*>(result));
    std::vector<double> volumes = PieceVolumes(pieces);
    std::sort(volumes.begin(), volumes.end());
    return volumes;
}

struct SoupArea
{
    double mArea = 0.0;
    int mFaces = 0;
    static int Add(void* context, const float* vertices, int, const int32_t* face, int count)
    {
        auto& sum = *static_cast<SoupArea*>(context);
        const ktVector4d a(double(vertices[3 * face[0]]), double(vertices[3 * face[0] + 1]), double(vertices[3 * face[0] + 2]), 0.0);
        ktVector4d normal(0.0, 0.0, 0.0, 0.0);
        for (int i = 1; i + 1 < count; i++)
        {
            const float* b = &vertices[3 * face[i]];
            const float* c = &vertices[3 * face[i + 1]];
            normal += (ktVector4d(b[0], b[1], b[2], 0.0) - a).Cross(ktVector4d(c[0], c[1], c[2], 0.0) - a);
        }
        sum.mArea += 0.5 * normal.Length();
        sum.mFaces++;
        return 1;
    }
};
}

TEST(ClusterGraph, TriangleConcavityIsTheDepthBelowTheHull)
{
    // A wedge whose top falls from z = 1 at x = 0 to z = 0 at x = 1: a point (x, y, 0) lies 1 - x
    // below it. A large triangle is also measured at the centres of its four quarters.
    const double wedge[6][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 1, 0}};
    const ktClusterHull hull(ktMemoryAllocator::GetGlobal(), &wedge[0][0], 32, 6);
    ASSERT_TRUE(hull.HasFaces());
    const ktVector4d up(0, 0, 1, 0);
    const struct
    {
        ktVector4d corners[3];
        ktVector4d normal;
        double depth;
    } cases[] = {
        {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}, up, 5.0 / 6.0},             // the quarter at the corner is deepest
        {{{0.1, 0.1, 0, 0}, {0.2, 0.1, 0, 0}, {0.1, 0.2, 0, 0}}, up, 1.0 - 0.4 / 3.0}, // small: its centroid only
        {{{0.1, 0.1, 1, 0}, {0.1, 0.2, 1, 0}, {0.2, 0.1, 1, 0}}, up, 0.0},       // above the hull
        {{{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}, -up, 0.0},                    // on the bottom face
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ktClusterGraph::TriangleConcavity(c.corners, c.normal, hull), c.depth, 1e-9) << c.depth;
}

TEST(ClusterGraph, InsideRaySoupHoldsWholeFacesOfManyCorners)
{
    // A prism over a 100-gon: its caps pass the 64 corners a soup face takes, and go in as fans.
    Outline polygon;
    for (int i = 0; i < 100; i++)
        polygon.emplace_back(float(std::cos(2.0 * M_PI * i / 100)), float(std::sin(2.0 * M_PI * i / 100)));
    Mesh prism(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(prism);
    AddPrism(prism, polygon, 0, 1);
    TolvaxMeshEndFace(prism);

    ktClusterGraph graph(Engine(prism), 0.2, nullptr);
    ASSERT_EQ(graph.GetClusterCount(), 102);
    double area = 0.0;
    for (auto* link = graph.GetClusters().GetFirst(); link; link = link->GetNext())
        area += link->GetValue()->mArea;
    SoupArea soup;
    graph.ForEachFaceInBox(ktVector(-10, -10, -10, 0), ktVector(10, 10, 10, 0), ktVector(0, 0, 0, 0), SoupArea::Add, &soup);
    EXPECT_GT(soup.mFaces, 102);
    EXPECT_NEAR(soup.mArea, area, 1e-5 * area);
}

TEST(ClusterGraph, CandidateHeapGrowsAndDropsStaleCandidates)
{
    // Started with room for one candidate, the heap grows past every count and drops stale
    // candidates at nearly every push; the pieces must be the ones of the roomy heap.
    Mesh torus(TolvaxMeshCreate(nullptr));
    BuildTorus(torus, 12, 8);
    ASSERT_GT(Volume(torus), 0.0);
    Mesh solid(TolvaxMeshCreate(nullptr));
    TolvaxMeshBeginFace(solid);
    AddPrism(solid, kL, 0, 1);
    TolvaxMeshEndFace(solid);
    for (TolvaxMesh* mesh : {torus.Get(), solid.Get()})
        for (int maxCount : {1, 2, 4, 64})
        {
            SCOPED_TRACE(maxCount);
            const std::vector<double> roomy = SortedPieceVolumes(mesh, maxCount, 0);
            const std::vector<double> tight = SortedPieceVolumes(mesh, maxCount, 1);
            ASSERT_FALSE(roomy.empty());
            ASSERT_LE(roomy.size(), size_t(maxCount));
            ASSERT_EQ(tight.size(), roomy.size());
            for (size_t i = 0; i < roomy.size(); i++)
                EXPECT_NEAR(tight[i], roomy[i], 1e-9);
        }
}
