#pragma once

#include "core/ktArray.h"
#include "core/ktHullPointTree.h"
#include "core/ktList.h"
#include "core/ktVector.h"

#include <climits>

struct ktHull3dFace;
using ktHull3dFaceNode = ktListNode<ktHull3dFace>;

/// One triangle of a ktHull3d: vertex indices counter-clockwise seen from outside, so the
/// outward normal is (v1 - v0) x (v2 - v0), and the faces across its three edges.
struct ktHull3dFace
{
    int mIndex[3];
    /// 1 only while the face is in the visible set of the point being added.
    int mMark;
    /// The faces across the edges (v0, v1), (v1, v2) and (v2, v0).
    ktHull3dFaceNode* mNeighbour[3];
    // Links of the build's work list of faces that may still see an outside point.
    ktHull3dFaceNode* mWorkPrev;
    ktHull3dFaceNode* mWorkNext;
    bool mInWork;
    // The build's points strictly above the face when it was made: a run of mConflictCount
    // record indices from mConflictFirst in the build's conflict pool, and the farthest of them
    // along the unit normal (-1 when the run is empty).
    int mConflictFirst;
    int mConflictCount;
    int mFarthest;
};

/// Convex hull of a point cloud in double precision: triangular faces with outward winding and
/// neighbour links over a compact array of hull vertices, built incrementally in the
/// constructor and then read. Side tests use the robust orientation predicate, so nearly flat
/// regions still give a consistent, closed hull.
///
/// Degenerate input (fewer than 4 distinct points, or all of them collinear or coplanar within
/// the relative thresholds) and running out of memory leave vertex count 0 and no faces.
class ktHull3d : public ktList<ktHull3dFace>, public ktAllocated
{
public:
    /// Builds the hull of count points of three doubles (a fourth, carried as w, when the stride
    /// is at least 32 bytes). Points less than |tolerance| x the cloud's diagonal above a face
    /// are not added; the build stops at maxVertexCount vertices, never below the start
    /// tetrahedron.
    ktHull3d(ktMemoryAllocator* allocator, const double* points, int strideInBytes, int count, double tolerance,
             int maxVertexCount = INT_MAX);
    ~ktHull3d() override = default;

    int GetVertexCount() const { return mVertexCount; }
    const ktVector4d& GetVertex(int index) const { return mVertices.GetData()[index]; }
    const ktVector4d* GetVertices() const { return mVertices.GetData(); }
    /// Length of the diagonal of the padded box of the distinct input points.
    double GetDiagonal() const { return mDiagonal; }
    const ktVector4d& GetBoxMin() const { return mBoxMin; }
    const ktVector4d& GetBoxMax() const { return mBoxMax; }

    /// The parameter in [0, 1] at which the segment p0-p1 enters the hull, or 1.2 when it starts
    /// inside, stops short or misses.
    double RayCast(const ktVector4d& p0, const ktVector4d& p1) const;

protected:
    /// A new face appended to the face list, unmarked and without neighbours; null when out of memory.
    virtual ktHull3dFaceNode* NewFace(int i0, int i1, int i2);
    virtual void RemoveFace(ktHull3dFaceNode* face);
    /// Fills, sorts and de-duplicates the records, takes the box of the distinct ones and picks
    /// the start tetrahedron (vertex count 4, or 0 when the points are degenerate); returns the
    /// number of distinct records. Large clouds leave out the points deep inside their hull,
    /// which can never become vertices.
    virtual int PrepareVertices(ktHullPoint* records, const double* points, int strideInBytes, int count);

private:
    struct WorkList;

    bool AppendVertex(ktHullPoint& record);
    bool Grow(ktHullPoint* records, int distinctCount, double tolerance, int maxVertexCount);
    void Clear();

    int mVertexCount = 0;
    double mDiagonal = 0.0;
    ktVector4d mBoxMin{};
    ktVector4d mBoxMax{};
    ktArray<ktVector4d> mVertices;
};
