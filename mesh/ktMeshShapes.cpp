#include "mesh/ktMesh.h"

#include "collision/ktCollisionCompound.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktShapeCache.h"
#include "core/ktScratchBuffer.h"

ktCollisionInstance* ktMesh::CreateConvexHullCollision(ktShapeCache& ioCache, double tolerance, int32_t shapeId,
                                                       const ktMatrix& offset)
{
    int count = 0;
    for (const ktEdge* vertex = GetFirstVertex(); vertex; vertex = GetNextVertex(vertex))
        count++;
    if (count < 4)
        return nullptr;
    ktVector4d low, high;
    CalculateAABB(low, high);
    // The hull is built about the box centre, so its coordinates stay small, and the instance
    // carries the centre back.
    const float cx = float(0.5 * (low.x + high.x)), cy = float(0.5 * (low.y + high.y)), cz = float(0.5 * (low.z + high.z));
    ktScratchBuffer<float, 4 * 64> points(4 * count);
    if (!points.Get())
        return nullptr;
    float* out = points.Get();
    for (const ktEdge* vertex = GetFirstVertex(); vertex; vertex = GetNextVertex(vertex), out += 4)
    {
        const ktVector4d p = Position(vertex->mOrigin);
        out[0] = float(p.x) - cx;
        out[1] = float(p.y) - cy;
        out[2] = float(p.z) - cz;
        out[3] = float(p.w);
    }
    ktMatrix matrix = offset;
    const ktVector posit = offset.mFront * cx + offset.mUp * cy + offset.mRight * cz + offset.mPosit;
    matrix.mPosit = ktVector(posit.x, posit.y, posit.z, 1.0f);
    return ioCache.CreateConvexHull(count, points.Get(), 16, float(tolerance), shapeId, matrix);
}

ktCollisionInstance* ktMesh::CreateCompoundCollision(ktShapeCache& ioCache, int32_t compoundId, int32_t pieceId)
{
    constexpr double kPieceTolerance = 0.01;
    ktMemoryAllocator* allocator = ioCache.GetShapeAllocator();
    ktCollisionCompound* compound = new (allocator) ktCollisionCompound(allocator, ioCache.GetNarrowPhaseServices());
    ktCollisionInstance* instance = ioCache.AdoptUncachedShape(compound, compoundId);
    if (!instance)
        return nullptr;
    for (ktMesh* piece = CreateFirstSegment(); piece; piece = CreateNextSegment())
    {
        ktCollisionInstance* hull = piece->CreateConvexHullCollision(ioCache, kPieceTolerance, pieceId, ktIdentityMatrix());
        delete piece;
        if (!hull)
            continue;
        compound->AddSubCollision(*hull);
        hull->Release();
    }
    compound->EndAddRemove();
    return instance;
}
