/*
 * Wraps a shared collision shape with a placement and a per-axis scale, so that one child shape
 * can serve many instances. Queries move their input into the child's unscaled space, let the
 * child answer, then bring the result back through the scale. SetScale is what keeps the scale,
 * its inverse, the largest factor and the scale flags in step, and the queries choose their
 * shortcuts by those flags. The queries call the child without testing it, so they need an
 * instance that has one; the destructor and Serialize also accept none. Bounds, ray, plane and
 * support queries do not apply the stored local matrix, while ForEachPolygonDo and
 * CalculateInertialMatrix do.
 */
#include "collision/ktCollisionInstance.h"

#include "collision/ktStreamReader.h"
#include "core/ktEndMarker.h"
#include "collision/ktShapeCache.h"

#include <algorithm>
#include <cmath>

namespace
{
// Added to each side of a box after scaling, so the margin stays the same size whatever the scale.
constexpr float kBoxPad = 1.0f / 16.0f;
constexpr float kMaxScale = 1.0e6f;
constexpr float kUniformTolerance = 0.001f;

// The w of 1 matters: ScaleAll and the SIMD paths multiply all four lanes, and this leaves a
// vector's w as it was.
const ktVector kUnitVector(1.0f, 1.0f, 1.0f, 1.0f);

float ClampScale(float inValue)
{
    // The sign is dropped, so a scale cannot mirror the shape: -2 becomes 2.
    const float magnitude = std::fabs(inValue);
    // Written as a negated comparison so that NaN also lands on the minimum. The result is never
    // zero, which the divisions in SetScale rely on.
    if (!(magnitude >= ktCollisionInstance::kMinScale))
        return ktCollisionInstance::kMinScale;
    return std::min(magnitude, kMaxScale);
}

/// All four components multiplied, w included.
ktVector ScaleAll(const ktVector& inV, const ktVector& inScale)
{
    return ktVector(inV.x * inScale.x, inV.y * inScale.y, inV.z * inScale.z, inV.w * inScale.w);
}

/// A plane already in the child's unscaled space, handed back by the child's plane query.
int FixedPlane(int, void* inContext, const float*, float* outPlane)
{
    // The context must point to a ktVector that stays alive for the whole child query;
    // CalculateSubmergedVolume passes a local one.
    const ktVector& plane = *static_cast<const ktVector*>(inContext);
    outPlane[0] = plane.x;
    outPlane[1] = plane.y;
    outPlane[2] = plane.z;
    outPlane[3] = plane.w;
    return 1;
}
}

ktCollisionInstance::ktCollisionInstance(ktShapeCache* inCache)
    : mGlobalMatrix(ktIdentityMatrix()), mLocalMatrix(ktIdentityMatrix()), mScale(kUnitVector), mInverseScale(kUnitVector),
      mShapeCache(inCache)
{
}

ktCollisionInstance::ktCollisionInstance(ktShapeCache* inCache, ktCollision* inShape, int32_t inUserId, const ktMatrix& inMatrix)
    : mGlobalMatrix(inMatrix), mLocalMatrix(inMatrix), mScale(kUnitVector), mInverseScale(kUnitVector), mUserId(inUserId),
      mShapeCache(inCache), mChild(inShape)
{
    // The instance takes its own reference, so the caller still holds the one it came with.
    if (mChild)
        mChild->AddReference();
}

// The child comes from ShareOrClone and is kept without a further AddReference, unlike in the
// constructor below, which counts the child it is handed.
ktCollisionInstance::ktCollisionInstance(const ktCollisionInstance& inSource)
    : mGlobalMatrix(inSource.mGlobalMatrix), mLocalMatrix(inSource.mLocalMatrix), mScale(inSource.mScale),
      mInverseScale(inSource.mInverseScale), mUserId(inSource.mUserId), mMaxScale(inSource.mMaxScale),
      mUserData(inSource.mUserData), mShapeCache(inSource.mShapeCache),
      mChild(inSource.mChild ? inSource.mChild->ShareOrClone() : nullptr), mFlags(inSource.mFlags)
{
}

