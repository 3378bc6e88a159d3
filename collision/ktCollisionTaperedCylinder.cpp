/*
 * Models a cone frustum along x, with radius 0 at the +H end and radius 1 at the -H end. Support
 * queries compare the two end rims, and SupportPointNear refines that answer where a whole disc or
 * side line is equally far. The ray cast, plane cuts, faces and contacts go through shared
 * helpers, while mass comes from integrating the exact profile. Sizes are clamped once in the
 * constructor, and the records are built from those stored values.
 */
#include "collision/ktCollisionTaperedCylinder.h"

#include "collision/ktConvexRayCast.h"
#include "collision/ktRoundPrimitive.h"
#include "collision/ktStreamReader.h"

#include <algorithm>
#include <cmath>

using namespace ktRoundPrimitive;

namespace
{
// Shared by all instances, because the sizes move the vertices without changing how they connect.
ktPrimitiveEdgeTable gTaperedCylinderEdges(ktCollisionTaperedCylinder::kEdgeCount, FrustumFaces);

struct ktFrustumProfile
{
    double mHalfHeight;
    double mRadius0;
    double mRadius1;
};

void FrustumProfile(const void* inContext, double inU, double& outX, double& outRadius, double& outSlope)
{
    const auto& p = *static_cast<const ktFrustumProfile*>(inContext);
    outX = inU;
    // Linear from radius 1 at u = -h to radius 0 at u = +h: radii 1 and 3 with half height 2 give
    // 1.5 at u = 1. The half height must not be zero.
    outRadius = p.mRadius1 + (inU + p.mHalfHeight) / (2.0 * p.mHalfHeight) * (p.mRadius0 - p.mRadius1);
    outSlope = 1.0;
}

/// The end rim point along d that lies farther: the +H rim of radius inPlus or the -H rim of inMinus.
ktVector FartherRim(const ktVector& inDirection, float inHalfHeight, float inPlus, float inMinus)
{
    float y, z;
    RadialDirection(inDirection, y, z);
    // The side between the rims is straight, so no point on it can lie farther along the direction
    // than the better of the two rim points.
    const ktVector a(inHalfHeight, inPlus * y, inPlus * z, 0.0f), b(-inHalfHeight, inMinus * y, inMinus * z, 0.0f);
    // A tie, met along the side's normal, goes to the -H rim. With radii 1 and 3, direction (0, 1,
    // 0) scores 1 against 3 and also picks that rim.
    return inDirection.Dot(a) <= inDirection.Dot(b) ? b : a;
}
}

ktCollisionTaperedCylinder::ktCollisionTaperedCylinder(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius0,
                                                       float inRadius1, float inHeight)
    : ktCollisionConvex(inAllocator, inSignature, kTypeTaperedCylinder), mHalfHeight(ClampSize(inHeight) * 0.5f),
      mRadius0(ClampSize(inRadius0)), mRadius1(ClampSize(inRadius1))
{
    mKindMask |= kKindTaperedCylinder;
    // Radius 1 goes in ahead of radius 0, as in the ForEachFrustumPolygon call; the two must keep
    // the same order for the polyhedron and the emitted faces to agree.
    LayOutFrustum(mHalfHeight, mRadius1, mRadius0, mFrustumVertices);
    FinishSharedPolyhedron(mFrustumVertices, kVertexCount, gTaperedCylinderEdges.Get(), kEdgeCount);
}

ktCollisionTaperedCylinder::~ktCollisionTaperedCylinder()
{
    // The vertices handed to the base are a member of this class, so they have to be let go before
    // it is destroyed.
    ForgetSharedPolyhedron();
}

void ktCollisionTaperedCylinder::MakeSignatureRecord(float inRadius0, float inRadius1, float inHeight, int32_t outWords[kSignatureWords])
{
    TwoRadiiHeightRecord(kTypeTaperedCylinder, inRadius0, inRadius1, inHeight, outWords);
}

uint32_t ktCollisionTaperedCylinder::MakeSignature(float inRadius0, float inRadius1, float inHeight)
{
    return SignatureOf<ktCollisionTaperedCylinder>(inRadius0, inRadius1, inHeight);
}

int ktCollisionTaperedCylinder::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    // Doubles the half height, since the record is defined on the full height.
    return CopySignatureRecord<ktCollisionTaperedCylinder>(outWords, inCapacity, mRadius0, mRadius1, 2.0f * mHalfHeight);
}

ktCollision* ktCollisionTaperedCylinder::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader,
                                                        const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    if (!ReadRecord(ioReader, inBlock, kTypeTaperedCylinder, kKindMask, 3, sizes))
        return nullptr;
    // Takes radius 0, radius 1 and full height, the order in which Serialize writes them.
    return BuildFromRecord<ktCollisionTaperedCylinder>(inAllocator, inBlock, sizes[0], sizes[1], sizes[2]);
}

