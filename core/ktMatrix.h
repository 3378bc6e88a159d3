#pragma once

#include "core/ktVector.h"

class ktQuaternion;

/// 4x4 float transform in rows front, up, right, posit. Row vectors: a point p maps to
/// p.x front + p.y up + p.z right + posit, and A x B applies A first, then B. A rigid transform
/// has unit rotation rows with w = 0 and posit.w = 1.
///
/// Singular input has a defined answer: GeneralInverse returns the zero matrix when a pivot is
/// zero after the row-add step, SymmetricInverse when the determinant is negligible against the
/// block's scale. Callers test for it with IsZero.
class alignas(16) ktMatrix
{
public:
    ktVector mFront;
    ktVector mUp;
    ktVector mRight;
    ktVector mPosit;

    /// Leaves the elements undefined; use ktIdentityMatrix() or ktZeroMatrix() for a start value.
    ktMatrix() = default;
    constexpr ktMatrix(const ktVector& front, const ktVector& up, const ktVector& right, const ktVector& posit)
        : mFront(front), mUp(up), mRight(right), mPosit(posit) {}
    /// Reads sixteen floats in row order, as matrices cross the C interface.
    explicit ktMatrix(const float* inElements);
    /// The rotation of a unit quaternion placed at position (posit.w = 1).
    ktMatrix(const ktQuaternion& rotation, const ktVector& position);

    /// Same as the quaternion constructor.
    static ktMatrix FromQuaternion(const ktQuaternion& rotation, const ktVector& position);

    ktVector& operator[](int row) { return (&mFront)[row]; }
    const ktVector& operator[](int row) const { return (&mFront)[row]; }

    /// Writes the sixteen floats in row order.
    void Copy(float* outElements) const;
    /// Sets the last column to (0, 0, 0, 1), whatever a host passed there.
    void ForceAffine() { mFront.w = 0.0f; mUp.w = 0.0f; mRight.w = 0.0f; mPosit.w = 1.0f; }
    /// True when all sixteen elements are zero, the answer of the inverses for singular input.
    bool IsZero() const;

    /// v.x front + v.y up + v.z right; w of v kept.
    ktVector RotateVector(const ktVector& v) const
    {
        return ktVector(v.x * mFront.x + v.y * mUp.x + v.z * mRight.x,
                        v.x * mFront.y + v.y * mUp.y + v.z * mRight.y,
                        v.x * mFront.z + v.y * mUp.z + v.z * mRight.z, v.w);
    }
    ktVector RotateVectorSimd(const ktVector& v) const
    {
        const __m128 r = RotateLanes(v.ToSimd());
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), r, v.ToSimd()));
    }

    /// The inverse rotation for orthonormal rows: (v . front, v . up, v . right); w of v kept.
    ktVector UnrotateVector(const ktVector& v) const { return ktVector(v.Dot(mFront), v.Dot(mUp), v.Dot(mRight), v.w); }
    ktVector UnrotateVectorSimd(const ktVector& v) const
    {
        return ktVector(v.DotSimd(mFront), v.DotSimd(mUp), v.DotSimd(mRight), v.w);
    }

    /// RotateVector (p) + posit on x, y and z; w of p kept.
    ktVector TransformVector(const ktVector& p) const
    {
        return ktVector(p.x * mFront.x + p.y * mUp.x + p.z * mRight.x + mPosit.x,
                        p.x * mFront.y + p.y * mUp.y + p.z * mRight.y + mPosit.y,
                        p.x * mFront.z + p.y * mUp.z + p.z * mRight.z + mPosit.z, p.w);
    }
    ktVector TransformVectorSimd(const ktVector& p) const
    {
        const __m128 r = _mm_add_ps(RotateLanes(p.ToSimd()), mPosit.ToSimd());
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), r, p.ToSimd()));
    }

    /// The inverse of TransformVector for a rigid transform; w of p kept.
    ktVector UntransformVector(const ktVector& p) const { return UnrotateVector(p.Subtract(mPosit)); }
    ktVector UntransformVectorSimd(const ktVector& p) const { return UnrotateVectorSimd(p.SubtractSimd(mPosit)); }

    /// For each point: out = x front + y up + z right + posit on x, y and z; out's w is not
    /// written. Strides are in bytes, rounded down to whole floats; in and out may be the same array.
    void TransformPoints(float* out, int outStrideInBytes, const float* in, int inStrideInBytes, int count) const;
    void TransformPointsSimd(float* out, int outStrideInBytes, const float* in, int inStrideInBytes, int count) const;
    /// The same on double points (strides rounded down to whole doubles), with this float matrix.
    void TransformPointsDouble(double* out, int outStrideInBytes, const double* in, int inStrideInBytes, int count) const;
    /// Reads float points and writes double points.
    void TransformPointsToDouble(double* out, int outStrideInBytes, const float* in, int inStrideInBytes, int count) const;

    /// The full 4x4 product this x other: this applies first.
    ktMatrix Multiply(const ktMatrix& other) const;
    ktMatrix MultiplySimd(const ktMatrix& other) const;
    ktMatrix operator*(const ktMatrix& other) const { return Multiply(other); }

    /// The inverse of a rigid transform: rotation transposed, posit -R^T p.
    ktMatrix Inverse() const;
    /// The 3x3 rotation block transposed, with posit (0, 0, 0, 1) and w = 0 on the other rows.
    ktMatrix Transpose() const;
    /// All sixteen elements transposed.
    ktMatrix Transpose4X4() const;

    /// Inverse of the full 4x4 matrix by Gauss-Jordan elimination; a zero pivot that no later row
    /// can repair gives the zero matrix.
    ktMatrix GeneralInverse() const;
    /// Inverse of the upper-left 3x3 block taken as symmetric (inertia), with fourth row and
    /// column (0, 0, 0, 1); the zero matrix when the determinant is below kSingularDeterminant
    /// times the cube of the block's largest element.
    ktMatrix SymmetricInverse() const;
    static constexpr float kSingularDeterminant = 1.0e-6f;

    /// Euler angles (x, y, z, 0) in radians, the inverse of FromEulerAngles for y inside
    /// (-pi/2, pi/2); pitch stops just short of the poles (asin of +-0.999999).
    ktVector GetEulerAngles() const;
    /// The rotation Rx(x) x Ry(y) x Rz(z), x applied first, with posit (0, 0, 0, 1).
    static ktMatrix FromEulerAngles(const ktVector& angles);

    /// Diagonalises the symmetric 3x3 block of this matrix seen through transform (M x this x
    /// transpose(M)) by cyclic Jacobi rotations. This matrix becomes the axes: row i is the unit
    /// eigenvector of eigenvalue i, in the frame before transform. The eigenvalues are not sorted.
    /// After 50 sweeps without convergence the axes reached so far are returned with their values.
    void PrincipalAxes(ktVector& outEigenvalues, const ktMatrix& transform);

private:
    __m128 RotateLanes(__m128 v) const
    {
        const __m128 vx = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 vy = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 vz = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, mFront.ToSimd()), _mm_mul_ps(vy, mUp.ToSimd())),
                          _mm_mul_ps(vz, mRight.ToSimd()));
    }
};
static_assert(sizeof(ktMatrix) == 64, "ktMatrix is sixteen packed floats");

/// The identity matrix, built before any export runs.
const ktMatrix& ktIdentityMatrix();
/// Sixteen zeros.
const ktMatrix& ktZeroMatrix();
