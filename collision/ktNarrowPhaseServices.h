#pragma once

class ktContactPairDescriptor;
class ktThreadPool;
class ktVector;

/// What shapes that hold other shapes (compound, scene) and the static mesh shapes ask of the
/// narrow phase that runs them: the world implements it, so collision code never reaches into
/// the world itself.
class ktNarrowPhaseServices
{
public:
    /// Collides the pair's second instance, a convex shape, with its first (a convex or static
    /// mesh shape) through the same pair routines as a pair of bodies, writing after the inCount
    /// points already at the descriptor's points: at most inCallLimit points, and never past the
    /// descriptor's capacity, which counts from the buffer's start. The points get the pair's
    /// bodies and instances, second first, and normals from the first instance toward the
    /// second. When the total passes 96 the buffer is thinned to 16 points. Returns the new
    /// total; the descriptor's points and capacity are as they were.
    virtual int AddChildContacts(ktContactPairDescriptor& ioPair, int inCount, int inCallLimit) const = 0;
    /// False when the material of the pair's contact refuses this child pair (its child-pair
    /// callback, asked with the second body, then the first); true without a callback.
    virtual bool AcceptChildPair(const ktContactPairDescriptor& inPair) const = 0;
    /// Scratch of at least inCount points for the thread, shared by every shape of the world and
    /// kept between calls (it grows, it never shrinks; contents kept when it grows). Null for a
    /// thread index outside the worker pool's range, a count below 1, or when out of memory. The
    /// world's threads and the host's threads have separate sets under the same indices.
    virtual ktVector* GetThreadPoints(int inThreadIndex, int inCount) = 0;
    /// How far the pair's two bodies may close in on each other within the pair's time (the
    /// step's), so that walks over children find what a continuous pair will reach; 0 for a pair
    /// that is not continuous.
    virtual float GetSweepMargin(const ktContactPairDescriptor& inPair) const = 0;
    /// The pool whose spin lock guards a shape's data that running contact walks read.
    virtual ktThreadPool& GetThreadPool() = 0;

protected:
    // Never deleted through this interface: the world owns itself.
    ~ktNarrowPhaseServices() = default;
};
