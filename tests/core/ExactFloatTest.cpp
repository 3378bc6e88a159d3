/*
 * Checks a 256-bit float type and the determinant predicates built for exact signs. The float is
 * compared with doubles where doubles are exact, and with its own identities where they are not.
 * The predicates are judged by ReferenceSign, which scales coordinates to integers and evaluates
 * the determinant in BigInt without rounding. NearDegenerateSet feeds it points on or barely off a
 * plane, where plain double arithmetic often gets the sign wrong. The orientation plane must
 * return the same double as the direct predicate, not just the same sign.
 */
#include "core/ktExactFloat.h"
#include "core/ktPredicates.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
/// Fixed 1024-bit two's complement integer: the exact reference for the predicate tests. Every
/// coordinate is scaled to an integer by a common power of two, so determinants become integer
/// sums of products with no rounding at all.
struct BigInt
{
    static constexpr int kWords = 32;
    uint32_t w[kWords] = {}; // w[0] least significant

    // Gives value times 2^shift, for a shift of zero or more.
    static BigInt FromShifted(int64_t value, int shift)
    {
        BigInt r;
        // Three words are written from shift / 32 up, so the last of them must still be inside the
        // array. Otherwise the test is marked as failed and zero comes back.
        if (shift / 32 + 2 >= kWords)
        {
            ADD_FAILURE() << "coordinate out of the reference's range";
            return r;
        }
        const bool negative = value < 0;
        uint64_t magnitude = negative ? uint64_t(-value) : uint64_t(value);
        r.w[shift / 32] = uint32_t(magnitude << (shift % 32));
        // A 53-bit magnitude moved by up to 31 bits needs 84, more than a 64-bit word holds, hence
        // the wider type and the third word.
        const unsigned __int128 wide = (unsigned __int128)magnitude << (shift % 32);
        r.w[shift / 32 + 1] = uint32_t(wide >> 32);
        r.w[shift / 32 + 2] = uint32_t(wide >> 64);
        return negative ? r.Negated() : r;
    }
    BigInt Negated() const
    {
        BigInt r;
        // Two's complement negation inverts the bits and adds one, and that one enters as the
        // first carry. For zero the carry runs out of the top and zero comes back.
        uint64_t carry = 1;
        for (int i = 0; i < kWords; i++)
        {
            const uint64_t sum = uint64_t(uint32_t(~w[i])) + carry;
            r.w[i] = uint32_t(sum);
            carry = sum >> 32;
        }
        return r;
    }
    BigInt operator+(const BigInt& b) const
    {
        BigInt r;
        uint64_t carry = 0;
        for (int i = 0; i < kWords; i++)
        {
            const uint64_t sum = uint64_t(w[i]) + b.w[i] + carry;
            r.w[i] = uint32_t(sum);
            carry = sum >> 32;
        }
        return r;
    }
    BigInt operator-(const BigInt& b) const { return *this + b.Negated(); }
    bool Negative() const { return w[kWords - 1] >> 31; }
    BigInt operator*(const BigInt& b) const
    {
        // Both factors are made non-negative first, so the loops below work on plain magnitudes
        // and the sign is settled at the end.
        const BigInt a = Negative() ? Negated() : *this;
        const BigInt c = b.Negative() ? b.Negated() : b;
        BigInt r;
        // Leading zero words of the second factor are skipped, which matters because most values
        // fill few of the 32 words.
        int lengthC = kWords;
        while (lengthC > 0 && c.w[lengthC - 1] == 0)
            lengthC--;
        for (int i = 0; i < kWords; i++)
        {
            if (a.w[i] == 0)
                continue;
            uint64_t carry = 0;
            // The loop runs past the last used word while a carry remains, since that carry still
            // has to be stored.
            for (int j = 0; i + j < kWords && (j < lengthC || carry); j++)
            {
                // This cannot overflow: (2^32 - 1)^2 plus two further terms of at most 2^32 - 1 is
                // exactly 2^64 - 1.
                const uint64_t t = uint64_t(a.w[i]) * c.w[j] + r.w[i + j] + carry;
                r.w[i + j] = uint32_t(t);
                carry = t >> 32;
            }
        }
        return Negative() != b.Negative() ? r.Negated() : r;
    }
    int Sign() const
    {
        if (Negative())
            return -1;
        for (int i = 0; i < kWords; i++)
            if (w[i])
                return 1;
        return 0;
    }
};

