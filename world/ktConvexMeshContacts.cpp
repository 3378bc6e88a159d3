#include "collision/ktCollisionConvexPolygon.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionStaticMesh.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktContinuousContacts.h"
#include "collision/ktPolygonQuery.h"
#include "world/ktBody.h"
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

/// A sweep shorter than this part of the convex's inner radius cannot carry it through a face
/// within the step: the faces of the pose at the start serve.
constexpr float kSweepFraction = 0.25f;

/// How the convex moves over the step, for its face query and the faces' continuous contacts.
struct ConvexSweep
{
    ktBodyMotion mConvex;
    /// The mesh stands still within the step: static bodies are not integrated.
    ktBodyMotion mMesh;
    /// The convex's centre travel, and how far any of its points may stray from the start pose
    /// carried by that travel (its turn, and the bend of the path under a constant acceleration).
    ktVector mTravel;
    float mMargin;
    /// How far the convex's turn may carry its surface toward any plane, and how far toward a
    /// face's plane it must be able to move within the step to pass the face.
    float mTurnTravel;
    float mPassing;

    /// May the convex reach deeper through the plane of the given normal (world space) by
    /// enough to pass a face in it?
    bool CanPass(const ktVector& inNormal) const { return std::max(-mTravel.Dot(inNormal), 0.0f) + mTurnTravel > mPassing; }
};

/// The convex's sweep when it travels far enough within the step to pass a face, else false.
/// The bound is the travel of the centre plus the turn times how far the surface reaches beyond
/// the inscribed sphere, which a turn about the centre of mass cannot move.
bool FindSweep(const ktContactPairDescriptor& inPair, ConvexSweep& outSweep)
{
    const float time = inPair.mTime;
    if (!inPair.mContinuous || !(time > 0.0f) || !std::isfinite(time) || !inPair.mSecondBody)
        return false;
    const ktCollisionInstance& convex = *inPair.mSecondInstance;
    outSweep.mConvex = ktNarrowPhase::BodyMotion(inPair.mSecondBody, convex);
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    outSweep.mMesh = {zero, zero, zero, inPair.mFirstInstance->GetGlobalMatrix().mPosit};
    outSweep.mTravel = ktContinuousContacts::Travel(outSweep.mConvex, time);
    const float turn = ktDirection(outSweep.mConvex.mOmega).Length() * time;
    const float reach = ktContinuousContacts::Reach(convex, outSweep.mConvex.mCentre);
    const float inner = convex.GetChild()->GetInnerRadius() * convex.GetMaxScale();
    const float bend = 0.125f * ktDirection(outSweep.mConvex.mAcceleration).Length() * time * time;
    // A point turned by an angle about the centre moves by at most the angle, or the diameter, times its reach.
    outSweep.mMargin = std::min(turn, 2.0f) * reach + bend;
    outSweep.mTurnTravel = turn * std::max(reach - inner, 0.0f);
    outSweep.mPassing = kSweepFraction * inner;
    const float sweep = outSweep.mTravel.Length() + outSweep.mTurnTravel;
    return std::isfinite(sweep) && std::isfinite(outSweep.mMargin) && sweep > outSweep.mPassing;
}

/// Loads each collected face into the stack polygon in turn and collects its contacts with the
/// convex: the discrete ones of the pose at the start, or, given the sweep, the continuous ones
/// of the step.
int FaceContacts(ktContactPairDescriptor& ioPair, const ktPolygonQuery& inQuery, const ConvexSweep* inSweep)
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
    // The continuous searches go on from the normal each face's search ended with.
    if (inSweep && ioPair.mSeparatingNormal)
        *ioPair.mSeparatingNormal = ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    const auto polygonContacts = [](ktContactPairDescriptor& ioFacePair, void* ioPolygon) {
        return static_cast<ktCollisionConvexPolygon*>(ioPolygon)->CalculateContacts(ioFacePair);
    };

    ktContactPoint* const buffer = ioPair.mPoints;
    const int capacity = ioPair.mCapacity;
    // Every face is searched over the whole step and the pair takes the earliest impact: a face
    // searched only up to an earlier face's impact would add nothing of a flat landing on many
    // faces at once, and the contact would reserve too few rows for the points it has at the impact.
    const float step = ioPair.mTime;
    float earliest = step;
    int total = 0, sinceReduce = 0, room = capacity;
    const int32_t* record = inQuery.mFaceRecords;
    for (int face = 0; face < inQuery.mFaceCount && room > 0; face++)
    {
        const int n = inQuery.mFaceSizes[face];
        const int32_t* current = record;
        record += 2 * n + 3;
        if (!polygon.SetFace(inQuery.mVertices, inQuery.mVertexStride, current, n, mesh.GetScale()))
            continue;
        if (!inSweep && ioPair.mSeparatingNormal)
            *ioPair.mSeparatingNormal = direction;
        ioPair.mCapacity = room;
        ioPair.mPoints = buffer + total;
        ioPair.mTime = step;
        // A convex that already reaches through the face's plane and moves along it (sliding on
        // a floor, say) cannot pass the face within the step, and sweeping it onto the face's
        // edges would only stop it at the seams: its contacts are those of the pose at the start.
        const bool swept = inSweep && (!polygon.CrossesPlane(ioPair) ||
                                       inSweep->CanPass(mesh.GetGlobalMatrix().RotateVector(polygon.GetFaceNormal())));
        const int found = swept ? ktContinuousContacts::CalculateContinuousContacts(ioPair, inSweep->mMesh, inSweep->mConvex,
                                                                                    polygonContacts, &polygon)
                                : polygon.CalculateContacts(ioPair);
        const int k = std::clamp(found, 0, room);
        if (k == 0)
            continue;
        earliest = std::min(earliest, ioPair.mTime);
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
    ioPair.mTime = earliest;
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
    ConvexSweep sweep;
    const bool continuous = FindSweep(pair, sweep);
    query.mSweep = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    query.mLocalSweep = query.mSweep;
    if (continuous)
    {
        // The box is in the mesh's unscaled space and the face test in the convex's: both take
        // world lengths divided by their scale.
        const ktVector grow = meshInverse * sweep.mMargin;
        query.mBoxMin = query.mBoxMin - grow;
        query.mBoxMax = query.mBoxMax + grow;
        query.mSweep = ktDirection(mesh.GetGlobalMatrix().UnrotateVector(sweep.mTravel).MultiplyComponents(meshInverse));
        const ktVector& convexInverse = convex.GetInverseScale();
        const float largestInverse = std::max(convexInverse.x, std::max(convexInverse.y, convexInverse.z));
        query.mLocalSweep = -convex.GetGlobalMatrix().UnrotateVector(sweep.mTravel).MultiplyComponents(convexInverse);
        query.mLocalSweep.w = sweep.mMargin * largestInverse;
    }
    query.mContinuous = continuous ? 1 : 0;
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

    int count = FaceContacts(pair, query, continuous ? &sweep : nullptr);
    count = PruneContacts(count, pair.mPoints, kMeshPointsKept);
    pair.mPolygonQuery = nullptr;
    if (continuous && count > 0 && pair.mSecondBody)
    {
        // Other pairs of the body set its flags on other workers.
        ktBody& body = *pair.mSecondBody;
        body.Lock(pair.mThreadIndex);
        body.AddFlags(ktBody::kMeshContact);
        body.Unlock();
    }
    else if (count > 0)
        pair.mTime = 0.0f;
    AssignPairWords(pair, count);
    return count;
}
