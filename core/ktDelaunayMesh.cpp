#include "core/ktDelaunayMesh.h"

#include "core/ktPredicates.h"
#include "core/ktScratchArray.h"

#include <cmath>

namespace
{
// A point that fits nowhere (it lies on a sphere of the mesh) is tried once more moved by this
// much on every axis.
constexpr double kNudge = double(0.001f);

/// The point lifted onto the paraboloid w = x² + y² + z². The sum is formed in double: squares of
/// single-precision coordinates are exact there, so the lifted points of the build and of later
/// insertions lie on one paraboloid, and points on a common sphere stay exactly on a common
/// hyperplane.
void Lift(const double* point, double* outLifted)
{
    outLifted[0] = point[0];
    outLifted[1] = point[1];
    outLifted[2] = point[2];
    outLifted[3] = point[0] * point[0] + point[1] * point[1] + point[2] * point[2];
}
} // namespace

ktDelaunayMesh::ktDelaunayMesh(ktMemoryAllocator* allocator, const double* points, int count, int strideInBytes,
                               double tolerance)
    : ktHull4d(allocator)
{
    const int stride = strideInBytes / int(sizeof(double));
    if (!points || count < 4 || stride < 3)
        return;
    ktScratchArray<ktVector4d> lifted;
    ktScratchArray<char> carried;
    if (!lifted.Reserve(count) || !carried.Reserve(count))
        return;
    for (int i = 0; i < count; i++)
    {
        const double* p = points + size_t(i) * size_t(stride);
        const double rounded[3] = {double(float(p[0])), double(float(p[1])), double(float(p[2]))};
        Lift(rounded, &lifted[i].x);
        // A point that is not finite has no place in the mesh; it is never inserted.
        carried[i] = std::isfinite(lifted[i].w) ? 0 : 1;
    }
    Build(&lifted[0].x, count, tolerance);
    if (GetVertexCount() == 0 || GetVertexCount() >= count)
        return;

    for (int v = 0; v < GetVertexCount(); v++)
        carried[GetVertex(v).mIndex] = 1;
    for (int j = 0; j < count && GetVertexCount() > 0; j++)
    {
        if (carried[j])
            continue;
        int vertex = InsertPoint(&lifted[j].x);
        if (vertex < 0)
        {
            const double moved[3] = {lifted[j].x + kNudge, lifted[j].y + kNudge, lifted[j].z + kNudge};
            vertex = InsertPoint(moved);
        }
        if (vertex >= 0)
            SetVertexIndex(vertex, j);
    }
}

int ktDelaunayMesh::InsertPoint(const double* point)
{
    double lifted[4];
    Lift(point, lifted);
    return ktHull4d::InsertPoint(lifted);
}

void ktDelaunayMesh::RemoveFace(ktHull4dFaceNode* face)
{
    for (ktHull4dFacet& facet : face->GetValue().mFacets)
    {
        if (!facet.mNeighbour)
            continue;
        for (ktHull4dFacet& back : facet.mNeighbour->GetValue().mFacets)
            if (back.mNeighbour == face)
                back.mNeighbour = nullptr;
        facet.mNeighbour = nullptr;
    }
    ktHull4d::RemoveFace(face);
}

void ktDelaunayMesh::DropUpperFaces()
{
    const ktHullPoint* vertices = GetVertices();
    for (ktHull4dFaceNode* node = GetFirst(); node;)
    {
        ktHull4dFaceNode* next = node->GetNext();
        ktHull4dFace& face = node->GetValue();
        face.mMark = 0;
        const int* index = face.mFacets[0].mIndex;
        // ((v1 - v0) x (v2 - v0)) . (v3 - v0), exact in sign.
        const double volume = ktRobustDeterminant3x3(&vertices[index[0]].mPoint.x, &vertices[index[2]].mPoint.x,
                                                     &vertices[index[1]].mPoint.x, &vertices[index[3]].mPoint.x);
        if (volume >= 0.0)
            RemoveFace(node);
        node = next;
    }
}
