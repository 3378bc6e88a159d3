#include "mesh/ktMesh.h"

#include "core/ktArray.h"
#include "core/ktVertexWeld.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kInitialCapacity = 8;
// AddPolygon drops a soup triangle whose |(b - a) x (c - a)|^2 is below 2^-96.
constexpr double kSoupDegenerate = 1.2621774483536189e-29;
// EndFace drops a welded triangle whose |(b - a) x (c - a)| is at most this fraction of the mesh
// size squared: about a hundred times the noise of 48-bit coordinates, so only faces that the
// welding made collinear go, while millimetre faces of a metre-sized mesh stay.
constexpr double kWeldedDegenerate = 1e-12;
// Edges shorter than 1e-5 are collapsed by the repair.
constexpr double kShortEdge2 = 1.0000000000000002e-10;
// Slivers below this area go (1e-7 in single precision).
constexpr double kSliverArea = 1.0000000116860974e-7;
constexpr double kStraight = 0.99999998;

/// Growable list of plain values in the global temporary allocator.
template <class T>
class ktMeshScratch
{
public:
    explicit ktMeshScratch(int granularity = 1024) : mArray(ktMemoryAllocator::GetGlobal(), granularity) {}
    bool Push(const T& value)
    {
        mArray.At(mCount) = value;
        if (mArray.HasFailed())
            return false;
        mCount++;
        return true;
    }
    /// Grows to the size; false when out of memory.
    bool SetCount(int count)
    {
        if (count > 0 && !mArray.Reserve(count - 1))
            return false;
        mCount = count;
        return true;
    }
    T* GetData() { return mArray.GetData(); }
    T& operator[](int index) { return mArray.GetData()[index]; }
    int GetCount() const { return mCount; }
    void Clear() { mCount = 0; }

private:
    ktArray<T> mArray;
    int mCount = 0;
};

bool IsTriangle(const ktEdge* edge)
{
    return edge->mNext->mNext->mNext == edge && edge->mNext != edge;
}

const float* RecordAt(const float* data, int strideInBytes, int index)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(data) + size_t(index) * size_t(strideInBytes));
}

ktVector4d PointPosition(const ktMeshPoint& point)
{
    return ktVector4d(point.mX, point.mY, point.mZ, 0.0);
}

/// Ear clipping of one planar polygon into triangles of corner numbers. It stands in for the
/// edge graph's triangulation until that lands; a polygon it cannot finish loses the rest.
void ClipEars(int count, const ktMeshPoint* points, ktMeshScratch<int>& outTriangles)
{
    ktVector4d normal(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < count; i++)
    {
        const ktMeshPoint& a = points[i];
        const ktMeshPoint& b = points[(i + 1) % count];
        normal.x += (a.mY - b.mY) * (a.mZ + b.mZ);
        normal.y += (a.mZ - b.mZ) * (a.mX + b.mX);
        normal.z += (a.mX - b.mX) * (a.mY + b.mY);
    }
    if (normal.LengthSquared() < 9.999999960041972e-13)
        return;
    normal = normal.Normalize();

    ktMeshScratch<int> ring(count);
    for (int i = 0; i < count; i++)
        ring.Push(i);
    int left = ring.GetCount();
    while (left >= 3)
    {
        int ear = -1;
        for (int i = 0; i < left && ear < 0; i++)
        {
            const ktVector4d a = PointPosition(points[ring[(i + left - 1) % left]]);
            const ktVector4d b = PointPosition(points[ring[i]]);
            const ktVector4d c = PointPosition(points[ring[(i + 1) % left]]);
            if ((b - a).Cross(c - b).Dot(normal) <= 0.0)
                continue;
            bool blocked = false;
            for (int j = 0; j < left && !blocked; j++)
            {
                if (j == i || j == (i + 1) % left || j == (i + left - 1) % left)
                    continue;
                const ktVector4d y = PointPosition(points[ring[j]]);
                blocked = (b - a).Cross(y - a).Dot(normal) >= 0.0 && (c - b).Cross(y - b).Dot(normal) >= 0.0 &&
                          (a - c).Cross(y - c).Dot(normal) >= 0.0;
            }
            if (!blocked)
                ear = i;
        }
        if (ear < 0)
            return;
        outTriangles.Push(ring[(ear + left - 1) % left]);
        outTriangles.Push(ring[ear]);
        outTriangles.Push(ring[(ear + 1) % left]);
        for (int i = ear; i + 1 < left; i++)
            ring[i] = ring[i + 1];
        left--;
    }
}

/// Welds, and welds the unique records once more when the array was large enough to be split:
/// coincident records on the two sides of a split stay apart in the first pass. Returns the
/// unique count with the map composed, or 0 when out of memory.
int Weld(double* records, int strideInBytes, int components, int count, int* ioMap, double tolerance)
{
    const int unique = ktWeldVertices(records, strideInBytes, components, count, ioMap, tolerance);
    if (count <= kWeldSplitCount || unique == 0 || unique == count)
        return unique;
    ktMeshScratch<int> second;
    if (!second.SetCount(unique))
        return unique;
    const int merged = ktWeldVertices(records, strideInBytes, components, unique, second.GetData(), tolerance);
    if (merged == 0)
        return unique;
    for (int i = 0; i < count; i++)
        ioMap[i] = second[ioMap[i]];
    return merged;
}

struct ktTriangleCorners
{
    int mCorners[3];
    bool operator<(const ktTriangleCorners& other) const
    {
        return mCorners[0] != other.mCorners[0] ? mCorners[0] < other.mCorners[0] : mCorners[1] < other.mCorners[1];
    }
};
}

// ---- construction ----

template <class T>
bool ktMesh::GrowArray(T*& ioArray, int& ioCount, int& ioCapacity, int capacity)
{
    void* block = GetAllocator()->AllocateAligned(size_t(capacity) * sizeof(T), 32);
    if (!block)
        return false;
    T* array = static_cast<T*>(block);
    ioCount = std::min(ioCount, capacity);
    if (ioArray)
    {
        std::memcpy(static_cast<void*>(array), ioArray, size_t(ioCount) * sizeof(T));
        GetAllocator()->DeallocateAligned(ioArray);
    }
    ioArray = array;
    ioCapacity = capacity;
    return true;
}

