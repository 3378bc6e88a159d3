/*
 * Carries out the point transforms, products, inverses, Euler conversions and diagonalisation of
 * the row-vector matrix. The scalar batch transforms differ only in element types and share one
 * template, while the SIMD forms repeat the scalar sums four lanes at a time. Inverse rests on
 * Transpose and suits rigid transforms; GeneralInverse and SymmetricInverse handle other input and
 * answer singular matrices with the shared zero constant, which IsZero recognises. PrincipalAxes
 * is the one method here that overwrites its own matrix, so it works on local copies until its
 * results are final.
 */
#include "core/ktMatrix.h"

#include "core/ktQuaternion.h"

#include <cmath>
#include <cstdint>

namespace
{
// Constant-initialised, so they hold their values before any dynamic initialiser runs.
constinit const ktMatrix kIdentity(ktVector(1.0f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, 1.0f, 0.0f, 0.0f),
                                   ktVector(0.0f, 0.0f, 1.0f, 0.0f), ktVector(0.0f, 0.0f, 0.0f, 1.0f));
constinit const ktMatrix kZero(ktVector(0.0f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, 0.0f, 0.0f, 0.0f),
                               ktVector(0.0f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, 0.0f, 0.0f, 0.0f));

// Out sets the precision of the arithmetic as well as of the result: coordinates and matrix
// elements are widened before they are multiplied, so double output gets double sums even from
// float points.
template <class Out, class In>
inline void TransformPoint(const ktMatrix& m, Out* o, const In* p)
{
    // All three coordinates are read before the first write; with o and p the same point, o[0]
    // would otherwise spoil the x that the next two sums need.
    const Out x = Out(p[0]), y = Out(p[1]), z = Out(p[2]);
    o[0] = x * Out(m.mFront.x) + y * Out(m.mUp.x) + z * Out(m.mRight.x) + Out(m.mPosit.x);
    o[1] = x * Out(m.mFront.y) + y * Out(m.mUp.y) + z * Out(m.mRight.y) + Out(m.mPosit.y);
    o[2] = x * Out(m.mFront.z) + y * Out(m.mUp.z) + z * Out(m.mRight.z) + Out(m.mPosit.z);
}

template <class Out, class In>
void TransformPointArray(const ktMatrix& m, Out* out, int outStride, const In* in, int inStride, int count)
{
    // Four points per pass: independent work for the pipeline while the matrix stays in registers.
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        TransformPoint(m, out + i * outStride, in + i * inStride);
        TransformPoint(m, out + (i + 1) * outStride, in + (i + 1) * inStride);
        TransformPoint(m, out + (i + 2) * outStride, in + (i + 2) * inStride);
        TransformPoint(m, out + (i + 3) * outStride, in + (i + 3) * inStride);
    }
    // Takes the zero to three points left over; seven points make one pass of four and three
    // single steps. A count of zero or less writes nothing.
    for (; i < count; i++)
        TransformPoint(m, out + i * outStride, in + i * inStride);
}

// The rotation g' = x - s (y + x tau), h' = y + s (x - y tau) on one pair of elements.
inline void JacobiRotate(float& a, float& b, float s, float tau)
{
    // Both results need both old values, so these copies must be taken before a is overwritten.
    const float g = a;
    const float h = b;
    a = g - s * (h + g * tau);
    b = h + s * (g - h * tau);
}
}

const ktMatrix& ktIdentityMatrix()
{
    return kIdentity;
}

const ktMatrix& ktZeroMatrix()
{
    return kZero;
}

ktMatrix::ktMatrix(const float* inElements)
    : mFront(inElements[0], inElements[1], inElements[2], inElements[3]),
      mUp(inElements[4], inElements[5], inElements[6], inElements[7]),
      mRight(inElements[8], inElements[9], inElements[10], inElements[11]),
      mPosit(inElements[12], inElements[13], inElements[14], inElements[15])
{
}

