/*
 * Turns two radii and a height into a hull of two spheres on the x axis and answers support,
 * plane, ray, contact, face and mass queries on it. The constructor solves the tangent angle once;
 * the offsets and side direction it keeps then tell the round caps from the cone between them in
 * the later queries. Distance queries work on a smaller core from CoreSupportVertex, and
 * SupportPointNear adds the removed skin back, so both must use the same radius. Records and
 * streams carry the full height, while the geometry works with half of it.
 */
#include "collision/ktCollisionTaperedCapsule.h"

#include "collision/ktConvexRayCast.h"
#include "collision/ktRoundPrimitive.h"
#include "collision/ktStreamReader.h"
#include "core/ktIntersections.h"

#include <cmath>

using namespace ktRoundPrimitive;

namespace
{
// One table serves all instances because the topology does not depend on the sizes. Eight rings of
// six account for its 180 half-edges: seven bands of six quads give 168 and the two hexagonal ends
// give 12.
ktPrimitiveEdgeTable gTaperedCapsuleEdges(ktCollisionTaperedCapsule::kEdgeCount, CapsuleFaces);

struct ktHullProfile
{
    // The sides are tangent offsets measured from each sphere's own centre, not from the origin.
    // mCos scales a sphere's radius to the radius of its tangent circle.
    double mHalfHeight, mRadius0, mRadius1, mSide0, mSide1, mCos;
    int mOneSphere;    // 0: the hull of both, 1: sphere 0 alone, 2: sphere 1 alone
};

// Gives the hull's radius at axial position u for the revolved-solid integrator. Since x is u
// itself, the slope dx/du is 1 on every piece.
void HullProfile(const void* inContext, double inU, double& outX, double& outRadius, double& outSlope)
{
    const auto& p = *static_cast<const ktHullProfile*>(inContext);
    auto sphere = [&](double centre, double radius) {
        const double d = inU - centre;
        // At a pole, rounding can push the difference slightly below zero; the clamp keeps the
        // root from becoming NaN.
        return std::sqrt(std::fmax(radius * radius - d * d, 0.0));
    };
    outX = inU;
    outSlope = 1.0;
    // With mOneSphere at 1 or 2 the tangent offsets are ignored and a single sphere answers for
    // the whole range. Otherwise positions past a tangent circle belong to that circle's sphere.
    if (p.mOneSphere == 1 || (p.mOneSphere == 0 && inU >= p.mHalfHeight + p.mSide0))
        outRadius = sphere(p.mHalfHeight, p.mRadius0);
    else if (p.mOneSphere == 2 || inU <= p.mSide1 - p.mHalfHeight)
        outRadius = sphere(-p.mHalfHeight, p.mRadius1);
    else
    {
        const double begin = p.mSide1 - p.mHalfHeight, end = p.mHalfHeight + p.mSide0;
        // Interpolates between the two tangent circles. With radii 1 and 2 and height 4 they lie
        // at x = 2.25 and -1.5, so u = 0.375 gives f = 0.5 and a radius of 1.5 * 0.968, about
        // 1.45. Coinciding circles give f = 0 instead of a division by zero.
        const double f = end > begin ? (inU - begin) / (end - begin) : 0.0;
        outRadius = (p.mRadius1 + f * (p.mRadius0 - p.mRadius1)) * p.mCos;
    }
}
}

