/*
 * Answers the queries of a cylinder lying along the x axis: support points, plane cuts, ray casts,
 * mass and records. Support, ray cast and mass come straight from the half height and radius fixed
 * at construction, while general plane cuts work on the polyhedron whose vertices the constructor
 * lays out. A plane nearly parallel to the axis takes a two-point path of its own. Heights are
 * passed in and reported as full lengths but stored halved, so the constructor, signatures and
 * records must all keep to that.
 */
#include "collision/ktCollisionCylinder.h"

#include "collision/ktRoundPrimitive.h"
#include "collision/ktStreamReader.h"

#include <cmath>

using namespace ktRoundPrimitive;

namespace
{
ktPrimitiveEdgeTable gCylinderEdges(ktCollisionCylinder::kEdgeCount, FrustumFaces);

/// Parameter of the segment's crossing of the end plane x = inEnd when the crossing lies inside
/// the disc of the radius, else kRayMiss.
float EndDiscHit(const ktVector& inP0, const ktVector& inP1, float inEnd, float inRadius)
{
    // Callers must have the two x coordinates on opposite sides of the plane: that keeps the
    // divisor from zero and t between 0 and 1, neither of which is tested here. The rim itself
    // counts as a miss.
    const float t = (inEnd - inP0.x) / (inP1.x - inP0.x);
    const float y = inP0.y + (inP1.y - inP0.y) * t, z = inP0.z + (inP1.z - inP0.z) * t;
    return y * y + z * z < inRadius * inRadius ? t : kRayMiss;
}
}

ktCollisionCylinder::ktCollisionCylinder(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight)
    : ktCollisionConvex(inAllocator, inSignature, kTypeCylinder), mHalfHeight(ClampSize(inHeight) * 0.5f), mRadius(ClampSize(inRadius))
{
    mKindMask |= kKindCylinder;
    // A cylinder is the frustum with equal radii. The vertices have to be laid out before the
    // polyhedron is finished from them.
    LayOutFrustum(mHalfHeight, mRadius, mRadius, mCylinderVertices);
    FinishSharedPolyhedron(mCylinderVertices, kVertexCount, gCylinderEdges.Get(), kEdgeCount);
}

ktCollisionCylinder::~ktCollisionCylinder()
{
    // The half-edge table belongs to gCylinderEdges and serves the other cylinders too, so it must
    // not be released with this shape.
    ForgetSharedPolyhedron();
}

const ktConvexHalfEdge* ktCollisionCylinder::GetSharedEdges()
{
    return gCylinderEdges.Get();
}

void ktCollisionCylinder::MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords])
{
    RadiusHeightRecord(kTypeCylinder, inRadius, inHeight, outWords);
}

uint32_t ktCollisionCylinder::MakeSignature(float inRadius, float inHeight)
{
    return SignatureOf<ktCollisionCylinder>(inRadius, inHeight);
}

int ktCollisionCylinder::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    return CopySignatureRecord<ktCollisionCylinder>(outWords, inCapacity, mRadius, 2.0f * mHalfHeight);
}

ktCollision* ktCollisionCylinder::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    if (!ReadRecord(ioReader, inBlock, kTypeCylinder, kKindMask, 2, sizes))
        return nullptr;
    // The first size is the radius and the second the full height, the order in which Serialize
    // writes them.
    return BuildFromRecord<ktCollisionCylinder>(inAllocator, inBlock, sizes[0], sizes[1]);
}

ktVector ktCollisionCylinder::SupportVertex(const ktVector& inDirection) const
{
    float y, z;
    RadialDirection(inDirection, y, z);
    return ktVector(inDirection.x >= 0.0f ? mHalfHeight : -mHalfHeight, mRadius * y, mRadius * z, 0.0f);
}

ktVector ktCollisionCylinder::CoreSupportVertex(const ktVector& inDirection) const
{
    // The sizes shrink independently: a radius of 0.3 becomes 0.25 while a half height of 0.04
    // stays as it is, so neither can turn negative.
    const float h = mHalfHeight > 0.05f ? mHalfHeight - 0.05f : mHalfHeight;
    const float r = mRadius > 0.05f ? mRadius - 0.05f : mRadius;
    float y, z;
    RadialDirection(inDirection, y, z);
    return ktVector(inDirection.x >= 0.0f ? h : -h, r * y, r * z, 0.0f);
}

ktVector ktCollisionCylinder::SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const
{
    ktVector s = SupportVertex(inDirection);
    // The direction is taken as a unit vector. Beyond 0.9997 it lies within about 1.4 degrees of
    // the axis and the whole end disc supports almost equally, so the point keeps its own y and z,
    // not clamped to the radius. Below 0.001 a whole side line supports, so only x is taken over.
    if (std::fabs(inDirection.x) > 0.9997f)
    {
        s.y = inPoint.y;
        s.z = inPoint.z;
    }
    else if (std::fabs(inDirection.x) < 0.001f)
        s.x = inPoint.x;
    return s;
}

int ktCollisionCylinder::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    if (std::fabs(inNormal.x) < kSideCutLimit)
        return SideLineCut(inNormal, inPoint, outPoints);
    return AxisRotatedIntersectPlane(*this, inNormal, inPoint, outPoints);
}