// The formulas hold for a unit quaternion only; another length gives rows that are not
// orthonormal, which Inverse relies on. A quarter turn about z, w = z = 0.7071, gives front = (0,
// 1, 0) and up = (-1, 0, 0). The w of position is ignored.
ktMatrix::ktMatrix(const ktQuaternion& rotation, const ktVector& position)
{
    const float w = rotation.w, x = rotation.x, y = rotation.y, z = rotation.z;
    mFront = ktVector(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * w * z, 2.0f * x * z - 2.0f * w * y, 0.0f);
    mUp = ktVector(2.0f * x * y - 2.0f * w * z, 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z + 2.0f * w * x, 0.0f);
    mRight = ktVector(2.0f * x * z + 2.0f * w * y, 2.0f * y * z - 2.0f * w * x, 1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f);
    mPosit = ktVector(position.x, position.y, position.z, 1.0f);
}

ktMatrix ktMatrix::FromQuaternion(const ktQuaternion& rotation, const ktVector& position)
{
    return ktMatrix(rotation, position);
}

void ktMatrix::Copy(float* outElements) const
{
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            outElements[row * 4 + column] = (*this)[row][column];
}

// The comparison is exact, which suffices because the inverses return the zero constant itself.
// Negative zero counts as zero, and a NaN element makes the answer false.
bool ktMatrix::IsZero() const
{
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            if ((*this)[row][column] != 0.0f)
                return false;
    return true;
}

void ktMatrix::TransformPoints(float* out, int outStrideInBytes, const float* in, int inStrideInBytes, int count) const
{
    // The cast of sizeof to int keeps the division signed; with an unsigned divisor a negative
    // stride would turn into a huge positive one. A stride of 16 bytes becomes 4 floats.
    TransformPointArray(*this, out, outStrideInBytes / int(sizeof(float)), in, inStrideInBytes / int(sizeof(float)), count);
}

void ktMatrix::TransformPointsSimd(float* out, int outStrideInBytes, const float* in, int inStrideInBytes, int count) const
{
    const int outStride = outStrideInBytes / int(sizeof(float));
    const int inStride = inStrideInBytes / int(sizeof(float));
    const __m128 front = mFront.ToSimd(), up = mUp.ToSimd(), right = mRight.ToSimd(), posit = mPosit.ToSimd();
    for (int i = 0; i < count; i++)
    {
        const float* p = in + i * inStride;
        float* o = out + i * outStride;
        // The same sums in the same order as the scalar form, so both give the same bits.
        const __m128 r = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(p[0]), front), _mm_mul_ps(_mm_set1_ps(p[1]), up)),
                                               _mm_mul_ps(_mm_set1_ps(p[2]), right)),
                                    posit);
        // Three lanes only: the fourth float of an output point is not ours to write.
        _mm_storel_pi(reinterpret_cast<__m64*>(o), r);
        // The pair store above wrote x and y; movehl brings z from lane 2 down to lane 0, the only
        // lane store_ss writes.
        _mm_store_ss(o + 2, _mm_movehl_ps(r, r));
    }
}

void ktMatrix::TransformPointsDouble(double* out, int outStrideInBytes, const double* in, int inStrideInBytes, int count) const
{
    TransformPointArray(*this, out, outStrideInBytes / int(sizeof(double)), in, inStrideInBytes / int(sizeof(double)), count);
}

void ktMatrix::TransformPointsToDouble(double* out, int outStrideInBytes, const float* in, int inStrideInBytes, int count) const
{
    // Each stride is divided by the size of its own element type: tightly packed points have 24
    // bytes out and 12 bytes in, and both become a step of 3.
    TransformPointArray(*this, out, outStrideInBytes / int(sizeof(double)), in, inStrideInBytes / int(sizeof(float)), count);
}

ktMatrix ktMatrix::Multiply(const ktMatrix& other) const
{
    ktMatrix result;
    for (int i = 0; i < 4; i++)
    {
        // Row i of the result is row i of this matrix sent through other, with its w deciding how
        // much of other's posit is added. A posit of (1, 2, 3, 1) times a pure shift by (10, 0, 0)
        // gives (11, 2, 3, 1), while rows with w = 0 ignore the shift.
        const ktVector& a = (*this)[i];
        for (int j = 0; j < 4; j++)
            result[i][j] = a.x * other.mFront[j] + a.y * other.mUp[j] + a.z * other.mRight[j] + a.w * other.mPosit[j];
    }
    return result;
}

