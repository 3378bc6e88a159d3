#pragma once

#include "core/ktVector.h"

/// Volume, first and second moments of a closed polyhedron from its outward-wound planar faces,
/// by the divergence theorem over each face's triangle fan (density 1). The ten integrals are
/// accumulated in double, so a shape far from its origin keeps the digits its central inertia
/// needs; EvaluateCentral moves the inertia to the centre of mass before rounding to floats.
class ktMassIntegrator
{
public:
    ktMassIntegrator();

    /// Adds one face of vertexCount four-float vertices to the volume and first moments only.
    void AddVolumeFace(int vertexCount, const ktVector* vertices);
    /// Adds one face of vertexCount packed (x, y, z) float vertices to all ten integrals.
    void AddInertiaFace(int vertexCount, const float* vertices);

    /// Returns the volume; first moments (the integrals of x, y and z, not yet divided by the
    /// volume), the inertia diagonal (yy + zz, zz + xx, xx + yy) about the origin of the face
    /// coordinates, and the products (-yz, -zx, -xy), each with w = 0.
    float Evaluate(ktVector& outFirstMoments, ktVector& outInertia, ktVector& outProducts) const;
    /// Returns the volume; the centre of mass, and the inertia diagonal and products about it,
    /// shifted in double. A zero volume leaves them about the origin with the centre at 0.
    float EvaluateCentral(ktVector& outCentre, ktVector& outInertia, ktVector& outProducts) const;

private:
    /// The integrals of 1, x, y, z, x^2, y^2, z^2, xy, yz, zx over the solid.
    void Integrals(double outIntegrals[10]) const;
    void AddTriangle(const double* p0, const double* p1, const double* p2, bool withSecondMoments);

    double mSums[10];
};
