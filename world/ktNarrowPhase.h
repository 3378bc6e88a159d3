#pragma once

#include "collision/ktCollision.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContinuousContacts.h"

#include <cstdint>

class ktBody;
class ktCollisionInstance;
class ktContact;
class ktWorld;
struct ktCollectorEntry;
struct ktContactPoint;

/// Which shape of a convex pair drives the computation, by the two shapes' type ids: a round
/// primitive (sphere to tapered cylinder) drives against any shape of a larger id; between two
/// other shapes, box, cone and convex hull, the pair's second (handling) shape drives.
class ktConvexPairTable
{
public:
    /// The convex type ids, sphere to convex hull, index the table.
    static constexpr int kSize = kTypeConvexHull + 1;

    ktConvexPairTable();
    /// 1 when the first instance's shape drives a pair of the two type ids, 0 when the second's
    /// does or either id is not a convex one.
    uint8_t GetEntry(int inSecondTypeId, int inFirstTypeId) const;

private:
    uint8_t mEntries[kSize][kSize];
};

/// The narrow phase: the dispatch of a contact's pair of shapes to the routine that makes its
/// points, the reuse test of a contact whose bodies did not move, the merge of new points into
/// the contact's persistent list with friction directions and the contact callback, and the
/// point-buffer reductions every pair routine shares. Runs on the worker that owns the contact's
/// collector entry, or on the host's thread for pair queries.
class ktNarrowPhase
{
public:
    /// Points one buffer holds; the reductions work on at most this many.
    static constexpr int kMaxPoints = ktContactPairDescriptor::kMaxPoints;
    /// Children's points collected into one buffer are thinned to kChildPointsKept once they
    /// pass kChildPointsLimit, so later children still find room.
    static constexpr int kChildPointsLimit = 96;
    static constexpr int kChildPointsKept = 16;
    static constexpr float kChildReduceTolerance = 0.01f;
    /// Squared motion below which a body, and a point carried by both bodies, counts as unmoved.
    static constexpr float kReuseTolerance2 = 1.0000001e-6f;
    /// Squared tangential speed at or below which a contact counts as slowly sliding.
    static constexpr float kSlowSliding2 = 0.01f;
    /// Normals closer than this (dot product) share the first point's fixed tangents.
    static constexpr float kSameNormal = 0.9995f;
    /// Pruning drops points within this distance of another (squared, and its square root for the x scan).
    static constexpr float kPruneDistance = 0.01f;
    static constexpr float kPruneDistance2 = 1.0e-4f;
    static constexpr float kPruneReduceTolerance = 0.02f;
    /// Partition: a secondary point this close (squared) to a primary one goes, then any near duplicate.
    static constexpr float kPartitionSecondary2 = 0.01f;
    static constexpr float kPartitionDuplicate2 = 0.001f;
    /// Reduction tolerances start here when the caller gives none, so the doubling always grows.
    static constexpr float kMinReduceTolerance = 1.0e-3f;

    /// The number of the contact's points when neither body moved or turned since the last merge
    /// and every point moved the same way with both bodies; else 0 (and 0 for an empty list).
    static int ReusePreviousContacts(const ktContact& contact);

