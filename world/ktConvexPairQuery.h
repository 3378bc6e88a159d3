#pragma once

#include "core/ktMatrix.h"

#include <cstdint>

class ktCollisionInstance;
class ktContactPairDescriptor;
class ktWorld;

/// The host's pair queries on two shapes placed by matrices (closest points, point distance,
/// contacts), run on the caller's thread with stack copies of the instances. They stand for the
/// world's body-level queries until bodies and contacts take them over: convex pairs only, with
/// the world's shape-pair table choosing which shape drives.
class ktConvexPairQuery
{
public:
    /// Per-thread scratch exists for this many host threads.
    static constexpr int kMaxThreads = 16;

    /// 1 with the closest points of A and B and the unit normal from A toward B when the shapes
    /// are apart; 0 when they overlap, a shape is not convex or the thread index is out of range.
    static int ClosestPoint(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                            const ktCollisionInstance& inB, const ktMatrix& inMatrixB, ktVector& outPointA, ktVector& outPointB,
                            ktVector& outNormal, int inThreadIndex);
    /// ClosestPoint of the instance and a point; outNearest starts as the point itself.
    static int PointDistance(ktWorld& inWorld, const ktVector& inPoint, const ktCollisionInstance& inInstance,
                             const ktMatrix& inMatrix, ktVector& outNearest, ktVector& outNormal, int inThreadIndex);
    /// Contact points of A and B: at most min(inMaxCount, 128) positions, unit normals from A
    /// toward B, penetrations and attributes (3, 3, 1 and 1 values a point). Returns the count.
    static int Collide(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                       const ktCollisionInstance& inB, const ktMatrix& inMatrixB, int inMaxCount, float* outPositions,
                       float* outNormals, float* outPenetrations, int64_t* outAttributes, int inThreadIndex);

    /// Fills the descriptor for the pair with the driving shape second; true when the roles were
    /// exchanged (B drives). inSeparatingNormal receives the start normal.
    static bool PreparePair(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktCollisionInstance& inB,
                            ktContactPairDescriptor& outPair, ktVector& outSeparatingNormal);
    /// Keeps the deepest point, then repeatedly the point farthest from those kept, until
    /// inTarget remain; the kept points move to the front in that order. Returns the new count.
    static int KeepSpreadPoints(struct ktContactPoint* ioPoints, int inCount, int inTarget);
};
