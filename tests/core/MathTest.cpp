/*
 * Checks the vector, matrix and quaternion types against hand-computed values, mathematical
 * identities and one another. Three conventions run through the tests: vectors are rows, so the
 * left matrix of a product acts first; vector operations such as Add and Cross pass w through from
 * an operand instead of computing it; and SIMD forms have to match the scalar ones exactly. Seeded
 * helpers supply unit quaternions, which become rigid transforms for the tests that need a general
 * but invertible matrix.
 */
#include "core/ktMatrix.h"
#include "core/ktQuaternion.h"
#include "core/ktVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{
constexpr float kPi = 3.14159265358979f;

// Stricter than comparing values: memcmp tells 0.0 from -0.0, and it covers w too.
bool SameBits(const ktVector& a, const ktVector& b)
{
    return std::memcmp(&a, &b, sizeof(ktVector)) == 0;
}

// A tolerance of 0 asks for equal values but, unlike SameBits, still accepts 0.0 against -0.0.
void ExpectNear(const ktVector& a, const ktVector& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
    EXPECT_NEAR(a.w, b.w, tolerance);
}

void ExpectNear(const ktMatrix& a, const ktMatrix& b, float tolerance)
{
    for (int row = 0; row < 4; row++)
        ExpectNear(a[row], b[row], tolerance);
}

// Four independent normal values, once normalised, favour no rotation over another. The order in
// which the constructor arguments draw from the generator is left to the compiler, so tests must
// not depend on particular values.
ktQuaternion RandomUnitQuaternion(std::mt19937& random)
{
    std::normal_distribution<float> normal;
    const ktQuaternion q(normal(random), normal(random), normal(random), normal(random));
    return q.Normalize();
}

// A rotation with posit, so that order mistakes in products show.
ktMatrix SomeRigidTransform(std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform(-5.0f, 5.0f);
    return ktMatrix(RandomUnitQuaternion(random), ktVector(uniform(random), uniform(random), uniform(random), 1.0f));
}
}

TEST(Vector, OperatorsPassTheDocumentedW)
{
    const ktVector a(1.0f, 2.0f, 3.0f, 7.0f);
    const ktVector b(-4.0f, 5.0f, 0.5f, 9.0f);
    EXPECT_EQ(a.Add(b), ktVector(-3.0f, 7.0f, 3.5f, 7.0f));
    EXPECT_EQ(a.Subtract(b), ktVector(5.0f, -3.0f, 2.5f, 7.0f));
    EXPECT_EQ(a.Cross(b), ktVector(2.0f * 0.5f - 3.0f * 5.0f, 3.0f * -4.0f - 1.0f * 0.5f, 1.0f * 5.0f - 2.0f * -4.0f, 7.0f));
    EXPECT_EQ(a.MultiplyScalar(2.0f), ktVector(2.0f, 4.0f, 6.0f, 7.0f));
    // Here w comes from the right operand: 9, neither 7 nor the product 63.
    EXPECT_EQ(a.MultiplyComponents(b), ktVector(-4.0f, 10.0f, 1.5f, 9.0f));
    // w stays out of the dot product; it would add 63 to the 7.5.
    EXPECT_EQ(a.Dot(b), -4.0f + 10.0f + 1.5f);
}

TEST(Vector, SimdFormsGiveTheScalarBits)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-100.0f, 100.0f);
    for (int i = 0; i < 200; i++)
    {
        const ktVector a(uniform(random), uniform(random), uniform(random), uniform(random));
        const ktVector b(uniform(random), uniform(random), uniform(random), uniform(random));
        const float s = uniform(random);
        // Matching bits mean the SIMD form must round in the same steps as the scalar one; a fused
        // multiply-add in just one of them could fail here.
        EXPECT_TRUE(SameBits(a.Add(b), a.AddSimd(b)));
        EXPECT_TRUE(SameBits(a.Subtract(b), a.SubtractSimd(b)));
        EXPECT_TRUE(SameBits(a.Cross(b), a.CrossSimd(b)));
        EXPECT_TRUE(SameBits(a.MultiplyScalar(s), a.MultiplyScalarSimd(s)));
        EXPECT_TRUE(SameBits(a.MultiplyComponents(b), a.MultiplyComponentsSimd(b)));
        EXPECT_EQ(a.Dot(b), a.DotSimd(b));
    }
}