int ktCollisionCylinder::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    if (std::fabs(inNormal.x) < kSideCutLimit)
        return SideLineCut(inNormal, inPoint, outPoints);
    return AxisRotatedIntersectPlaneSimd(*this, inNormal, inPoint, outPoints);
}

int ktCollisionCylinder::SideLineCut(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    float y, z;
    RadialDirection(inNormal, y, z);
    for (int i = 0; i < 2; i++)
    {
        // Removing each end's signed distance along the normal puts it on the plane, which needs a
        // unit normal. With radius 1, half height 2, normal (0, 1, 0) and a plane at y = -0.9, the
        // ends (+-2, -1, 0) move to (+-2, -0.9, 0).
        const ktVector end(i == 0 ? mHalfHeight : -mHalfHeight, -mRadius * y, -mRadius * z, 0.0f);
        outPoints[i] = end - inNormal * inNormal.Dot(end - inPoint);
        outPoints[i].w = 0.0f;
    }
    return 2;
}

float ktCollisionCylinder::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    if (IsZeroLengthSegment(inP0, inP1))
        return kRayMiss;
    const float h = mHalfHeight, r = mRadius;
    auto endHit = [&](float inEnd, float inSign) {
        const float t = EndDiscHit(inP0, inP1, inEnd, r);
        if (t < kRayMiss)
            outHit.mNormal = ktVector(inSign, 0.0f, 0.0f, 0.0f);
        return t;
    };
    // A segment that starts within the radius can enter only through an end. One that starts
    // inside the cylinder is a miss.
    if (inP0.y * inP0.y + inP0.z * inP0.z - r * r <= 0.0f)
    {
        if (inP0.x > h)
            return inP1.x < h ? endHit(h, 1.0f) : kRayMiss;
        if (inP0.x < -h && inP1.x > -h)
            return endHit(-h, -1.0f);
        return kRayMiss;
    }
    // The side's quadratic in double, its entry root in the form that does not cancel: in single
    // precision a long segment (or one stretched by a thin scale) lost the cylinder or hit it
    // metres off.
    const double y0 = double(inP0.y), z0 = double(inP0.z), runY = double(inP1.y) - y0, runZ = double(inP1.z) - z0;
    const double a = runY * runY + runZ * runZ;
    const double b = 2.0 * (y0 * runY + z0 * runZ);
    const double c = y0 * y0 + z0 * z0 - double(r) * double(r);
    const double disc = b * b - 4.0 * a * c;
    // A relative test: an absolute floor on a quantity of length^4 would miss small cylinders.
    // p0 lies outside the side (c > 0), so both roots share the sign of -b.
    if (!(a > 0.0) || !(disc > 0.0) || !(b < 0.0))
        return kRayMiss;
    // The smaller root, found without subtracting nearly equal numbers. For radius 1 and a run
    // from y = 3 to y = -1 at z = 0: a = 16, b = -24, c = 8, disc = 64, so entry = 16 / (8 + 24) =
    // 0.5, which is y = 1.
    const double entry = 2.0 * c / (std::sqrt(disc) - b);
    if (!(entry >= 0.0 && entry < 1.0))
        return kRayMiss;
    const float t = float(entry);
    const float x = float(double(inP0.x) + entry * (double(inP1.x) - double(inP0.x)));
    // The side is met beyond the end, so the cylinder can still be entered through that end's
    // disc, provided the segment goes on to cross the end plane.
    if (x > h)
        return inP1.x < h ? endHit(h, 1.0f) : kRayMiss;
    if (x < -h)
        return inP1.x > -h ? endHit(-h, -1.0f) : kRayMiss;
    outHit.mNormal = ktVector(0.0f, float(y0 + entry * runY), float(z0 + entry * runZ), 0.0f).Normalize();
    outHit.mNormal.w = inP0.w;
    return t;
}

int ktCollisionCylinder::ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                                   ktContactPairDescriptor* ioPair) const
{
    return ContactsOnMidPlane(inPointA, inPointB, inNormal, ioPair);
}

void ktCollisionCylinder::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    ForEachFrustumPolygon(mHalfHeight, mRadius, mRadius, inMatrix, inCallback, inUserData);
}

void ktCollisionCylinder::UpdateMassProperties()
{
    const float h2 = mHalfHeight * mHalfHeight, r2 = mRadius * mRadius;
    // The w component carries the volume, pi r^2 times the length 2H. The inertia below is per
    // unit of mass: r^2 / 2 about the axis and H^2 / 3 + r^2 / 4 across it.
    mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, r2 * mHalfHeight * 6.28318f);
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    mInertia = ktVector(r2 * 0.5f, h2 / 3.0f + r2 * 0.25f, h2 / 3.0f + r2 * 0.25f, 0.0f);
}

void ktCollisionCylinder::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    WriteRecord(*this, inWrite, inUserData, mRadius, 2.0f * mHalfHeight, 0.0f);
}

void ktCollisionCylinder::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius;
    outInfo.mParameters.mFloats[1] = 2.0f * mHalfHeight;
}
