/*
 * Computes 3x3 and 4x4 determinants whose sign stays reliable near zero. The robust entry points
 * subtract an origin from each row, evaluate in doubles together with a magnitude bound, and
 * repeat the work in ktExactFloat only when the value does not clear that bound. The 4x4 forms
 * expand along the last row into the 3x3 ones, so the sign convention of Expand3x3 carries through
 * all of them. ktOrientationPlane keeps the part of the 3x3 case that depends on the first two
 * rows, ready for many third points.
 */
#include "core/ktPredicates.h"

#include <cmath>

namespace
{
/// Minus the 3x3 determinant along the last row; the same expression serves doubles and
/// ktExactFloat so both paths share their expansion and sign.
template <class T>
T Expand3x3(const T* m)
{
    const T minor0 = m[1] * m[5] - m[4] * m[2];
    const T minor1 = m[0] * m[5] - m[3] * m[2];
    const T minor2 = m[0] * m[4] - m[3] * m[1];
    // The identity gives 0 - 0 - 1 = -1. ktOrientationPlane repeats these minors, so a change of
    // sign or order here must be made there too.
    return m[7] * minor1 - m[6] * minor0 - m[8] * minor2;
}

/// Rows 0-2 of a 4x4 matrix without column skip.
template <class T>
void Minor4x4(const T* m, int skip, T* out)
{
    // k restarts with each row and advances only on kept columns: skip = 1 sends columns 0, 2, 3
    // to out columns 0, 1, 2.
    for (int row = 0; row < 3; row++)
        for (int column = 0, k = 0; column < 4; column++)
            if (column != skip)
                out[row * 3 + k++] = m[row * 4 + column];
}

// The products of Expand3x3 with each sign made positive, so cancellation cannot hide their size:
// 2 * 3 - 6 * 1 is 0, but its magnitude here is 12. No rounding factor is included; callers apply
// kDeterminantTrustedFraction.
double MinorError3x3(const double* m)
{
    return std::fabs(m[6]) * (std::fabs(m[1] * m[5]) + std::fabs(m[4] * m[2]))
         + std::fabs(m[7]) * (std::fabs(m[0] * m[5]) + std::fabs(m[3] * m[2]))
         + std::fabs(m[8]) * (std::fabs(m[0] * m[4]) + std::fabs(m[3] * m[1]));
}
} // namespace

double ktDeterminant3x3(const double* matrix, double* error)
{
    *error = MinorError3x3(matrix);
    return Expand3x3(matrix);
}

double ktDeterminant4x4(const double* matrix, double* error)
{
    double value = 0.0;
    double bound = 0.0;
    for (int i = 0; i < 4; i++)
    {
        double minor[9];
        double minorError;
        Minor4x4(matrix, i, minor);
        const double term = matrix[12 + i] * ktDeterminant3x3(minor, &minorError);
        // The alternation starts at plus although the last row's cofactors start at minus; the
        // negated 3x3 minors make up for it. The result is the plain determinant, +1 for the
        // identity, unlike the 3x3 form.
        value = (i & 1) ? value - term : value + term;
        bound += std::fabs(matrix[12 + i]) * minorError;
    }
    *error = bound;
    return value;
}

ktExactFloat ktExactDeterminant3x3(const ktExactFloat* matrix)
{
    return Expand3x3(matrix);
}

ktExactFloat ktExactDeterminant4x4(const ktExactFloat* matrix)
{
    // The first term is added to this default-constructed value, so it has to start as zero.
    ktExactFloat value;
    for (int i = 0; i < 4; i++)
    {
        ktExactFloat minor[9];
        Minor4x4(matrix, i, minor);
        const ktExactFloat term = matrix[12 + i] * ktExactDeterminant3x3(minor);
        value = (i & 1) ? value - term : value + term;
    }
    return value;
}

