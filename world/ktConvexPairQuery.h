#pragma once

#include "core/ktMatrix.h"

#include <cstdint>

class ktCollisionInstance;
class ktWorld;

/// The host's pair queries on two shapes placed by matrices (closest points, point distance,
/// contacts, continuous contacts), run on the caller's thread. Each builds its bodies, instance
/// copies, material and contact on the stack and runs them through the narrow phase of the
/// step, so a query answers as the step would for the same pair.
class ktConvexPairQuery
{
public:
    /// Per-thread scratch exists for this many host threads.
    static constexpr int kMaxThreads = 16;

    /// 1 with the closest points of A and B and the unit normal from A toward B when the shapes
    /// are apart; 0 when they overlap, A is not convex or a compound, B is not convex, or the
    /// thread index is out of range.
    static int ClosestPoint(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                            const ktCollisionInstance& inB, const ktMatrix& inMatrixB, ktVector& outPointA, ktVector& outPointB,
                            ktVector& outNormal, int inThreadIndex);
    /// ClosestPoint of the instance and a point; outNearest starts as the point itself.
    static int PointDistance(ktWorld& inWorld, const ktVector& inPoint, const ktCollisionInstance& inInstance,
                             const ktMatrix& inMatrix, ktVector& outNearest, ktVector& outNormal, int inThreadIndex);
    /// Contact points of A and B: at most min(inMaxCount, 128) positions, unit normals from A
    /// toward B, penetrations and attributes (3, 3, 1 and 1 values a point; attributes may be
    /// null). Returns the count.
    static int Collide(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                       const ktCollisionInstance& inB, const ktMatrix& inMatrixB, int inMaxCount, float* outPositions,
                       float* outNormals, float* outPenetrations, int64_t* outAttributes, int inThreadIndex);
    /// Contact points of A and B moving with the given velocities over inTimestep, written as by
    /// Collide without attributes; outTimeOfImpact (seconds from the start) is written only when
    /// the shapes meet within the step, and is left as it was otherwise. Shapes that touch at the
    /// start give their points with a time of impact of 0; others give the points made where they
    /// meet, moved back by the time of impact times B's velocity.
    static int CollideContinue(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                               const ktVector& inVelocityA, const ktVector& inOmegaA, const ktCollisionInstance& inB,
                               const ktMatrix& inMatrixB, const ktVector& inVelocityB, const ktVector& inOmegaB, float inTimestep,
                               int inMaxCount, float& outTimeOfImpact, float* outPositions, float* outNormals,
                               float* outPenetrations, int inThreadIndex);
};