TEST(Vector, DoubleVectorKeepsTheLeftW)
{
    const ktVector4d a(1.0, 2.0, 3.0, 4.0);
    const ktVector4d b(0.0, 1.0, 0.0, 8.0);
    EXPECT_EQ(a.Cross(b), ktVector4d(-3.0, 0.0, 1.0, 4.0));
    // w is not scaled: it stays 4 while x, y and z are halved.
    EXPECT_EQ(a.Scale(0.5), ktVector4d(0.5, 1.0, 1.5, 4.0));
}

TEST(SimdConstants, AreAlignedAndHoldTheirLanes)
{
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ktSimdXyzMask) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ktSimdOne) % 16, 0u);
    const ktVector v(-1.0f, 2.0f, -3.0f, 4.0f);
    EXPECT_EQ(ktVector(_mm_and_ps(v.ToSimd(), ktSimdXyzMask.Load())), ktVector(-1.0f, 2.0f, -3.0f, 0.0f));
    EXPECT_EQ(ktVector(_mm_and_ps(v.ToSimd(), ktSimdAbsMask.Load())), ktVector(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(ktVector(ktSimdIndex0123.Load()), ktVector(0.0f, 1.0f, 2.0f, 3.0f));
    EXPECT_EQ(ktVector(ktSimdIndex4567.Load()), ktVector(4.0f, 5.0f, 6.0f, 7.0f));
    EXPECT_EQ(ktVector(ktSimdOne.Load()), ktVector(1.0f, 1.0f, 1.0f, 1.0f));
    // Lanes with all bits set are NaN when read as floats and compare unequal to themselves, so
    // the four sign bits are collected instead; 0xf means all are set.
    EXPECT_EQ(_mm_movemask_ps(ktSimdAllOnes.Load()), 0xf);
}

TEST(Matrix, ProductAppliesTheLeftMatrixFirst)
{
    std::mt19937 random(11);
    const ktMatrix a = SomeRigidTransform(random);
    const ktMatrix b = SomeRigidTransform(random);
    const ktVector p(0.3f, -1.5f, 2.0f, 1.0f);
    // Because the two transforms have different rotations and positions, swapping a and b on one
    // side would give another point.
    ExpectNear(a.Multiply(b).TransformVector(p), b.TransformVector(a.TransformVector(p)), 1e-5f);
    ExpectNear(a.MultiplySimd(b), a.Multiply(b), 0.0f);
    ExpectNear(a.Multiply(a.Inverse()), ktIdentityMatrix(), 1e-6f);
    ExpectNear(a.UntransformVector(a.TransformVector(p)), p, 1e-5f);
    EXPECT_TRUE(SameBits(a.TransformVector(p), a.TransformVectorSimd(p)));
    EXPECT_TRUE(SameBits(a.RotateVector(p), a.RotateVectorSimd(p)));
}

TEST(Matrix, PointArraysTransformAlikeInEveryForm)
{
    std::mt19937 random(3);
    const ktMatrix m = SomeRigidTransform(random);
    // Seven points (one pass of four, then three one by one), 5 floats apart.
    float in[7 * 5];
    for (int i = 0; i < 7 * 5; i++)
        in[i] = float(i) * 0.37f - 4.0f;
    // The output points are 4 floats apart but only 3 are written. The -99 marks the fourth, so a
    // SIMD store that spills over it is caught below.
    float scalar[7 * 4], simd[7 * 4];
    for (int i = 0; i < 7 * 4; i++)
        scalar[i] = simd[i] = -99.0f;
    double fromDouble[7 * 3], toDouble[7 * 3];
    double inDouble[7 * 3];
    for (int i = 0; i < 7; i++)
        for (int k = 0; k < 3; k++)
            inDouble[i * 3 + k] = in[i * 5 + k];

    // Strides given a few bytes past whole floats round down.
    m.TransformPoints(scalar, 16 + 3, in, 20 + 2, 7);
    m.TransformPointsSimd(simd, 16, in, 20, 7);
    // The output stride of 31 bytes rounds down to 3 doubles, so the points end up packed 24 bytes
    // apart.
    m.TransformPointsDouble(fromDouble, 24 + 7, inDouble, 24, 7);
    m.TransformPointsToDouble(toDouble, 24, in, 20, 7);
    for (int i = 0; i < 7; i++)
    {
        const ktVector expected = m.TransformVector(ktVector(&in[i * 5], 1.0f));
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(scalar[i * 4 + k], expected[k]);
            EXPECT_EQ(simd[i * 4 + k], expected[k]);
            EXPECT_NEAR(fromDouble[i * 3 + k], expected[k], 1e-5);
            // The double input holds the same floats widened without loss, so both double forms
            // must agree exactly; the float results only come near them.
            EXPECT_EQ(fromDouble[i * 3 + k], toDouble[i * 3 + k]);
        }
        EXPECT_EQ(scalar[i * 4 + 3], -99.0f);
        EXPECT_EQ(simd[i * 4 + 3], -99.0f);
    }
}

