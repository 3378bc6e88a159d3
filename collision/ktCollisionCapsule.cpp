/*
 * Answers support, plane cut, ray cast, contact and mass queries from two numbers, the radius r
 * and the half segment S along x, which the constructor clamps and no method changes. The exact
 * queries treat the shape as a core segment pushed out by r, while the constructor also lays out a
 * coarse polyhedron and hands it to the base class with the shared edge table. Signature, stream
 * and info code pass the full length 2S, because the constructor takes a full height and halves
 * it. Directions and plane normals must be unit length: they are scaled by r without being
 * normalised.
 */
#include "collision/ktCollisionCapsule.h"

#include "collision/ktRoundPrimitive.h"
#include "collision/ktStreamReader.h"
#include "core/ktIntersections.h"

#include <algorithm>
#include <cmath>

using namespace ktRoundPrimitive;

namespace
{
ktPrimitiveEdgeTable gCapsuleEdges(ktCollisionCapsule::kEdgeCount, CapsuleFaces);

struct ktCapsuleProfile
{
    double mRadius;
    double mHalfSegment;
};

// The parameter u is x itself, so the slope dx/du is 1 throughout. Past either end of the segment
// the radius follows the cap's circle: with r = 1 and S = 2, u = 2.6 gives over = 0.6 and radius
// 0.8. The fmax keeps rounding at the tip from putting a negative number under the root.
void CapsuleProfile(const void* inContext, double inU, double& outX, double& outRadius, double& outSlope)
{
    const auto& p = *static_cast<const ktCapsuleProfile*>(inContext);
    const double over = std::fabs(inU) - p.mHalfSegment;
    outX = inU;
    outRadius = over > 0.0 ? std::sqrt(std::fmax(p.mRadius * p.mRadius - over * over, 0.0)) : p.mRadius;
    outSlope = 1.0;
}
}

ktCollisionCapsule::ktCollisionCapsule(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight)
    : ktCollisionConvex(inAllocator, inSignature, kTypeCapsule), mRadius(ClampSize(inRadius)), mHalfSegment(ClampSize(inHeight) * 0.5f)
{
    mKindMask |= kKindCapsule;
    const float r = mRadius, s = mHalfSegment;
    for (int j = 0; j < 8; j++)
    {
        // Rings 0 to 3 run from -(S + 3r/4) to -S and rings 4 to 7 from S to S + 3r/4. With r = 1
        // and S = 2 that is -2.75, -2.5, -2.25, -2, 2, 2.25, 2.5, 2.75, so the polyhedron ends in
        // flat faces a quarter radius short of the true tips.
        const float x = j < 4 ? -(s + r * float(3 - j) / 4.0f) : s + r * float(j - 4) / 4.0f;
        const float over = std::fabs(x) - s;
        const float rho = std::sqrt(std::fmax(r * r - over * over, 0.0f));
        LayOutCapsuleRing(x, rho, &mCapsuleVertices[6 * j]);
    }
    FinishSharedPolyhedron(mCapsuleVertices, kVertexCount, gCapsuleEdges.Get(), kEdgeCount);
}

ktCollisionCapsule::~ktCollisionCapsule()
{
    ForgetSharedPolyhedron();
}

const ktConvexHalfEdge* ktCollisionCapsule::GetSharedEdges()
{
    return gCapsuleEdges.Get();
}

void ktCollisionCapsule::MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords])
{
    RadiusHeightRecord(kTypeCapsule, inRadius, inHeight, outWords);
}

uint32_t ktCollisionCapsule::MakeSignature(float inRadius, float inHeight)
{
    return SignatureOf<ktCollisionCapsule>(inRadius, inHeight);
}

int ktCollisionCapsule::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    return CopySignatureRecord<ktCollisionCapsule>(outWords, inCapacity, mRadius, 2.0f * mHalfSegment);
}

ktCollision* ktCollisionCapsule::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    if (!ReadRecord(ioReader, inBlock, kTypeCapsule, kKindMask, 2, sizes))
        return nullptr;
    // The sizes are passed on in constructor order, radius then full height, the same order
    // Serialize writes.
    return BuildFromRecord<ktCollisionCapsule>(inAllocator, inBlock, sizes[0], sizes[1]);
}

ktVector ktCollisionCapsule::SupportVertex(const ktVector& inDirection) const
{
    // The core segment's end toward the direction plus r times the direction. For r = 1, S = 2 and
    // direction (0.6, 0.8, 0) the result is (2.6, 0.8, 0). A direction square to the axis takes
    // the +S end.
    ktVector p = inDirection * mRadius;
    p.w = inDirection.w;
    p.x += inDirection.x >= 0.0f ? mHalfSegment : -mHalfSegment;
    return p;
}