/// Exact sign of the n x n determinant of the rows points[i + 1] - points[0].
int ReferenceSign(const double* points, int n)
{
    // Every double is an integer times 2^(exponent - 53); scale all of them by the smallest one.
    int minExponent = 1 << 20;
    // Zeros are skipped because frexp reports exponent 0 for them, which could wrongly become the
    // minimum.
    for (int i = 0; i < (n + 1) * n; i++)
        if (points[i] != 0.0)
        {
            int e;
            std::frexp(points[i], &e);
            minExponent = std::min(minExponent, e);
        }
    BigInt value[5][4];
    for (int p = 0; p <= n; p++)
        for (int i = 0; i < n; i++)
        {
            int e = 0;
            const double m = std::frexp(points[p * n + i], &e);
            // The mantissa times 2^53 is a whole number, and the shift is never negative because
            // minExponent is the smallest. With 3.0 and 0.5, the exponents are 2 and 0, so they
            // become 3 * 2^53 and 2^52, still in the ratio six to one.
            value[p][i] = points[p * n + i] == 0.0 ? BigInt() : BigInt::FromShifted(int64_t(std::ldexp(m, 53)), e - minExponent);
        }
    BigInt rows[16];
    // Differences are taken after the scaling, so they are exact, and a common positive scale
    // cannot change the determinant's sign.
    for (int r = 0; r < n; r++)
        for (int i = 0; i < n; i++)
            rows[r * n + i] = value[r + 1][i] - value[0][i];
    // Takes three chosen columns of rows that are stride apart, so it serves the 3x3 case as well
    // as the minors of the 4x4.
    auto det3 = [](const BigInt* m, int stride, const int* columns) {
        auto at = [&](int r, int c) { return m[r * stride + columns[c]]; };
        return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1))
             - at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0))
             + at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    };
    if (n == 3)
    {
        const int columns[3] = {0, 1, 2};
        return det3(rows, 3, columns).Sign();
    }
    // Expansion along the first row of the 4x4.
    BigInt det;
    for (int skip = 0; skip < 4; skip++)
    {
        int columns[3];
        for (int c = 0, k = 0; c < 4; c++)
            if (c != skip)
                columns[k++] = c;
        const BigInt term = rows[skip] * det3(rows + 4, 4, columns);
        // Cofactor signs alternate along the row: plus for columns 0 and 2, minus for 1 and 3.
        det = (skip & 1) ? det - term : det + term;
    }
    return det.Sign();
}

int SignOf(double value)
{
    return (value > 0.0) - (value < 0.0);
}

/// n + 1 points (n coordinates each) on a hyperplane far from the origin: a large base plus
/// combinations of n - 1 spanning vectors, then one coordinate nudged by at most one ulp. Small
/// integer spans keep the points exactly on the plane; long fractional spans leave them off it
/// by rounding only, with differences that fill the whole double mantissa.
void NearDegenerateSet(std::mt19937_64& random, int n, double* points)
{
    std::uniform_int_distribution<int> step(-8, 8);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const bool integerSpans = random() & 1;
    const double spanScale = std::ldexp(1.0, int(random() % 24));
    double base[4], span[3][4];
    for (int i = 0; i < n; i++)
    {
        // The base is a whole multiple of 1024 of at most 2^41. Integer spans add less than 2^31,
        // so those sums stay far below 2^53 and are exact.
        base[i] = std::ldexp(std::floor(unit(random) * 4096.0), 10 + int(random() % 20));
        for (int k = 0; k < n - 1; k++)
            span[k][i] = integerSpans ? double(step(random)) * spanScale : unit(random) * spanScale;
    }
    for (int p = 0; p <= n; p++)
    {
        int coefficient[3];
        // With n - 1 spanning vectors all points share one hyperplane: two vectors give a plane in
        // 3D, three a hyperplane in 4D.
        for (int k = 0; k < n - 1; k++)
            coefficient[k] = step(random);
        for (int i = 0; i < n; i++)
        {
            double value = base[i];
            for (int k = 0; k < n - 1; k++)
                value += coefficient[k] * span[k][i];
            points[p * n + i] = value;
        }
    }
    // A zero coordinate is left alone: its ulp is subnormal, far outside the 256-bit window.
    double& nudged = points[(random() % (n + 1)) * n + random() % n];
    switch (nudged == 0.0 ? 2 : random() % 3)
    {
    case 0: nudged = std::nextafter(nudged, INFINITY); break;
    case 1: nudged = std::nextafter(nudged, -INFINITY); break;
    default: break;
    }
}
} // namespace

