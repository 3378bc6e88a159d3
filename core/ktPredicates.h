#pragma once

#include "core/ktExactFloat.h"

#include <cmath>

// Side-of-plane tests for the hull builders, the Delaunay tetrahedralization and the mesh
// intersection. Each is a double determinant with an error magnitude; a result within 2^-24 of
// that magnitude is recomputed exactly, so nearly degenerate input still gets a consistent sign.
// The exact path forms the differences exactly; its products keep 254 bits when their operands
// need more (coordinates of one test that differ in magnitude by more than about 2^10), so only
// a determinant within about 2^-250 of the size of its terms can get a wrong sign there, and an
// exactly degenerate set of such mixed coordinates may come out as that tiny value instead of 0.

/// A double determinant whose magnitude exceeds this fraction of its error bound has a trusted sign.
constexpr double kDeterminantTrustedFraction = 0x1p-24;

/// Minus the determinant of a row-major 3x3 matrix (the first two rows exchanged), expanded
/// along the last row; error receives the sum of the magnitudes of the expansion's products.
double ktDeterminant3x3(const double* matrix, double* error);
/// The determinant of a row-major 4x4 matrix, expanded along the last row over ktDeterminant3x3
/// minors; error receives the matching magnitude bound.
double ktDeterminant4x4(const double* matrix, double* error);

/// ktDeterminant3x3's expansion and sign in exact arithmetic.
ktExactFloat ktExactDeterminant3x3(const ktExactFloat* matrix);
/// ktDeterminant4x4's expansion and sign in exact arithmetic.
ktExactFloat ktExactDeterminant4x4(const ktExactFloat* matrix);

/// ktDeterminant3x3 of the rows (a - origin, b - origin, c - origin) over x, y and z; its sign is
/// exact and 0 means exactly degenerate. With rows (v2 - v0, v1 - v0, q - v0) it is positive
/// when q lies above the counter-clockwise triangle (v0, v1, v2).
double ktRobustDeterminant3x3(const double* origin, const double* a, const double* b, const double* c);
/// ktDeterminant4x4 of the rows (a - origin, ..., d - origin) over four coordinates, with an
/// exact sign.
double ktRobustDeterminant4x4(const double* origin, const double* a, const double* b, const double* c, const double* d);

/// Side tests of many points against one plane: the sign of ktRobustDeterminant3x3 (origin, a,
/// b, p) with the rows a - origin and b - origin and their minors worked out once. A point the
/// double filter leaves in doubt goes through ktRobustDeterminant3x3 itself, so the sign stays
/// exact.
class ktOrientationPlane
{
public:
    /// With a box (min and max corners) that holds every point the plane will be asked about,
    /// most points skip working out their own error bound.
    ktOrientationPlane(const double* origin, const double* a, const double* b, const double* boxMin = nullptr,
                       const double* boxMax = nullptr);

    /// ktRobustDeterminant3x3 (origin, a, b, p), bit for bit.
    double Side(const double* p) const
    {
        const double d0 = p[0] - mOrigin[0], d1 = p[1] - mOrigin[1], d2 = p[2] - mOrigin[2];
        const double value = d1 * mMinor[1] - d0 * mMinor[0] - d2 * mMinor[2];
        if (std::fabs(value) > mBoxBound)
            return value;
        const double error = std::fabs(d0) * mMagnitude[0] + std::fabs(d1) * mMagnitude[1] + std::fabs(d2) * mMagnitude[2];
        if (std::fabs(value) > error * kDeterminantTrustedFraction)
            return value;
        return ktRobustDeterminant3x3(mOrigin, mA, mB, p);
    }

private:
    double mOrigin[3];
    double mA[3];
    double mB[3];
    // Minors along the last row, with the magnitudes of their products for the error bound.
    double mMinor[3];
    double mMagnitude[3];
    // The error bound's trusted fraction at the box corner farthest on every axis: no point in
    // the box has a larger one, as rounding keeps the order of the terms.
    double mBoxBound;
};