ktCollisionInstance::ktCollisionInstance(const ktCollisionInstance& inSource, ktCollision* inChild)
    : mGlobalMatrix(inSource.mGlobalMatrix), mLocalMatrix(inSource.mLocalMatrix), mScale(inSource.mScale),
      mInverseScale(inSource.mInverseScale), mUserId(inSource.mUserId), mMaxScale(inSource.mMaxScale),
      mUserData(inSource.mUserData), mShapeCache(inSource.mShapeCache), mChild(inChild), mFlags(inSource.mFlags)
{
    if (mChild)
        mChild->AddReference();
}

ktCollisionInstance::~ktCollisionInstance()
{
    if (!mChild)
        return;
    // With a cache, the child is given back through it instead of being released directly. The
    // cache is called here, so it must still exist when its instances die.
    if (mShapeCache)
        mShapeCache->ReleaseCollision(mChild);
    else
        mChild->Release();
}

void ktCollisionInstance::Release()
{
    // The instance may be gone after this call, so the caller must not use its pointer again.
    if (--mReferenceCount == 0)
        delete this;
}

void ktCollisionInstance::SetLocalMatrix(const ktMatrix& inMatrix)
{
    // Only the local matrix changes; the global matrix keeps its value until it is set separately.
    mLocalMatrix = inMatrix;
    mLocalMatrix.ForceAffine();
}

void ktCollisionInstance::SetScale(float inX, float inY, float inZ)
{
    const float ax = ClampScale(inX), ay = ClampScale(inY), az = ClampScale(inZ);
    // Relative below 1, so tiny scales that differ by an order of magnitude stay non-uniform.
    const float tolerance = kUniformTolerance * std::min(1.0f, std::max(ax, std::max(ay, az)));
    // The comparison is against x alone, and a uniform result takes x for all axes: 5, 5.0005, 5
    // is stored as 5, 5, 5. At 0.01, 0.0105, 0.01 the tolerance is only 0.0000105, so the axes
    // stay separate.
    const bool uniform = std::fabs(ax - ay) < tolerance && std::fabs(ax - az) < tolerance;
    // Clears the old scale flags but keeps the trigger flag. The non-uniform branch sets no flag,
    // so it depends on this clearing.
    mFlags &= kTriggerVolume;
    if (uniform && std::fabs(ax - 1.0f) < kUniformTolerance)
    {
        // A scale within 0.001 of 1 is snapped to exactly 1, because queries that see the unit
        // flag skip the scaling altogether.
        mScale = kUnitVector;
        mInverseScale = kUnitVector;
        mMaxScale = 1.0f;
        mFlags |= kUnitScale | kUniformScale;
    }
    else if (uniform)
    {
        mScale = ktVector(ax, ax, ax, 1.0f);
        mInverseScale = ktVector(1.0f / ax, 1.0f / ax, 1.0f / ax, 1.0f);
        mMaxScale = ax;
        mFlags |= kUniformScale;
    }
    else
    {
        mScale = ktVector(ax, ay, az, 1.0f);
        mInverseScale = ktVector(1.0f / ax, 1.0f / ay, 1.0f / az, 1.0f);
        mMaxScale = std::max(ax, std::max(ay, az));
    }
}

ktVector ktCollisionInstance::GetSupportVertexScaled(const ktVector& inDirection) const
{
    ktVector direction = inDirection;
    if (!IsUniformScale())
    {
        // The farthest point of the scaled shape along d is the child's farthest point along s *
        // d, since d.(s p) = (s d).p. With scale (2, 1, 1), direction (0.6, 0.8, 0) becomes (1.2,
        // 0.8, 0), or about (0.832, 0.555, 0) at unit length. A uniform scale changes only the
        // length, so the direction is used as it is.
        direction = ktVector(mScale.x * inDirection.x, mScale.y * inDirection.y, mScale.z * inDirection.z, inDirection.w).Normalize();
    }
    const ktVector p = mChild->SupportVertex(direction);
    return ktVector(p.x * mScale.x, p.y * mScale.y, p.z * mScale.z, p.w);
}