ktCollisionTaperedCapsule::ktCollisionTaperedCapsule(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius0,
                                                     float inRadius1, float inHeight)
    : ktCollisionConvex(inAllocator, inSignature, kTypeTaperedCapsule), mHalfHeight(ClampSize(inHeight) * 0.5f),
      mRadius0(ClampSize(inRadius0)), mRadius1(ClampSize(inRadius1)), mTangentOffset0(0.0f), mTangentOffset1(0.0f)
{
    // Or-ed in, so the kind bits set by the convex base survive.
    mKindMask |= kKindTaperedCapsule;
    const float h = mHalfHeight, r0 = mRadius0, r1 = mRadius1;
    // Bisection on the angle of the common tangent: below it sphere 1 supports, above it sphere 0.
    float lo = -1.570796f, hi = 1.570796f;
    // The starting range of pi takes 18 halvings to fall below this width.
    while (hi - lo > 0.00001745329f)
    {
        const float phi = (lo + hi) * 0.5f;
        const float s = std::sin(phi), c = std::cos(phi);
        // d0 and d1 are how far each sphere reaches along (s, c); they simplify to r0 + h * s and
        // r1 - h * s. They meet at s = (r1 - r0) / (2h): radii 1 and 2 with height 4 give s = 0.25
        // and offsets 0.25 and 0.5. When one sphere holds the other there is no crossing inside
        // the range, so only one bound moves and the inner sphere's offset stays at its initial 0.
        const float d0 = s * (h + r0 * s) + r0 * c * c;
        const float d1 = s * (r1 * s - h) + r1 * c * c;
        if (d0 <= d1)
        {
            lo = phi;
            mTangentOffset1 = r1 * s;
        }
        else
        {
            hi = phi;
            mTangentOffset0 = r0 * s;
        }
    }
    const float phi = (lo + hi) * 0.5f;
    mSideDirection = ktVector(std::sin(phi), std::cos(phi), 0.0f, 0.0f);

    const float x0 = mTangentOffset0, x1 = mTangentOffset1;
    for (int j = 0; j < 8; j++)
    {
        float x, rho;
        if (j < 4)
        {
            // Rings 0 to 3 step from near sphere 1's pole to its tangent circle, leaving out the
            // pole itself. For r1 = 2 and x1 = 0.5, b runs -1.375, -0.75, -0.125, 0.5.
            const float b = -r1 + float(j + 1) * (r1 + x1) / 4.0f;
            x = b - h;
            rho = std::sqrt(std::fmax(r1 * r1 - b * b, 0.0f));
        }
        else
        {
            // Rings 4 to 7 start on sphere 0's tangent circle and stop a quarter step short of its
            // pole, so rings 3 and 4 bound the conical side.
            const float a = x0 + float(j - 4) * (r0 - x0) / 4.0f;
            x = h + a;
            rho = std::sqrt(std::fmax(r0 * r0 - a * a, 0.0f));
        }
        LayOutCapsuleRing(x, rho, &mCapsuleVertices[6 * j]);
    }
    FinishSharedPolyhedron(mCapsuleVertices, kVertexCount, gTaperedCapsuleEdges.Get(), kEdgeCount);
}

ktCollisionTaperedCapsule::~ktCollisionTaperedCapsule()
{
    // Must happen here, while the member vertex array handed over by the constructor still exists;
    // it is gone by the time the base destructor runs.
    ForgetSharedPolyhedron();
}

bool ktCollisionTaperedCapsule::IsOneSphere() const
{
    // Equality counts as held: radii 3 and 1 with height 2 touch from inside, and the smaller
    // sphere adds nothing to the hull.
    return std::fabs(mRadius0 - mRadius1) >= 2.0f * mHalfHeight;
}

void ktCollisionTaperedCapsule::MakeSignatureRecord(float inRadius0, float inRadius1, float inHeight, int32_t outWords[kSignatureWords])
{
    // The type id is part of the record, so a tapered cylinder with the same three sizes gets a
    // different one.
    TwoRadiiHeightRecord(kTypeTaperedCapsule, inRadius0, inRadius1, inHeight, outWords);
}

uint32_t ktCollisionTaperedCapsule::MakeSignature(float inRadius0, float inRadius1, float inHeight)
{
    return SignatureOf<ktCollisionTaperedCapsule>(inRadius0, inRadius1, inHeight);
}

int ktCollisionTaperedCapsule::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    // Uses the clamped sizes stored in the object, with the half height doubled back to the height
    // the record expects.
    return CopySignatureRecord<ktCollisionTaperedCapsule>(outWords, inCapacity, mRadius0, mRadius1, 2.0f * mHalfHeight);
}

