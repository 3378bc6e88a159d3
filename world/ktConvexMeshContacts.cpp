#include "collision/ktCollisionConvexPolygon.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionStaticMesh.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktPolygonQuery.h"
#include "world/ktNarrowPhase.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Points a convex keeps against one mesh.
constexpr int kMeshPointsKept = 16;
/// Points gathered from faces are thinned each time this many have come in since the last time.
constexpr int kReduceEvery = 24;
constexpr float kFaceReduceTolerance = 0.01f;

// The query's face store is too large for a worker's stack and serves one pair at a time.
thread_local ktPolygonQuery tPolygonQuery;

/// The matrix taking the mesh's unscaled points to the convex's unscaled points.
ktMatrix ScaledRelativeMatrix(const ktCollisionInstance& inMesh, const ktCollisionInstance& inConvex)
{
    ktMatrix m = inMesh.GetGlobalMatrix().Multiply(inConvex.GetGlobalMatrix().Inverse());
    const ktVector& scale = inMesh.GetScale();
    const ktVector& inverse = inConvex.GetInverseScale();
    for (int row = 0; row < 4; row++)
    {
        ktVector& r = m[row];
        const float s = row < 3 ? scale[row] : 1.0f;
        r = ktVector(r.x * s * inverse.x, r.y * s * inverse.y, r.z * s * inverse.z, r.w);
    }
    return m;
}

/// Collides the convex with every collected face through one stack polygon shape.
int CalculatePolygonContacts(ktContactPairDescriptor& ioPair, const ktPolygonQuery& inQuery)
{
    const ktCollisionInstance& mesh = *ioPair.mFirstInstance;
    ktCollisionConvexPolygon polygon(mesh.GetChild()->GetAllocator());
    // The stack shape must never be freed through its count: one reference more than the
    // temporary instance takes keeps its release off the shape cache's lock as well.
    polygon.AddReference();
    ktCollisionInstance faceInstance(mesh, &polygon);
    // The polygon carries the mesh's scale in its vertices.
    faceInstance.SetScale(1.0f, 1.0f, 1.0f);
    ioPair.mFirstInstance = &faceInstance;
    ioPair.mRelativeMatrix = faceInstance.GetGlobalMatrix().Multiply(ioPair.mSecondInstance->GetGlobalMatrix().Inverse());
    const ktVector direction = ktNarrowPhase::OffsetDirection(ioPair.mRelativeMatrix);

    ktContactPoint* const buffer = ioPair.mPoints;
    const int capacity = ioPair.mCapacity;
    int total = 0, sinceReduce = 0, room = capacity;
    const int32_t* record = inQuery.mFaceRecords;
    for (int face = 0; face < inQuery.mFaceCount && room > 0; face++)
    {
        const int n = inQuery.mFaceSizes[face];
        const int32_t* current = record;
        record += 2 * n + 3;
        if (!polygon.SetFace(inQuery.mVertices, inQuery.mVertexStride, current, n, mesh.GetScale()))
            continue;
        if (ioPair.mSeparatingNormal)
            *ioPair.mSeparatingNormal = direction;
        ioPair.mCapacity = room;
        ioPair.mPoints = buffer + total;
        const int k = std::clamp(polygon.CalculateContacts(ioPair), 0, room);
        if (k == 0)
            continue;
        total += k;
        sinceReduce += k;
        room -= k;
        if (sinceReduce > kReduceEvery || room < 1)
        {
            total = ktNarrowPhase::ReduceContacts(total, buffer, capacity / 4, kFaceReduceTolerance, false);
            room = capacity - total;
            sinceReduce = 0;
        }
    }
    ioPair.mPoints = buffer;
    ioPair.mCapacity = capacity;
    ioPair.mFirstInstance = &mesh;
    return ktNarrowPhase::PartitionContacts(total, buffer);
}
}

int ktNarrowPhase::CalculateConvexToMeshContacts(const ktWorld& world, ktContactPairDescriptor& pair)
{
    pair.mFlags &= ~ktContactPairDescriptor::kIntersecting;
    const ktCollisionInstance& convex = *pair.mSecondInstance;
    const ktCollisionInstance& mesh = *pair.mFirstInstance;
    if (convex.GetChild()->GetHullVertexCount() == 0 || convex.IsTriggerVolume())
        return 0;
    pair.mFlags &= ~ktContactPairDescriptor::kTestOnly;

    ktPolygonQuery& query = tPolygonQuery;
    ktMatrix placement = convex.GetGlobalMatrix().Multiply(mesh.GetGlobalMatrix().Inverse());
    const ktVector& meshInverse = mesh.GetInverseScale();
    for (int row = 0; row < 4; row++)
    {
        ktVector& r = placement[row];
        r = ktVector(r.x * meshInverse.x, r.y * meshInverse.y, r.z * meshInverse.z, r.w);
    }
    convex.CalculateAABB(placement, query.mBoxMin, query.mBoxMax);
    // Continuous contacts against faces do not exist yet: every pair takes the discrete faces of
    // the pose at the start of the step.
    query.mSweep = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    query.mLocalSweep = query.mSweep;
    query.mContinuous = 0;
    query.mThreadIndex = pair.mThreadIndex;
    query.mUserData = mesh.GetUserData();
    query.mBody = pair.mSecondBody;
    query.mOtherBody = pair.mFirstBody;
    query.mConvexInstance = &convex;
    query.mMeshInstance = &mesh;
    query.mRelativeMatrix = ScaledRelativeMatrix(mesh, convex);
    query.mFaceCount = 0;
    // The thread's point scratch is the one part of the world a face query writes.
    query.mServices = const_cast<ktWorld*>(&world);
    const ktCollisionMesh* shape = static_cast<const ktCollisionMesh*>(mesh.GetChild());
    shape->CollectCollidingFaces(query);
    if (query.mFaceCount < 1)
        return 0;
    pair.mPolygonQuery = &query;

    int count = CalculatePolygonContacts(pair, query);
    count = PruneContacts(count, pair.mPoints, kMeshPointsKept);
    pair.mPolygonQuery = nullptr;
    if (count > 0)
        pair.mTime = 0.0f;
    AssignPairWords(pair, count);
    return count;
}
