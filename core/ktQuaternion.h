#pragma once

#include "core/ktVector.h"

class ktMatrix;

/// Rotation quaternion stored scalar first: {w, x, y, z}.
class ktQuaternion
{
public:
    float w, x, y, z;

    /// Leaves the components undefined; `ktQuaternion q{}` gives zeros.
    ktQuaternion() = default;
    constexpr ktQuaternion(float inW, float inX, float inY, float inZ) : w(inW), x(inX), y(inY), z(inZ) {}
    /// Rotation by angle (radians) about a unit axis.
    ktQuaternion(const ktVector& unitAxis, float angle);
    /// The rotation of the matrix's 3x3 block, which must be orthonormal.
    explicit ktQuaternion(const ktMatrix& rotation);

    /// The Hamilton product this x b, scalar part first.
    ktQuaternion Multiply(const ktQuaternion& b) const
    {
        return ktQuaternion(w * b.w - x * b.x - y * b.y - z * b.z,
                            w * b.x + x * b.w + y * b.z - z * b.y,
                            w * b.y - x * b.z + y * b.w + z * b.x,
                            w * b.z + x * b.y - y * b.x + z * b.w);
    }
    ktQuaternion operator*(const ktQuaternion& b) const { return Multiply(b); }

    ktQuaternion Add(const ktQuaternion& b) const { return ktQuaternion(w + b.w, x + b.x, y + b.y, z + b.z); }
    ktQuaternion Subtract(const ktQuaternion& b) const { return ktQuaternion(w - b.w, x - b.x, y - b.y, z - b.z); }
    ktQuaternion Scale(float s) const { return ktQuaternion(w * s, x * s, y * s, z * s); }
    ktQuaternion operator+(const ktQuaternion& b) const { return Add(b); }
    ktQuaternion operator-(const ktQuaternion& b) const { return Subtract(b); }
    ktQuaternion operator*(float s) const { return Scale(s); }

    float Dot(const ktQuaternion& b) const { return w * b.w + x * b.x + y * b.y + z * b.z; }
    /// The inverse rotation of a unit quaternion.
    ktQuaternion Conjugate() const { return ktQuaternion(w, -x, -y, -z); }
    /// Unit length; a zero quaternion gives the identity rotation.
    ktQuaternion Normalize() const;
};