TEST(Matrix, GeneralInverseRepairsAZeroPivotFromALaterRow)
{
    // A permutation: every diagonal element is zero.
    const ktMatrix permutation(ktVector(0, 1, 0, 0), ktVector(0, 0, 1, 0), ktVector(1, 0, 0, 0), ktVector(0, 0, 0, 1));
    const ktMatrix inverse = permutation.GeneralInverse();
    // The first pivot is 0 and the 1 in that column sits in the third row, so elimination must
    // bring that row in first. The inverse of a permutation is its transpose.
    ExpectNear(inverse, permutation.Transpose4X4(), 0.0f);
    ExpectNear(permutation.Multiply(inverse), ktIdentityMatrix(), 0.0f);

    std::mt19937 random(5);
    const ktMatrix m = SomeRigidTransform(random);
    ExpectNear(m.GeneralInverse(), m.Inverse(), 1e-4f);
}

TEST(Matrix, SingularInversesAreZeroNotInfinite)
{
    // The second row is twice the first, so the matrix has no inverse.
    const ktMatrix rankTwo(ktVector(1, 2, 3, 0), ktVector(2, 4, 6, 0), ktVector(0, 1, 5, 0), ktVector(0, 0, 0, 1));
    EXPECT_TRUE(rankTwo.GeneralInverse().IsZero());

    // The second moments of points on the plane z = 0: no spread along z.
    const ktMatrix flat(ktVector(2.0f, 0.5f, 0.0f, 0.0f), ktVector(0.5f, 3.0f, 0.0f, 0.0f), ktVector(0.0f, 0.0f, 1e-9f, 0.0f),
                        ktVector(0, 0, 0, 1));
    // 1e-9 beside 2 and 3 has to count as no spread at all; dividing by it would give entries near
    // 1e9. The zero matrix is a result that callers can test for.
    EXPECT_TRUE(flat.SymmetricInverse().IsZero());
    EXPECT_TRUE(ktZeroMatrix().SymmetricInverse().IsZero());
}