ktMesh::ktMesh(ktMemoryAllocator* allocator) : ktMeshPrivateAllocator(false), ktEdgeGraph(allocator)
{
    Reset();
}

ktMesh::ktMesh(const ktMesh& other) : ktMeshPrivateAllocator(false), ktEdgeGraph(other)
{
    CopyArrays(other, other.mVertexCapacity, other.mPointCapacity);
    mSoupOpen = other.mSoupOpen;
}

ktMesh::ktMesh(const ktEdgeGraph& graph, const ktMesh& source)
    : ktMeshPrivateAllocator(false), ktEdgeGraph(source.GetAllocator(), graph)
{
    CopyArrays(source, source.mVertexCount, source.mPointCount);
    mSoupOpen = false;
}

ktMesh::ktMesh(DetachedTag) : ktMeshPrivateAllocator(true), ktEdgeGraph(GetPrivateAllocator())
{
    if (GetAllocator())
        Reset();
}

ktMesh::~ktMesh()
{
    FreeArrays();
}

ktMesh* ktMesh::CreateDetached()
{
    // The mesh object sits in a global block, since its own allocator is gone before the object
    // itself is released.
    void* block = ktGlobalAllocate(sizeof(ktMesh));
    if (!block)
        return nullptr;
    ktMesh* mesh = ::new (block) ktMesh(DetachedTag{});
    if (!mesh->GetAllocator() || !mesh->mVertices || !mesh->mPoints)
    {
        delete mesh;
        return nullptr;
    }
    return mesh;
}

ktMesh* ktMesh::CreateDetached(const ktMesh& other)
{
    ktMesh* mesh = CreateDetached();
    if (!mesh)
        return nullptr;
    mesh->CopyFaces(other);
    if (mesh->GetEdgeCount() != other.GetEdgeCount() || !mesh->CopyArrays(other, other.mVertexCapacity, other.mPointCapacity))
    {
        delete mesh;
        return nullptr;
    }
    mesh->mSoupOpen = other.mSoupOpen;
    return mesh;
}

ktMesh* ktMesh::CreateDetached(const ktEdgeGraph& graph, const ktMesh& source)
{
    ktMesh* mesh = CreateDetached();
    if (!mesh)
        return nullptr;
    mesh->CopyFaces(graph);
    if (!mesh->CopyArrays(source, source.mVertexCount, source.mPointCount))
    {
        delete mesh;
        return nullptr;
    }
    mesh->mSoupOpen = false;
    return mesh;
}

bool ktMesh::CopyArrays(const ktMesh& source, int vertexCapacity, int pointCapacity)
{
    FreeArrays();
    mVertexCount = mPointCount = 0;
    if (!GrowVertices(std::max(vertexCapacity, 1)) || !GrowPoints(std::max(pointCapacity, 1)))
        return false;
    std::memcpy(mVertices, source.mVertices, size_t(source.mVertexCount) * sizeof(ktMeshVertex));
    std::memcpy(mPoints, source.mPoints, size_t(source.mPointCount) * sizeof(ktMeshPoint));
    mVertexCount = source.mVertexCount;
    mPointCount = source.mPointCount;
    return true;
}

void ktMesh::FreeArrays()
{
    if (mVertices)
        GetAllocator()->DeallocateAligned(mVertices);
    if (mPoints)
        GetAllocator()->DeallocateAligned(mPoints);
    mVertices = nullptr;
    mPoints = nullptr;
    mVertexCapacity = mPointCapacity = 0;
}

bool ktMesh::GrowVertices(int capacity)
{
    return GrowArray(mVertices, mVertexCount, mVertexCapacity, capacity);
}

bool ktMesh::GrowPoints(int capacity)
{
    return GrowArray(mPoints, mPointCount, mPointCapacity, capacity);
}

void ktMesh::Reset()
{
    FreeArrays();
    mVertexCount = mPointCount = 0;
    GrowVertices(kInitialCapacity);
    GrowPoints(kInitialCapacity);
}

void ktMesh::PackArrays()
{
    GrowVertices(std::max(mVertexCount, 1));
    GrowPoints(std::max(mPointCount, 1));
}

double ktMesh::RoundCoordinate(double value)
{
    if (value == 0.0 || !std::isfinite(value))
        return value;
    int exponent;
    const double mantissa = std::frexp(value, &exponent);
    return std::ldexp(std::floor(mantissa * 281474976710656.0) * (1.0 / 281474976710656.0), exponent);
}

int ktMesh::AppendVertexRecord(const ktMeshVertex& vertex)
{
    if (mVertexCount == mVertexCapacity && (mVertexCapacity > INT_MAX / 2 || !GrowVertices(std::max(mVertexCapacity * 2, kInitialCapacity))))
        return -1;
    mVertices[mVertexCount] = vertex;
    return mVertexCount++;
}

int ktMesh::AddVertex(const ktMeshVertex& vertex)
{
    const ktMeshVertex rounded = {RoundCoordinate(vertex.mX), RoundCoordinate(vertex.mY), RoundCoordinate(vertex.mZ), vertex.mW};
    return AppendVertexRecord(rounded);
}

int ktMesh::AddPoint(const ktMeshPoint& point)
{
    if (mPointCount == mPointCapacity && (mPointCapacity > INT_MAX / 2 || !GrowPoints(std::max(mPointCapacity * 2, kInitialCapacity))))
        return -1;
    ktMeshPoint& stored = mPoints[mPointCount];
    stored = point;
    stored.mX = RoundCoordinate(point.mX);
    stored.mY = RoundCoordinate(point.mY);
    stored.mZ = RoundCoordinate(point.mZ);
    return mPointCount++;
}

ktMeshPoint ktMesh::InterpolatePoint(const ktEdge* edge, double t) const
{
    const ktMeshPoint* from = PointOf(edge);
    const ktMeshPoint* to = PointOf(edge->mNext);
    ktMeshPoint point = {};
    if (!from || !to)
        return point;
    const double* a = &from->mX;
    const double* b = &to->mX;
    double* out = &point.mX;
    for (int i = 0; i < 11; i++)
        out[i] = (1.0 - t) * a[i] + t * b[i];
    point.mW = 0.0;
    point.mMaterial = from->mMaterial;
    return point;
}

