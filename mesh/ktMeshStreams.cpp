/*
 * Hands mesh data out as strided float streams, as triangle lists grouped by material, and as
 * detached meshes of single layers or segments. The material route builds one handle that stores
 * the triangles and a sorted list of their materials; the group queries work from the handle alone
 * until EndHandle frees it. Layers are told apart by marks left on the half-edges and segments by
 * a pass begun on the mesh, so both are fetched one after another until null comes back.
 */
#include "mesh/ktMesh.h"

#include "mesh/ktMeshScratch.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace
{
/// Writes the point indices of the material's triangles in handle order; returns how many.
template <class Index>
int WriteGroupIndices(const ktMeshMaterialHandle& inHandle, int inMaterial, Index* outIndices)
{
    int written = 0;
    for (int i = 0; i < inHandle.mTriangleCount; i++)
    {
        const int* triangle = inHandle.mTriangles + 4 * i;
        if (triangle[3] != inMaterial)
            continue;
        for (int k = 0; k < 3; k++)
            outIndices[written++] = Index(triangle[k]);
    }
    return written;
}
}

// ---- vertex streams ----

void ktMesh::GetVertexStreams(int positionStride, float* outPositions, int normalStride, float* outNormals,
                              int uv0Stride, float* outUv0, int uv1Stride, float* outUv1) const
{
    float* outputs[4] = {outPositions, outNormals, outUv0, outUv1};
    // Strides are rounded down to whole floats, 14 becoming 12, so later elements stay aligned
    // like the first. A negative stride skips its stream, as a null output does.
    const int strides[4] = {positionStride & ~3, normalStride & ~3, uv0Stride & ~3, uv1Stride & ~3};
    // Places in the point record, counted in doubles from mX: position at 0, normal at 4, the two
    // uv pairs at 7 and 9. The record's layout must keep to this table.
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
            // A loop of n corners fans into n - 2 triangles, a quad into two; the clamp keeps a
            // loop of one corner from lowering the total. The fill below must emit exactly this
            // many, because the block is sized from it.
            triangleCount += std::max(GetLoopCount(edge) - 2, 0);
        }
    }
    // Each triangle costs six ints, 24 bytes: one material, one count and four triangle words. The
    // bound keeps the byte size within an int.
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
        // The fan keeps the first corner fixed: a loop a, b, c, d gives a b c and a c d. A
        // two-corner loop ends before its first step, in line with the count above.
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
    // mMaterials holds one entry per triangle up to here and now becomes the group list: 5, 2, 5
    // turns into 2, 5 with mGroupCount 2. The sorted order is what lets lower_bound find a
    // triangle's group.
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
    return WriteGroupIndices(*handle, handle->mMaterials[group], outIndices);
}

int ktMesh::GetMaterialIndexStreamShort(const ktMeshMaterialHandle* handle, int group, uint16_t* outIndices)
{
    if (!handle || group < 0 || group >= handle->mGroupCount || !outIndices)
        return 0;
    const int material = handle->mMaterials[group];
    // The whole group is checked before anything is written, so an index too large for 16 bits
    // returns 0 with the output untouched. The unsigned cast makes a negative index fail the same
    // test.
    for (int i = 0; i < handle->mTriangleCount; i++)
    {
        const int* triangle = handle->mTriangles + 4 * i;
        if (triangle[3] == material && (uint32_t(triangle[0]) > 0xffff || uint32_t(triangle[1]) > 0xffff || uint32_t(triangle[2]) > 0xffff))
            return 0;
    }
    return WriteGroupIndices(*handle, material, outIndices);
}

// ---- layers and segments ----

int64_t ktMesh::LayerOf(int32_t vertex) const
{
    if (vertex < 0 || vertex >= mVertexCount)
        return -1;
    // A host's w may be anything; out of range (or not a number) it still names one layer.
    const double w = mVertices[vertex].mW;
    // The bounds lie inside the range of int64_t, which keeps the cast defined. It cuts towards
    // zero, so 0.5 and -0.5 both name layer 0; a NaN fails each comparison and ends at INT64_MIN.
    return w > -4.6e18 && w < 4.6e18 ? int64_t(w) : w > 0.0 ? INT64_MAX : INT64_MIN;
}

// Takes the layer of the first face not yet stamped with this mark or a later one, and stamps each
// face it copies. A walk that stamps this mesh with a newer mark between two calls makes faces
// look taken, so layers have to be fetched without one in between.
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
    // The result remembers the mark, which is how CreateNextLayer goes on with the same pass from
    // the previous layer alone.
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

// Needs the pass begun by CreateFirstSegment. The caller owns the returned mesh, as
// CreateCompoundCollision does with its pieces.
ktMesh* ktMesh::CreateNextSegment()
{
    ktEdgeGraph piece(GetAllocator());
    if (!ExtractNextSegment(piece))
        return nullptr;
    return CreateDetached(piece, *this);
}
