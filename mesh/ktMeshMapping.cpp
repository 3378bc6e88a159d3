#include "mesh/ktMesh.h"

#include "mesh/ktMeshScratch.h"

#include <algorithm>
#include <cmath>

namespace
{
// pi and pi / 2 in single precision, 1 / (2 pi) and 1 / pi: the mappings' published constants.
constexpr double kPi = 3.1415920257568359;
constexpr double kHalfPi = 1.5707960128784180;
constexpr double kInverseTwoPi = 0.15915497489829086;
constexpr double kInversePi = 0.3183099497965817;
// Extents below this are widened to it, so a flat mesh still maps into a finite range.
constexpr double kSmallestExtent = 0.0010000000474974513;
// A face looks along x when its normal's x part holds this share of the squared length.
constexpr double kCapShare = 0.9900000095367432;

/// The unit vector toward the vertex, or zero for a vertex on the centre, which maps to the
/// middle of the texture instead of a non-number.
ktVector4d Direction(const ktVector4d& offset)
{
    const double length = offset.Length();
    return length > 0.0 ? offset * (1.0 / length) : ktVector4d(0.0, 0.0, 0.0, 0.0);
}

/// Per-axis 1 / extent of the box, each extent widened to the smallest one kept.
ktVector4d InverseExtents(const ktVector4d& low, const ktVector4d& high)
{
    return ktVector4d(1.0 / std::max(high.x - low.x, kSmallestExtent), 1.0 / std::max(high.y - low.y, kSmallestExtent),
                      1.0 / std::max(high.z - low.z, kSmallestExtent), 0.0);
}

void SetUv(ktMeshPoint& point, double u, double v, int material)
{
    point.mU0 = point.mU1 = u;
    point.mV0 = point.mV1 = v;
    point.mMaterial = double(material);
}

/// Per-vertex uv of one mapping and the corner copies it is written into.
struct ktMeshMappingWork
{
    ktMeshScratch<double> mU, mV;
    ktMeshScratch<ktMeshPoint> mCorners;
    int mCornerCount = 0;
};

bool BeginMapping(ktMesh& mesh, ktMeshMappingWork& work)
{
    if (!work.mU.SetCount(mesh.GetVertexCount()) || !work.mV.SetCount(mesh.GetVertexCount()) ||
        !work.mCorners.SetCount(std::max(mesh.GetEdgeCount(), 1)))
        return false;
    work.mCornerCount = mesh.CopyCornerPoints(work.mCorners.GetData());
    return true;
}

/// The box of the offsets of every vertex record from the centre.
void OffsetBox(const ktMesh& mesh, const ktVector4d& centre, ktVector4d& outLow, ktVector4d& outHigh)
{
    outLow = ktVector4d(1e10, 1e10, 1e10, 0.0);
    outHigh = ktVector4d(-1e10, -1e10, -1e10, 0.0);
    for (int i = 0; i < mesh.GetVertexCount(); i++)
    {
        const ktMeshVertex& vertex = mesh.GetVertices()[i];
        const ktVector4d d = ktVector4d(vertex.mX, vertex.mY, vertex.mZ, 0.0) - centre;
        outLow = ktVector4d(std::min(outLow.x, d.x), std::min(outLow.y, d.y), std::min(outLow.z, d.z), 0.0);
        outHigh = ktVector4d(std::max(outHigh.x, d.x), std::max(outHigh.y, d.y), std::max(outHigh.z, d.z), 0.0);
    }
}

/// (b - a) x (c - a) over the loop's corner, its successor and its predecessor.
ktVector4d CornerNormal(const ktMesh& mesh, const ktEdge* corner)
{
    const ktMeshVertex* v = mesh.GetVertices();
    const auto at = [v](int32_t i) { return ktVector4d(v[i].mX, v[i].mY, v[i].mZ, 0.0); };
    const ktVector4d a = at(corner->mOrigin);
    return (at(corner->mNext->mOrigin) - a).Cross(at(corner->mPrev->mOrigin) - a);
}

/// Calls mapCorner (corner, normal) for every corner of every face, with the face's normal taken
/// once at its first corner in key order.
template <class MapCorner>
void MapFaceCorners(ktMesh& mesh, MapCorner&& mapCorner)
{
    const int64_t mark = mesh.NewMark();
    for (ktEdge* edge = mesh.ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        ktEdgeGraph::MarkLoop(edge, mark);
        const ktVector4d normal = CornerNormal(mesh, edge);
        ktEdge* corner = edge;
        do
        {
            mapCorner(corner, normal);
            corner = corner->mNext;
        } while (corner != edge);
    }
}
}

