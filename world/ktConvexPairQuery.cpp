#include "world/ktConvexPairQuery.h"

#include "collision/ktCollisionInstance.h"
#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "world/ktNarrowPhase.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <cmath>

namespace
{
bool IsConvexShape(const ktCollision* shape)
{
    return shape && shape->HasKind(kKindConvex) && shape->GetHullVertexCount() > 0;
}

bool IsValidThread(int threadIndex)
{
    return threadIndex >= 0 && threadIndex < ktConvexPairQuery::kMaxThreads;
}

/// What a query collides, all on the caller's stack: copies of both instances placed at local x
/// matrix, a body at each matrix, a material with the defaults and a contact from A's body to B's.
struct QueryPair
{
    ktCollisionInstance mA;
    ktCollisionInstance mB;
    ktBody mBodyA;
    ktBody mBodyB;
    ktContactMaterial mMaterial;
    ktContact mContact;

    QueryPair(const ktCollisionInstance& a, const ktMatrix& matrixA, const ktCollisionInstance& b, const ktMatrix& matrixB)
        : mA(a), mB(b), mContact(nullptr, &mMaterial)
    {
        mA.SetGlobalMatrix(a.GetLocalMatrix().Multiply(matrixA));
        mB.SetGlobalMatrix(b.GetLocalMatrix().Multiply(matrixB));
        mBodyA.SetMatrixAndRotation(matrixA);
        mBodyB.SetMatrixAndRotation(matrixB);
        mContact.SetBodies(&mBodyA, &mBodyB);
    }

    /// The step's dispatch on the pair, into the buffer of kMaxPoints points; returns the count.
    int Dispatch(const ktWorld& world, ktContactPoint* points, float timestep, int threadIndex, float& outTime)
    {
        ktCollectorEntry entry{&mContact, points, timestep, 0, 0, 0, 0};
        ktNarrowPhase::DispatchPair(world, entry, &mA, &mB, timestep, threadIndex);
        outTime = entry.mTime;
        return entry.mPointCount;
    }

    /// The pair's normals point from the contact's body 1 toward its body 0; hosts get them from
    /// A toward B whichever way the dispatch ordered the bodies.
    float HostNormalSign() const { return mContact.GetBody0() == &mBodyA ? -1.0f : 1.0f; }
};

void WritePoints(const ktContactPoint* points, int count, float sign, float* outPositions, float* outNormals,
                 float* outPenetrations, int64_t* outAttributes)
{
    for (int i = 0; i < count; i++)
    {
        points[i].mPosition.Store3(&outPositions[3 * i]);
        (points[i].mNormal * sign).Store3(&outNormals[3 * i]);
        outPenetrations[i] = points[i].mPenetration;
        if (outAttributes)
            outAttributes[i] = points[i].mAttribute[0];
    }
}
}

int ktConvexPairQuery::ClosestPoint(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                                    const ktCollisionInstance& inB, const ktMatrix& inMatrixB, ktVector& outPointA, ktVector& outPointB,
                                    ktVector& outNormal, int inThreadIndex)
{
    if (!IsValidThread(inThreadIndex) || !IsConvexShape(inA.GetChild()) || inA.GetChild()->HasKind(kKindCompound) ||
        !IsConvexShape(inB.GetChild()))
        return 0;
    QueryPair query(inA, inMatrixA, inB, inMatrixB);
    ktContactPoint points[16];
    ktContactPairDescriptor pair;
    pair.mContact = &query.mContact;
    pair.mSecondBody = &query.mBodyA;
    pair.mFirstBody = &query.mBodyB;
    pair.mSecondInstance = &query.mA;
    pair.mFirstInstance = &query.mB;
    pair.mPoints = points;
    pair.mCapacity = 16;
    pair.mThreadIndex = inThreadIndex;
    if (!ktNarrowPhase::CalculateClosestPoints(inWorld, pair))
        return 0;
    // A is the pair's second instance: record 0 is its point, with the normal toward B.
    outPointA = points[0].mPosition;
    outPointB = points[1].mPosition;
    outNormal = points[0].mNormal;
    return 1;
}

