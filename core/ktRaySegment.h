#pragma once

#include "core/ktVector.h"

#include <cstddef>
#include <cstdint>

/// Hit parameter of every ray and segment test when nothing was hit; hits lie in [0, 1].
inline constexpr float kRayMiss = 1.2f;

/// A segment p0 + t (p1 - p0), t in [0, 1], prepared once and then tested against many boxes and
/// polygons: inverse direction, interval bounds, parallel flags and tolerances are all precomputed.
/// Traversals copy it and call Shorten with the best hit so far, so farther boxes are rejected.
class alignas(16) ktRaySegment
{
public:
    /// An axis whose extent is at most this is treated as parallel to the box faces across it.
    static constexpr float kParallelExtent = 1.0e-8f;
    /// The inverse stored on a parallel axis.
    static constexpr float kParallelInverse = 1.0e20f;

    ktRaySegment(const ktVector& p0, const ktVector& p1);

    /// From now on the box tests cover only the first fraction t of the segment.
    void Shorten(float t);

    /// 1 when the segment crosses the box (a single touching parameter counts), else 0.
    int OverlapsBox(const ktVector& boxMin, const ktVector& boxMax) const;
    /// The same slab test on SIMD lanes, except that the crossing interval must have length:
    /// a box touched at a single parameter, or a flat box, is a miss.
    int OverlapsBoxSimd(const ktVector& boxMin, const ktVector& boxMax) const;

    /// Parameter where the segment enters a convex planar polygon from its front side, or kRayMiss.
    /// The vertices (x, y, z floats at strideInBytes, picked by indices) wind so that normal points
    /// out; normal need not be unit length. Segments within about one degree of the face plane miss.
    /// Near-edge cases are decided by HitPolygonPrecise.
    float HitPolygon(const ktVector& normal, const float* vertices, int strideInBytes, const int* indices, int indexCount) const;
    /// The same decisions with four edges per step; needs SSE3 (ktCpuHasSse3).
    float HitPolygonSimd(const ktVector& normal, const float* vertices, int strideInBytes, const int* indices, int indexCount) const;
    /// Double-precision form, the fallback of the two above: edges pass down to -0.001.
    float HitPolygonPrecise(const ktVector& normal, const float* vertices, int strideInBytes, const int* indices, int indexCount) const;

    const ktVector& GetP0() const { return mP0; }
    const ktVector& GetP1() const { return mP1; }
    const ktVector& GetDiff() const { return mDiff; }

private:
    static const float* Vertex(const float* vertices, int strideInBytes, int index)
    {
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(vertices) + ptrdiff_t(index) * strideInBytes);
    }
    /// True when the segment runs against normal, more than about a degree off the face plane.
    bool FacesAgainst(float h, const ktVector& normal) const;

    ktVector mP0;            // w = 0
    ktVector mP1;            // w = 0
    ktVector mDiff;          // p1 - p0, w = 0
    ktVector mInvDiff;       // per-axis 1 / diff, rescaled by Shorten: what the box tests use
    ktVector mStoredInvDiff; // per-axis 1 / diff, kParallelInverse on parallel axes, w = 0
    ktVector mLowerBound;    // (0, 0, 0, 0)
    ktVector mUpperBound;    // (1, 1, 1, 1)
    alignas(16) int32_t mParallel[4]; // all ones on a parallel axis; the fourth 0
    float mDirectionTolerance;        // -0.0175 |diff|: about one degree
    float mEdgeScale;                 // max(|diff|, 1)
};