// ---- the soup ----

void ktMesh::BeginFace()
{
    RemoveAllEdges();
    mVertexCount = 0;
    mPointCount = 0;
    mSoupOpen = true;
}

void ktMesh::AddCorner(const ktMeshPoint& point, int material)
{
    if (!mSoupOpen)
        return;
    const int vertex = AddVertex({point.mX, point.mY, point.mZ, point.mW});
    if (vertex < 0)
        return;
    ktMeshPoint corner = point;
    corner.mX = mVertices[vertex].mX;
    corner.mY = mVertices[vertex].mY;
    corner.mZ = mVertices[vertex].mZ;
    corner.mW = mVertices[vertex].mW;
    corner.mMaterial = double(material);
    if (AddPoint(corner) < 0)
        mVertexCount--;
}

void ktMesh::AddPolygon(int count, const double* points, int strideInBytes, int material)
{
    if (!mSoupOpen || count < 3 || count > kMaxFaceCorners || !points)
        return;
    ktMeshScratch<ktMeshPoint> corners(count);
    for (int i = 0; i < count; i++)
    {
        ktMeshPoint corner;
        std::memcpy(&corner, reinterpret_cast<const char*>(points) + size_t(i) * size_t(strideInBytes), sizeof(corner));
        if (!corners.Push(corner))
            return;
    }
    const int vertexCount = mVertexCount;

    if (count == 3)
    {
        for (int i = 0; i < 3; i++)
            AddCorner(corners[i], material);
        if (mVertexCount != vertexCount + 3)
        {
            mVertexCount = mPointCount = vertexCount;
            return;
        }
        const ktVector4d a = Position(vertexCount), b = Position(vertexCount + 1), c = Position(vertexCount + 2);
        if ((b - a).Cross(c - a).LengthSquared() < kSoupDegenerate)
            mVertexCount = mPointCount = vertexCount;
        return;
    }

    ktMeshScratch<int> cut(3 * count);
    ClipEars(count, corners.GetData(), cut);
    // Triangles go in the order of their first corners, each starting at its smallest corner.
    ktMeshScratch<ktTriangleCorners> triangles(count);
    for (int i = 0; i + 2 < cut.GetCount(); i += 3)
    {
        ktTriangleCorners triangle = {{cut[i], cut[i + 1], cut[i + 2]}};
        std::rotate(triangle.mCorners, std::min_element(triangle.mCorners, triangle.mCorners + 3), triangle.mCorners + 3);
        triangles.Push(triangle);
    }
    std::sort(triangles.GetData(), triangles.GetData() + triangles.GetCount());
    for (int i = 0; i < triangles.GetCount(); i++)
    {
        for (int corner : triangles[i].mCorners)
            AddCorner(corners[corner], material);
    }
    if (mVertexCount != vertexCount + 3 * triangles.GetCount())
        mVertexCount = mPointCount = vertexCount;
}

void ktMesh::AddFace(int count, const float* records, int strideInBytes, int material)
{
    if (!mSoupOpen || count < 3 || count > kMaxFaceCorners || !records)
        return;
    ktMeshScratch<ktMeshPoint> points(count);
    for (int i = 0; i < count; i++)
    {
        const float* record = RecordAt(records, strideInBytes, i);
        ktMeshPoint point = {};
        double* out = &point.mX;
        for (int k = 0; k < 11; k++)
            out[k] = double(record[k]);
        if (!points.Push(point))
            return;
    }
    AddPolygon(count, &points[0].mX, int(sizeof(ktMeshPoint)), material);
}

void ktMesh::AddMesh(ktMesh& other)
{
    const int64_t mark = other.NewMark();
    ktMeshScratch<ktMeshPoint> corners(64);
    for (ktEdge* edge = other.ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        corners.Clear();
        const ktEdge* corner = edge;
        bool complete = true;
        do
        {
            const ktMeshPoint* point = other.PointOf(corner);
            complete = point && corners.Push(*point);
            corner = corner->mNext;
        } while (complete && corner != edge);
        if (complete)
            AddPolygon(corners.GetCount(), &corners[0].mX, int(sizeof(ktMeshPoint)), int(std::floor(corners[0].mMaterial)));
    }
}

double ktMesh::GetSize() const
{
    if (mVertexCount == 0)
        return 0.0;
    ktVector4d low = Position(0), high = low;
    for (int i = 1; i < mVertexCount; i++)
    {
        const ktVector4d p = Position(i);
        low = ktVector4d(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z), 0.0);
        high = ktVector4d(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z), 0.0);
    }
    return std::max({high.x - low.x, high.y - low.y, high.z - low.z});
}

void ktMesh::EndFace(double tolerance)
{
    if (!mSoupOpen)
        return;
    mSoupOpen = false;
    RemoveAllEdges();
    const int corners = std::min(mVertexCount, mPointCount) / 3 * 3;
    ktMeshScratch<int> vertexMap, pointMap;
    if (corners == 0 || !vertexMap.SetCount(corners) || !pointMap.SetCount(corners))
    {
        mVertexCount = mPointCount = 0;
        return;
    }
    // Four components for vertices keep layers apart; points compare every attribute.
    mVertexCount = Weld(&mVertices[0].mX, int(sizeof(ktMeshVertex)), 4, corners, vertexMap.GetData(), tolerance);
    mPointCount = Weld(&mPoints[0].mX, int(sizeof(ktMeshPoint)), 12, corners, pointMap.GetData(), tolerance);
    if (!mVertexCount || !mPointCount)
    {
        mVertexCount = mPointCount = 0;
        return;
    }

    const double size = GetSize();
    const double degenerate = kWeldedDegenerate * size * size;
    for (int k = 0; k < corners; k += 3)
    {
        int32_t vertices[3] = {vertexMap[k], vertexMap[k + 1], vertexMap[k + 2]};
        const uint64_t points[3] = {uint64_t(pointMap[k]), uint64_t(pointMap[k + 1]), uint64_t(pointMap[k + 2])};
        const ktVector4d a = Position(vertices[0]), b = Position(vertices[1]), c = Position(vertices[2]);
        if ((b - a).Cross(c - a).LengthSquared() <= degenerate * degenerate)
            continue;
        if (ktEdgeGraph::AddFace(3, vertices, points))
            continue;
        // An edge already used in the same direction: the face goes on over copies of its vertices.
        for (int32_t& vertex : vertices)
        {
            const ktMeshVertex copy = mVertices[vertex];
            vertex = AppendVertexRecord(copy);
        }
        if (vertices[0] >= 0 && vertices[1] >= 0 && vertices[2] >= 0)
            ktEdgeGraph::AddFace(3, vertices, points);
    }
    ktEdgeGraph::EndFace();
    FixTJoints();
}