int ktConvexPairQuery::PointDistance(ktWorld& inWorld, const ktVector& inPoint, const ktCollisionInstance& inInstance,
                                     const ktMatrix& inMatrix, ktVector& outNearest, ktVector& outNormal, int inThreadIndex)
{
    outNearest = inPoint;
    const ktCollisionInstance* point = inWorld.GetPointInstance();
    if (!point)
        return 0;
    ktMatrix placement = ktIdentityMatrix();
    placement.mPosit = ktVector(inPoint.x, inPoint.y, inPoint.z, 1.0f);
    ktVector discarded;
    return ClosestPoint(inWorld, inInstance, inMatrix, *point, placement, outNearest, discarded, outNormal, inThreadIndex);
}

int ktConvexPairQuery::Collide(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                               const ktCollisionInstance& inB, const ktMatrix& inMatrixB, int inMaxCount, float* outPositions,
                               float* outNormals, float* outPenetrations, int64_t* outAttributes, int inThreadIndex)
{
    const int maxCount = std::min(inMaxCount, ktNarrowPhase::kMaxPoints);
    if (maxCount < 1 || !IsValidThread(inThreadIndex))
        return 0;
    QueryPair query(inA, inMatrixA, inB, inMatrixB);
    ktContactPoint points[ktNarrowPhase::kMaxPoints];
    float time;
    int count = query.Dispatch(inWorld, points, 0.0f, inThreadIndex, time);
    count = ktNarrowPhase::LimitContacts(count, points, maxCount, 0.01f, false);
    WritePoints(points, count, query.HostNormalSign(), outPositions, outNormals, outPenetrations, outAttributes);
    return count;
}

int ktConvexPairQuery::CollideContinue(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                                       const ktVector& inVelocityA, const ktVector& inOmegaA, const ktCollisionInstance& inB,
                                       const ktMatrix& inMatrixB, const ktVector& inVelocityB, const ktVector& inOmegaB,
                                       float inTimestep, int inMaxCount, float& outTimeOfImpact, float* outPositions,
                                       float* outNormals, float* outPenetrations, int inThreadIndex)
{
    const int maxCount = std::min(inMaxCount, ktNarrowPhase::kMaxPoints);
    if (maxCount < 1 || !IsValidThread(inThreadIndex))
        return 0;
    // The sweep covers the host's step, so a time of impact reads in the step's own seconds.
    const float sweep = inTimestep > 0.0f && std::isfinite(inTimestep) ? inTimestep : 0.0f;
    QueryPair query(inA, inMatrixA, inB, inMatrixB);
    ktBody* bodies[2] = {&query.mBodyA, &query.mBodyB};
    const ktVector* velocities[2] = {&inVelocityA, &inVelocityB};
    const ktVector* omegas[2] = {&inOmegaA, &inOmegaB};
    for (int i = 0; i < 2; i++)
    {
        bodies[i]->SetContinuousCollisionMode(true);
        bodies[i]->SetVelocity(ktVector(velocities[i]->x, velocities[i]->y, velocities[i]->z, 0.0f));
        bodies[i]->SetOmega(ktVector(omegas[i]->x, omegas[i]->y, omegas[i]->z, 0.0f));
    }
    ktContactPoint points[ktNarrowPhase::kMaxPoints];
    float time;
    int count = query.Dispatch(inWorld, points, sweep, inThreadIndex, time);
    if (count > 0)
        outTimeOfImpact = time;
    // Continuous points come back moved by the pair's other body's travel to the impact. When the
    // dispatch made A that body (B is a compound or a scene, or A a static mesh), they are moved by
    // B's instead, as for every other pair; the query bodies move at constant velocity.
    if (count > 0 && query.mContact.GetBody1() == &query.mBodyA)
    {
        const ktVector shift = (query.mBodyA.GetVelocity() - query.mBodyB.GetVelocity()) * time;
        for (int i = 0; i < count; i++)
        {
            ktVector& p = points[i].mPosition;
            p = ktVector(p.x + shift.x, p.y + shift.y, p.z + shift.z, p.w);
        }
    }
    if (count > maxCount)
        count = ktNarrowPhase::PruneContacts(count, points, maxCount);
    WritePoints(points, count, query.HostNormalSign(), outPositions, outNormals, outPenetrations, nullptr);
    return count;
}
