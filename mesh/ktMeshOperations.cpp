#include "mesh/ktMesh.h"

#include "core/ktOrientedBox.h"
#include "mesh/ktMeshScratch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Added to a normal's length before dividing, so that a degenerate face gives a zero normal.
constexpr double kNormalGuard = 1.0000000168623835e-16;
// CalculateAABB's empty box: 1e15 in single precision.
constexpr double kEmptyBoxBound = 999999986991104.0;

ktVector4d RowOf(const ktVector& row)
{
    return ktVector4d(row.x, row.y, row.z, 0.0);
}
}

/// The face loops of a mesh as flat corner lists, in the order they were gathered.
struct ktMesh::FaceLoops
{
    ktMeshScratch<int> mCounts;
    ktMeshScratch<int32_t> mFaceIds;
    ktMeshScratch<int32_t> mIndices;
    ktMeshScratch<uint64_t> mUserData;
};

void ktMesh::RebuildFaces(FaceLoops& loops)
{
    RemoveAllEdges();
    if (GetMarkCounter() < 0)
        SetMarkCounter(0);
    int corner = 0;
    for (int i = 0; i < loops.mCounts.GetCount(); i++)
    {
        const int count = loops.mCounts[i];
        AddLoop(count, &loops.mIndices[corner], &loops.mUserData[corner], loops.mFaceIds[i]);
        corner += count;
    }
    ktEdgeGraph::EndFace();
}

// ---- triangulation and convex faces ----

bool ktMesh::RecutFaces(bool mergeConvex)
{
    // The temporary graph is keyed by each distinct pair of vertex and point its corners use.
    // Keying by point alone would fold vertices that share a point (every corner of an OFF file,
    // layered copies of a vertex) into one; keying by vertex alone would join faces across a seam
    // of their attributes and leave no way to tell which point a cut corner takes.
    FaceLoops source;
    const int edges = GetEdgeCount();
    if (!source.mIndices.Reserve(edges) || !source.mUserData.Reserve(edges) || !source.mCounts.Reserve(edges / 3))
        return false;
    const int64_t mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        if (!source.mCounts.Push(GetLoopCount(edge)))
            return false;
        const ktEdge* corner = edge;
        do
        {
            if (!source.mIndices.Push(corner->mOrigin) || !source.mUserData.Push(uint64_t(uint32_t(GetPointIndex(corner)))))
                return false;
            corner = corner->mNext;
        } while (corner != edge);
    }
    const int cornerCount = source.mIndices.GetCount();
    if (!cornerCount)
        return false;
    const auto keyOf = [&](int corner) { return uint64_t(uint32_t(source.mIndices[corner])) << 32 | source.mUserData[corner]; };

    ktMeshScratch<uint64_t> keys;
    ktMeshScratch<int32_t> keyIndices;
    if (!keys.SetCount(cornerCount) || !keyIndices.SetCount(cornerCount))
        return false;
    for (int i = 0; i < cornerCount; i++)
        keys[i] = keyOf(i);
    std::sort(keys.GetData(), keys.GetData() + cornerCount);
    const int keyCount = int(std::unique(keys.GetData(), keys.GetData() + cornerCount) - keys.GetData());
    ktMeshScratch<ktMeshVertex> positions;
    if (!positions.SetCount(std::max(keyCount, 1)))
        return false;
    for (int i = 0; i < keyCount; i++)
        positions[i] = mVertices[int32_t(keys[i] >> 32)];
    for (int i = 0; i < cornerCount; i++)
        keyIndices[i] = int32_t(std::lower_bound(keys.GetData(), keys.GetData() + keyCount, keyOf(i)) - keys.GetData());

    ktEdgeGraph graph(GetAllocator());
    ktEdgeGraph leftover(GetAllocator());
    ktMeshScratch<int> refused;
    for (int i = 0, first = 0; i < source.mCounts.GetCount(); first += source.mCounts[i], i++)
    {
        if (!graph.AddFace(source.mCounts[i], &keyIndices[first]) && !refused.Push(i))
            return false;
    }
    graph.EndFace();
    const double* coordinates = &positions[0].mX;
    if (mergeConvex)
        graph.MergeIntoConvexFaces(coordinates, int(sizeof(ktMeshVertex)), &leftover);
    else
        graph.Triangulate(coordinates, int(sizeof(ktMeshVertex)), &leftover);

    // A face the graph refused, or a part its cut could not finish, comes back uncut: the design
    // dropped them, which opened holes in the surface.
    FaceLoops result;
    if (!result.mIndices.Reserve(graph.GetEdgeCount() + leftover.GetEdgeCount()) || !result.mUserData.Reserve(graph.GetEdgeCount() + leftover.GetEdgeCount()))
        return false;
    bool complete = true;
    const auto addLoop = [&](int count, const int32_t* vertices, const uint64_t* userData)
    {
        complete = complete && result.mCounts.Push(count) && result.mFaceIds.Push(result.mFaceIds.GetCount() + 1);
        for (int k = 0; k < count && complete; k++)
            complete = result.mIndices.Push(vertices[k]) && result.mUserData.Push(userData[k]);
    };
    ktScratchArray<int32_t> cut;
    ktMeshScratch<int32_t> vertices(64);
    ktMeshScratch<uint64_t> userData(64);
    const auto addCut = [&](int count, const int32_t* loop)
    {
        if (!vertices.SetCount(count) || !userData.SetCount(count))
        {
            complete = false;
            return;
        }
        for (int k = 0; k < count; k++)
        {
            vertices[k] = int32_t(keys[loop[k]] >> 32);
            userData[k] = keys[loop[k]] & 0xffffffffu;
        }
        addLoop(count, vertices.GetData(), userData.GetData());
    };
    graph.ForEachFaceLoop(cut, addCut);
    leftover.ForEachFaceLoop(cut, addCut);
    for (int i = 0, first = 0, next = 0; i < refused.GetCount(); i++)
    {
        for (; next < refused[i]; next++)
            first += source.mCounts[next];
        addLoop(source.mCounts[refused[i]], &source.mIndices[first], &source.mUserData[first]);
    }
    if (!complete)
        return false;
    RebuildFaces(result);
    SetFaceIdCounter(result.mFaceIds.GetCount());
    return true;
}

