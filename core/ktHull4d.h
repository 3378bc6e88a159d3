#pragma once

#include "core/ktArray.h"
#include "core/ktHullPointTree.h"
#include "core/ktList.h"
#include "core/ktScratchArray.h"
#include "core/ktVector.h"

struct ktHull4dFace;
using ktHull4dFaceNode = ktListNode<ktHull4dFace>;

/// One triangle of a four-dimensional hull face, the face's vertex opposite it, and the face
/// across the triangle. Two faces are neighbours when they hold one triangle in opposite
/// orientation (the same indices in reversed cyclic order).
struct ktHull4dFacet
{
    int mIndex[4];
    ktHull4dFaceNode* mNeighbour;
};

/// One tetrahedron of a ktHull4d. Every facet (a, b, c | d) orders the face so that the volume
/// of (a, b, c, d, q) is positive for the points q outside the hull.
struct ktHull4dFace
{
    ktHull4dFacet mFacets[4];
    /// The generation of the last search that visited the face.
    int mMark;
    /// The face's entry in the build's work list of faces that may still see an outside point,
    /// null when it is not there.
    ktListNode<ktHull4dFaceNode*>* mWorkEntry;

    /// The centre of the sphere through the face's four vertices (x, y, z, with their lifted w),
    /// from exact determinants; w of the centre is 0. A flat face gives no finite centre.
    ktVector4d CircumCentre(const ktHullPoint* vertices) const;
};

/// Convex hull of points in four dimensions: tetrahedral faces with neighbour links across their
/// triangular facets over an array of vertex records, grown by adding the farthest unused point
/// above a face while one lies farther than a tolerance. Side tests are exact in sign, so the
/// hull stays closed on degenerate input; points that lie exactly on the hull are left out of
/// the build and can be added afterwards one by one.
///
/// Degenerate input (fewer than 4 distinct finite points, or no start simplex) and running out
/// of memory leave vertex count 0 and no faces.
class ktHull4d : public ktList<ktHull4dFace>, public ktAllocated
{
public:
    explicit ktHull4d(ktMemoryAllocator* allocator);
    ~ktHull4d() override = default;

    /// Adds a point of four doubles from the face that sees it farthest; returns its vertex
    /// index, or -1 (with nothing changed) when no face sees it.
    virtual int InsertPoint(const double* point);

    int GetVertexCount() const { return mVertexCount; }
    const ktHullPoint& GetVertex(int index) const { return mVertices.GetData()[index]; }
    const ktHullPoint* GetVertices() const { return mVertices.GetData(); }
    /// Length of the four-dimensional diagonal of the padded box of the distinct input points.
    double GetDiagonal() const { return mDiagonal; }

    /// Positive when the point (four doubles) lies outside the face's hyperplane; exact in sign.
    double Orientation(const ktHull4dFace& face, const double* point) const;


    /// Builds the hull of count points of four doubles each, replacing what was there; points
    /// less than |tolerance| x the diagonal above a face are not added.
    void Build(const double* points, int count, double tolerance);

protected:
    /// Fills, sorts and de-duplicates the records (points with a coordinate that is not finite
    /// are left out), builds the point tree over them and picks the start simplex (vertex count
    /// 4, or 0 for degenerate points); returns the number of distinct records.
    virtual int PrepareVertices(ktHullPoint* records, const double* points, int count, ktHullPointTree4d& tree);
    /// A new face appended to the face list with the facets (i0, i1, i2 | i3), (i3, i0, i2 | i1),
    /// (i3, i2, i1 | i0) and (i3, i1, i0 | i2), unmarked and without neighbours; null when out of
    /// memory.
    virtual ktHull4dFaceNode* NewFace(int i0, int i1, int i2, int i3);
    virtual void RemoveFace(ktHull4dFaceNode* face) { Remove(face); }

    /// The generation of the next search.
    int NextGeneration() { return ++mGeneration; }
    void SetVertexIndex(int vertex, int inputIndex) { mVertices.GetData()[vertex].mIndex = inputIndex; }
    /// Removes every face and vertex.
    void Clear()
    {
        RemoveAll();
        mVertexCount = 0;
    }

private:
    struct WorkList;

    bool AppendVertex(const ktHullPoint& record);
    bool Grow(ktHullPoint* records, int distinctCount, ktHullPointTree4d& tree, double tolerance);
    /// Adds vertex i, seen from face f: the faces it sees go and a cone of new faces from the
    /// horizon to it takes their place (in front of the work list, when there is one). False
    /// when memory runs out or the new faces do not close.
    bool InsertFromFace(int i, ktHull4dFaceNode* f, WorkList* work);
    /// The unit normal of the face's hyperplane, pointing to where the orientation is positive
    /// (zero for a face too flat to have one), and its offset.
    void Plane(const ktHull4dFace& face, double* outNormal, double& outOffset) const;

    int mGeneration = 0;
    int mVertexCount = 0;
    double mDiagonal = 0.0;
    ktArray<ktHullPoint> mVertices;
    // Scratch of the insertions, kept between them.
    ktScratchArray<ktHull4dFaceNode*> mStack;
    ktScratchArray<ktHull4dFaceNode*> mVisible;
    ktScratchArray<ktHull4dFaceNode*> mHorizon;
    ktScratchArray<ktHull4dFaceNode*> mNewFaces;
};