ktCollision* ktCollisionTaperedCapsule::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader,
                                                       const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    if (!ReadRecord(ioReader, inBlock, kTypeTaperedCapsule, kKindMask, 3, sizes))
        return nullptr;
    // The sizes arrive in the order Serialize writes them: radius 0, radius 1, full height.
    // Changing one side alone would swap dimensions on load.
    return BuildFromRecord<ktCollisionTaperedCapsule>(inAllocator, inBlock, sizes[0], sizes[1], sizes[2]);
}

ktVector ktCollisionTaperedCapsule::SupportVertex(const ktVector& inDirection) const
{
    // The direction must be of unit length, since the radius is applied by scaling it; any other
    // length gives a point off the surface.
    ktVector p = TwoSphereSupport(inDirection, mRadius0, mRadius1);
    p.w = inDirection.w;
    return p;
}

ktVector ktCollisionTaperedCapsule::TwoSphereSupport(const ktVector& inDirection, float inRadius0, float inRadius1) const
{
    ktVector p0 = inDirection * inRadius0, p1 = inDirection * inRadius1;
    p0.x += mHalfHeight;
    p1.x -= mHalfHeight;
    // On a tie, which happens along the side's normal, sphere 0's point wins.
    return inDirection.Dot(p1) > inDirection.Dot(p0) ? p1 : p0;
}

// The shape is its core swept by a sphere of the smaller radius: the hull of the two spheres less
// that radius (a point at one centre). The bare axis is no core: the skin over it would change
// along it, so the points nearest to it do not face the other shape, nor measure its distance.
ktVector ktCollisionTaperedCapsule::CoreSupportVertex(const ktVector& inDirection) const
{
    // Radii 1 and 2 leave core radii 0 and 1, a cone from a point to a unit sphere; equal radii
    // leave just the segment between the centres.
    const float skin = std::min(mRadius0, mRadius1);
    ktVector p = TwoSphereSupport(inDirection, mRadius0 - skin, mRadius1 - skin);
    p.w = 0.0f;
    return p;
}

ktVector ktCollisionTaperedCapsule::SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const
{
    // The skin is the same along the whole core, so one offset is right at either end and on the
    // side.
    ktVector s = inPoint + inDirection * std::min(mRadius0, mRadius1);
    s.w = inDirection.w;
    return s;
}

int ktCollisionTaperedCapsule::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    int count = 0;
    const float centres[2] = {mHalfHeight, -mHalfHeight}, radii[2] = {mRadius0, mRadius1};
    for (int i = 0; i < 2; i++)
    {
        const ktVector c(centres[i], 0.0f, 0.0f, 0.0f);
        // With a unit normal, f is the centre's signed distance from the plane. The comparison is
        // strict, so a plane that only touches a sphere adds no point; outPoints needs room for
        // two.
        const float f = inNormal.Dot(c - inPoint);
        if (f * f < radii[i] * radii[i])
        {
            outPoints[count] = c - inNormal * f;
            // Clears what the normal's w left behind, and only then advances, so both writes reach
            // the same slot.
            outPoints[count++].w = 0.0f;
        }
    }
    return count;
}