ktVector ktCollisionCapsule::CoreSupportVertex(const ktVector& inDirection) const
{
    return ktVector(inDirection.x >= 0.0f ? mHalfSegment : -mHalfSegment, 0.0f, 0.0f, 0.0f);
}

ktVector ktCollisionCapsule::SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const
{
    ktVector s = inPoint + inDirection * mRadius;
    s.w = inDirection.w;
    return s;
}

int ktCollisionCapsule::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    // A normal leaning this far along the axis gets the support point against it, whatever the
    // plane's offset. The remaining planes run closer to the axis and can touch along its length,
    // so both ends are tried.
    if (std::fabs(inNormal.x) > 0.25f)
    {
        ktVector down = inNormal * -1.0f;
        down.w = inNormal.w;
        outPoints[0] = SupportVertex(down);
        return 1;
    }
    int count = 0;
    for (const float end : {mHalfSegment, -mHalfSegment})
    {
        const ktVector c(end, 0.0f, 0.0f, 0.0f);
        // f is the end's signed distance from the plane, and c - n * f its foot on it. With r = 1,
        // S = 2 and the plane y = -0.5 facing +y, f is 0.5 at both ends and the feet are (2, -0.5,
        // 0) and (-2, -0.5, 0). outPoints needs room for two; a plane r or more from both ends
        // gives 0.
        const float f = inNormal.Dot(c - inPoint);
        if (f * f < mRadius * mRadius)
        {
            outPoints[count] = c - inNormal * f;
            outPoints[count++].w = 0.0f;
        }
    }
    return count;
}

float ktCollisionCapsule::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    if (IsZeroLengthSegment(inP0, inP1))
        return kRayMiss;
    // A segment that starts inside misses, as for the box and the cylinder.
    const float axial = std::clamp(inP0.x, -mHalfSegment, mHalfSegment);
    const ktVector offAxis(inP0.x - axial, inP0.y, inP0.z, 0.0f);
    if (offAxis.LengthSquared() < mRadius * mRadius)
        return kRayMiss;
    const ktVector plusCentre(mHalfSegment, 0.0f, 0.0f, 0.0f), minusCentre(-mHalfSegment, 0.0f, 0.0f, 0.0f);
    const ktVector run = inP1 - inP0;
    // A sphere's entry is the capsule's only where it lies on that sphere's cap; an entry into
    // a sphere over the straight part is inside the capsule, whose surface the segment crossed
    // earlier on the side.
    float t0 = ktSegmentSphereHit(inP0, inP1, plusCentre, mRadius);
    float t1 = ktSegmentSphereHit(inP0, inP1, minusCentre, mRadius);
    // For r = 1 and S = 2, a segment from (5, 0, 0) to (-5, 0, 0) enters the plus sphere at x = 3,
    // t = 0.2, which is kept. It enters the minus sphere at x = -1, over the straight part, so t1
    // is discarded.
    if (t0 < kRayMiss && (inP0 + run * t0).x < mHalfSegment)
        t0 = kRayMiss;
    if (t1 < kRayMiss && (inP0 + run * t1).x > -mHalfSegment)
        t1 = kRayMiss;
    if (t0 < kRayMiss || t1 < kRayMiss)
    {
        const bool minus = t1 <= t0;
        const float t = minus ? t1 : t0;
        outHit.mNormal = (inP0 + run * t - (minus ? minusCentre : plusCentre)).Normalize();
        outHit.mNormal.w = inP0.w;
        return t;
    }
    // The straight part: the projection on the y-z plane against the circle of the radius.
    const float t = ktSegmentSphereHit(ktVector(0.0f, inP0.y, inP0.z, 0.0f), ktVector(0.0f, inP1.y, inP1.z, 0.0f),
                                       ktVector(0.0f, 0.0f, 0.0f, 0.0f), mRadius);
    // The negated comparison also turns a NaN into a miss.
    if (!(t < 1.0f))
        return kRayMiss;
    const ktVector hit = inP0 + run * t;
    // The circle stands for an endless cylinder, so a crossing beyond the segment's ends is not on
    // this surface, and the caps there have already been tried.
    if (hit.x < -mHalfSegment || hit.x > mHalfSegment)
        return kRayMiss;
    outHit.mNormal = ktVector(0.0f, hit.y, hit.z, 0.0f).Normalize();
    outHit.mNormal.w = inP0.w;
    return t;
}

