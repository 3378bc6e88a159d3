#pragma once

#include "core/ktExactFloat.h"

/// Four exact numbers: the positions and directions of the mesh intersection's exact tests. The
/// arithmetic works on x, y and z; w (a vertex's layer) rides along with the first operand.
struct ktExactVector
{
    ktExactFloat x, y, z, w;

    ktExactVector() = default;
    ktExactVector(double inX, double inY, double inZ, double inW) : x(inX), y(inY), z(inZ), w(inW) {}
    ktExactVector(const ktExactFloat& inX, const ktExactFloat& inY, const ktExactFloat& inZ, const ktExactFloat& inW)
        : x(inX), y(inY), z(inZ), w(inW) {}

    ktExactVector operator+(const ktExactVector& other) const { return {x + other.x, y + other.y, z + other.z, w}; }
    ktExactVector operator-(const ktExactVector& other) const { return {x - other.x, y - other.y, z - other.z, w}; }
    ktExactVector Scale(const ktExactFloat& scale) const { return {x * scale, y * scale, z * scale, w}; }
    ktExactFloat Dot(const ktExactVector& other) const { return x * other.x + y * other.y + z * other.z; }
    /// w of the result is 0.
    ktExactVector Cross(const ktExactVector& other) const
    {
        return {y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x, ktExactZero};
    }
    ktExactFloat operator[](int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
};
