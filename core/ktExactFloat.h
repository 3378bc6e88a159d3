#pragma once

#include <bit>
#include <cstdint>

/// Extended-precision number for exact geometric predicates: a sign, a 16-bit exponent and a
/// 256-bit mantissa. The value is (-1)^sign x (word0 + word1 2^-64 + word2 2^-128 + word3 2^-192)
/// x 2^(exponent - 62); a normalised non-zero number has word 0 in [2^61, 2^62), zero has every
/// field 0.
///
/// Sums and products are exact while no bit falls off the 256-bit mantissa: operands whose
/// exponents differ by more than about 190 bits, or products of more than four doubles, are
/// truncated (never rounded). The exponent wraps silently at 16 bits, far beyond any product of
/// a few doubles.
class ktExactFloat
{
public:
    constexpr ktExactFloat() = default;
    /// Exact for every finite double; infinities and NaN give zero.
    constexpr explicit ktExactFloat(double x);

    /// The nearest double below the value in magnitude: words 1 to 3 do not contribute.
    double ToDouble() const;

    ktExactFloat Add(const ktExactFloat& other) const;
    ktExactFloat Subtract(const ktExactFloat& other) const;
    /// this = this + other; returns the new value.
    ktExactFloat AddAssign(const ktExactFloat& other);
    /// The product truncated to 256 bits.
    ktExactFloat Multiply(const ktExactFloat& other) const;
    /// this / other by refinement of the reciprocal (at most ten steps); a zero divisor gives zero.
    ktExactFloat Divide(const ktExactFloat& other) const;
    /// 1 / sqrt(this) by refinement (at most eight steps); zero or a negative value gives zero.
    ktExactFloat InvSqrt() const;

    /// The comparisons normalise the difference before reading it as a double, so differences
    /// far below double precision still count.
    bool Greater(const ktExactFloat& other) const { return Subtract(other).ToDouble() > 0.0; }
    bool GreaterEqual(const ktExactFloat& other) const { return Subtract(other).ToDouble() >= 0.0; }
    bool Less(const ktExactFloat& other) const { return Subtract(other).ToDouble() < 0.0; }
    bool LessEqual(const ktExactFloat& other) const { return Subtract(other).ToDouble() <= 0.0; }
    ktExactFloat Abs() const
    {
        ktExactFloat copy(*this);
        copy.mSign = 0;
        return copy;
    }
    ktExactFloat Negate() const
    {
        ktExactFloat copy(*this);
        copy.mSign = IsZero() ? 0 : copy.mSign ^ 1;
        return copy;
    }
    bool IsZero() const { return mMantissa[0] == 0; }

    ktExactFloat operator+(const ktExactFloat& other) const { return Add(other); }
    ktExactFloat operator-(const ktExactFloat& other) const { return Subtract(other); }
    ktExactFloat operator*(const ktExactFloat& other) const { return Multiply(other); }
    ktExactFloat operator/(const ktExactFloat& other) const { return Divide(other); }
    /// Bit-for-bit equality of all fields.
    bool operator==(const ktExactFloat& other) const = default;

    int GetSign() const { return mSign; }
    int GetExponent() const { return mExponent; }
    uint64_t GetWord(int index) const { return mMantissa[index]; }

private:
    int32_t mSign = 0;
    int32_t mExponent = 0;
    uint64_t mMantissa[4] = {0, 0, 0, 0};
};

constexpr ktExactFloat::ktExactFloat(double x)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = int((bits >> 52) & 0x7ff);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0x7ff || (biased == 0 && fraction == 0))
        return;
    int exponent;
    if (biased == 0)
    {
        // Subnormal: bring the leading set bit up to bit 52 like a normal number's hidden bit.
        const int top = 63 - std::countl_zero(fraction);
        fraction <<= 52 - top;
        exponent = -1074 + top + 1;
    }
    else
    {
        fraction |= uint64_t(1) << 52;
        exponent = biased - 1022;
    }
    mSign = (bits >> 63) ? 1 : 0;
    mExponent = exponent;
    mMantissa[0] = fraction << 9;
}

inline constexpr ktExactFloat ktExactZero{};
inline constexpr ktExactFloat ktExactOne{1.0};
inline constexpr ktExactFloat ktExactTwo{2.0};
inline constexpr ktExactFloat ktExactThree{3.0};
inline constexpr ktExactFloat ktExactHalf{0.5};
/// Tolerances of the mesh intersection's exact tests.
inline constexpr ktExactFloat ktExactEpsilon{1e-30};
inline constexpr ktExactFloat ktExactMinusEpsilon{-1e-30};
extern const ktExactFloat ktExactEpsilonSquared;
extern const ktExactFloat ktExactOneMinusEpsilon;