int ktCollisionCapsule::ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                                  ktContactPairDescriptor* ioPair) const
{
    // Tested before the position along the axis: with the normal square to the axis the contact
    // may stretch along the whole side, even when the closest points sit past an end.
    if (std::fabs(inNormal.x) <= 0.001f)
        return ContactsOnMidPlane(inPointA, inPointB, inNormal, ioPair);
    const float middleX = (inPointA.x + inPointB.x) * 0.5f;
    if (middleX > mHalfSegment)
        return CapContact(inPointA, inPointB, inNormal, mHalfSegment, mRadius, ioPair);
    if (middleX < -mHalfSegment)
        return CapContact(inPointA, inPointB, inNormal, -mHalfSegment, mRadius, ioPair);
    return ContactsOnMidPlane(inPointA, inPointB, inNormal, ioPair);
}

void ktCollisionCapsule::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    if (!inCallback)
        return;
    const ktVector* corners = UnitSphereTriangles();
    auto emit = [&](int inCount, const ktVector* inPoints) {
        // Room for four corners of three floats. The buffer is local, so a callback must copy
        // whatever it wants to keep.
        float face[12];
        for (int k = 0; k < inCount; k++)
            inMatrix.TransformVector(ktVector(inPoints[k].x, inPoints[k].y, inPoints[k].z, 1.0f)).Store3(&face[3 * k]);
        inCallback(inUserData, inCount, face, 0);
    };
    for (int t = 0; t < kSphereTriangleCount; t++)
    {
        const ktVector* c = &corners[3 * t];
        int above = 0;
        for (int k = 0; k < 3; k++)
            above += c[k].x > 0.0f ? 1 : 0;
        // A triangle with a corner at x > 0 moves to the +S end as a whole, any other to -S.
        // Equator corners, at x = 0, therefore appear at both ends, which opens the gap the quads
        // fill.
        const float shift = above > 0 ? mHalfSegment : -mHalfSegment;
        ktVector triangle[3];
        for (int k = 0; k < 3; k++)
            triangle[k] = ktVector(c[k].x * mRadius + shift, c[k].y * mRadius, c[k].z * mRadius, 1.0f);
        emit(3, triangle);
        // One corner above means the other two form an equator edge. Triangles at the -S end never
        // get here, so each band quad is emitted once.
        if (above != 1)
            continue;
        // The edge a -> b on the equator, in the triangle's order; the band runs back along it.
        for (int k = 0; k < 3; k++)
        {
            const ktVector& a = c[(k + 1) % 3];
            const ktVector& b = c[(k + 2) % 3];
            if (!(c[k].x > 0.0f))
                continue;
            const ktVector quad[4] = {ktVector(mHalfSegment, b.y * mRadius, b.z * mRadius, 1.0f),
                                      ktVector(mHalfSegment, a.y * mRadius, a.z * mRadius, 1.0f),
                                      ktVector(-mHalfSegment, a.y * mRadius, a.z * mRadius, 1.0f),
                                      ktVector(-mHalfSegment, b.y * mRadius, b.z * mRadius, 1.0f)};
            emit(4, quad);
        }
    }
}

void ktCollisionCapsule::UpdateMassProperties()
{
    const ktCapsuleProfile profile{mRadius, mHalfSegment};
    const double s = mHalfSegment, tip = s + mRadius;
    // Pieces split at the kinks where the caps meet the straight part.
    const ProfilePiece pieces[3] = {CapsuleProfile, CapsuleProfile, CapsuleProfile};
    // With r = 1 and S = 2 the pieces are [-3, -2], [-2, 2] and [2, 3], each smooth within itself.
    const double begin[3] = {-tip, -s, s}, end[3] = {-s, s, tip};
    double centreX, axial, cross;
    const double volume = IntegrateRevolvedSolid(3, pieces, begin, end, &profile, centreX, axial, cross);
    // Symmetric about its centre: centre of mass and products are 0.
    mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, float(volume));
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // The solid is round about x, so y and z share one moment.
    mInertia = ktVector(float(axial), float(cross), float(cross), 0.0f);
}

void ktCollisionCapsule::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    WriteRecord(*this, inWrite, inUserData, mRadius, 2.0f * mHalfSegment, 0.0f);
}

void ktCollisionCapsule::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius;
    outInfo.mParameters.mFloats[1] = 2.0f * mHalfSegment;
}