TEST(ExactFloat, RepresentationOfSmallNumbers)
{
    const ktExactFloat threeQuarters(0.75);
    // 0.75 is binary 0.11, and its two bits land in bits 61 and 60. The mantissa is thus kept
    // between one half and one, with its leading bit at bit 61.
    EXPECT_EQ(threeQuarters.GetWord(0), uint64_t(3) << 60);
    EXPECT_EQ(threeQuarters.GetExponent(), 0);
    EXPECT_EQ(threeQuarters.GetSign(), 0);
    EXPECT_EQ(threeQuarters.ToDouble(), 0.75);

    const ktExactFloat minusThree(-3.0);
    EXPECT_EQ(minusThree.GetSign(), 1);
    // 3 is 0.75 * 2^2, so the mantissa word equals the one above and only sign and exponent
    // differ.
    EXPECT_EQ(minusThree.GetExponent(), 2);
    EXPECT_EQ(minusThree.GetWord(0), uint64_t(3) << 60);
    EXPECT_EQ(minusThree.ToDouble(), -3.0);

    EXPECT_EQ(ktExactFloat(-0.0), ktExactZero);
    EXPECT_EQ(ktExactFloat(std::ldexp(1.0, -1074)).ToDouble(), std::ldexp(1.0, -1074));
    // The type has no infinity or NaN; both turn into zero, so a caller who cares must test the
    // double first.
    EXPECT_EQ(ktExactFloat(INFINITY), ktExactZero);
    EXPECT_EQ(ktExactFloat(NAN), ktExactZero);

    const ktExactFloat difference = minusThree.Subtract(minusThree);
    // Full cancellation must give a plain zero, with no sign or exponent left over from the
    // operands.
    EXPECT_EQ(difference.GetSign(), 0);
    EXPECT_EQ(difference.GetExponent(), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(difference.GetWord(i), 0u);
}

TEST(ExactFloat, KeepsBitsBelowDoublePrecision)
{
    const ktExactFloat tiny(std::ldexp(1.0, -100));
    const ktExactFloat sum = ktExactOne.Add(tiny);
    // A double holds 53 bits and cannot show 2^-100 beside 1, so the next line looks for it in the
    // second mantissa word.
    EXPECT_EQ(sum.ToDouble(), 1.0);
    EXPECT_NE(sum.GetWord(1), 0u);
    EXPECT_TRUE(sum.Greater(ktExactOne));
    EXPECT_TRUE(ktExactOne.Less(sum));
    EXPECT_FALSE(sum.LessEqual(ktExactOne));
    EXPECT_EQ(sum.Subtract(ktExactOne), tiny);

    // 1 + 2^-100 squared keeps its 2^-99 term; truncation drops nothing this small.
    const ktExactFloat square = sum.Multiply(sum);
    // With t = 2^-100 the square is 1 + 2t + t*t. Taking off 1, t and t leaves t*t = 2^-200, which
    // still fits in 256 bits next to 1.
    EXPECT_EQ(square.Subtract(ktExactOne).Subtract(tiny).Subtract(tiny), tiny.Multiply(tiny));
}

TEST(ExactFloat, ArithmeticMatchesDoublesWhereDoublesAreExact)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    for (int i = 0; i < 2000; i++)
    {
        // 26-bit operands keep every double sum and product below exact.
        const double a = std::ldexp(std::round(std::ldexp(value(random), 16)), -16 + int(random() % 7));
        // The rounded integers stay below 2^26, so a product needs at most 52 bits. The shifts set
        // the steps at most 12 powers of two apart, which keeps sums within 53 bits too.
        const double b = std::ldexp(std::round(std::ldexp(value(random), 16)), -16 - int(random() % 7));
        const ktExactFloat ea(a), eb(b);
        EXPECT_EQ(ea.Add(eb).ToDouble(), a + b);
        EXPECT_EQ(ea.Subtract(eb).ToDouble(), a - b);
        EXPECT_EQ(ea.Multiply(eb).ToDouble(), a * b);
        ktExactFloat accumulated = ea;
        // AddAssign has to return the sum as well as store it, so both are compared.
        EXPECT_EQ(accumulated.AddAssign(eb), ea.Add(eb));
        EXPECT_EQ(accumulated, ea.Add(eb));
        if (b != 0.0)
        {
            // A tolerance is needed here because a / b is itself rounded, unlike the sums and
            // products above.
            EXPECT_NEAR(ea.Divide(eb).ToDouble(), a / b, std::fabs(a / b) * 1e-15);
        }
        EXPECT_EQ(ea.Abs().ToDouble(), std::fabs(a));
        EXPECT_EQ(ea.Greater(eb), a > b);
        EXPECT_EQ(ea.GreaterEqual(eb), a >= b);
        EXPECT_EQ(ea.Less(eb), a < b);
        EXPECT_EQ(ea.LessEqual(eb), a <= b);
    }
}