ktMatrix ktMatrix::MultiplySimd(const ktMatrix& other) const
{
    const __m128 front = other.mFront.ToSimd(), up = other.mUp.ToSimd(), right = other.mRight.ToSimd(),
                 posit = other.mPosit.ToSimd();
    ktMatrix result;
    for (int i = 0; i < 4; i++)
    {
        // Each shuffle spreads one element of the row over four lanes to scale a whole row of
        // other. The additions run in the same order as in Multiply.
        const __m128 a = (*this)[i].ToSimd();
        const __m128 row = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 0, 0, 0)), front),
                                  _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 1, 1)), up)),
                       _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 2, 2)), right)),
            _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)), posit));
        result[i] = ktVector(row);
    }
    return result;
}

ktMatrix ktMatrix::Inverse() const
{
    const ktMatrix rotation = Transpose();
    // The old position has to be expressed in the inverted frame before it is negated. With front
    // (0, 1, 0), up (-1, 0, 0), right (0, 0, 1) and posit (1, 2, 3), the transposed rotation gives
    // (2, -1, 3), so the new posit is (-2, 1, -3). Scale in the rows would not be undone.
    ktVector posit = rotation.RotateVector(mPosit);
    return ktMatrix(rotation.mFront, rotation.mUp, rotation.mRight, ktVector(-posit.x, -posit.y, -posit.z, 1.0f));
}

ktMatrix ktMatrix::Transpose() const
{
    return ktMatrix(ktVector(mFront.x, mUp.x, mRight.x, 0.0f), ktVector(mFront.y, mUp.y, mRight.y, 0.0f),
                    ktVector(mFront.z, mUp.z, mRight.z, 0.0f), ktVector(0.0f, 0.0f, 0.0f, 1.0f));
}

ktMatrix ktMatrix::Transpose4X4() const
{
    return ktMatrix(ktVector(mFront.x, mUp.x, mRight.x, mPosit.x), ktVector(mFront.y, mUp.y, mRight.y, mPosit.y),
                    ktVector(mFront.z, mUp.z, mRight.z, mPosit.z), ktVector(mFront.w, mUp.w, mRight.w, mPosit.w));
}

// Row operations that turn the copy a into the identity are applied to result as well, which
// starts as the identity and so ends as the inverse. Both must get every step alike.
ktMatrix ktMatrix::GeneralInverse() const
{
    ktMatrix a(*this);
    ktMatrix result(ktIdentityMatrix());
    for (int i = 0; i < 4; i++)
    {
        // A weak pivot is repaired by adding a later row, not by swapping. The added element
        // exceeds 1e-4 in size and the pivot does not, so the two cannot cancel to zero. For rows
        // (0, 1) and (1, 0) the first becomes (1, 1) and elimination goes on with pivot 1.
        if (std::fabs(a[i][i]) < 1.0e-4f)
        {
            for (int j = i + 1; j < 4; j++)
            {
                if (std::fabs(a[j][i]) > 1.0e-4f)
                {
                    for (int k = 0; k < 4; k++)
                    {
                        a[i][k] += a[j][k];
                        result[i][k] += result[j][k];
                    }
                    break;
                }
            }
        }

        const float pivot = a[i][i];
        const float scale = 1.0f / pivot;
        // A small pivot that no row could repair is still used unless it is exactly zero or its
        // reciprocal is not finite, as with a tiny denormal or a NaN.
        if (pivot == 0.0f || !std::isfinite(scale))
            return ktZeroMatrix();
        for (int k = 0; k < 4; k++)
        {
            a[i][k] *= scale;
            result[i][k] *= scale;
        }
        a[i][i] = 1.0f;

        for (int k = 0; k < 4; k++)
        {
            if (k == i)
                continue;
            // Saved first because the loop below overwrites a[k][i] when it reaches column i, and
            // the later columns and result still need the old value.
            const float factor = a[k][i];
            for (int column = 0; column < 4; column++)
            {
                a[k][column] -= factor * a[i][column];
                result[k][column] -= factor * result[i][column];
            }
            // Set exactly, so rounding left by the subtraction does not stay in a cleared column.
            a[k][i] = 0.0f;
        }
    }
    return result;
}

