/*
 * Builds convex meshes: the hull of a point set, and the cells of a Voronoi decomposition joined
 * in one mesh. The decomposition snaps and welds the cloud, builds a Delaunay mesh over it, and
 * lists for every vertex the tetrahedra around it. A vertex's cell is the convex hull of the
 * circumcentres of those tetrahedra, plus pushed-out points where the vertex touches the outside.
 * Each cell is made in a scratch mesh, given normals, texture coordinates and a layer number, and
 * then added to the result.
 */
#include "mesh/ktMesh.h"

#include "core/ktDelaunayMesh.h"
#include "core/ktHull3d.h"
#include "core/ktScratchArray.h"
#include "core/ktVertexWeld.h"
#include "mesh/ktMeshScratch.h"

#include <algorithm>
#include <cmath>

namespace
{
// Cloud points are snapped down to multiples of 1/16 and welded with this tolerance, so points
// that agree after snapping count once.
constexpr double kSnapScale = 16.0;
// With a scale of 16 and this step, 0.3 goes to floor(4.8) / 16 = 0.25 and -0.3 to floor(-4.8) /
// 16 = -0.3125. Two different multiples are at least 0.0625 apart, far beyond the weld tolerance.
constexpr double kSnapStep = 0.0625;
constexpr double kCloudWeldTolerance = 9.999999747378752e-06;
// Corners of a cell whose faces turn by less than 30 degrees (in single precision) share a normal.
constexpr double kCellCreaseAngle = 0.5235999822616577;
// The box projection turns by pi / 2 in single precision, and a face goes with an axis when its
// normal's part along it falls short of the others by at most this.
constexpr double kQuarterTurn = 1.5707960128784180;
constexpr double kAxisSlack = 9.999999747378752e-05;

bool IsFinite(const ktVector4d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// p x R for a row vector and a 3x3 rotation.
ktVector4d Turn(const ktVector4d& p, const double (&rotation)[3][3])
{
    return ktVector4d(p.x * rotation[0][0] + p.y * rotation[1][0] + p.z * rotation[2][0],
                      p.x * rotation[0][1] + p.y * rotation[1][1] + p.z * rotation[2][1],
                      p.x * rotation[0][2] + p.y * rotation[1][2] + p.z * rotation[2][2], 0.0);
}

/// The tetrahedra of a Delaunay mesh, their circumcentres, and for every vertex the list of the
/// tetrahedra that use it (in the order of the tetrahedron list).
struct ktVoronoiCellMap
{
    // These point into the Delaunay mesh, which must outlive the map and stay unchanged.
    ktScratchArray<const ktHull4dFace*> mTetrahedra;
    ktScratchArray<ktVector4d> mCentres;
    // The list of vertex v runs from mFirst[v] to mFirst[v + 1] in mEntries.
    ktScratchArray<int> mFirst;
    ktScratchArray<int> mEntries;

    bool Build(const ktDelaunayMesh& mesh)
    {
        for (const ktHull4dFaceNode* node = mesh.GetFirst(); node; node = node->GetNext())
            if (!mTetrahedra.Push(&node->GetValue()) || !mCentres.Push(node->GetValue().CircumCentre(mesh.GetVertices())))
                return false;
        const int vertexCount = mesh.GetVertexCount();
        if (!mFirst.Reserve(vertexCount + 1) || !mEntries.Reserve(4 * mTetrahedra.GetCount() + 1))
            return false;
        for (int v = 0; v <= vertexCount; v++)
            mFirst[v] = 0;
        // The uses of vertex v are counted one place up, in mFirst[v + 1], so that the running sum
        // turns counts into starts: counts 2, 3, 1 give 0, 2, 5, 6.
        for (int t = 0; t < mTetrahedra.GetCount(); t++)
            for (int k = 0; k < 4; k++)
                mFirst[mTetrahedra[t]->mFacets[0].mIndex[k] + 1]++;
        for (int v = 0; v < vertexCount; v++)
            mFirst[v + 1] += mFirst[v];
        // The write positions move as entries go in, so they are kept apart from mFirst, which
        // must still hold the starts afterwards.
        ktScratchArray<int> fill;
        if (!fill.Reserve(vertexCount + 1))
            return false;
        for (int v = 0; v < vertexCount; v++)
            fill[v] = mFirst[v];
        for (int t = 0; t < mTetrahedra.GetCount(); t++)
            for (int k = 0; k < 4; k++)
                mEntries[fill[mTetrahedra[t]->mFacets[0].mIndex[k]]++] = t;
        return true;
    }
};
} // namespace

ktMesh* ktMesh::CreateConvexHull(const double* points, int count, int strideInBytes, double tolerance)
{
    ktMesh* mesh = CreateDetached();
    if (mesh)
        mesh->BuildConvexHull(points, count, strideInBytes, tolerance);
    return mesh;
}

// The mesh is emptied before anything can fail, so a missing hull shows as a mesh without edges;
// CreateVoronoiConvexDecomposition tests for just that. CreateConvexHull likewise returns an empty
// mesh, not null, when the points give no hull.
void ktMesh::BuildConvexHull(const double* points, int count, int strideInBytes, double tolerance)
{
    RemoveAllEdges();
    mVertexCount = mPointCount = 0;
    mSoupOpen = false;
    if (!points || count <= 3)
        return;
    // The hull is scratch: its faces come from the global allocator, not the mesh's.
    const ktHull3d hull(ktMemoryAllocator::GetGlobal(), points, strideInBytes, count, tolerance);
    const int faceCount = hull.GetCount();
    if (hull.GetVertexCount() == 0 || faceCount == 0)
        return;
    ktMeshScratch<float> positions;
    ktMeshScratch<int> corners, counts, zeros;
    if (!positions.SetCount(4 * hull.GetVertexCount()) || !corners.SetCount(3 * faceCount) || !counts.SetCount(faceCount)
        || !zeros.SetCount(3 * faceCount))
        return;
    for (int i = 0; i < hull.GetVertexCount(); i++)
        for (int k = 0; k < 4; k++)
            positions[4 * i + k] = float(hull.GetVertex(i)[k]);
    int face = 0;
    for (const ktHull3dFaceNode* node = hull.GetFirst(); node; node = node->GetNext(), face++)
    {
        counts[face] = 3;
        for (int k = 0; k < 3; k++)
        {
            corners[3 * face + k] = node->GetValue().mIndex[k];
            zeros[3 * face + k] = 0;
        }
    }
    // The hull supplies positions only, so all corners share index 0 of one fixed normal and one
    // zero pair. The decomposition below overwrites both.
    const float up[3] = {0.0f, 1.0f, 0.0f};
    const float zero[2] = {0.0f, 0.0f};
    const ktMeshIndexedStream positionStream = {positions.GetData(), 16, corners.GetData(), hull.GetVertexCount()};
    const ktMeshIndexedStream normalStream = {up, 12, zeros.GetData(), 1};
    const ktMeshIndexedStream uvStream = {zero, 8, zeros.GetData(), 1};
    BuildFromVertexListIndexList(faceCount, counts.GetData(), zeros.GetData(), positionStream, normalStream, uvStream, uvStream);
}

void ktMesh::ApplyBoxProjection(int material, const ktMatrix& textureMatrix)
{
    ktMeshScratch<ktMeshPoint> corners;
    ktMeshScratch<ktEdge*> faces;
    ktMeshScratch<ktVector4d> normals;
    if (!corners.SetCount(std::max(GetEdgeCount(), 1)))
        return;
    const int cornerCount = CopyCornerPoints(corners.GetData());
    const int64_t mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        if (!faces.Push(edge) || !normals.Push(CalculateFaceNormal(edge)))
            return;
    }