void ktMesh::Triangulate()
{
    RecutFaces(false);
}

void ktMesh::Polygonize()
{
    if (RecutFaces(true))
        FixTJoints();
}

// ---- records ----

void ktMesh::RemoveUnusedVertices(int* outVertexMap)
{
    ktMeshScratch<int> vertexMap, pointMap;
    ktMeshScratch<ktMeshVertex> vertices;
    ktMeshScratch<ktMeshPoint> points;
    FaceLoops loops;
    const int edges = GetEdgeCount();
    if (!vertexMap.SetCount(mVertexCount) || !pointMap.SetCount(mPointCount) || !vertices.Reserve(mVertexCount) ||
        !points.Reserve(std::min(mPointCount, edges)) || !loops.mIndices.Reserve(edges) || !loops.mUserData.Reserve(edges) ||
        !loops.mCounts.Reserve(edges / 3) || !loops.mFaceIds.Reserve(edges / 3))
        return;
    std::fill(vertexMap.GetData(), vertexMap.GetData() + mVertexCount, -1);
    std::fill(pointMap.GetData(), pointMap.GetData() + mPointCount, -1);

    const int64_t mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        if (!loops.mCounts.Push(GetLoopCount(edge)) || !loops.mFaceIds.Push(edge->mFaceId))
            return;
        ktEdge* corner = edge;
        do
        {
            int& vertex = vertexMap[corner->mOrigin];
            if (vertex < 0)
            {
                vertex = vertices.GetCount();
                if (!vertices.Push(mVertices[corner->mOrigin]))
                    return;
            }
            // A corner whose point index is out of range keeps a zero point of its own.
            const int pointIndex = GetPointIndex(corner);
            int newPoint;
            if (pointIndex >= 0 && pointIndex < mPointCount)
            {
                if (pointMap[pointIndex] < 0)
                {
                    pointMap[pointIndex] = points.GetCount();
                    if (!points.Push(mPoints[pointIndex]))
                        return;
                }
                newPoint = pointMap[pointIndex];
            }
            else
            {
                newPoint = points.GetCount();
                if (!points.Push(ktMeshPoint{}))
                    return;
            }
            if (!loops.mIndices.Push(vertex) || !loops.mUserData.Push(uint64_t(uint32_t(newPoint))))
                return;
            corner = corner->mNext;
        } while (corner != edge);
    }

    // The new vertices are no more than the old ones; the points are too unless corners named
    // points out of range.
    if (points.GetCount() > mPointCapacity && !GrowPoints(points.GetCount()))
        return;
    // An empty scratch list has no block at all, which memcpy may not be handed even for no bytes.
    if (vertices.GetCount())
        std::memcpy(static_cast<void*>(mVertices), vertices.GetData(), size_t(vertices.GetCount()) * sizeof(ktMeshVertex));
    if (points.GetCount())
        std::memcpy(static_cast<void*>(mPoints), points.GetData(), size_t(points.GetCount()) * sizeof(ktMeshPoint));
    const int oldVertexCount = mVertexCount;
    mVertexCount = vertices.GetCount();
    mPointCount = points.GetCount();
    RebuildFaces(loops);
    PackArrays();
    if (outVertexMap && oldVertexCount)
        std::memcpy(outVertexMap, vertexMap.GetData(), size_t(oldVertexCount) * sizeof(int));
}

