#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

/// Four lanes of a SIMD constant, kept as bits so masks and floats share one type; 16-byte
/// aligned so a SIMD path fetches it with one aligned load.
struct alignas(16) ktSimdLanes
{
    uint32_t mBits[4];

    __m128 Load() const { return _mm_load_ps(reinterpret_cast<const float*>(mBits)); }
    __m128i LoadInt() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(mBits)); }
};

/// Lanes (all ones, all ones, all ones, 0): clears w.
inline constexpr ktSimdLanes ktSimdXyzMask = {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0u}};
/// Four lanes 0x7fffffff: clears the sign bits.
inline constexpr ktSimdLanes ktSimdAbsMask = {{0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu}};
inline constexpr ktSimdLanes ktSimdAllOnes = {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}};
/// Floats (0, 1, 2, 3): lane indices of the SIMD support searches.
inline constexpr ktSimdLanes ktSimdIndex0123 = {{std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(1.0f),
                                                 std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(3.0f)}};
/// Floats (4, 5, 6, 7): the second group of lane indices.
inline constexpr ktSimdLanes ktSimdIndex4567 = {{std::bit_cast<uint32_t>(4.0f), std::bit_cast<uint32_t>(5.0f),
                                                 std::bit_cast<uint32_t>(6.0f), std::bit_cast<uint32_t>(7.0f)}};
inline constexpr ktSimdLanes ktSimdOne = {{std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(1.0f),
                                           std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(1.0f)}};

/// Horizontal sum of the four lanes, in every lane (SSE2 only).
inline __m128 ktSimdSum4(__m128 v)
{
    __m128 pair = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_add_ps(pair, _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(2, 3, 0, 1)));
}

/// Lanes of a where the mask is set, of b elsewhere.
inline __m128 ktSimdSelect(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

/// Four-float vector: a point (w = 1) or a direction (w = 0) as the caller decides. The operators
/// compute x, y and z and pass w through: the left operand's, except MultiplyComponents, which
/// keeps its argument's. Every operation has a Simd twin giving the same result.
class alignas(16) ktVector
{
public:
    float x, y, z, w;

    /// Leaves the components undefined; `ktVector v{}` gives zeros.
    ktVector() = default;
    constexpr ktVector(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}
    /// Reads three floats, as vectors cross the C interface.
    explicit ktVector(const float* inXyz, float inW = 0.0f) : x(inXyz[0]), y(inXyz[1]), z(inXyz[2]), w(inW) {}
    explicit ktVector(__m128 inLanes) { _mm_store_ps(&x, inLanes); }

    __m128 ToSimd() const { return _mm_load_ps(&x); }
    /// Writes x, y and z to three floats.
    void Store3(float* outXyz) const { outXyz[0] = x; outXyz[1] = y; outXyz[2] = z; }

    float& operator[](int index) { return (&x)[index]; }
    float operator[](int index) const { return (&x)[index]; }

    ktVector Add(const ktVector& b) const { return ktVector(x + b.x, y + b.y, z + b.z, w); }
    ktVector AddSimd(const ktVector& b) const
    {
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), _mm_add_ps(ToSimd(), b.ToSimd()), ToSimd()));
    }

    ktVector Subtract(const ktVector& b) const { return ktVector(x - b.x, y - b.y, z - b.z, w); }
    ktVector SubtractSimd(const ktVector& b) const
    {
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), _mm_sub_ps(ToSimd(), b.ToSimd()), ToSimd()));
    }

    ktVector Cross(const ktVector& b) const
    {
        return ktVector(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x, w);
    }
    ktVector CrossSimd(const ktVector& b) const
    {
        const __m128 a = ToSimd(), c = b.ToSimd();
        const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128 aZxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
        const __m128 cYzx = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128 cZxy = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 1, 0, 2));
        const __m128 cross = _mm_sub_ps(_mm_mul_ps(aYzx, cZxy), _mm_mul_ps(aZxy, cYzx));
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), cross, a));
    }

    ktVector MultiplyScalar(float s) const { return ktVector(x * s, y * s, z * s, w); }
    ktVector MultiplyScalarSimd(float s) const
    {
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), _mm_mul_ps(ToSimd(), _mm_set1_ps(s)), ToSimd()));
    }

    /// Component-wise product of x, y and z; w is the argument's.
    ktVector MultiplyComponents(const ktVector& b) const { return ktVector(x * b.x, y * b.y, z * b.z, b.w); }
    ktVector MultiplyComponentsSimd(const ktVector& b) const
    {
        return ktVector(ktSimdSelect(ktSimdXyzMask.Load(), _mm_mul_ps(ToSimd(), b.ToSimd()), b.ToSimd()));
    }

    /// Dot product of x, y and z.
    float Dot(const ktVector& b) const { return x * b.x + y * b.y + z * b.z; }
    /// Adds the products in Dot's order, so both give the same bits.
    float DotSimd(const ktVector& b) const
    {
        const __m128 product = _mm_mul_ps(ToSimd(), b.ToSimd());
        const __m128 xy = _mm_add_ss(product, _mm_shuffle_ps(product, product, _MM_SHUFFLE(1, 1, 1, 1)));
        return _mm_cvtss_f32(_mm_add_ss(xy, _mm_shuffle_ps(product, product, _MM_SHUFFLE(2, 2, 2, 2))));
    }
    float Dot4(const ktVector& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }

    float LengthSquared() const { return Dot(*this); }
    float Length() const { return std::sqrt(Dot(*this)); }
    /// Unit vector along x, y and z with w kept; a zero vector is returned unchanged.
    ktVector Normalize() const
    {
        const float length2 = Dot(*this);
        return length2 > 0.0f ? MultiplyScalar(1.0f / std::sqrt(length2)) : *this;
    }

    ktVector Min(const ktVector& b) const { return ktVector(b.x < x ? b.x : x, b.y < y ? b.y : y, b.z < z ? b.z : z, w); }
    ktVector Max(const ktVector& b) const { return ktVector(b.x > x ? b.x : x, b.y > y ? b.y : y, b.z > z ? b.z : z, w); }
    ktVector Abs() const { return ktVector(std::fabs(x), std::fabs(y), std::fabs(z), w); }

    ktVector operator+(const ktVector& b) const { return Add(b); }
    ktVector operator-(const ktVector& b) const { return Subtract(b); }
    ktVector operator-() const { return ktVector(-x, -y, -z, w); }
    ktVector operator*(float s) const { return MultiplyScalar(s); }
    ktVector& operator+=(const ktVector& b) { return *this = Add(b); }
    ktVector& operator-=(const ktVector& b) { return *this = Subtract(b); }
    ktVector& operator*=(float s) { return *this = MultiplyScalar(s); }
    /// Exact comparison of all four components.
    bool operator==(const ktVector& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};