// ---- building from index lists ----

void ktMesh::BuildFromVertexListIndexList(int faceCount, const int* faceIndexCounts, const int* faceMaterials,
                                          const ktMeshIndexedStream& positions, const ktMeshIndexedStream& normals,
                                          const ktMeshIndexedStream& uv0, const ktMeshIndexedStream& uv1)
{
    RemoveAllEdges();
    mVertexCount = mPointCount = 0;
    mSoupOpen = false;
    if (faceCount <= 0 || !faceIndexCounts || !positions.mData || !positions.mIndices || positions.mStrideInBytes < 0)
        return;

    // Faces that no layer could ever take are dropped up front, so every pass adds at least
    // its first face and the passes end.
    const ktMeshIndexedStream* attributes[3] = {&normals, &uv0, &uv1};
    ktMeshScratch<int> faceStart(1024), pending(1024);
    int corner = 0;
    int largest = -1;
    for (int face = 0; face < faceCount; face++)
    {
        const int count = faceIndexCounts[face];
        if (count < 0 || count > INT_MAX - corner)
            break;
        bool valid = count >= 3 && count <= kMaxFaceCorners;
        int32_t sorted[kMaxFaceCorners];
        for (int i = 0; i < count && valid; i++)
        {
            const int index = positions.mIndices[corner + i];
            valid = index >= 0 && (positions.mCount < 0 || index < positions.mCount);
            for (const ktMeshIndexedStream* stream : attributes)
            {
                if (valid && stream->mData && stream->mIndices && stream->mStrideInBytes >= 0)
                {
                    const int attribute = stream->mIndices[corner + i];
                    valid = attribute >= 0 && (stream->mCount < 0 || attribute < stream->mCount);
                }
            }
            sorted[i] = index;
        }
        if (valid)
        {
            std::sort(sorted, sorted + count);
            valid = std::adjacent_find(sorted, sorted + count) == sorted + count;
        }
        if (valid)
        {
            largest = std::max(largest, sorted[count - 1]);
            if (!faceStart.Push(corner) || !pending.Push(face))
                break;
        }
        corner += count;
    }
    const int n = largest + 1;

    int layer = 0;
    for (int i = 0; i < n; i++)
    {
        const float* record = RecordAt(positions.mData, positions.mStrideInBytes, i);
        if (double(record[3]) > layer)
            layer++;
        if (AddVertex({record[0], record[1], record[2], record[3]}) < 0)
            return;
    }

    ktMeshScratch<int> cornerPoints(1024);
    for (int p = 0; p < pending.GetCount(); p++)
    {
        const int face = pending[p];
        const int start = faceStart[p];
        for (int i = 0; i < faceIndexCounts[face]; i++)
        {
            const ktMeshVertex& vertex = mVertices[positions.mIndices[start + i]];
            ktMeshPoint point = {vertex.mX, vertex.mY, vertex.mZ, vertex.mW, 0, 0, 0, 0, 0, 0, 0, 0};
            double* attribute[3] = {&point.mNormalX, &point.mU0, &point.mU1};
            const int width[3] = {3, 2, 2};
            for (int a = 0; a < 3; a++)
            {
                const ktMeshIndexedStream& stream = *attributes[a];
                if (!stream.mData || !stream.mIndices || stream.mStrideInBytes < 0)
                    continue;
                const float* record = RecordAt(stream.mData, stream.mStrideInBytes, stream.mIndices[start + i]);
                for (int k = 0; k < width[a]; k++)
                    attribute[a][k] = double(record[k]);
            }
            point.mMaterial = faceMaterials ? double(faceMaterials[face]) : 0.0;
            if (AddPoint(point) < 0 || !cornerPoints.Push(mPointCount - 1))
                return;
        }
    }
    ktMeshScratch<int> pointMap;
    if (!pointMap.SetCount(mPointCount))
        return;
    mPointCount = Weld(&mPoints[0].mX, int(sizeof(ktMeshPoint)), 12, mPointCount, pointMap.GetData(), 0.0);
    if (!mPointCount)
    {
        mVertexCount = 0;
        return;
    }
    for (int i = 0; i < cornerPoints.GetCount(); i++)
        cornerPoints[i] = pointMap[cornerPoints[i]];

    // Faces refused for an edge already used in the same direction go to a copy of the positions.
    ktMeshScratch<int> firstCorner(1024);
    for (int p = 0, c = 0; p < pending.GetCount(); c += faceIndexCounts[pending[p]], p++)
        firstCorner.Push(c);
    ktMeshScratch<int> waiting(1024), refused(1024);
    for (int p = 0; p < pending.GetCount(); p++)
        waiting.Push(p);
    int offset = 0;
    while (waiting.GetCount())
    {
        refused.Clear();
        for (int w = 0; w < waiting.GetCount(); w++)
        {
            const int p = waiting[w];
            const int count = faceIndexCounts[pending[p]];
            int32_t indices[kMaxFaceCorners];
            uint64_t points[kMaxFaceCorners];
            for (int i = 0; i < count; i++)
            {
                indices[i] = positions.mIndices[faceStart[p] + i] + offset;
                points[i] = uint64_t(cornerPoints[firstCorner[p] + i]);
            }
            if (!ktEdgeGraph::AddFace(count, indices, points))
                refused.Push(p);
        }
        // Nothing added on a fresh layer means nothing ever will be.
        if (refused.GetCount() == waiting.GetCount() || offset > INT_MAX - 2 * n)
            break;
        if (refused.GetCount() == 0)
            break;
        offset += n;
        layer++;
        for (int i = 0; i < n; i++)
        {
            const float* record = RecordAt(positions.mData, positions.mStrideInBytes, i);
            if (AddVertex({record[0], record[1], record[2], double(layer)}) < 0)
                break;
        }
        if (mVertexCount != offset + n)
            break;
        waiting.Clear();
        for (int r = 0; r < refused.GetCount(); r++)
            waiting.Push(refused[r]);
    }
    ktEdgeGraph::EndFace();
    PackArrays();
}

