/*
 * Builds rotation quaternions from an axis and angle or from a matrix, and rescales them to unit
 * length.
 */
#include "core/ktQuaternion.h"

#include "core/ktMatrix.h"

#include <cmath>

ktQuaternion::ktQuaternion(const ktVector& unitAxis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    w = std::cos(angle * 0.5f);
    x = unitAxis.x * s;
    y = unitAxis.y * s;
    z = unitAxis.z * s;
}

ktQuaternion::ktQuaternion(const ktMatrix& rotation)
{
    const float trace = rotation[0][0] + rotation[1][1] + rotation[2][2];
    // The trace equals 4 w w - 1, so s is 2w and r is 1 / (4w): the identity has trace 3, giving s
    // = 2 and w = 1.
    if (trace > 0.0f)
    {
        const float s = std::sqrt(trace + 1.0f);
        const float r = 0.5f / s;
        w = s * 0.5f;
        x = (rotation[1][2] - rotation[2][1]) * r;
        y = (rotation[2][0] - rotation[0][2]) * r;
        z = (rotation[0][1] - rotation[1][0]) * r;
        return;
    }

    // The largest diagonal element keeps the square root well away from zero.
    static constexpr int kNext[3] = {1, 2, 0};
    int i = 0;
    if (rotation[0][0] < rotation[1][1])
        i = 1;
    if (rotation[i][i] < rotation[2][2])
        i = 2;
    const int j = kNext[i];
    const int k = kNext[j];
    const float s = std::sqrt(rotation[i][i] - rotation[j][j] - rotation[k][k] + 1.0f);
    const float r = 0.5f / s;
    float xyz[3];
    xyz[i] = s * 0.5f;
    xyz[j] = (rotation[i][j] + rotation[j][i]) * r;
    xyz[k] = (rotation[i][k] + rotation[k][i]) * r;
    // The cyclic order of i, j, k gives this difference the right sign. A half turn about x has
    // diagonal (1, -1, -1): i = 0, s = 2, x = 1, w = 0.
    w = (rotation[j][k] - rotation[k][j]) * r;
    x = xyz[0];
    y = xyz[1];
    z = xyz[2];
}

ktQuaternion ktQuaternion::Normalize() const
{
    const float length2 = Dot(*this);
    // Written negated so that a NaN length also ends in the identity.
    if (!(length2 > 0.0f))
        return ktQuaternion(1.0f, 0.0f, 0.0f, 0.0f);
    return Scale(1.0f / std::sqrt(length2));
}