ktVector ktCollisionInstance::GetSupportVertexScaledSimd(const ktVector& inDirection) const
{
    ktVector direction = inDirection;
    if (!IsUniformScale())
    {
        direction = ktVector(mScale.x * inDirection.x, mScale.y * inDirection.y, mScale.z * inDirection.z, inDirection.w).Normalize();
    }
    const ktVector p = mChild->SupportVertexSimd(direction);
    // The scale's w is 1, so this keeps the child's w just as the scalar version does.
    return ktVector(_mm_mul_ps(p.ToSimd(), mScale.ToSimd()));
}

int ktCollisionInstance::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    // The point goes through the inverse scale but the normal through the scale itself, because
    // n.(s u - s q) = (s n).(u - q).
    const ktVector point = ScaleAll(inPoint, mInverseScale);
    ktVector normal = inNormal;
    if (!IsUniformScale())
        normal = ktVector(mScale.x * inNormal.x, mScale.y * inNormal.y, mScale.z * inNormal.z, inNormal.w).Normalize();
    const int count = mChild->IntersectPlane(normal, point, outPoints);
    // The child wrote its points in unscaled space, so they are scaled in place.
    if (!IsUnitScale())
        for (int i = 0; i < count; i++)
            outPoints[i] = ScaleAll(outPoints[i], mScale);
    return count;
}

void ktCollisionInstance::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    ktVector centre, half;
    if (IsUniformScale())
        mChild->CalculateAABB(inMatrix, outMin, outMax);
    else
        ReadChildBoxes(inMatrix, false, outMin, outMax, centre, half);
    const ktVector& origin = inMatrix.mPosit;
    const float s = mMaxScale;
    // The child's box was placed without the scale, so it is grown about the matrix origin. With
    // the origin at 10, a box from 9 to 12 and scale 2, it becomes 8 to 14, and the pad then makes
    // it 7.9375 to 14.0625.
    ktVector minimum = (outMin - origin) * s + origin;
    ktVector maximum = (outMax - origin) * s + origin;
    if (!IsUniformScale())
    {
        // Growing about the origin bounds the scaled shape only when its box holds the origin;
        // the scaled local box placed by the matrix bounds it always.
        centre = inMatrix.TransformVector(centre);
        // Half size of a rotated box along each world axis: the absolute parts of its three axes,
        // weighted by the half sizes. These already include the scale.
        const ktVector extent = inMatrix.mFront.Abs() * half.x + inMatrix.mUp.Abs() * half.y + inMatrix.mRight.Abs() * half.z;
        minimum = minimum.Min(centre - extent);
        maximum = maximum.Max(centre + extent);
    }
    const ktVector pad(kBoxPad, kBoxPad, kBoxPad, 0.0f);
    outMin = minimum - pad;
    outMax = maximum + pad;
    // Both corners carry the origin's w here, whereas the SIMD version clears w.
    outMin.w = origin.w;
    outMax.w = origin.w;
}

void ktCollisionInstance::CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    ktVector localCentre, half;
    if (IsUniformScale())
        mChild->CalculateAABBSimd(inMatrix, outMin, outMax);
    else
        ReadChildBoxes(inMatrix, true, outMin, outMax, localCentre, half);
    const __m128 origin = inMatrix.mPosit.ToSimd();
    const __m128 s = _mm_set1_ps(mMaxScale);
    __m128 minimum = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(outMin.ToSimd(), origin), s), origin);
    __m128 maximum = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(outMax.ToSimd(), origin), s), origin);
    if (!IsUniformScale())
    {
        // Clearing the sign bits gives the absolute axes needed for the extent.
        const __m128 absMask = ktSimdAbsMask.Load();
        const __m128 centre = inMatrix.TransformVectorSimd(localCentre).ToSimd();
        const __m128 extent =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_and_ps(inMatrix.mFront.ToSimd(), absMask), _mm_set1_ps(half.x)),
                                  _mm_mul_ps(_mm_and_ps(inMatrix.mUp.ToSimd(), absMask), _mm_set1_ps(half.y))),
                       _mm_mul_ps(_mm_and_ps(inMatrix.mRight.ToSimd(), absMask), _mm_set1_ps(half.z)));
        minimum = _mm_min_ps(minimum, _mm_sub_ps(centre, extent));
        maximum = _mm_max_ps(maximum, _mm_add_ps(centre, extent));
    }
    // This fills the w lane too, so w is masked off below.
    const __m128 pad = _mm_set1_ps(kBoxPad);
    const __m128 xyz = ktSimdXyzMask.Load();
    outMin = ktVector(_mm_and_ps(_mm_sub_ps(minimum, pad), xyz));
    outMax = ktVector(_mm_and_ps(_mm_add_ps(maximum, pad), xyz));
}