// ---- repair ----

ktVector4d ktMesh::Position(int32_t index) const
{
    const ktMeshVertex& vertex = mVertices[index];
    return ktVector4d(vertex.mX, vertex.mY, vertex.mZ, 0.0);
}

const ktMeshPoint* ktMesh::PointOf(const ktEdge* edge) const
{
    const int index = GetPointIndex(edge);
    return index >= 0 && index < mPointCount ? &mPoints[index] : nullptr;
}

bool ktMesh::IsCornerStraight(const ktEdge* incoming) const
{
    return IsStraight(incoming->mOrigin, incoming->mNext->mOrigin, incoming->mNext->GetEnd());
}

bool ktMesh::IsStraight(int32_t first, int32_t corner, int32_t last) const
{
    const ktVector4d p = Position(first);
    const ktVector4d q = Position(corner);
    const ktVector4d z = Position(last);
    const ktVector4d a = q - p, b = z - q;
    const double along = a.Dot(b);
    return along >= 0.0 && along * along >= kStraight * a.LengthSquared() * b.LengthSquared();
}

uint64_t ktMesh::NewCornerPoint(const ktEdge* along, int32_t vertex, const ktVector4d& from, const ktVector4d& to)
{
    const ktVector4d direction = to - from;
    const double length2 = direction.LengthSquared();
    const double t = length2 > 0.0 ? (Position(vertex) - from).Dot(direction) / length2 : 0.0;
    ktMeshPoint point = InterpolatePoint(along, t);
    point.mX = mVertices[vertex].mX;
    point.mY = mVertices[vertex].mY;
    point.mZ = mVertices[vertex].mZ;
    point.mW = mVertices[vertex].mW;
    const int index = AddPoint(point);
    return index >= 0 ? uint64_t(index) : along->mUserData;
}

void ktMesh::CollapseShortEdges()
{
    for (bool changed = true; changed;)
    {
        changed = false;
        for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge;)
        {
            ktEdge* next = ktEdgeGraph::GetNextEdge(edge);
            if ((Position(edge->GetEnd()) - Position(edge->mOrigin)).LengthSquared() >= kShortEdge2)
            {
                edge = next;
                continue;
            }
            // The collapse deletes or re-keys only half-edges leaving or reaching its two ends.
            const int32_t a = edge->mOrigin;
            const int32_t b = edge->GetEnd();
            while (next && (next->mOrigin == a || next->mOrigin == b || next->GetEnd() == a || next->GetEnd() == b))
                next = ktEdgeGraph::GetNextEdge(next);
            if (ktEdge* kept = CollapseEdge(edge))
            {
                changed = true;
                MoveCornerPointsOntoVertex(kept);
            }
            edge = next;
        }
    }
}

void ktMesh::MoveCornerPointsOntoVertex(ktEdge* leaving)
{
    const ktMeshVertex& vertex = mVertices[leaving->mOrigin];
    ktEdge* corner = leaving;
    int steps = GetEdgeCount();
    do
    {
        if (corner->mFaceId > 0)
        {
            if (const ktMeshPoint* point = PointOf(corner))
            {
                ktMeshPoint& writable = mPoints[point - mPoints];
                writable.mX = vertex.mX;
                writable.mY = vertex.mY;
                writable.mZ = vertex.mZ;
                writable.mW = vertex.mW;
            }
        }
        corner = corner->mTwin->mNext;
    } while (corner != leaving && --steps > 0);
}

void ktMesh::SplitSelfTouchingBorders()
{
    const int64_t mark = NewMark();
    ktMeshScratch<ktEdge*> work(256);
    ktMeshScratch<ktEdge*> loop(256);
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 || edge->mMark == mark)
            continue;
        work.Push(edge);
        while (work.GetCount())
        {
            ktEdge* start = work[work.GetCount() - 1];
            work.SetCount(work.GetCount() - 1);
            if (start->mMark == mark)
                continue;
            loop.Clear();
            ktEdge* corner = start;
            do
            {
                loop.Push(corner);
                corner = corner->mNext;
            } while (corner != start);
            std::sort(loop.GetData(), loop.GetData() + loop.GetCount(),
                      [](const ktEdge* a, const ktEdge* b) { return a->mOrigin < b->mOrigin; });
            ktEdge** touch = std::adjacent_find(loop.GetData(), loop.GetData() + loop.GetCount(),
                                                [](const ktEdge* a, const ktEdge* b) { return a->mOrigin == b->mOrigin; });
            if (touch == loop.GetData() + loop.GetCount())
            {
                MarkLoop(start, mark);
                continue;
            }
            // Exchanging the predecessors' links of two half-edges leaving one vertex cuts the loop in two.
            ktEdge* first = touch[0];
            ktEdge* second = touch[1];
            ktEdge* firstPrev = first->mPrev;
            ktEdge* secondPrev = second->mPrev;
            Link(firstPrev, second);
            Link(secondPrev, first);
            work.Push(first);
            work.Push(second);
        }
    }
}

void ktMesh::MakeNext(ktEdge* arriving, ktEdge* leaving)
{
    if (arriving->mNext == leaving)
        return;
    ktEdge* otherArriving = leaving->mPrev;
    ktEdge* otherLeaving = arriving->mNext;
    Link(arriving, leaving);
    Link(otherArriving, otherLeaving);
}