TEST(ExactFloat, DivisionAndInverseRootRefine)
{
    EXPECT_EQ(ktExactFloat(4.0).InvSqrt(), ktExactHalf);
    EXPECT_DOUBLE_EQ(ktExactFloat(2.0).InvSqrt().ToDouble(), 1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(ktExactFloat(0.5).InvSqrt().ToDouble(), std::sqrt(2.0));

    // One third times three comes back to one within the mantissa's 256 bits.
    const ktExactFloat third = ktExactOne.Divide(ktExactThree);
    // One third has no finite binary form, so a small error must remain; the bound allows for a
    // few lost bits at the end.
    const ktExactFloat error = third.Multiply(ktExactThree).Subtract(ktExactOne).Abs();
    EXPECT_TRUE(error.Less(ktExactFloat(std::ldexp(1.0, -250))));
    EXPECT_EQ(ktExactFloat(-6.0).Divide(ktExactThree).ToDouble(), -2.0);

    // Divisors whose reciprocal a double cannot hold still divide: the seed reads the mantissa.
    const ktExactFloat huge = ktExactFloat(1e300).Multiply(ktExactFloat(1e300));
    EXPECT_TRUE(huge.Divide(huge).Subtract(ktExactOne).Abs().Less(ktExactFloat(std::ldexp(1.0, -250))));
    // The value is about 1e600, so its inverse root is about 1e-300, and multiplying by the same
    // 1e300 should give one.
    const ktExactFloat hugeRoot = huge.InvSqrt().Multiply(ktExactFloat(1e300));
    EXPECT_TRUE(hugeRoot.Subtract(ktExactOne).Abs().Less(ktExactFloat(1e-60)));
}

TEST(ExactFloat, RefusesDivisionByZeroAndRootsOfNonPositiveValues)
{
    // Zero is the answer for a refused operation and looks like any other zero, so callers have to
    // check the operand beforehand.
    EXPECT_EQ(ktExactOne.Divide(ktExactZero), ktExactZero);
    EXPECT_EQ(ktExactZero.Divide(ktExactZero), ktExactZero);
    EXPECT_EQ(ktExactZero.InvSqrt(), ktExactZero);
    EXPECT_EQ(ktExactFloat(-4.0).InvSqrt(), ktExactZero);
}

TEST(ExactFloat, Constants)
{
    EXPECT_EQ(ktExactZero.ToDouble(), 0.0);
    EXPECT_EQ(ktExactOne.ToDouble(), 1.0);
    EXPECT_EQ(ktExactTwo.ToDouble(), 2.0);
    EXPECT_EQ(ktExactThree.ToDouble(), 3.0);
    EXPECT_EQ(ktExactHalf.ToDouble(), 0.5);
    EXPECT_EQ(ktExactEpsilon.ToDouble(), 1e-30);
    EXPECT_EQ(ktExactMinusEpsilon.ToDouble(), -1e-30);
    EXPECT_NEAR(ktExactEpsilonSquared.ToDouble(), 1e-60, 1e-75);
    EXPECT_TRUE(ktExactOneMinusEpsilon.Less(ktExactOne));
    // Adding the epsilon back gives exactly one, so the constant holds its 1e-30 without loss,
    // which a double could not.
    EXPECT_EQ(ktExactOneMinusEpsilon.Add(ktExactEpsilon), ktExactOne);
}

TEST(Predicates, DeterminantSignsAndBounds)
{
    // Rows (1,0,0), (0,1,0), (0,0,1): the 3x3 routine returns minus the determinant.
    const double identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double error;
    EXPECT_EQ(ktDeterminant3x3(identity3, &error), -1.0);
    EXPECT_EQ(error, 1.0);
    const double identity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The 4x4 routine returns the determinant with its own sign, unlike the 3x3 one.
    EXPECT_EQ(ktDeterminant4x4(identity4, &error), 1.0);

    const double m[9] = {2, -1, 3, 0.5, 4, -2, 1, 7, 5};
    // The terms are 68, 4.5 and -1.5, so the determinant is 71 and both 3x3 routines should return
    // -71.
    const double det = 2 * (4 * 5 - (-2) * 7) - (-1) * (0.5 * 5 - (-2) * 1) + 3 * (0.5 * 7 - 4 * 1);
    EXPECT_DOUBLE_EQ(ktDeterminant3x3(m, &error), -det);
    ktExactFloat exact[9];
    for (int i = 0; i < 9; i++)
        exact[i] = ktExactFloat(m[i]);
    EXPECT_DOUBLE_EQ(ktExactDeterminant3x3(exact).ToDouble(), -det);

    // q above the counter-clockwise triangle (v0, v1, v2) gives a positive value.
    const double v0[3] = {0, 0, 0}, v1[3] = {1, 0, 0}, v2[3] = {0, 1, 0}, above[3] = {0.2, 0.2, 1};
    // The last two triangle corners are swapped on purpose: the rows v2, v1, above have
    // determinant -1, and the routine's minus makes it positive.
    EXPECT_GT(ktRobustDeterminant3x3(v0, v2, v1, above), 0.0);
}

TEST(Predicates, ExactlyCoplanarLargePointsGiveZero)
{
    const double base = 1e15;
    const double p0[3] = {base, base, base}, p1[3] = {base + 3, base + 1, base};
    const double p2[3] = {base + 1, base + 5, base}, p3[3] = {base + 7, base - 2, base};
    // All four points share the same z, so the answer is exactly zero and a tiny remainder would
    // count as a wrong side.
    EXPECT_EQ(ktRobustDeterminant3x3(p0, p1, p2, p3), 0.0);

    const double big = 1e12;
    const double q0[4] = {big, big, big, big}, q1[4] = {big + 1, big, big + 2, big};
    const double q2[4] = {big, big + 3, big - 1, big}, q3[4] = {big + 2, big + 2, big + 2, big};
    const double q4[4] = {big - 5, big + 1, big + 4, big};
    // The fourth coordinate is equal in all five points, so one column of differences is zero and
    // the determinant vanishes.
    EXPECT_EQ(ktRobustDeterminant4x4(q0, q1, q2, q3, q4), 0.0);
}

TEST(Predicates, NearDegenerateSetsGetTheExactSign)
{
    std::mt19937_64 random(2024);
    int naiveWrong = 0;
    for (int n = 3; n <= 4; n++)
    {
        for (int trial = 0; trial < 50000; trial++)
        {
            double points[20];
            NearDegenerateSet(random, n, points);
            const int reference = ReferenceSign(points, n);
            double rows[16];
            for (int r = 0; r < n; r++)
                for (int i = 0; i < n; i++)
                    rows[r * n + i] = points[(r + 1) * n + i] - points[i];
            double error;
            int got, naive;
            if (n == 3)
            {
                const double robust = ktRobustDeterminant3x3(points, points + 3, points + 6, points + 9);
                // Negated because the 3x3 predicate returns minus the determinant, while
                // ReferenceSign returns its true sign.
                got = -SignOf(robust);
                naive = -SignOf(ktDeterminant3x3(rows, &error));
                // One plane tested against many points gives the same value, filtered or exact,
                // and so does one told the box that holds them.
                double low[3], high[3];
                for (int i = 0; i < 3; i++)
                {
                    // The box spans the four points exactly, the tightest one that still holds
                    // both the plane's points and the tested one.
                    low[i] = std::fmin(std::fmin(points[i], points[3 + i]), std::fmin(points[6 + i], points[9 + i]));
                    high[i] = std::fmax(std::fmax(points[i], points[3 + i]), std::fmax(points[6 + i], points[9 + i]));
                }
                const ktOrientationPlane plane(points, points + 3, points + 6);
                const ktOrientationPlane boxed(points, points + 3, points + 6, low, high);
                // Compares the values, not the signs, so a plane object can replace the direct
                // call without changing a result.
                ASSERT_EQ(plane.Side(points + 9), robust) << "trial " << trial;
                ASSERT_EQ(boxed.Side(points + 9), robust) << "trial " << trial;
            }
            else
            {
                got = SignOf(ktRobustDeterminant4x4(points, points + 4, points + 8, points + 12, points + 16));
                naive = SignOf(ktDeterminant4x4(rows, &error));
            }
            ASSERT_EQ(got, reference) << "n = " << n << ", trial " << trial;
            naiveWrong += naive != reference;
        }
    }
    // The sets are hard enough that plain doubles get many of them wrong.
    EXPECT_GT(naiveWrong, 1000);
}

TEST(Predicates, OrientationPlaneGivesTheRobustValueForEveryPointInItsBox)
{
    // Planes through points of a box far from the origin, tested against points all over the
    // box, on the plane's own vertices and at the box corners: the same double every time.
    std::mt19937_64 random(77);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double centre = 1e4, half = 3.0;
    const double low[3] = {centre - half, centre - half, centre - half};
    const double high[3] = {centre + half, centre + half, centre + half};
    // Coordinates stay within 3 of the centre, so every point drawn here keeps inside the box
    // given to the plane.
    auto inBox = [&](double* p) {
        for (int i = 0; i < 3; i++)
            p[i] = centre + half * unit(random);
    };
    for (int trial = 0; trial < 200; trial++)
    {
        double origin[3], a[3], b[3];
        inBox(origin);
        inBox(a);
        inBox(b);
        const ktOrientationPlane boxed(origin, a, b, low, high);
        // The plane's own vertices must come out as exactly zero, and the corners are the furthest
        // points the box allows.
        std::vector<std::array<double, 3>> tests = {{origin[0], origin[1], origin[2]}, {a[0], a[1], a[2]},
                                                    {low[0], low[1], low[2]}, {high[0], high[1], high[2]},
                                                    {low[0], high[1], low[2]}};
        for (int k = 0; k < 50; k++)
        {
            std::array<double, 3> p;
            inBox(p.data());
            tests.push_back(p);
        }
        for (const std::array<double, 3>& p : tests)
            ASSERT_EQ(boxed.Side(p.data()), ktRobustDeterminant3x3(origin, a, b, p.data())) << "trial " << trial;
    }
}