int ktMesh::CopyCornerPoints(ktMeshPoint* outPoints)
{
    int count = 0;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0)
            continue;
        const ktMeshPoint* point = PointOf(edge);
        outPoints[count] = point ? *point : ktMeshPoint{};
        edge->mUserData = uint64_t(count);
        count++;
    }
    return count;
}

bool ktMesh::ReplacePoints(ktMeshPoint* points, int count)
{
    ktMeshScratch<int> map;
    if (!map.SetCount(count))
        return false;
    const int unique = count ? WeldRecords(&points[0].mX, int(sizeof(ktMeshPoint)), 12, count, map.GetData(), 0.0) : 0;
    if (count && !unique)
        return false;
    const int oldCount = mPointCount;
    mPointCount = 0;   // nothing of the old array is copied into the new one
    if (!GrowPoints(std::max(unique, 1)))
    {
        mPointCount = oldCount;
        return false;
    }
    if (unique)
        std::memcpy(static_cast<void*>(mPoints), points, size_t(unique) * sizeof(ktMeshPoint));
    mPointCount = unique;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        const int index = GetPointIndex(edge);
        if (index >= 0 && index < count)
            edge->mUserData = uint64_t(uint32_t(map[index]));
    }
    return true;
}

void ktMesh::MakePointsFromVertices()
{
    ktMeshScratch<ktMeshPoint> points;
    if (!points.SetCount(mVertexCount))
        return;
    std::fill(points.GetData(), points.GetData() + mVertexCount, ktMeshPoint{});
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        const ktMeshVertex& vertex = mVertices[edge->mOrigin];
        ktMeshPoint& point = points[edge->mOrigin];
        point.mX = vertex.mX;
        point.mY = vertex.mY;
        point.mZ = vertex.mZ;
        point.mW = vertex.mW;
        edge->mUserData = uint64_t(uint32_t(edge->mOrigin));
    }
    ReplacePoints(points.GetData(), mVertexCount);
}

// ---- transform and bounds ----

