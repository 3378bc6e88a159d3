#pragma once

#include "core/ktHull4d.h"

/// Delaunay tetrahedralization by lifting: every point (x, y, z) goes to (x, y, z, x² + y² + z²),
/// and the lower faces of the four-dimensional hull of the lifted points are the tetrahedra.
/// Points the hull build leaves out (those on a sphere through the vertices of a tetrahedron
/// already made) are inserted one by one afterwards, moved by 0.001 on each axis when they fit
/// nowhere as they are.
///
/// Every vertex record carries the index of its input point. Until DropUpperFaces runs, the
/// faces are the whole hull; afterwards a facet without a neighbour lies on the outside of the
/// cloud.
class ktDelaunayMesh : public ktHull4d
{
public:
    /// Tetrahedralizes count points of three doubles at the stride (rounded down to whole
    /// doubles), each rounded to single precision first; points with a coordinate that is not
    /// finite are left out.
    ktDelaunayMesh(ktMemoryAllocator* allocator, const double* points, int count, int strideInBytes, double tolerance);

    /// Lifts the point (its x, y and z) and inserts it; the vertex index, or -1 when it fits nowhere.
    int InsertPoint(const double* point) override;
    /// Removes every face that is not a lower face, leaving the Delaunay tetrahedra, each with a
    /// negative volume ((v1 - v0) x (v2 - v0)) . (v3 - v0) over its first facet and opposite vertex.
    void DropUpperFaces();

protected:
    /// Clears the links of the neighbours that point back at the face before removing it.
    void RemoveFace(ktHull4dFaceNode* face) override;
};