/// The vector's x, y and z with w = 0: the vector as a direction.
inline ktVector ktDirection(const ktVector& inV)
{
    return ktVector(inV.x, inV.y, inV.z, 0.0f);
}

/// True when x, y and z are all finite (w is not looked at).
inline bool ktIsFiniteXyz(const ktVector& inV)
{
    return std::isfinite(inV.x) && std::isfinite(inV.y) && std::isfinite(inV.z);
}
static_assert(sizeof(ktVector) == 16 && alignof(ktVector) == 16, "ktVector is one SIMD register");

/// Four-double vector for the hull, welding and mesh code; w passes through like ktVector's.
class ktVector4d
{
public:
    double x, y, z, w;

    /// Leaves the components undefined; `ktVector4d v{}` gives zeros.
    ktVector4d() = default;
    constexpr ktVector4d(double inX, double inY, double inZ, double inW) : x(inX), y(inY), z(inZ), w(inW) {}
    explicit ktVector4d(const ktVector& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    /// Reads three doubles.
    explicit ktVector4d(const double* inXyz, double inW = 0.0) : x(inXyz[0]), y(inXyz[1]), z(inXyz[2]), w(inW) {}

    /// Rounds every component to single precision.
    ktVector ToFloat() const { return ktVector(float(x), float(y), float(z), float(w)); }

    double& operator[](int index) { return (&x)[index]; }
    double operator[](int index) const { return (&x)[index]; }

    ktVector4d Add(const ktVector4d& b) const { return ktVector4d(x + b.x, y + b.y, z + b.z, w); }
    ktVector4d Subtract(const ktVector4d& b) const { return ktVector4d(x - b.x, y - b.y, z - b.z, w); }
    ktVector4d Cross(const ktVector4d& b) const
    {
        return ktVector4d(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x, w);
    }
    ktVector4d Scale(double s) const { return ktVector4d(x * s, y * s, z * s, w); }
    ktVector4d MultiplyComponents(const ktVector4d& b) const { return ktVector4d(x * b.x, y * b.y, z * b.z, b.w); }

    /// Dot product of x, y and z.
    double Dot(const ktVector4d& b) const { return x * b.x + y * b.y + z * b.z; }
    double Dot4(const ktVector4d& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
    double LengthSquared() const { return Dot(*this); }
    double Length() const { return std::sqrt(Dot(*this)); }
    /// Unit vector along x, y and z with w kept; a zero vector is returned unchanged.
    ktVector4d Normalize() const
    {
        const double length2 = Dot(*this);
        return length2 > 0.0 ? Scale(1.0 / std::sqrt(length2)) : *this;
    }

    ktVector4d operator+(const ktVector4d& b) const { return Add(b); }
    ktVector4d operator-(const ktVector4d& b) const { return Subtract(b); }
    ktVector4d operator-() const { return ktVector4d(-x, -y, -z, w); }
    ktVector4d operator*(double s) const { return Scale(s); }
    ktVector4d& operator+=(const ktVector4d& b) { return *this = Add(b); }
    ktVector4d& operator-=(const ktVector4d& b) { return *this = Subtract(b); }
    ktVector4d& operator*=(double s) { return *this = Scale(s); }
    bool operator==(const ktVector4d& b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};
