/*
 * Does signed arithmetic on four 64-bit words, word 0 being the most significant. Add works in
 * two's complement and lets Normalise restore the range of word 0, while Multiply forms a 512-bit
 * product and keeps the upper half. Divide and InvSqrt refine a double estimate with these
 * operations. Non-zero results leave with word 0 in [2^61, 2^62), and the next operation counts on
 * that.
 */
#include "core/ktExactFloat.h"

#include <cmath>

// Multiply and Subtract are not constexpr, so static initialisers in other files cannot count on
// these two being set yet.
const ktExactFloat ktExactEpsilonSquared = ktExactEpsilon.Multiply(ktExactEpsilon);
const ktExactFloat ktExactOneMinusEpsilon = ktExactOne.Subtract(ktExactEpsilon);

namespace
{
using Mantissa = uint64_t[4];

// Keeps the low 16 bits as a signed number: 32768 becomes -32768.
int32_t WrapExponent(int value)
{
    return int32_t(int16_t(uint16_t(uint32_t(value))));
}

void NegateMantissa(Mantissa m)
{
    // Inverts and adds one from the lowest word up. The carry passes only through words that
    // become 0: {0, 0, 1, 0} turns into {~0, ~0, ~0, 0}.
    uint64_t carry = 1;
    for (int i = 3; i >= 0; i--)
    {
        const uint64_t inverted = ~m[i];
        m[i] = inverted + carry;
        carry = (carry && m[i] == 0) ? 1 : 0;
    }
}

/// Arithmetic shift right of the 256-bit two's complement value: whole words first, then bits.
void ShiftRight(Mantissa m, int count)
{
    const uint64_t fill = (m[0] >> 63) ? ~uint64_t(0) : 0;
    // A negative value shifted out completely ends as all ones, which is -1 in the last place, not
    // zero.
    if (count >= 256)
    {
        m[0] = m[1] = m[2] = m[3] = fill;
        return;
    }
    const int words = count / 64;
    const int bits = count % 64;
    if (words)
    {
        // Goes from the last word down, so each source is read before it is overwritten.
        for (int i = 3; i >= 0; i--)
            m[i] = i - words >= 0 ? m[i - words] : fill;
    }
    // With bits at 0 the left shift below would be by 64, which is undefined in C++.
    if (bits)
    {
        for (int i = 3; i > 0; i--)
            m[i] = (m[i] >> bits) | (m[i - 1] << (64 - bits));
        m[0] = uint64_t(int64_t(m[0]) >> bits);
    }
}

void ShiftLeft(uint64_t* words, int count, int bits)
{
    if (bits == 0)
        return;
    for (int i = 0; i < count - 1; i++)
        words[i] = (words[i] << bits) | (words[i + 1] >> (64 - bits));
    words[count - 1] <<= bits;
}

/// Brings a non-negative mantissa to word 0 in [2^61, 2^62); returns the exponent change, or
/// sets isZero when no bit is left.
int Normalise(Mantissa m, bool& isZero)
{
    isZero = false;
    // A sum of two mantissas stays below 2^63, so one place is enough. 1 + 1 adds 2^61 twice, and
    // the 2^62 goes back to 2^61 with the exponent one higher.
    if (m[0] >> 62)
    {
        ShiftRight(m, 1);
        return 1;
    }
    int k = 0;
    while (m[0] == 0)
    {
        m[0] = m[1];
        m[1] = m[2];
        m[2] = m[3];
        m[3] = 0;
        k -= 64;
        // True after the fourth word step, at k = -256, when every word was 0.
        if (k < -255)
        {
            isZero = true;
            return 0;
        }
    }
    // After whole-word steps the top bits of word 0 may be set; those shift right instead.
    const int shift = std::countl_zero(m[0]) - 2;
    if (shift < 0)
    {
        for (int i = 3; i > 0; i--)
            m[i] = (m[i] >> -shift) | (m[i - 1] << (64 + shift));
        m[0] >>= -shift;
    }
    else
        ShiftLeft(m, 4, shift);
    return k - shift;
}
} // namespace

double ktExactFloat::ToDouble() const
{
    // 1.0 is stored as word 0 = 2^61 with exponent 1, and 2^61 * 2^(1 - 62) gives 1 again.
    const double value = std::ldexp(double(int64_t(mMantissa[0])), mExponent - 62);
    return mSign ? -value : value;
}

ktExactFloat ktExactFloat::Add(const ktExactFloat& other) const
{
    if (other.IsZero())
        return *this;
    if (IsZero())
        return other;

    Mantissa a = {mMantissa[0], mMantissa[1], mMantissa[2], mMantissa[3]};
    Mantissa b = {other.mMantissa[0], other.mMantissa[1], other.mMantissa[2], other.mMantissa[3]};
    if (mSign)
        NegateMantissa(a);
    if (other.mSign)
        NegateMantissa(b);
    // Only the operand with the smaller exponent is shifted, so any bits lost are the lowest ones
    // of the smaller number.
    int exponent = mExponent;
    if (mExponent > other.mExponent)
        ShiftRight(b, mExponent - other.mExponent);
    else
    {
        ShiftRight(a, other.mExponent - mExponent);
        exponent = other.mExponent;
    }

    ktExactFloat result;
    uint64_t carry = 0;
    for (int i = 3; i >= 0; i--)
    {
        const unsigned __int128 sum = (unsigned __int128)a[i] + b[i] + carry;
        result.mMantissa[i] = uint64_t(sum);
        carry = uint64_t(sum >> 64);
    }
    // Word 0 of both operands is below 2^62 in magnitude, so the sum cannot overflow and its top
    // bit is the sign.
    if (result.mMantissa[0] >> 63)
    {
        NegateMantissa(result.mMantissa);
        result.mSign = 1;
    }
    bool isZero;
    const int k = Normalise(result.mMantissa, isZero);
    if (isZero)
        return ktExactFloat();
    result.mExponent = WrapExponent(exponent + k);
    return result;
}