void ktMesh::ApplyTransform(const ktMatrix& matrix)
{
    const ktVector4d front = RowOf(matrix.mFront), up = RowOf(matrix.mUp), right = RowOf(matrix.mRight);
    const ktVector4d posit = RowOf(matrix.mPosit);
    // Results are cut to 48 bits like every appended coordinate, so that the welding and the exact
    // tests keep their footing and an OFF file of the moved mesh reads back to the same bits.
    const auto transform = [&](double& x, double& y, double& z)
    {
        const ktVector4d p = front * x + up * y + right * z + posit;
        x = RoundCoordinate(p.x);
        y = RoundCoordinate(p.y);
        z = RoundCoordinate(p.z);
    };
    for (int i = 0; i < mVertexCount; i++)
        transform(mVertices[i].mX, mVertices[i].mY, mVertices[i].mZ);

    // The rows of the inverse are the cofactor rows over the determinant; normals are renormalised,
    // so only the determinant's sign matters, and a singular matrix still gives defined normals.
    const ktVector4d c0 = up.Cross(right), c1 = right.Cross(front), c2 = front.Cross(up);
    const double sign = front.Dot(c0) < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < mPointCount; i++)
    {
        ktMeshPoint& point = mPoints[i];
        transform(point.mX, point.mY, point.mZ);
        const ktVector4d n = (c0 * point.mNormalX + c1 * point.mNormalY + c2 * point.mNormalZ) * sign;
        const ktVector4d unit = n.Normalize();
        point.mNormalX = unit.x;
        point.mNormalY = unit.y;
        point.mNormalZ = unit.z;
    }
}

void ktMesh::CalculateOOBB(ktMatrix& outMatrix, ktVector& outHalfExtents)
{
    const ktOrientedBox box = CalculateOrientedBox(&mVertices[0].mX, int(sizeof(ktMeshVertex)));
    ktMatrix matrix = box.GetMatrix();
    ktVector extents = box.GetHalfExtents();
    // Cyclic turns keep the frame right-handed.
    for (int turn = 0; turn < 2 && (extents.y > extents.x || extents.z > extents.x); turn++)
    {
        matrix = ktMatrix(matrix.mUp, matrix.mRight, matrix.mFront, matrix.mPosit);
        extents = ktVector(extents.y, extents.z, extents.x, extents.w);
    }
    outMatrix = matrix;
    outHalfExtents = extents;
}

void ktMesh::CalculateAABB(ktVector4d& outMin, ktVector4d& outMax) const
{
    outMin = ktVector4d(kEmptyBoxBound, kEmptyBoxBound, kEmptyBoxBound, 0.0);
    outMax = ktVector4d(-kEmptyBoxBound, -kEmptyBoxBound, -kEmptyBoxBound, 0.0);
    for (const ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        const ktVector4d p = Position(edge->mOrigin);
        outMin = ktVector4d(std::min(outMin.x, p.x), std::min(outMin.y, p.y), std::min(outMin.z, p.z), 0.0);
        outMax = ktVector4d(std::max(outMax.x, p.x), std::max(outMax.y, p.y), std::max(outMax.z, p.z), 0.0);
    }
}

ktVector4d ktMesh::GetCentroid() const
{
    ktVector4d sum(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < mVertexCount; i++)
        sum += Position(i);
    return mVertexCount ? sum * (1.0 / mVertexCount) : sum;
}

// ---- vertex normals ----