float ktCollisionTaperedCapsule::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    if (IsZeroLengthSegment(inP0, inP1))
        return kRayMiss;
    const ktVector centre0(mHalfHeight, 0.0f, 0.0f, 0.0f), centre1(-mHalfHeight, 0.0f, 0.0f, 0.0f);
    // A segment that starts inside misses (the base cast answers the conical part alike).
    if ((inP0 - centre0).LengthSquared() < mRadius0 * mRadius0 || (inP0 - centre1).LengthSquared() < mRadius1 * mRadius1)
        return kRayMiss;
    // The hit parameters are fractions of this run, so it must stay unnormalised.
    const ktVector run = inP1 - inP0;
    // A sphere's entry is the hull's only beyond its tangent circle; elsewhere the segment has
    // crossed the conical side before.
    float t0 = ktSegmentSphereHit(inP0, inP1, centre0, mRadius0);
    float t1 = ktSegmentSphereHit(inP0, inP1, centre1, mRadius1);
    // With radii 1 and 2 and height 4, a hit on sphere 0 counts only at x = 2.25 or beyond, and
    // one on sphere 1 only at x = -1.5 or below.
    if (t0 < kRayMiss && (inP0 + run * t0).x < mHalfHeight + mTangentOffset0)
        t0 = kRayMiss;
    if (t1 < kRayMiss && (inP0 + run * t1).x > mTangentOffset1 - mHalfHeight)
        t1 = kRayMiss;
    // Neither cap was entered, which leaves either the conical side or a real miss; the general
    // convex cast settles both.
    if (!(t0 < kRayMiss) && !(t1 < kRayMiss))
        return ktConvexRayCast::RayCast(*this, inP0, inP1, outHit);
    // The earlier entry is the hull's. A discarded sphere holds kRayMiss and so loses to a real
    // hit.
    const bool one = t1 <= t0;
    const float t = one ? t1 : t0;
    outHit.mNormal = (inP0 + run * t - (one ? centre1 : centre0)).Normalize();
    outHit.mNormal.w = inP0.w;
    return t;
}

int ktCollisionTaperedCapsule::ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                                         ktContactPairDescriptor* ioPair) const
{
    // The contact zone is judged by the midpoint of the two closest points, not by either one
    // alone.
    const float middleX = (inPointA.x + inPointB.x) * 0.5f;
    const float across = std::sqrt(inNormal.y * inNormal.y + inNormal.z * inNormal.z);
    // A normal against the conical side takes the plane contacts wherever the midpoint lies.
    if (!(-across * mSideDirection.y - inNormal.x * mSideDirection.x > 0.9998f))
    {
        // Past a tangent circle the surface is a sphere, so that sphere's centre and radius
        // describe the contact. For radii 1 and 2 and height 4, a midpoint at x = 2.5 takes sphere
        // 0 and one at x = -2 takes sphere 1.
        if (middleX > mTangentOffset0 + mHalfHeight)
            return CapContact(inPointA, inPointB, inNormal, mHalfHeight, mRadius0, ioPair);
        if (middleX < mTangentOffset1 - mHalfHeight)
            return CapContact(inPointA, inPointB, inNormal, -mHalfHeight, mRadius1, ioPair);
    }
    return ContactsOnMidPlane(inPointA, inPointB, inNormal, ioPair);
}

void ktCollisionTaperedCapsule::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    if (!inCallback)
        return;
    const float cut = mTangentOffset0;
    // Both tangent circles sit at the same fraction of their radius, so one cut on sphere 0 serves
    // both caps: a cut at 0.25 scaled by 2 / 1 lands on 0.5, sphere 1's offset.
    const float scale = mRadius1 / mRadius0;
    auto onP = [&](const ktVector& p) { return ktVector(p.x + mHalfHeight, p.y, p.z, 1.0f); };
    auto onQ = [&](const ktVector& p) { return ktVector(p.x * scale - mHalfHeight, p.y * scale, p.z * scale, 1.0f); };
    auto emit = [&](int inCount, const ktVector* inPoints) {
        float face[3 * 6];
        for (int k = 0; k < inCount; k++)
            inMatrix.TransformVector(inPoints[k]).Store3(&face[3 * k]);
        // The vertices live on the stack, so the callback must copy whatever it wants to keep.
        inCallback(inUserData, inCount, face, 0);
    };
    const ktVector* corners = UnitSphereTriangles();
    for (int t = 0; t < kSphereTriangleCount; t++)
    {
        ktVector c[3];
        for (int k = 0; k < 3; k++)
            c[k] = ktVector(corners[3 * t + k].x * mRadius0, corners[3 * t + k].y * mRadius0, corners[3 * t + k].z * mRadius0, 1.0f);
        // Clipping a triangle by a plane leaves at most four points on a side, which fits these
        // arrays and the six-vertex face buffer.
        ktVector p[5], q[5];
        int pCount = 0, qCount = 0;
        ktVector leaving(0.0f, 0.0f, 0.0f, 1.0f), entering(0.0f, 0.0f, 0.0f, 1.0f);
        // Splits the triangle into both pieces in one walk, keeping its winding in each. Every
        // crossing goes into both lists, so the cap edges and the band share the same cut points.
        for (int k = 0; k < 3; k++)
        {
            // The edge from the previous corner to this one, starting with last to first.
            const ktVector& a = c[(k + 2) % 3];
            const ktVector& b = c[k];
            // A corner exactly on the cut counts as below and goes to piece Q.
            const bool aAbove = a.x > cut, bAbove = b.x > cut;
            if (aAbove != bAbove)
            {
                // The corners lie on different sides here, so the divisor cannot be zero. From x =
                // 0.5 to 0 with the cut at 0.25, f is 0.5.
                const float f = (cut - a.x) / (b.x - a.x);
                const ktVector crossing = a + (b - a) * f;
                p[pCount++] = onP(crossing);
                q[qCount++] = onQ(crossing);
                (aAbove ? leaving : entering) = crossing;
            }
            if (bAbove)
                p[pCount++] = onP(b);
            else
                q[qCount++] = onQ(b);
        }
        if (pCount > 0)
            emit(pCount, p);
        if (qCount > 0)
            emit(qCount, q);
        // Both pieces exist only when the plane split the triangle, and then one edge left and one
        // entered, so both crossings are set.
        if (pCount > 0 && qCount > 0)
        {
            // The cut runs leaving -> entering along piece P; the band takes it the other way.
            const ktVector band[4] = {onP(entering), onP(leaving), onQ(leaving), onQ(entering)};
            emit(4, band);
        }
    }
}