ktVector ktCollisionTaperedCylinder::SupportVertex(const ktVector& inDirection) const
{
    return FartherRim(inDirection, mHalfHeight, mRadius0, mRadius1);
}

ktVector ktCollisionTaperedCylinder::SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const
{
    ktVector s = SupportVertex(inDirection);
    // Within about 1.4 degrees of the axis the whole end disc is equally far, so only x comes from
    // the support. The given y and z are kept unchanged, so the point has to lie over that disc
    // for the result to be on it.
    if (std::fabs(inDirection.x) > 0.9997f)
    {
        s.y = inPoint.y;
        s.z = inPoint.z;
        return s;
    }
    // Within about a degree of the side's normal the support set is a line of the side: the
    // point there keeps the given point's x. (Sliding along x at a fixed radius would leave the
    // surface wherever the radii differ.)
    const float run = mRadius1 - mRadius0, length = std::sqrt(run * run + 4.0f * mHalfHeight * mHalfHeight);
    const float rho = std::sqrt(inDirection.y * inDirection.y + inDirection.z * inDirection.z);
    // The left side is the cosine between the unit direction and the side's outward normal, whose
    // radial part is 2h / length and whose x part is run / length. Radii 1 and 3 with height 4
    // give a normal of about (0.447, 0.894).
    if (rho * (2.0f * mHalfHeight) / length + inDirection.x * run / length > 0.9998f)
    {
        float y, z;
        RadialDirection(inDirection, y, z);
        // Keeps the point between the two ends, beyond which the radius line would be
        // extrapolated.
        const float x = std::clamp(inPoint.x, -mHalfHeight, mHalfHeight);
        // The same line as FrustumProfile: at x = 0, radii 1 and 3 give 2.
        const float radius = mRadius1 + (x + mHalfHeight) / (2.0f * mHalfHeight) * (mRadius0 - mRadius1);
        s = ktVector(x, radius * y, radius * z, 0.0f);
    }
    return s;
}

int ktCollisionTaperedCylinder::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    return AxisRotatedIntersectPlane(*this, inNormal, inPoint, outPoints);
}

int ktCollisionTaperedCylinder::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    return AxisRotatedIntersectPlaneSimd(*this, inNormal, inPoint, outPoints);
}

int ktCollisionTaperedCylinder::ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                                          ktContactPairDescriptor* ioPair) const
{
    // There is no round cap to treat apart, so the normal and the two points go straight to the
    // shared routine.
    return ContactsOnMidPlane(inPointA, inPointB, inNormal, ioPair);
}

void ktCollisionTaperedCylinder::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    ForEachFrustumPolygon(mHalfHeight, mRadius1, mRadius0, inMatrix, inCallback, inUserData);
}

float ktCollisionTaperedCylinder::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    // A segment without length has no direction to cast along; outHit is left untouched.
    if (IsZeroLengthSegment(inP0, inP1))
        return kRayMiss;
    return ktConvexRayCast::RayCast(*this, inP0, inP1, outHit);
}

void ktCollisionTaperedCylinder::UpdateMassProperties()
{
    const ktFrustumProfile profile{mHalfHeight, mRadius0, mRadius1};
    // One piece is enough, because a single straight line describes the radius from end to end.
    const ProfilePiece pieces[1] = {FrustumProfile};
    const double begin[1] = {-double(mHalfHeight)}, end[1] = {double(mHalfHeight)};
    double centreX, axial, cross;
    const double volume = IntegrateRevolvedSolid(1, pieces, begin, end, &profile, centreX, axial, cross);
    // Unequal radii move the centre towards the wider end: radii 1 and 3 with height 4 give a
    // volume of about 54.45 and a centre near x = -0.615.
    mCentreOfMass = ktVector(float(centreX), 0.0f, 0.0f, float(volume));
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    mInertia = ktVector(float(axial), float(cross), float(cross), 0.0f);
    // The integrals are about the origin; the root moves them to the centre of mass.
    ktCollision::UpdateMassProperties();
}

void ktCollisionTaperedCylinder::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    WriteRecord(*this, inWrite, inUserData, mRadius0, mRadius1, 2.0f * mHalfHeight);
}

void ktCollisionTaperedCylinder::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    // Called before the sizes are written, so nothing the base stores can replace them.
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius0;
    outInfo.mParameters.mFloats[1] = mRadius1;
    outInfo.mParameters.mFloats[2] = 2.0f * mHalfHeight;
}