ktExactFloat ktExactFloat::Subtract(const ktExactFloat& other) const
{
    ktExactFloat flipped(other);
    // A zero can pick up a sign here, but it does not reach the result, as Add returns its left
    // operand when the right one is zero.
    flipped.mSign ^= 1;
    return Add(flipped);
}

ktExactFloat ktExactFloat::AddAssign(const ktExactFloat& other)
{
    *this = Add(other);
    return *this;
}

ktExactFloat ktExactFloat::Multiply(const ktExactFloat& other) const
{
    if (IsZero() || other.IsZero())
        return ktExactFloat();

    // 512-bit accumulator, word 0 most significant; word i of this times word j of other lands
    // in words i + j (high half) and i + j + 1 (low half).
    uint64_t accumulator[8] = {};
    for (int i = 3; i >= 0; i--)
    {
        if (mMantissa[i] == 0)
            continue;
        uint64_t row[5] = {};
        uint64_t carry = 0;
        for (int j = 3; j >= 0; j--)
        {
            // The largest product plus the largest carry still fits in 128 bits.
            const unsigned __int128 product = (unsigned __int128)mMantissa[i] * other.mMantissa[j] + carry;
            row[j + 1] = uint64_t(product);
            carry = uint64_t(product >> 64);
        }
        row[0] = carry;
        carry = 0;
        for (int j = 4; j >= 0; j--)
        {
            const unsigned __int128 sum = (unsigned __int128)accumulator[i + j] + row[j] + carry;
            accumulator[i + j] = uint64_t(sum);
            carry = uint64_t(sum >> 64);
        }
        for (int j = i - 1; j >= 0 && carry; j--)
        {
            accumulator[j] += carry;
            carry = accumulator[j] == 0 ? 1 : 0;
        }
    }

    // Both factors have word 0 in [2^61, 2^62), so the product has 4 or 5 leading zeros and the
    // shift is 2 or 3. For 1 * 1, word 0 is 2^58, a shift of 3 makes it 2^61, and the exponent is
    // 1 + 1 - 3 + 2 = 1.
    const int shift = std::countl_zero(accumulator[0]) - 2;
    ShiftLeft(accumulator, 8, shift);
    ktExactFloat result;
    for (int i = 0; i < 4; i++)
        result.mMantissa[i] = accumulator[i];
    result.mExponent = WrapExponent(mExponent + other.mExponent - shift + 2);
    result.mSign = mSign ^ other.mSign;
    return result;
}

ktExactFloat ktExactFloat::Divide(const ktExactFloat& other) const
{
    if (other.IsZero() || IsZero())
        return ktExactFloat();

    // Seeded from the divisor's mantissa alone, then scaled by its exponent, so divisors beyond
    // double range still start from a good reciprocal.
    ktExactFloat x(1.0 / std::ldexp(double(int64_t(other.mMantissa[0])), -62));
    x.mExponent = WrapExponent(x.mExponent - other.mExponent);
    x.mSign = other.mSign;

    // Newton steps x(2 - dx) roughly double the correct bits, from about 50 to 100 to 200. The
    // loop after this one stops as soon as a step changes nothing.
    for (int step = 0; step < 2; step++)
        x = x.Multiply(ktExactTwo.Subtract(other.Multiply(x)));
    for (int step = 0; step < 8; step++)
    {
        const ktExactFloat next = x.Multiply(ktExactTwo.Subtract(other.Multiply(x)));
        const bool settled = next == x;
        x = next;
        if (settled)
            break;
    }
    return Multiply(x);
}

ktExactFloat ktExactFloat::InvSqrt() const
{
    if (IsZero() || mSign)
        return ktExactFloat();

    // The seed splits off an even power of two, so values beyond double range still seed well.
    const int oddExponent = mExponent & 1;
    // The odd bit moves into the fraction so that the remaining exponent halves exactly. For 4,
    // with word 0 = 2^61 and exponent 3, the fraction is 1.0 and the seed's exponent drops from 1
    // to 0, which is 0.5.
    const double fraction = std::ldexp(double(int64_t(mMantissa[0])), -62 + oddExponent);
    ktExactFloat x(1.0 / std::sqrt(fraction));
    x.mExponent = WrapExponent(x.mExponent - (mExponent - oddExponent) / 2);

    for (int step = 0; step < 8; step++)
    {
        // The Newton step x/2 * (3 - v * x * x) for the value v needs no division.
        const ktExactFloat next = ktExactHalf.Multiply(x).Multiply(ktExactThree.Subtract(Multiply(x).Multiply(x)));
        const bool settled = next == x;
        x = next;
        if (settled)
            break;
    }
    return x;
}