    const double c = std::cos(kQuarterTurn), s = std::sin(kQuarterTurn);
    // The three turns bring z, x and y, in that order, onto the z axis. A face with normal (1, 0,
    // 0) fails the first pass with z = 0 and is taken by the second, where z is about -1; its
    // point (1, 2, 3) is then read as about (3, 2, -1).
    const double rotations[3][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                       {{c, 0, -s}, {0, 1, 0}, {s, 0, c}},
                                       {{1, 0, 0}, {0, c, s}, {0, -s, c}}};
    const ktMatrix& t = textureMatrix;
    // A face's corners are stamped by the first pass whose turned z axis its normal follows.
    const int64_t stamp = NewMark();
    for (const auto& rotation : rotations)
        for (int f = 0; f < faces.GetCount(); f++)
        {
            if (faces[f]->mMark == stamp)
                continue;
            const ktVector4d n = Turn(normals[f], rotation);
            const double z = std::fabs(n.z);
            // The test is negated so that a normal with NaN parts is skipped in each pass; such a
            // face keeps the coordinates and material it was copied with.
            if (!(z >= std::fabs(n.x) - kAxisSlack && z >= std::fabs(n.y) - kAxisSlack))
                continue;
            ktEdge* corner = faces[f];
            do
            {
                corner->mMark = stamp;
                const ktVector4d p = Turn(Position(corner->mOrigin), rotation);
                ktMeshPoint& point = corners[GetPointIndex(corner)];
                point.mU0 = p.x * t.mFront.x + p.y * t.mUp.x + p.z * t.mRight.x + t.mPosit.x;
                point.mV0 = p.x * t.mFront.y + p.y * t.mUp.y + p.z * t.mRight.y + t.mPosit.y;
                point.mU1 = point.mV1 = 0.0;
                point.mMaterial = double(material);
                corner = corner->mNext;
            } while (corner != faces[f]);
        }
    ReplacePoints(corners.GetData(), cornerCount);
}

