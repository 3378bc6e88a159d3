#pragma once

#include <cstdint>

class ktContact;
struct ktCollectorEntry;
struct ktContactPoint;

/// The narrow phase's work on points once a pair routine has produced them: the reuse test of a
/// contact whose bodies did not move, the merge of new points into the contact's persistent list
/// with friction directions and the contact callback, and the point-buffer reductions every pair
/// routine shares. Runs on the worker that owns the contact's collector entry.
class ktNarrowPhase
{
public:
    /// Points one buffer holds; the reductions work on at most this many.
    static constexpr int kMaxPoints = 128;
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
    /// Primary points first, secondary ones after; secondary points near a primary one and near
    /// duplicates of any earlier point are removed. Returns the new count.
    static int PartitionContacts(int count, ktContactPoint* points);
    /// Sorts by ascending position x: quick sort on an explicit stack, short ranges by insertion.
    static void SortContacts(ktContactPoint* points, int count);
};