ktEdge* ktMesh::FindStraightBorderOn(const ktEdge* h, int32_t p) const
{
    // The half-edges leaving Z are neighbours in key order.
    const int32_t q = h->mOrigin;
    const int32_t z = h->GetEnd();
    ktEdgeNode* node = h->mTwin->mNode;
    while (ktEdgeNode* before = node->Predecessor())
    {
        if (before->GetValue().mOrigin != z)
            break;
        node = before;
    }
    for (; node && node->GetValue().mOrigin == z; node = node->Successor())
    {
        ktEdge* g = &node->GetValue();
        const int32_t w = g->GetEnd();
        if (g->mFaceId >= 1 || w == q || w == p || !g->mTwin || g->mTwin->mFaceId < 1 || !IsStraight(q, z, w))
            continue;
        const ktEdge* k = FindEdge(w, p);
        if (k && k->mFaceId < 1 && k->mTwin->mFaceId >= 1 && k->mTwin->mPrev != h->mPrev->mTwin && k->mTwin->mNext != g->mTwin)
            return g;
    }
    return nullptr;
}

void ktMesh::ReplaceEdgeWithChain(ktEdge* replaced, ktEdge* first, ktEdge* last)
{
    Link(replaced->mPrev, first);
    Link(last, replaced->mNext);
    DeleteEdge(replaced->mTwin);
    DeleteEdge(replaced);
}

bool ktMesh::CloseStraightCorner(ktEdge* f, ktEdge*& outResume)
{
    outResume = f;
    ktEdge* h = f->mNext;
    ktEdge* ft = f->mTwin;
    ktEdge* ht = h ? h->mTwin : nullptr;
    if (!ft || !ht)
        return false;
    const int32_t p = f->mOrigin, q = h->mOrigin, z = h->GetEnd();
    if (p == z || !IsCornerStraight(f))
        return false;
    ktEdge* across = FindEdge(p, z);

    if (f->mFaceId < 1 || ft->mFaceId < 1)
    {
        // Where border fans meet at a vertex, EndFace may pair their boundary half-edges so that
        // the open chain through Q runs on in another loop than the open side of the edge it
        // should close on. Boundary half-edges meeting at one vertex can be paired either way:
        // re-pair them so that the chain closes the loop that a face across absorbs below.
        ktEdge* open = across ? across->mTwin : nullptr;
        if (open && f->mFaceId < 1 && h->mFaceId < 1 && open->mFaceId < 1 && across->mFaceId >= 1 &&
            across->mPrev != ft && across->mNext != ht)
        {
            MakeNext(h, open);
            MakeNext(open, f);
        }
        if (!across && f->mFaceId < 1 && h->mFaceId < 1)
        {
            if (ktEdge* g = FindStraightBorderOn(h, p))
            {
                ktEdge* k = FindEdge(g->GetEnd(), p);
                MakeNext(h, g);
                MakeNext(g, k);
                MakeNext(k, f);
            }
        }
        if (across && IsTriangle(f) && across->mFaceId >= 1 && across->mPrev != ft && across->mNext != ht)
        {
            // The open triangle (P, Q, Z) dissolves into the face across P -> Z, which gains Q.
            f->mFaceId = h->mFaceId = across->mFaceId;
            f->mUserData = across->mUserData;
            h->mUserData = NewCornerPoint(across, q, Position(p), Position(z));
            ReplaceEdgeWithChain(across, f, h);
            return true;
        }
        if (!across && f->mFaceId < 1)
        {
            ktEdge* g = h->mNext;
            ktEdge* k = g->mNext;
            if (k->mNext != f || !IsCornerStraight(h))
                return false;
            ktEdge* y = k->mTwin;
            const int32_t w = k->mOrigin;
            if (y->mFaceId < 1 || y->mPrev == ft || y->mNext == g->mTwin)
                return false;
            // The open four-corner loop P, Q, Z, W folds into the face across W -> P.
            f->mFaceId = h->mFaceId = g->mFaceId = y->mFaceId;
            f->mUserData = y->mUserData;
            h->mUserData = NewCornerPoint(y, q, Position(p), Position(w));
            g->mUserData = NewCornerPoint(y, z, Position(p), Position(w));
            ReplaceEdgeWithChain(y, f, g);
            return true;
        }
        return false;
    }

    // Both sides have faces: Q is a straight vertex with no other neighbour than P and Z.
    if (ht->mNext != ft)
        return false;
    if (!across)
    {
        ktEdge* n = CreateEdge(p, z, f->mFaceId, f->mUserData);
        ktEdge* m = n ? CreateEdge(z, p, ft->mFaceId, ht->mUserData) : nullptr;
        if (!m)
        {
            if (n)
                DeleteEdge(n);
            return false;
        }
        n->mTwin = m;
        m->mTwin = n;
        Link(f->mPrev, n);
        Link(n, h->mNext);
        Link(ht->mPrev, m);
        Link(m, ft->mNext);
        outResume = n;
        DeleteEdge(f);
        DeleteEdge(h);
        DeleteEdge(ft);
        DeleteEdge(ht);
        return true;
    }
    if (IsTriangle(f) && across->mPrev != ft && across->mNext != ht)
    {
        // The flat triangle (P, Q, Z) gives its corners to the face across P -> Z.
        f->mFaceId = h->mFaceId = across->mFaceId;
        ReplaceEdgeWithChain(across, f, h);
        return true;
    }
    return false;
}

void ktMesh::CloseStraightCorners()
{
    // Every change deletes half-edges, so the sweeps end; a sweep goes on from a half-edge the
    // change kept.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge;)
        {
            ktEdge* resume = nullptr;
            if (edge->mTwin && edge->mNext && CloseStraightCorner(edge, resume))
            {
                changed = true;
                edge = resume;
            }
            else
                edge = ktEdgeGraph::GetNextEdge(edge);
        }
    }
}

void ktMesh::FixTJoints()
{
    if (!GetEdgeCount())
        return;
    CollapseShortEdges();
    SplitSelfTouchingBorders();
    RemoveDegenerateFaces(&mVertices[0].mX, int(sizeof(ktMeshVertex)), kSliverArea);
    CloseStraightCorners();
}

// ---- counting, iteration and access ----