ktMesh* ktMesh::CreateVoronoiConvexDecomposition(int count, const float* points, int strideInBytes, int material,
                                                 const ktMatrix& textureMatrix, double offset)
{
    // Rounded down to whole floats, 14 bytes becoming 12; less than three floats cannot hold a
    // point.
    const int stride = strideInBytes / int(sizeof(float)) * int(sizeof(float));
    if (!points || count < 4 || stride < 3 * int(sizeof(float)))
        return nullptr;
    ktScratchArray<ktVector4d> cloud;
    ktScratchArray<int> weldMap;
    if (!cloud.Reserve(count) || !weldMap.Reserve(count))
        return nullptr;
    int kept = 0;
    for (int i = 0; i < count; i++)
    {
        const float* p = reinterpret_cast<const float*>(reinterpret_cast<const char*>(points) + size_t(i) * size_t(stride));
        const ktVector4d snapped(std::floor(double(p[0]) * kSnapScale) * kSnapStep, std::floor(double(p[1]) * kSnapScale) * kSnapStep,
                                 std::floor(double(p[2]) * kSnapScale) * kSnapStep, 0.0);
        // A point that is not finite has no cell.
        if (IsFinite(snapped))
            cloud[kept++] = snapped;
    }
    const int distinct = kept >= 4 ? ktWeldVertices(&cloud[0].x, int(sizeof(ktVector4d)), 3, kept, weldMap.GetData(), kCloudWeldTolerance) : 0;
    if (distinct < 4)
        return nullptr;

    ktDelaunayMesh delaunay(ktMemoryAllocator::GetGlobal(), &cloud[0].x, distinct, int(sizeof(ktVector4d)), 0.0);
    delaunay.DropUpperFaces();
    ktVoronoiCellMap cells;
    if (!cells.Build(delaunay))
        return nullptr;
    ktMesh* result = CreateDetached();
    if (!result)
        return nullptr;
    result->BeginFace();

    // The points of one cell; the list grows with the number of tetrahedra around the point.
    ktScratchArray<ktVector4d> cellPoints;
    const ktHullPoint* vertices = delaunay.GetVertices();
    int layer = 0;
    for (int v = 0; v < delaunay.GetVertexCount(); v++)
    {
        cellPoints.Clear();
        for (int e = cells.mFirst[v]; e < cells.mFirst[v + 1]; e++)
        {
            const int t = cells.mEntries[e];
            const ktVector4d& centre = cells.mCentres[t];
            // A vertex on the outside has an unbounded cell. For each outer facet at the vertex
            // the circumcentre is moved by offset along the facet's normal to bound it: offset 2
            // and normal (0, 0, 1) carry (1, 1, 1) to (1, 1, 3). The normal's sense comes from the
            // facet's corner order.
            for (const ktHull4dFacet& facet : cells.mTetrahedra[t]->mFacets)
            {
                // A facet without a tetrahedron across lies on the outside of the cloud.
                if (facet.mNeighbour || (facet.mIndex[0] != v && facet.mIndex[1] != v && facet.mIndex[2] != v))
                    continue;
                const ktVector4d a(&vertices[facet.mIndex[0]].mPoint.x);
                const ktVector4d b(&vertices[facet.mIndex[1]].mPoint.x);
                const ktVector4d c(&vertices[facet.mIndex[2]].mPoint.x);
                const ktVector4d pushed = centre + (b - a).Cross(c - a).Normalize() * offset;
                if (IsFinite(pushed) && !cellPoints.Push(ktVector4d(pushed.x, pushed.y, pushed.z, 0.0)))
                {
                    delete result;
                    return nullptr;
                }
            }
            // The circumcentre of a flat tetrahedron may not be finite, so it is passed over here
            // as the pushed points are above.
            if (IsFinite(centre) && !cellPoints.Push(centre))
            {
                delete result;
                return nullptr;
            }
        }
        if (cellPoints.GetCount() < 4)
            continue;

        ktMesh cell(ktMemoryAllocator::GetGlobal());
        cell.BuildConvexHull(&cellPoints[0].x, cellPoints.GetCount(), int(sizeof(ktVector4d)), 0.0);
        // Points that all lie in one plane, for example, enclose no cell; the vertex is passed
        // over without using up a layer number.
        if (cell.GetEdgeCount() == 0)
            continue;
        cell.CalculateVertexNormals(kCellCreaseAngle);
        cell.ApplyBoxProjection(material, textureMatrix);
        // LayerOf reads w from the vertex, so CreateFirstLayer and CreateNextLayer can hand the
        // cells back one at a time. The points carry the same number, and the numbers have no gaps
        // because layer grows only when a cell is added.
        for (int i = 0; i < cell.mVertexCount; i++)
            cell.mVertices[i].mW = double(layer);
        for (int i = 0; i < cell.mPointCount; i++)
            cell.mPoints[i].mW = double(layer);
        result->AddMesh(cell);
        layer++;
    }
    // BeginFace and this call bracket all the AddMesh calls, so the result is not ready for use
    // before it.
    result->EndFace(kInterfaceWeldTolerance);
    return result;
}