    /// The step's narrow phase for one collector entry: the points go to a buffer of the calling
    /// thread, valid until that thread processes its next entry.
    static void CalculateContacts(const ktWorld& world, ktCollectorEntry& entry, float timestep, int threadIndex);
    /// The dispatch by the two shapes' kinds, with the instances in the order of the contact's
    /// bodies (the bodies' own in the step, placed copies in pair queries). It may exchange the
    /// contact's bodies so that the handling body comes first. Writes the entry's point count (at
    /// most kMaxPoints, into entry.mPoints), time, trigger-hit byte and reused byte.
    static void DispatchPair(const ktWorld& world, ktCollectorEntry& entry, const ktCollisionInstance* instance0,
                             const ktCollisionInstance* instance1, float timestep, int threadIndex);
    /// Points of two convex shapes, normals from the first instance toward the second; the
    /// shape-pair table picks which shape drives, and a pair without points that the contact's
    /// cached normal proves apart is not searched. Every point receives the descriptor's bodies
    /// and instances, second first.
    static int CalculateConvexToConvexContacts(const ktWorld& world, ktContactPairDescriptor& pair);
    /// The pair routine of a convex second instance by its first instance's kind: the convex
    /// pair's, or the convex-against-mesh routine for a static mesh.
    static int CalculatePairContacts(const ktWorld& world, ktContactPairDescriptor& pair);
    /// Points of a convex (the second instance) against the faces a static mesh (the first)
    /// collects near it, each face collided as a convex polygon; at most 16, normals from the
    /// mesh toward the convex, every point carrying its face's attribute.
    static int CalculateConvexToMeshContacts(const ktWorld& world, ktContactPairDescriptor& pair);
    /// The shapes' child step (ktNarrowPhaseServices::AddChildContacts): the pair routine after
    /// the points already found, within the call limit and the buffer, thinned past the limit.
    static int AddChildContacts(const ktWorld& world, ktContactPairDescriptor& pair, int count, int callLimit);
    /// Closest points of two convex shapes apart, in the pair's first two point records: the
    /// second instance's point with the unit normal toward the first, then the first's point.
    static bool CalculateClosestPoints(const ktWorld& world, ktContactPairDescriptor& pair);
    /// True when the world's convex pair table hands the pair to its first instance's shape.
    static bool IsDrivenByFirst(const ktWorld& world, const ktContactPairDescriptor& pair);
    /// The body's motion over the step: its velocity, changed by its external forces (the host's
    /// forces in the accumulators), and its spin about its centre of mass; at rest where the
    /// instance is without a body.
    static ktBodyMotion BodyMotion(const ktBody* body, const ktCollisionInstance& instance);
    /// The normalised position row of the relative matrix, or x when it has no length: where a
    /// pair's search for a separating normal starts.
    static ktVector OffsetDirection(const ktMatrix& relative);
    /// The points' body and instance words: the descriptor's second body and instance first.
    static void AssignPairWords(const ktContactPairDescriptor& pair, int count);
    /// Exchanges the contact's two bodies together with their graph edges.
    static void SwapBodies(ktContact& contact);
    /// Takes the bodies' snapshots, then merges the entry's points into the contact.
    static void ProcessNewContacts(ktCollectorEntry& entry, float timestep, int threadIndex);
    /// The merge: each new point takes the nearest existing node (or a new one), receives the
    /// pair's values and its tangents; nodes left over are deleted; then the contact callback runs
    /// and the contact reserves three rows a point.
    static void UpdateContactPoints(ktCollectorEntry& entry, float timestep, int threadIndex);
    /// The kept points take the pair's values again and the callback runs.
    static void ProcessCachedContacts(ktCollectorEntry& entry, float timestep, int threadIndex);

    /// Thins the points to the target count by merging neighbours within a tolerance that doubles
    /// each round. Nothing for a target below 2 or not below the count (the count is returned).
    /// Points with non-finite positions are dropped first; the survivors are packed to the front
    /// in ascending x. Returns the new count.
    static int ReduceContacts(int count, ktContactPoint* points, int target, float tolerance, bool sorted);
    /// Drops near duplicates, then reduces to the limit; never returns more than the limit (a limit
    /// of 1 keeps the deepest point, 0 or less keeps none).
    static int PruneContacts(int count, ktContactPoint* points, int limit);
    /// Reduces to the limit and, where the reduction leaves more (a limit of 1), keeps the deepest
    /// point alone; 0 points for a limit of 0 or less. Returns the new count.
    static int LimitContacts(int count, ktContactPoint* points, int limit, float tolerance, bool sorted);
    /// Primary points first, secondary ones after; secondary points near a primary one and near
    /// duplicates of any earlier point are removed. Returns the new count.
    static int PartitionContacts(int count, ktContactPoint* points);
    /// Sorts by ascending position x: quick sort on an explicit stack, short ranges by insertion.
    static void SortContacts(ktContactPoint* points, int count);
};
