/*
 * Manages the storage of an editable mesh: an edge graph over two growable arrays, one of vertices
 * and one of corner points. Array blocks come from the graph's allocator through GrowArray and go
 * back to it through FreeArrays or the next growth. Half-edges refer to records by index, so a
 * block can move without any change to the graph, but raw pointers into the arrays go stale.
 * Coordinates are rounded when a record is appended through AddVertex or AddPoint, while
 * whole-array copies keep them bit for bit.
 */
#include "mesh/ktMesh.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kInitialCapacity = 8;
}

// ---- construction ----

template <class T>
bool ktMesh::GrowArray(T*& ioArray, int& ioCount, int& ioCapacity, int capacity)
{
    // The new block is taken before the old one is released, so a failed allocation leaves array,
    // count and capacity as they were.
    void* block = GetAllocator()->AllocateAligned(size_t(capacity) * sizeof(T), 32);
    if (!block)
        return false;
    T* array = static_cast<T*>(block);
    // A capacity below the count drops records from the end: count 10 at capacity 8 keeps the
    // first 8.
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

// The private allocator is the first base, so it is constructed before the graph that receives it
// and destroyed after the graph and the arrays.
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
    // The constructor cannot return a failure, so a missing allocator or array is what reveals it.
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
    // The copy holds every half-edge of a loop with a face id of 0 or more and the twin of each;
    // an edge open on both sides, which a collapse at a border leaves, is not copied. Fewer
    // half-edges than that means memory ran out.
    int copied = 0;
    // The qualified calls visit every half-edge, where the mesh's own walk gives one per edge. A
    // lone triangle whose outer twins have negative ids counts 6.
    for (const ktEdge* edge = other.ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        copied += edge->mFaceId >= 0 || (edge->mTwin && edge->mTwin->mFaceId >= 0) ? 1 : 0;
    if (mesh->GetEdgeCount() != copied || !mesh->CopyArrays(other, other.mVertexCapacity, other.mPointCapacity))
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

// The source must be another mesh, since this one's arrays are freed first, and each capacity must
// reach the source's count because the copies do not check it. On failure both counts stay 0.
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

// Leaves the counts alone, so a caller that goes on using the mesh sets them to 0.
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

// For 1 + 2^-52 the scaled mantissa is 2^47 + 2^-5, which floors to 2^47 and gives 1. The negated
// input floors away from zero, to -1 - 2^-47.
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
    // The INT_MAX / 2 test keeps the doubling from overflowing, and the minimum lifts a packed
    // capacity of 1 straight to 8.
    if (mVertexCount == mVertexCapacity && (mVertexCapacity > INT_MAX / 2 || !GrowVertices(std::max(mVertexCapacity * 2, kInitialCapacity))))
        return -1;
    mVertices[mVertexCount] = vertex;
    return mVertexCount++;
}

int ktMesh::AddVertex(const ktMeshVertex& vertex)
{
    // The local copy also keeps the values valid when the argument lies in mVertices, whose block
    // growth frees.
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
    // Walks the 11 doubles from mX to mV1 as one run, so the field order matters. At t = 0.25,
    // values 2 and 6 give 3; blended normals are not renormalised.
    for (int i = 0; i < 11; i++)
        out[i] = (1.0 - t) * a[i] + t * b[i];
    point.mW = 0.0;
    point.mMaterial = from->mMaterial;
    return point;
}

// ---- array access ----

ktVector4d ktMesh::Position(int32_t index) const
{
    const ktMeshVertex& vertex = mVertices[index];
    return ktVector4d(vertex.mX, vertex.mY, vertex.mZ, 0.0);
}

// User data with a low word of 0xFFFFFFFF reads as index -1 and gives null, as does an index past
// the count.
const ktMeshPoint* ktMesh::PointOf(const ktEdge* edge) const
{
    const int index = GetPointIndex(edge);
    return index >= 0 && index < mPointCount ? &mPoints[index] : nullptr;
}