void ktMesh::CalculateVertexNormals(double creaseAngle)
{
    // The new points and every corner's new index are gathered apart and put in place at the end,
    // so that running out of memory leaves the mesh as it was.
    ktMeshScratch<ktMeshPoint> fresh;
    struct Assignment
    {
        ktEdge* mCorner;
        int mPoint;
    };
    ktMeshScratch<Assignment> assigned;
    if (!fresh.Reserve(GetEdgeCount()) || !assigned.Reserve(GetEdgeCount()))
        return;
    const double threshold = double(float(std::cos(creaseAngle)));
    const double* vertices = &mVertices[0].mX;
    const int stride = int(sizeof(ktMeshVertex));

    // The ring lists grow with the vertex's valence.
    ktMeshScratch<ktEdge*> ring(64);
    ktMeshScratch<ktVector4d> normals(64);
    ktMeshScratch<int> fan(64);
    ktMeshScratch<ktMeshPoint> copies(64);
    ktMeshScratch<int> map(64);
    const auto joins = [&](int member, int neighbour, int64_t mark)
    {
        const ktEdge* edge = ring[member];
        return edge->mFaceId > 0 && edge->mMark != mark && normals[member].Dot(normals[neighbour]) >= threshold;
    };

    const int64_t mark = NewMark();
    for (ktEdge* start = ktEdgeGraph::GetFirstEdge(); start; start = ktEdgeGraph::GetNextEdge(start))
    {
        if (start->mFaceId <= 0 || start->mMark == mark)
            continue;
        ring.Clear();
        normals.Clear();
        ktEdge* edge = start;
        do
        {
            ktVector4d normal(0.0, 0.0, 0.0, 0.0);
            if (edge->mFaceId > 0)
            {
                normal = ktEdgeGraph::CalculateFaceNormal(edge, vertices, stride);
                normal = normal * (1.0 / (normal.Length() + kNormalGuard));
            }
            if (!ring.Push(edge) || !normals.Push(normal))
                return;
            edge = edge->mTwin && edge->mTwin->mNext ? edge->mTwin->mNext : start;
        } while (edge != start && ring.GetCount() <= GetEdgeCount());
        const int count = ring.GetCount();

        // The fan runs from the first member reached backwards over smooth neighbours.
        int first = 0;
        for (int steps = 1; steps < count; steps++)
        {
            const int before = (first + count - 1) % count;
            if (!joins(before, first, mark))
                break;
            first = before;
        }
        fan.Clear();
        fan.Push(first);
        for (int member = (first + 1) % count; member != first && joins(member, fan[fan.GetCount() - 1], mark);
             member = (member + 1) % count)
            fan.Push(member);

        ktVector4d sum(0.0, 0.0, 0.0, 0.0);
        for (int i = 0; i < fan.GetCount(); i++)
            sum += normals[fan[i]];
        const ktVector4d normal = sum * (1.0 / (sum.Length() + kNormalGuard));

        copies.Clear();
        for (int i = 0; i < fan.GetCount(); i++)
        {
            ktEdge* member = ring[fan[i]];
            const int index = GetPointIndex(member);
            ktMeshPoint copy = index >= 0 && index < mPointCount ? mPoints[index] : ktMeshPoint{};
            copy.mNormalX = normal.x;
            copy.mNormalY = normal.y;
            copy.mNormalZ = normal.z;
            if (!copies.Push(copy))
                return;
            member->mMark = mark;
        }
        // Most fans of a smooth mesh hold one record over and over, which needs no weld.
        int unique = 1;
        if (!map.SetCount(copies.GetCount()))
            return;
        std::fill(map.GetData(), map.GetData() + copies.GetCount(), 0);
        bool alike = true;
        for (int i = 1; i < copies.GetCount() && alike; i++)
            alike = std::memcmp(&copies[i], &copies[0], sizeof(ktMeshPoint)) == 0;
        if (!alike)
        {
            unique = WeldRecords(&copies[0].mX, int(sizeof(ktMeshPoint)), 12, copies.GetCount(), map.GetData(), 0.0);
            if (!unique)
                return;
        }
        const int base = fresh.GetCount();
        for (int i = 0; i < unique; i++)
            if (!fresh.Push(copies[i]))
                return;
        for (int i = 0; i < fan.GetCount(); i++)
            if (!assigned.Push({ring[fan[i]], base + map[i]}))
                return;
    }

    const int count = fresh.GetCount();
    const int oldCount = mPointCount;
    mPointCount = 0;   // nothing of the old array is copied into the new one
    if (!GrowPoints(std::max(count, 1)))
    {
        mPointCount = oldCount;
        return;
    }
    if (count)
        std::memcpy(static_cast<void*>(mPoints), fresh.GetData(), size_t(count) * sizeof(ktMeshPoint));
    mPointCount = count;
    for (int i = 0; i < assigned.GetCount(); i++)
        assigned[i].mCorner->mUserData = uint64_t(uint32_t(assigned[i].mPoint));
}
