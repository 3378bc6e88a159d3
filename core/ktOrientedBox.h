#pragma once

#include "core/ktMatrix.h"

/// A box with its own axes, fitted to a point cloud or a triangle list: the axes are the
/// principal axes of the input's covariance, and the extents and centre come from the input's
/// projections on them.
class ktOrientedBox
{
public:
    /// Identity matrix and zero half extents: the empty box.
    ktOrientedBox();
    /// Copies the matrix and stores the half extents through SetHalfExtents.
    ktOrientedBox(const ktMatrix& matrix, float x, float y, float z);

    /// Stores |x|, |y|, |z| and, in w, the half diagonal.
    void SetHalfExtents(float x, float y, float z);

    /// Fits the box to count points (x, y, z read at the stride), padding each half extent by
    /// 0.002. Given a matrix, its front, up and right rows are the axes and the centre is found
    /// in its frame; no points give the empty box.
    void FitToPoints(const float* points, int strideInBytes, int count, const ktMatrix* matrix = nullptr);
    /// Fits the box to the triangles of consecutive index triples, their covariance weighted by
    /// area; a list whose total area is negligible against its size falls back to the covariance
    /// of its vertices. Fewer than 3 indices leave the box unchanged.
    void FitToTriangles(const float* vertices, int strideInBytes, const int* indices, int indexCount,
                        const ktMatrix* matrix = nullptr);

    /// Front, up and right rows are the box axes; the position row is its centre, w = 1.
    const ktMatrix& GetMatrix() const { return mMatrix; }
    /// Half sizes along front, up and right; w is the half diagonal.
    const ktVector& GetHalfExtents() const { return mHalfExtents; }

private:
    /// The shared fit: count points, or count indices into the vertices when indices is set.
    void Fit(const float* vertices, int stride, const int* indices, int count, const ktMatrix* matrix, float padding);

    ktMatrix mMatrix;
    ktVector mHalfExtents;
};