void ktMesh::ApplySphericalMapping(int material)
{
    ktMeshMappingWork work;
    if (!BeginMapping(*this, work))
        return;
    const ktVector4d centre = GetCentroid();
    for (int i = 0; i < mVertexCount; i++)
    {
        const ktVector4d d = Direction(Position(i) - centre);
        work.mU[i] = (kPi - std::atan2(d.x, d.z)) * kInverseTwoPi;
        // Rounding can leave |d.y| a hair above 1.
        work.mV[i] = (kHalfPi - std::asin(std::clamp(d.y, -1.0, 1.0))) * -kInversePi;
    }
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        if (edge->mFaceId > 0)
            SetUv(work.mCorners[GetPointIndex(edge)], work.mU[edge->mOrigin], work.mV[edge->mOrigin], material);
    ReplacePoints(work.mCorners.GetData(), work.mCornerCount);
}

void ktMesh::ApplyCylindricalMapping(int sideMaterial, int capMaterial)
{
    ktMeshMappingWork work;
    if (!BeginMapping(*this, work))
        return;
    const ktVector4d centre = GetCentroid();
    ktVector4d low, high;
    OffsetBox(*this, centre, low, high);
    const ktVector4d inverse = InverseExtents(low, high);
    for (int i = 0; i < mVertexCount; i++)
    {
        const ktVector4d d = Position(i) - centre;
        const ktVector4d unit = Direction(d);
        work.mU[i] = (d.x - low.x) * inverse.x;
        work.mV[i] = -(kPi - std::atan2(unit.y, unit.z)) * kInverseTwoPi;
    }
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        if (edge->mFaceId > 0)
            SetUv(work.mCorners[GetPointIndex(edge)], work.mU[edge->mOrigin], work.mV[edge->mOrigin], sideMaterial);

    MapFaceCorners(*this, [&](const ktEdge* corner, const ktVector4d& n) {
        if (!(n.x * n.x > kCapShare * n.LengthSquared()))
            return;
        const ktVector4d d = Position(corner->mOrigin) - centre;
        SetUv(work.mCorners[GetPointIndex(corner)], (d.y - low.y) * inverse.y, (d.z - low.z) * inverse.z, capMaterial);
    });
    ReplacePoints(work.mCorners.GetData(), work.mCornerCount);
}

void ktMesh::ApplyBoxMapping(int materialX, int materialY, int materialZ)
{
    ktMeshMappingWork work;
    if (!BeginMapping(*this, work))
        return;
    ktVector4d low, high;
    OffsetBox(*this, ktVector4d(0.0, 0.0, 0.0, 0.0), low, high);
    const ktVector4d inverse = InverseExtents(low, high);

    const int materials[3] = {materialX, materialY, materialZ};
    MapFaceCorners(*this, [&](const ktEdge* corner, const ktVector4d& n) {
        const double ax = std::isnan(n.x) ? 0.0 : std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
        const int axis = (az > ax && az > ay) ? 2 : (ay > ax ? 1 : 0);
        const ktVector4d s = (Position(corner->mOrigin) - low).MultiplyComponents(inverse);
        ktMeshPoint& point = work.mCorners[GetPointIndex(corner)];
        SetUv(point, axis == 0 ? s.y : s.x, axis == 2 ? s.y : s.z, materials[axis]);
        point.mU1 = point.mV1 = 0.0;
    });
    ReplacePoints(work.mCorners.GetData(), work.mCornerCount);
}