namespace
{
/// The determinant of the rows (rows[i] - origin): in doubles when the result clears its error
/// bound, else exactly from exact differences.
template <int kSize, double (*kDeterminant)(const double*, double*), ktExactFloat (*kExact)(const ktExactFloat*)>
double RobustDeterminant(const double* origin, const double* const* rows)
{
    double matrix[kSize * kSize];
    for (int row = 0; row < kSize; row++)
        for (int i = 0; i < kSize; i++)
            matrix[row * kSize + i] = rows[row][i] - origin[i];
    double error;
    const double value = kDeterminant(matrix, &error);
    // The comparison is strict and false for NaN, so a value of 0 with an error of 0 also takes
    // the exact path.
    if (std::fabs(value) > error * kDeterminantTrustedFraction)
        return value;

    // Starts again from the input coordinates, because the differences in matrix are already
    // rounded.
    ktExactFloat exact[kSize * kSize];
    for (int row = 0; row < kSize; row++)
        for (int i = 0; i < kSize; i++)
            exact[row * kSize + i] = ktExactFloat(rows[row][i]).Subtract(ktExactFloat(origin[i]));
    return kExact(exact).ToDouble();
}
} // namespace

double ktRobustDeterminant3x3(const double* origin, const double* a, const double* b, const double* c)
{
    const double* rows[3] = {a, b, c};
    return RobustDeterminant<3, ktDeterminant3x3, ktExactDeterminant3x3>(origin, rows);
}

double ktRobustDeterminant4x4(const double* origin, const double* a, const double* b, const double* c, const double* d)
{
    const double* rows[4] = {a, b, c, d};
    return RobustDeterminant<4, ktDeterminant4x4, ktExactDeterminant4x4>(origin, rows);
}

ktOrientationPlane::ktOrientationPlane(const double* origin, const double* a, const double* b, const double* boxMin,
                                       const double* boxMax)
{
    for (int i = 0; i < 3; i++)
    {
        mOrigin[i] = origin[i];
        mA[i] = a[i];
        mB[i] = b[i];
    }
    // The rows and minors as ktDeterminant3x3 forms them, so a trusted value is bit for bit the
    // one ktRobustDeterminant3x3 returns.
    const double m[6] = {a[0] - origin[0], a[1] - origin[1], a[2] - origin[2],
                         b[0] - origin[0], b[1] - origin[1], b[2] - origin[2]};
    mMinor[0] = m[1] * m[5] - m[4] * m[2];
    mMinor[1] = m[0] * m[5] - m[3] * m[2];
    mMinor[2] = m[0] * m[4] - m[3] * m[1];
    mMagnitude[0] = std::fabs(m[1] * m[5]) + std::fabs(m[4] * m[2]);
    mMagnitude[1] = std::fabs(m[0] * m[5]) + std::fabs(m[3] * m[2]);
    mMagnitude[2] = std::fabs(m[0] * m[4]) + std::fabs(m[3] * m[1]);
    // No finite value exceeds this, so without a box nothing is trusted by the bound alone.
    mBoxBound = HUGE_VAL;
    if (boxMin && boxMax)
    {
        double reach[3];
        for (int i = 0; i < 3; i++)
        {
            const double low = std::fabs(boxMin[i] - origin[i]), high = std::fabs(boxMax[i] - origin[i]);
            // The farthest any point of the box lies from the origin on this axis: origin 1 and
            // box -2 to 5 give 3 and 4, so 4. NaN is tested first because low > high is false for
            // a NaN low and would quietly pick high.
            reach[i] = low != low || high != high ? NAN : low > high ? low : high;
        }
        // Summed in the order of MinorError3x3 with each distance at its largest, so it covers the
        // error of every point inside the box.
        const double error = reach[0] * mMagnitude[0] + reach[1] * mMagnitude[1] + reach[2] * mMagnitude[2];
        // A bound that is not a number trusts nothing.
        mBoxBound = error == error ? error * kDeterminantTrustedFraction : HUGE_VAL;
    }
}