int ktMesh::GetTotalIndexCount()
{
    const int64_t mark = NewMark();
    int count = 0;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            count += GetLoopCount(edge);
        }
    }
    return count;
}

void ktMesh::GetFaces(int* outCounts, int* outMaterials, ktEdge** outCorners)
{
    const int64_t mark = NewMark();
    int face = 0;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        const ktMeshPoint* point = PointOf(edge);
        if (outCounts)
            outCounts[face] = GetLoopCount(edge);
        if (outMaterials)
            outMaterials[face] = point ? int(std::floor(point->mMaterial)) : 0;
        face++;
        ktEdge* corner = edge;
        do
        {
            if (outCorners)
                *outCorners++ = corner;
            corner = corner->mNext;
        } while (corner != edge);
    }
}

ktEdge* ktMesh::GetNextVertex(const ktEdge* vertex) const
{
    // The half-edges leaving one vertex are neighbours in key order, so no marks are needed and a
    // vertex where two fans meet is still met once.
    ktEdge* edge = ktEdgeGraph::GetNextEdge(vertex);
    while (edge && edge->mOrigin == vertex->mOrigin)
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

ktEdge* ktMesh::GetFirstPoint() const
{
    ktEdge* edge = ktEdgeGraph::GetFirstEdge();
    while (edge && edge->mFaceId <= 0)
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

ktEdge* ktMesh::GetNextPoint(const ktEdge* point) const
{
    ktEdge* edge = ktEdgeGraph::GetNextEdge(point);
    while (edge && edge->mFaceId <= 0)
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

ktEdge* ktMesh::GetFirstEdge() const
{
    // Of the two halves of an edge the one leaving the smaller vertex comes first in key order.
    ktEdge* edge = ktEdgeGraph::GetFirstEdge();
    while (edge && edge->mOrigin > edge->GetEnd())
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

ktEdge* ktMesh::GetNextEdge(const ktEdge* previous) const
{
    ktEdge* edge = ktEdgeGraph::GetNextEdge(previous);
    while (edge && edge->mOrigin > edge->GetEnd())
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

void ktMesh::GetEdgeIndices(const ktEdge* edge, int* outOrigin, int* outEnd)
{
    *outOrigin = edge->mOrigin;
    *outEnd = edge->GetEnd();
}

ktEdge* ktMesh::GetFirstFace()
{
    NewMark();
    ktEdge* edge = ktEdgeGraph::GetFirstEdge();
    if (edge)
        MarkLoop(edge, GetMarkCounter());
    return edge;
}

ktEdge* ktMesh::GetNextFace(const ktEdge* face)
{
    const int64_t mark = GetMarkCounter();
    ktEdge* edge = ktEdgeGraph::GetNextEdge(face);
    while (edge && edge->mMark == mark)
        edge = ktEdgeGraph::GetNextEdge(edge);
    if (edge)
        MarkLoop(edge, mark);
    return edge;
}

void ktMesh::GetFaceIndices(const ktEdge* face, int* outIndices)
{
    const ktEdge* corner = face;
    do
    {
        *outIndices++ = corner->mOrigin;
        corner = corner->mNext;
    } while (corner != face);
}

void ktMesh::GetFacePointIndices(const ktEdge* face, int* outIndices)
{
    const ktEdge* corner = face;
    do
    {
        *outIndices++ = GetPointIndex(corner);
        corner = corner->mNext;
    } while (corner != face);
}

int ktMesh::GetFaceMaterial(const ktEdge* face) const
{
    const ktMeshPoint* point = PointOf(face);
    return point ? int(point->mMaterial) : 0;
}

void ktMesh::SetFaceMaterial(const ktEdge* face, int material)
{
    if (face->mFaceId <= 0)
        return;
    const ktEdge* corner = face;
    do
    {
        if (const ktMeshPoint* point = PointOf(corner))
            mPoints[point - mPoints].mMaterial = double(material);
        corner = corner->mNext;
    } while (corner != face);
}

ktVector4d ktMesh::CalculateFaceNormal(const ktEdge* face) const
{
    return ktEdgeGraph::CalculateFaceNormal(face, &mVertices[0].mX, int(sizeof(ktMeshVertex))).Normalize();
}

bool ktMesh::IsOpenMesh() const
{
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId < 0)
            return true;
    }
    return false;
}

void ktMesh::GetVertexStreams(int positionStride, float* outPositions, int normalStride, float* outNormals,
                              int uv0Stride, float* outUv0, int uv1Stride, float* outUv1) const
{
    float* outputs[4] = {outPositions, outNormals, outUv0, outUv1};
    const int strides[4] = {positionStride & ~3, normalStride & ~3, uv0Stride & ~3, uv1Stride & ~3};
    const int offsets[4] = {0, 4, 7, 9};
    const int widths[4] = {3, 3, 2, 2};
    for (int i = 0; i < mPointCount; i++)
    {
        const double* point = &mPoints[i].mX;
        for (int s = 0; s < 4; s++)
        {
            if (!outputs[s] || strides[s] < 0)
                continue;
            float* out = reinterpret_cast<float*>(reinterpret_cast<char*>(outputs[s]) + size_t(i) * size_t(strides[s]));
            for (int k = 0; k < widths[s]; k++)
                out[k] = float(point[offsets[s] + k]);
        }
    }
}

// ---- material handles ----

ktMeshMaterialHandle* ktMesh::BeginHandle()
{
    int64_t triangleCount = 0;
    int64_t mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            triangleCount += std::max(GetLoopCount(edge) - 2, 0);
        }
    }
    if (triangleCount > (INT_MAX - int64_t(sizeof(ktMeshMaterialHandle))) / 24)
        return nullptr;
    // One block: the record, the group materials and counts (at most one group per triangle),
    // then four words per triangle.
    const size_t bytes = sizeof(ktMeshMaterialHandle) + size_t(triangleCount) * 6 * sizeof(int);
    auto* handle = static_cast<ktMeshMaterialHandle*>(ktObjectAllocate(bytes, GetAllocator()));
    if (!handle)
        return nullptr;
    *handle = ktMeshMaterialHandle();
    handle->mMaterials = reinterpret_cast<int*>(handle + 1);
    handle->mIndexCounts = handle->mMaterials + triangleCount;
    handle->mTriangles = handle->mIndexCounts + triangleCount;

    mark = NewMark();
    int* triangle = handle->mTriangles;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        const ktMeshPoint* point = PointOf(edge);
        const int material = point ? int(point->mMaterial) : 0;
        for (const ktEdge* corner = edge->mNext; corner->mNext != edge; corner = corner->mNext)
        {
            triangle[0] = GetPointIndex(edge);
            triangle[1] = GetPointIndex(corner);
            triangle[2] = GetPointIndex(corner->mNext);
            triangle[3] = material;
            handle->mMaterials[handle->mTriangleCount++] = material;
            triangle += 4;
        }
    }
    int* materials = handle->mMaterials;
    std::sort(materials, materials + handle->mTriangleCount);
    handle->mGroupCount = int(std::unique(materials, materials + handle->mTriangleCount) - materials);
    std::fill(handle->mIndexCounts, handle->mIndexCounts + handle->mGroupCount, 0);
    for (int i = 0; i < handle->mTriangleCount; i++)
    {
        const int group = int(std::lower_bound(materials, materials + handle->mGroupCount, handle->mTriangles[4 * i + 3]) - materials);
        handle->mIndexCounts[group] += 3;
    }
    return handle;
}