float ktCollisionInstance::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, ktRayPrefilter inPrefilter,
                                   const ktBody* inBody, void* inUserData) const
{
    // A zero from the prefilter skips the child entirely and leaves outHit untouched.
    if (inPrefilter && !inPrefilter(inBody, this, inUserData))
        return kRayMiss;
    float t;
    if (IsUnitScale())
        t = mChild->RayCast(inP0, inP1, outHit, inBody, inUserData);
    else
        t = mChild->RayCast(ScaleAll(inP0, mInverseScale), ScaleAll(inP1, mInverseScale), outHit, inBody, inUserData);
    // The child's parameter needs no conversion, as both ends were scaled alike. With x scale 2, a
    // ray from -10 to 10 becomes -5 to 5; a child face at -1 gives t = 0.4, which is -2 on the
    // original ray.
    return RayCastFinish(t, outHit, false);
}

float ktCollisionInstance::RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, ktRayPrefilter inPrefilter,
                                       const ktBody* inBody, void* inUserData) const
{
    if (inPrefilter && !inPrefilter(inBody, this, inUserData))
        return kRayMiss;
    float t;
    if (IsUnitScale())
        t = mChild->RayCastSimd(inP0, inP1, outHit, inBody, inUserData);
    else
        t = mChild->RayCastSimd(ktVector(_mm_mul_ps(inP0.ToSimd(), mInverseScale.ToSimd())),
                                ktVector(_mm_mul_ps(inP1.ToSimd(), mInverseScale.ToSimd())), outHit, inBody, inUserData);
    return RayCastFinish(t, outHit, true);
}

float ktCollisionInstance::RayCastFinish(float inT, ktRayHit& ioHit, bool inSimd) const
{
    // Also catches NaN; a miss returns before the hit record is changed. A hit exactly at t = 1
    // counts.
    if (!(inT <= 1.0f))
        return inT;
    // Static meshes and compounds write their own ids, but their normals still need the scale.
    if (!mChild->HasKind(kKindMesh | kKindCompound))
    {
        // Other shapes report the instance's user id, replacing whatever the child wrote.
        ioHit.mId[0] = mUserId;
        ioHit.mId[1] = 0;
    }
    if (!IsUnitScale())
    {
        // Normals transform with the inverse scale: the surface f(p / s) has gradient grad f / s.
        const ktVector n = ioHit.mNormal;
        // With scale (2, 1, 1), a normal of (0.707, 0.707, 0) becomes (0.354, 0.707, 0), then
        // (0.447, 0.894, 0) at unit length.
        if (inSimd)
        {
            // w is cleared first so that it adds nothing to the squared length.
            const __m128 v = _mm_and_ps(_mm_mul_ps(n.ToSimd(), mInverseScale.ToSimd()), ktSimdXyzMask.Load());
            const __m128 length2 = ktSimdSum4(_mm_mul_ps(v, v));
            // The estimate is good to only about 12 bits, hence the refinement step that follows.
            __m128 r = _mm_rsqrt_ps(length2);
            // One Newton step: r (3 - x r^2) / 2.
            r = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(length2, _mm_mul_ps(r, r))));
            ioHit.mNormal = ktVector(_mm_mul_ps(v, r));
        }
        else
            ioHit.mNormal = ktVector(n.x * mInverseScale.x, n.y * mInverseScale.y, n.z * mInverseScale.z, n.w).Normalize();
    }
    return inT;
}

void ktCollisionInstance::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    ktMatrix placed = mLocalMatrix.Multiply(inMatrix);
    // Scaling the axes after the multiply applies the scale first, in the child's own space, and
    // leaves the position alone. Scaling the position as well would shift the instance.
    placed.mFront = placed.mFront * mScale.x;
    placed.mUp = placed.mUp * mScale.y;
    placed.mRight = placed.mRight * mScale.z;
    mChild->ForEachPolygonDo(placed, inCallback, inUserData);
}