ktMatrix ktMatrix::SymmetricInverse() const
{
    const float a00 = mFront.x, a01 = mFront.y, a02 = mFront.z;
    const float a10 = mUp.x, a11 = mUp.y, a12 = mUp.z;
    const float a20 = mRight.x, a21 = mRight.y, a22 = mRight.z;

    // Uses the upper triangle only, whereas the cofactors below also read a10, a20 and a21, so the
    // block must really be symmetric. For the diagonal (2, 4, 5) the determinant is 40, the limit
    // is 1.25e-4, and the inverse diagonal comes out as 20/40, 10/40 and 8/40.
    const float det = 2.0f * a12 * a02 * a01 + a11 * a22 * a00 - a02 * a02 * a11 - a01 * a01 * a22 - a00 * a12 * a12;
    float largest = 0.0f;
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            largest = std::fmax(largest, std::fabs((*this)[row][column]));
    // Flat or collinear mass distributions land here; their true determinant is zero and what
    // the floats carry is rounding noise on the order of 1e-7 of the scale.
    if (!(std::fabs(det) > kSingularDeterminant * largest * largest * largest))
        return ktZeroMatrix();

    const float invDet = 1.0f / det;
    const float r00 = (a11 * a22 - a12 * a12) * invDet;
    const float r11 = (a22 * a00 - a02 * a02) * invDet;
    const float r22 = (a11 * a00 - a01 * a01) * invDet;
    const float r01 = (a12 * a20 - a22 * a10) * invDet;
    const float r02 = (a10 * a21 - a11 * a20) * invDet;
    const float r12 = (a01 * a20 - a00 * a21) * invDet;
    return ktMatrix(ktVector(r00, r01, r02, 0.0f), ktVector(r01, r11, r12, 0.0f), ktVector(r02, r12, r22, 0.0f),
                    ktVector(0.0f, 0.0f, 0.0f, 1.0f));
}

ktVector ktMatrix::GetEulerAngles() const
{
    const float frontZ = mFront.z;
    // Rounding can push the element of a unit row slightly past 1, where asin would return NaN.
    const float clamped = std::fmin(std::fmax(frontZ, -0.999999f), 0.999999f);
    const float y = std::asin(-clamped);
    float x;
    float z;
    // Near a pole cos(y) is about 0.01 or less, so the terms that separate x from z nearly vanish.
    // Only their sum (here) or difference (the next branch) can still be read from the up row; x
    // takes all of it and z is set to 0.
    if (frontZ >= 0.99995f)
    {
        x = -std::atan2(mUp.x, mUp.y);
        z = 0.0f;
    }
    else if (frontZ <= -0.99995f)
    {
        x = std::atan2(mUp.x, mUp.y);
        z = 0.0f;
    }
    else
    {
        x = std::atan2(mUp.z, mRight.z);
        z = std::atan2(mFront.y, mFront.x);
    }
    return ktVector(x, y, z, 0.0f);
}

ktMatrix ktMatrix::FromEulerAngles(const ktVector& angles)
{
    const float cx = std::cos(angles.x), sx = std::sin(angles.x);
    const float cy = std::cos(angles.y), sy = std::sin(angles.y);
    const float cz = std::cos(angles.z), sz = std::sin(angles.z);
    const ktVector origin(0.0f, 0.0f, 0.0f, 1.0f);
    const ktMatrix rx(ktVector(1.0f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, cx, sx, 0.0f), ktVector(0.0f, -sx, cx, 0.0f), origin);
    const ktMatrix ry(ktVector(cy, 0.0f, -sy, 0.0f), ktVector(0.0f, 1.0f, 0.0f, 0.0f), ktVector(sy, 0.0f, cy, 0.0f), origin);
    const ktMatrix rz(ktVector(cz, sz, 0.0f, 0.0f), ktVector(-sz, cz, 0.0f, 0.0f), ktVector(0.0f, 0.0f, 1.0f, 0.0f), origin);
    // The front row of this product is (cy cz, cy sz, -sy), and the z elements of up and right are
    // sx cy and cx cy; GetEulerAngles reads the angles back from these, so the order and signs
    // here must match it.
    return rx.Multiply(ry).Multiply(rz);
}