TEST(Matrix, SymmetricInverseOfAnInertia)
{
    // A thin rod's inertia is badly scaled but not singular.
    const ktMatrix inertia(ktVector(5e-5f, 1e-6f, 0.0f, 0.0f), ktVector(1e-6f, 0.083f, 0.002f, 0.0f),
                           ktVector(0.0f, 0.002f, 0.083f, 0.0f), ktVector(0, 0, 0, 1));
    // The diagonal runs from 5e-5 to 0.083, a ratio of about 1660, which the singularity test must
    // still let through; in the flat matrix above the ratio is 3e9.
    const ktMatrix product = inertia.SymmetricInverse().Multiply(inertia);
    ExpectNear(product, ktIdentityMatrix(), 2e-4f);
}

TEST(Matrix, EulerAnglesNearThePoleStopShortOfIt)
{
    // front.z = 1: pitch is asin(-0.999999), not -pi/2, and z is 0.
    const ktMatrix m(ktVector(0, 0, 1, 0), ktVector(0, 1, 0, 0), ktVector(-1, 0, 0, 0), ktVector(0, 0, 0, 1));
    const ktVector angles = m.GetEulerAngles();
    // asin(-0.999999) is about -1.5694, roughly 0.0014 short of -pi/2.
    EXPECT_FLOAT_EQ(angles.y, std::asin(-0.999999f));
    EXPECT_EQ(angles.z, 0.0f);
    EXPECT_NEAR(angles.x, 0.0f, 1e-7f);
}

TEST(Matrix, PrincipalAxesOfADiagonalisedTensorAreTheTransformRows)
{
    std::mt19937 random(21);
    const ktMatrix rotation(RandomUnitQuaternion(random), ktVector(0, 0, 0, 1));
    // T = transpose(R) D R is diagonal in R's frame, so no rotation is needed.
    const ktMatrix d(ktVector(1, 0, 0, 0), ktVector(0, 2, 0, 0), ktVector(0, 0, 3, 0), ktVector(0, 0, 0, 1));
    ktMatrix tensor = rotation.Transpose().Multiply(d).Multiply(rotation);
    ktVector eigenvalues;
    // The call replaces the tensor by its axes, one per row; the second argument is the frame to
    // start from. Starting at the solution keeps rows and eigenvalues in the order of d.
    tensor.PrincipalAxes(eigenvalues, rotation);
    ExpectNear(eigenvalues, ktVector(1, 2, 3, 0), 1e-5f);
    ExpectNear(tensor, rotation, 1e-5f);

    ktMatrix diagonal = d;
    diagonal.PrincipalAxes(eigenvalues, ktIdentityMatrix());
    EXPECT_EQ(eigenvalues, ktVector(1, 2, 3, 0));
    ExpectNear(diagonal, ktIdentityMatrix(), 0.0f);
}