void ktMesh::EndHandle(ktMeshMaterialHandle* handle) const
{
    ktObjectDeallocate(handle);
}

int ktMesh::GetFirstMaterial(const ktMeshMaterialHandle* handle)
{
    return handle && handle->mGroupCount > 0 ? 0 : -1;
}

int ktMesh::GetNextMaterial(const ktMeshMaterialHandle* handle, int group)
{
    return handle && group >= 0 && group + 1 < handle->mGroupCount ? group + 1 : -1;
}

int ktMesh::GetMaterialId(const ktMeshMaterialHandle* handle, int group)
{
    return handle && group >= 0 && group < handle->mGroupCount ? handle->mMaterials[group] : 0;
}

int ktMesh::GetMaterialIndexCount(const ktMeshMaterialHandle* handle, int group)
{
    return handle && group >= 0 && group < handle->mGroupCount ? handle->mIndexCounts[group] : 0;
}

int ktMesh::GetMaterialIndexStream(const ktMeshMaterialHandle* handle, int group, int* outIndices)
{
    if (!handle || group < 0 || group >= handle->mGroupCount || !outIndices)
        return 0;
    const int material = handle->mMaterials[group];
    int written = 0;
    for (int i = 0; i < handle->mTriangleCount; i++)
    {
        const int* triangle = handle->mTriangles + 4 * i;
        if (triangle[3] != material)
            continue;
        for (int k = 0; k < 3; k++)
            outIndices[written++] = triangle[k];
    }
    return written;
}

int ktMesh::GetMaterialIndexStreamShort(const ktMeshMaterialHandle* handle, int group, uint16_t* outIndices)
{
    if (!handle || group < 0 || group >= handle->mGroupCount || !outIndices)
        return 0;
    const int material = handle->mMaterials[group];
    for (int i = 0; i < handle->mTriangleCount; i++)
    {
        const int* triangle = handle->mTriangles + 4 * i;
        if (triangle[3] == material && (uint32_t(triangle[0]) > 0xffff || uint32_t(triangle[1]) > 0xffff || uint32_t(triangle[2]) > 0xffff))
            return 0;
    }
    int written = 0;
    for (int i = 0; i < handle->mTriangleCount; i++)
    {
        const int* triangle = handle->mTriangles + 4 * i;
        if (triangle[3] != material)
            continue;
        for (int k = 0; k < 3; k++)
            outIndices[written++] = uint16_t(triangle[k]);
    }
    return written;
}

// ---- layers and segments ----

int64_t ktMesh::LayerOf(int32_t vertex) const
{
    if (vertex < 0 || vertex >= mVertexCount)
        return -1;
    // A host's w may be anything; out of range (or not a number) it still names one layer.
    const double w = mVertices[vertex].mW;
    return w > -4.6e18 && w < 4.6e18 ? int64_t(w) : w > 0.0 ? INT64_MAX : INT64_MIN;
}

ktMesh* ktMesh::CreateLayer(int64_t mark)
{
    ktEdge* first = ktEdgeGraph::GetFirstEdge();
    while (first && (first->mFaceId <= 0 || first->mMark >= mark))
        first = ktEdgeGraph::GetNextEdge(first);
    if (!first)
        return nullptr;
    const int64_t layer = LayerOf(first->mOrigin);

    ktEdgeGraph graph(GetAllocator());
    ktMeshScratch<int32_t> indices(64);
    ktMeshScratch<uint64_t> userData(64);
    for (ktEdge* edge = first; edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark >= mark || LayerOf(edge->mOrigin) != layer)
            continue;
        indices.Clear();
        userData.Clear();
        ktEdge* corner = edge;
        do
        {
            indices.Push(corner->mOrigin);
            userData.Push(corner->mUserData);
            corner->mMark = mark;
            corner = corner->mNext;
        } while (corner != edge);
        graph.AddFace(indices.GetCount(), indices.GetData(), userData.GetData());
    }
    graph.EndFace();
    ktMesh* result = graph.GetEdgeCount() ? CreateDetached(graph, *this) : nullptr;
    if (result && result->GetMarkCounter() < mark)
        result->SetMarkCounter(mark);
    if (result)
        result->mLayerMark = mark;
    return result;
}

ktMesh* ktMesh::CreateFirstLayer()
{
    return CreateLayer(NewMark());
}

ktMesh* ktMesh::CreateNextLayer(const ktMesh& previous)
{
    return CreateLayer(previous.mLayerMark);
}

ktMesh* ktMesh::CreateFirstSegment()
{
    BeginSegmentPass();
    return CreateNextSegment();
}

ktMesh* ktMesh::CreateNextSegment()
{
    ktEdgeGraph piece(GetAllocator());
    if (!ExtractNextSegment(piece))
        return nullptr;
    return CreateDetached(piece, *this);
}