void ktMatrix::PrincipalAxes(ktVector& outEigenvalues, const ktMatrix& transform)
{
    // A = M x this x transpose(M) on the 3x3 blocks; V accumulates the rotations from transpose(M).
    float a[3][3];
    float v[3][3];
    for (int i = 0; i < 3; i++)
    {
        for (int j = 0; j < 3; j++)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; k++)
            {
                float inner = 0.0f;
                for (int l = 0; l < 3; l++)
                    inner += (*this)[k][l] * transform[j][l];
                sum += transform[i][k] * inner;
            }
            a[i][j] = sum;
            // Starting from transpose(M) instead of the identity makes the finished columns of v
            // come out already in the frame before transform.
            v[i][j] = transform[j][i];
        }
    }

    // d holds the running diagonal, b its value at the start of the sweep and z the changes summed
    // during the sweep. Rebuilding d from b + z after each sweep limits the build-up of rounding
    // error.
    float d[3] = {a[0][0], a[1][1], a[2][2]};
    float b[3] = {d[0], d[1], d[2]};
    float z[3] = {0.0f, 0.0f, 0.0f};
    // Each pair has p < q; the index ranges of the rotation loops below depend on that to stay in
    // the upper triangle.
    static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

    for (int sweep = 0; sweep < 50; sweep++)
    {
        const float offDiagonal = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
        // This limit is absolute and does not scale with the matrix.
        if (offDiagonal < 1.0e-6f)
            break;
        // The first three sweeps rotate only the larger elements: with an off-diagonal sum of 0.9
        // the threshold is 0.02, so an element of 0.01 waits. Later sweeps take any that is not
        // zero.
        const float threshold = sweep < 3 ? offDiagonal * 0.022222223f : 0.0f;

        for (const auto& pair : kPairs)
        {
            const int p = pair[0], q = pair[1];
            const float g = 100.0f * std::fabs(a[p][q]);
            // From the fifth sweep on, an element too small to alter either diagonal value even at
            // 100 times its size is dropped without a rotation. With diagonals 1000 and 2000, an
            // element of 1e-7 gives g = 1e-5, which a float sum loses.
            if (sweep >= 4 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q]))
            {
                a[p][q] = 0.0f;
                continue;
            }
            // Passing this test means a[p][q] is not zero, which the divisions below need.
            if (!(std::fabs(a[p][q]) > threshold))
                continue;

            float h = d[q] - d[p];
            float t;
            if (std::fabs(h) + g == std::fabs(h))
            {
                // The diagonal gap dwarfs the element here, so the tangent is simply their ratio
                // and the square of a huge theta is avoided.
                t = a[p][q] / h;
            }
            else
            {
                const float theta = 0.5f * h / a[p][q];
                // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45
                // degrees. Diagonals 2 and 2 with element 1 give theta = 0 and t = 1, and the
                // diagonals become 1 and 3.
                t = 1.0f / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
                if (theta < 0.0f)
                    t = -t;
            }
            const float c = 1.0f / std::sqrt(t * t + 1.0f);
            const float s = t * c;
            // With this tau, 1 - s tau equals c, so JacobiRotate yields the usual c a - s b and s
            // a + c b as small corrections to the old values.
            const float tau = s / (1.0f + c);
            h = t * a[p][q];
            z[p] -= h;
            z[q] += h;
            d[p] -= h;
            d[q] += h;
            a[p][q] = 0.0f;

            // The upper triangle only: elements (j, p) and (j, q) read from whichever side is stored.
            for (int j = 0; j < p; j++)
                JacobiRotate(a[j][p], a[j][q], s, tau);
            // With three rows just one of these three loops does a step for a given pair: the
            // first for (1, 2), this one for (0, 2), the last for (0, 1).
            for (int j = p + 1; j < q; j++)
                JacobiRotate(a[p][j], a[j][q], s, tau);
            for (int j = q + 1; j < 3; j++)
                JacobiRotate(a[p][j], a[q][j], s, tau);
            for (int j = 0; j < 3; j++)
                JacobiRotate(v[j][p], v[j][q], s, tau);
        }

        for (int i = 0; i < 3; i++)
        {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0f;
        }
    }

    outEigenvalues = ktVector(d[0], d[1], d[2], 0.0f);
    // Only now may this matrix be overwritten, since the product at the top read it. Column i of v
    // belongs to d[i] and becomes row i.
    for (int i = 0; i < 3; i++)
        (*this)[i] = ktVector(v[0][i], v[1][i], v[2][i], 0.0f);
    const ktVector shift(transform.mFront.w, transform.mUp.w, transform.mRight.w, 0.0f);
    // RotateVector already uses the new axes stored just above, so this has to follow that loop.
    const ktVector posit = RotateVector(shift);
    mPosit = ktVector(-posit.x, -posit.y, -posit.z, 1.0f);
}