TEST(Matrix, PrincipalAxesDiagonaliseAnySymmetricBlock)
{
    struct Case
    {
        const char* name;
        ktMatrix tensor;
    };
    // Repeated eigenvalues leave the axes undetermined, so the loop checks properties instead of
    // fixed rows. The second tensor has eigenvalues 3, 1, 1 and the last one 3, 0, 0.
    const Case cases[] = {
        {"general", ktMatrix(ktVector(4, 1, -2, 0), ktVector(1, 3, 0.5f, 0), ktVector(-2, 0.5f, 6, 0), ktVector(0, 0, 0, 1))},
        {"two equal values", ktMatrix(ktVector(2, 1, 0, 0), ktVector(1, 2, 0, 0), ktVector(0, 0, 1, 0), ktVector(0, 0, 0, 1))},
        {"all equal", ktMatrix(ktVector(5, 0, 0, 0), ktVector(0, 5, 0, 0), ktVector(0, 0, 5, 0), ktVector(0, 0, 0, 1))},
        {"rank one", ktMatrix(ktVector(1, 1, 1, 0), ktVector(1, 1, 1, 0), ktVector(1, 1, 1, 0), ktVector(0, 0, 0, 1))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Works on a copy, since the original tensor is needed to verify the result.
        ktMatrix axes = c.tensor;
        ktVector eigenvalues;
        axes.PrincipalAxes(eigenvalues, ktIdentityMatrix());
        for (int i = 0; i < 3; i++)
        {
            // T r = d r, for unit, mutually orthogonal rows.
            const ktVector r = axes[i];
            const ktVector tr = c.tensor.RotateVector(r);
            ExpectNear(tr, r.MultiplyScalar(eigenvalues[i]), 1e-5f);
            EXPECT_NEAR(r.Length(), 1.0f, 1e-6f);
            EXPECT_NEAR(r.Dot(axes[(i + 1) % 3]), 0.0f, 1e-6f);
        }
        // Mirrored axes would pass the checks in the loop; a triple product of +1 shows that the
        // rows form a rotation.
        EXPECT_NEAR(axes.mFront.Cross(axes.mUp).Dot(axes.mRight), 1.0f, 1e-5f);
        EXPECT_EQ(axes.mPosit, ktVector(0, 0, 0, 1));
    }
}

TEST(Quaternion, MatrixRoundTripReturnsTheInputUpToSign)
{
    std::mt19937 random(1);
    for (int i = 0; i < 1000; i++)
    {
        const ktQuaternion q = RandomUnitQuaternion(random);
        const ktQuaternion back(ktMatrix(q, ktVector(0, 0, 0, 1)));
        // q and -q stand for the same rotation, so the signs are aligned before comparing.
        const float sign = back.Dot(q) < 0.0f ? -1.0f : 1.0f;
        ASSERT_NEAR(back.w * sign, q.w, 1e-5f) << i;
        ASSERT_NEAR(back.x * sign, q.x, 1e-5f) << i;
        ASSERT_NEAR(back.y * sign, q.y, 1e-5f) << i;
        ASSERT_NEAR(back.z * sign, q.z, 1e-5f) << i;
    }
}

TEST(Quaternion, SpecialRotations)
{
    const ktQuaternion identity(ktIdentityMatrix());
    EXPECT_EQ(identity.w, 1.0f);
    EXPECT_EQ(identity.x, 0.0f);
    EXPECT_EQ(identity.y, 0.0f);
    EXPECT_EQ(identity.z, 0.0f);

    // Trace -1: only the largest-diagonal branch finds it.
    const ktMatrix halfTurn(ktVector(-1, 0, 0, 0), ktVector(0, -1, 0, 0), ktVector(0, 0, 1, 0), ktVector(0, 0, 0, 1));
    // Since w * w = (trace + 1) / 4 = 0, w cannot serve as a divisor here; z, which belongs to the
    // largest diagonal element, can.
    const ktQuaternion q(halfTurn);
    EXPECT_NEAR(q.w, 0.0f, 1e-7f);
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
    // Either sign of z is the same half turn.
    EXPECT_NEAR(std::fabs(q.z), 1.0f, 1e-7f);

    // A quarter turn about z carries front onto up.
    const ktMatrix quarter(ktQuaternion(ktVector(0, 0, 1, 0), kPi / 2), ktVector(1, 2, 3, 1));
    // The posit (1, 2, 3) must not leak into a rotated vector.
    ExpectNear(quarter.RotateVector(ktVector(1, 0, 0, 0)), ktVector(0, 1, 0, 0), 1e-6f);
    EXPECT_EQ(quarter.mPosit, ktVector(1, 2, 3, 1));
}

TEST(Quaternion, ProductComposesLikeTheMatrices)
{
    std::mt19937 random(9);
    const ktQuaternion a = RandomUnitQuaternion(random);
    const ktQuaternion b = RandomUnitQuaternion(random);
    // With no translation in either matrix only the rotations are compared.
    const ktVector origin(0, 0, 0, 1);
    // Row vectors: the matrix of a x b applies b first.
    ExpectNear(ktMatrix(a.Multiply(b), origin), ktMatrix(b, origin).Multiply(ktMatrix(a, origin)), 1e-5f);
}