void ktCollisionTaperedCapsule::UpdateMassProperties()
{
    ktHullProfile profile{mHalfHeight, mRadius0, mRadius1, mTangentOffset0, mTangentOffset1, mSideDirection.y, 0};
    const double h = mHalfHeight, r0 = mRadius0, r1 = mRadius1;
    double centreX, axial, cross, volume;
    if (IsOneSphere())
    {
        // The inner sphere's tangent offset is a leftover 0 in this case, so the three-piece split
        // would not give ordered intervals. The larger sphere is integrated alone: radii 3 and 1
        // with height 2 cover x from -2 to 4.
        profile.mOneSphere = r0 >= r1 ? 1 : 2;
        const double c = r0 >= r1 ? h : -h, r = r0 >= r1 ? r0 : r1;
        const ProfilePiece pieces[1] = {HullProfile};
        const double begin[1] = {c - r}, end[1] = {c + r};
        volume = IntegrateRevolvedSolid(1, pieces, begin, end, &profile, centreX, axial, cross);
    }
    else
    {
        // The pieces meet at the tangent circles, where the radius formula changes. Radii 1 and 2
        // with height 4 give -4 to -1.5, -1.5 to 2.25 and 2.25 to 3.
        const ProfilePiece pieces[3] = {HullProfile, HullProfile, HullProfile};
        const double begin[3] = {-h - r1, mTangentOffset1 - h, h + mTangentOffset0};
        const double end[3] = {mTangentOffset1 - h, h + mTangentOffset0, h + r0};
        volume = IntegrateRevolvedSolid(3, pieces, begin, end, &profile, centreX, axial, cross);
    }
    // The volume travels in w beside the centre of mass.
    mCentreOfMass = ktVector(float(centreX), 0.0f, 0.0f, float(volume));
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // A solid turned about x has equal moments about y and z, and its products of inertia vanish.
    mInertia = ktVector(float(axial), float(cross), float(cross), 0.0f);
    // The integrals are about the origin; the root moves them to the centre of mass.
    ktCollision::UpdateMassProperties();
}

void ktCollisionTaperedCapsule::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    WriteRecord(*this, inWrite, inUserData, mRadius0, mRadius1, 2.0f * mHalfHeight);
}

void ktCollisionTaperedCapsule::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    // The base fills the record first, so the sizes written afterwards stand.
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius0;
    outInfo.mParameters.mFloats[1] = mRadius1;
    outInfo.mParameters.mFloats[2] = 2.0f * mHalfHeight;
}