ktMatrix ktCollisionInstance::CalculateInertialMatrix() const
{
    // Mesh shapes get a zero matrix without being asked; this includes height fields, whose kind
    // mask contains the mesh bit.
    if (mChild->HasKind(kKindMesh))
        return ktZeroMatrix();
    return mChild->CalculateInertialMatrix(mScale, mLocalMatrix);
}

float ktCollisionInstance::GetVolume() const
{
    // The scale multiplies volume by the product of its factors, so (2, 1, 3) gives six times the
    // child's volume. Placement has no effect.
    return mChild->GetVolume() * mScale.x * mScale.y * mScale.z;
}

ktVector ktCollisionInstance::CalculateSubmergedVolume(const ktMatrix& inMatrix, const ktVector& inPlane) const
{
    // The world plane in the child's unscaled space: n.(M (s u)) + w = (s (R n)).u + (n.p + w).
    const ktVector n(inPlane.x, inPlane.y, inPlane.z, 0.0f);
    // With an identity matrix, scale 2 and plane (0, 1, 0, -3), the child gets (0, 2, 0, -3),
    // which is zero at y = 1.5, or 3 once scaled.
    ktVector plane(n.Dot(inMatrix.mFront) * mScale.x, n.Dot(inMatrix.mUp) * mScale.y, n.Dot(inMatrix.mRight) * mScale.z,
                   inPlane.w + n.Dot(inMatrix.mPosit));
    // The identity matrix is passed because the plane already holds the placement and scale;
    // passing inMatrix would apply the placement twice.
    const ktVector below = mChild->CalculateSubmergedVolume(ktIdentityMatrix(), FixedPlane, &plane);
    const float volume = below.w * mScale.x * mScale.y * mScale.z;
    // A zero, negative or NaN volume returns all zeros, so no meaningless centre gets out.
    if (!(volume > 0.0f))
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // The centre is scaled before it is placed, the same order as the shape's own points.
    const ktVector centre = inMatrix.TransformVector(ktVector(below.x * mScale.x, below.y * mScale.y, below.z * mScale.z, 1.0f));
    return ktVector(centre.x, centre.y, centre.z, volume);
}

void ktCollisionInstance::Serialize(ktStreamWrite inWrite, void* inUserData, bool inWithShape) const
{
    const bool withShape = inWithShape && mChild;
    // Writes the four matrix rows as one run of 64 bytes, so they must lie next to each other in
    // memory. The fixed part of the record is 184 bytes, and its order is the stream format.
    inWrite(inUserData, &mGlobalMatrix.mFront.x, 64);
    inWrite(inUserData, &mLocalMatrix.mFront.x, 64);
    inWrite(inUserData, &mScale.x, 16);
    inWrite(inUserData, &mInverseScale.x, 16);
    inWrite(inUserData, &mUserId, 4);
    inWrite(inUserData, &mMaxScale, 4);
    // Tells a reader whether the child's own record follows the fixed part.
    const int32_t dataFlag = withShape ? 1 : 0;
    inWrite(inUserData, &dataFlag, 4);
    // The type and signature are written even when the shape itself is left out; -1 and 0 stand
    // for no child.
    const int32_t typeId = mChild ? mChild->GetTypeId() : -1;
    inWrite(inUserData, &typeId, 4);
    // The flags are packed into fixed bits rather than written raw: after SetScale(1, 1, 1) this
    // is 6, or 7 for a trigger volume.
    const int32_t scaleKind = int32_t((IsTriggerVolume() ? 1 : 0) | (IsUnitScale() ? 2 : 0) | (IsUniformScale() ? 4 : 0));
    inWrite(inUserData, &scaleKind, 4);
    const uint32_t signature = mChild ? mChild->GetSignature() : 0;
    inWrite(inUserData, &signature, 4);
    if (withShape)
        mChild->Serialize(inWrite, inUserData);
    // The marker closes the record with or without a child.
    ktWriteEndMarker(inWrite, inUserData);
}
