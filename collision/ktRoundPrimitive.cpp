/*
 * Shared geometry for shapes that are round about the x axis. A class-wide half-edge table is
 * built on first use from a face list and only read afterwards; the layout functions place the
 * vertices which those lists index, so both sides must keep the same numbering. Other functions
 * integrate a profile for mass data, cut a coarse polyhedron after turning the plane about x, hand
 * polygons to a callback and write midpoint contacts. For streams, WriteRecord and ReadRecord
 * agree on one sixteen-byte record behind the root block.
 */
#include "collision/ktRoundPrimitive.h"

#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktConvexContacts.h"
#include "collision/ktStreamReader.h"
#include "core/ktEdgeGraph.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace ktRoundPrimitive
{
namespace
{
constexpr float kContactSkin = 1.0f / 128.0f;
// A face list must fit both limits, since it writes without being told them. The capsule's 42
// quads and 2 hexagons take 180 indices and 44 sizes; the frustum takes 48 and 10.
constexpr int kMaxFaceIndices = 4 * 64;
constexpr int kMaxFaces = 64;
// Intervals of Simpson's rule per profile piece: the sphere and cone pieces integrate
// polynomials of degree 4 at most, the chamfer's rim a smooth trigonometric curve.
constexpr int kProfileIntervals = 256;
}

void ktPrimitiveEdgeTable::Build()
{
    int32_t indices[kMaxFaceIndices];
    int sizes[kMaxFaces];
    int faceCount = 0;
    mFaces(indices, sizes, faceCount);

    ktEdgeGraph graph(ktMemoryAllocator::GetGlobal());
    int at = 0;
    for (int f = 0; f < faceCount; f++)
    {
        if (!graph.AddFace(sizes[f], &indices[at]))
            return;
        at += sizes[f];
    }
    graph.EndFace();
    // This has to come before the copy below, because ordered has room for kMaxTableEdges entries.
    // Like every early return here it leaves mValid false, so a partly filled table is never
    // handed out.
    if (graph.GetEdgeCount() != mEdgeCount || mEdgeCount > kMaxTableEdges)
        return;
    // The graph's walk runs in key order, so a half-edge's table index is its rank by key.
    const ktEdge* ordered[kMaxTableEdges];
    int count = 0;
    for (const ktEdge* edge = graph.GetFirstEdge(); edge && count < mEdgeCount; edge = ktEdgeGraph::GetNextEdge(edge))
        ordered[count++] = edge;
    if (count != mEdgeCount)
        return;
    // Binary search by key, which relies on ordered being ascending. The result is -1 for a null
    // link or an edge that is not in the list.
    auto indexOf = [&](const ktEdge* edge) {
        if (!edge)
            return -1;
        const uint64_t key = edge->GetKey();
        const ktEdge* const* found =
            std::lower_bound(ordered, ordered + count, key, [](const ktEdge* e, uint64_t k) { return e->GetKey() < k; });
        return found < ordered + count && *found == edge ? int(found - ordered) : -1;
    };
    for (int i = 0; i < count; i++)
    {
        const int twin = indexOf(ordered[i]->mTwin), next = indexOf(ordered[i]->mNext), prev = indexOf(ordered[i]->mPrev);
        if (twin < 0 || next < 0 || prev < 0 || ordered[i]->mFaceId < 0)
            return;
        // The links are addresses inside mEdges, so an entry may point to one that a later pass
        // fills, and a copied table would still point into the old one.
        mEdges[i] = {ordered[i]->mOrigin, &mEdges[twin], &mEdges[next], &mEdges[prev]};
    }
    mValid = true;
}

ktConvexHalfEdge* ktPrimitiveEdgeTable::Get()
{
    // Callers that arrive during the build wait for it. Build returns normally on failure too, so
    // call_once does not run it again and later calls keep getting null.
    std::call_once(mOnce, [this] { Build(); });
    return mValid ? mEdges : nullptr;
}

// Eight rings of six points along x, joined by quads, closed by two hexagons.
void CapsuleFaces(int32_t* outIndices, int* outFaceSizes, int& outFaceCount)
{
    int at = 0;
    outFaceCount = 0;
    for (int j = 0; j < 7; j++)
        for (int i = 0; i < 6; i++)
        {
            // For j = 0 and i = 0 this is 5, 0, 6, 11. The next quad, 0, 1, 7, 6, walks the shared
            // edge between 0 and 6 the other way, as twin half-edges must.
            const int32_t quad[4] = {6 * j + (i + 5) % 6, 6 * j + i, 6 * j + 6 + i, 6 * j + 6 + (i + 5) % 6};
            for (int32_t index : quad)
                outIndices[at++] = index;
            outFaceSizes[outFaceCount++] = 4;
        }
    // The first ring is listed backwards because its quads already walk the rim upwards; the last
    // ring's quads walk downwards, so that hexagon is listed forwards.
    for (int i = 0; i < 6; i++)
        outIndices[at++] = 5 - i;
    outFaceSizes[outFaceCount++] = 6;
    for (int i = 0; i < 6; i++)
        outIndices[at++] = 42 + i;
    outFaceSizes[outFaceCount++] = 6;
}

void LayOutCapsuleRing(float inX, float inRadius, ktVector* outPoints)
{
    float angle = 0.0f;
    for (int i = 0; i < 6; i++)
    {
        outPoints[i] = ktVector(inX, inRadius * std::cos(angle), inRadius * std::sin(angle), 1.0f);
        // Sixty degrees in radians. Every ring adds up the same rounded steps, so point i sits at
        // the same angle in all of them.
        angle += 1.0471967f;
    }
}

void FrustumFaces(int32_t* outIndices, int* outFaceSizes, int& outFaceCount)
{
    int at = 0;
    outFaceCount = 0;
    for (int k = 0; k < 8; k++)
    {
        const int32_t quad[4] = {(k + 7) % 8, k, k + 8, (k + 7) % 8 + 8};
        for (int32_t index : quad)
            outIndices[at++] = index;
        outFaceSizes[outFaceCount++] = 4;
    }
    for (int k = 0; k < 8; k++)
        outIndices[at++] = 7 - k;
    outFaceSizes[outFaceCount++] = 8;
    for (int k = 0; k < 8; k++)
        outIndices[at++] = 8 + k;
    outFaceSizes[outFaceCount++] = 8;
}

void LayOutFrustum(float inHalfHeight, float inRadiusMinus, float inRadiusPlus, ktVector* outVertices)
{
    float angle = 0.0f;
    for (int k = 0; k < 8; k++)
    {
        // One cosine and sine serve both ends, so vertices k and k + 8 share an angle and the side
        // quads stay flat when the radii differ.
        const float c = std::cos(angle), s = std::sin(angle);
        outVertices[k] = ktVector(-inHalfHeight, inRadiusMinus * c, inRadiusMinus * s, 1.0f);
        outVertices[8 + k] = ktVector(inHalfHeight, inRadiusPlus * c, inRadiusPlus * s, 1.0f);
        angle += 0.7853975f;
    }
}

double IntegrateRevolvedSolid(int inPieceCount, const ProfilePiece* inPieces, const double* inBegin, const double* inEnd,
                              const void* inContext, double& outCentreX, double& outAxialInertia, double& outCrossInertia)
{
    const double pi = 3.14159265358979323846;
    double volume = 0.0, moment = 0.0, axial = 0.0, cross = 0.0;
    for (int p = 0; p < inPieceCount; p++)
    {
        const double step = (inEnd[p] - inBegin[p]) / kProfileIntervals;
        for (int i = 0; i <= kProfileIntervals; i++)
        {
            double x, rho, slope;
            inPieces[p](inContext, inBegin[p] + step * i, x, rho, slope);
            // Simpson's weights 1, 4, 2, ..., 4, 1, which need an even interval count, times dx/du
            // to turn the integral over u into one over x. Each piece evaluates its own ends, so
            // the radius may jump between pieces.
            const double weight = (i == 0 || i == kProfileIntervals ? 1.0 : (i & 1) ? 4.0 : 2.0) * step / 3.0 * slope;
            const double disc = pi * rho * rho;
            volume += weight * disc;
            moment += weight * disc * x;
            // A disc of radius rho: rho^2/2 per unit area about its axis, rho^2/4 about a diameter.
            axial += weight * disc * rho * rho * 0.5;
            cross += weight * disc * (rho * rho * 0.25 + x * x);
        }
    }
    // The negated test also catches a NaN volume, and it keeps the divisions below from dividing
    // by zero.
    if (!(volume > 0.0))
    {
        outCentreX = outAxialInertia = outCrossInertia = 0.0;
        return 0.0;
    }
    // A cylinder of radius 1 from x = -1 to 1 has volume 2 pi and gives centre 0, axial inertia
    // 1/2 and cross inertia 1/4 + 1/3, about 0.583.
    outCentreX = moment / volume;
    outAxialInertia = axial / volume;
    outCrossInertia = cross / volume;
    return volume;
}

void RadialDirection(const ktVector& inDirection, float& outY, float& outZ)
{
    const float rho2 = inDirection.y * inDirection.y + inDirection.z * inDirection.z;
    // The limit is on the squared length, so it cuts in at a radial part of 1e-6. A direction of
    // (0, 3, 4) gives (0.6, 0.8).
    if (rho2 > 1.0e-12f)
    {
        const float inverse = 1.0f / std::sqrt(rho2);
        outY = inDirection.y * inverse;
        outZ = inDirection.z * inverse;
    }
    else
        outY = outZ = 0.0f;
}

void RadiusHeightRecord(int32_t inType, float inRadius, float inHeight, int32_t* outWords)
{
    outWords[0] = inType;
    outWords[1] = ktCollision::Quantize(ktCollision::ClampSize(inRadius));
    // The full height is raised to the minimum first and halved afterwards; the other order would
    // clamp the half height instead.
    outWords[2] = ktCollision::Quantize(ktCollision::ClampSize(inHeight) * 0.5f);
}

void TwoRadiiHeightRecord(int32_t inType, float inRadius0, float inRadius1, float inHeight, int32_t* outWords)
{
    outWords[0] = inType;
    outWords[1] = ktCollision::Quantize(ktCollision::ClampSize(inRadius0));
    outWords[2] = ktCollision::Quantize(ktCollision::ClampSize(inRadius1));
    outWords[3] = ktCollision::Quantize(ktCollision::ClampSize(inHeight) * 0.5f);
}

bool IsStreamSize(float inValue)
{
    return std::isfinite(inValue) && inValue >= 0.0f;
}

bool ReadRecord(ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock, int32_t inTypeId, uint32_t inKindMask,
                int inSizeCount, float outSizes[4])
{
    ioReader.Read(outSizes, 4 * int(sizeof(float)));
    if (inBlock.mTypeId != inTypeId || inBlock.mKindMask != inKindMask)
        return false;
    // Slots beyond the class's sizes must be exactly zero: with inSizeCount 2, slots 0 and 1 are
    // tested as sizes, 2 and 3 as padding. A writer therefore has to pass zero to WriteRecord for
    // each size it does not use.
    for (int i = 0; i < 4; i++)
        if (i < inSizeCount ? !IsStreamSize(outSizes[i]) : outSizes[i] != 0.0f)
            return false;
    return true;
}

void WriteRecord(const ktCollision& inShape, ktStreamWrite inWrite, void* inUserData, float inA, float inB, float inC)
{
    inShape.SerializeRootBlock(inWrite, inUserData);
    const float record[4] = {inA, inB, inC, 0.0f};
    inWrite(inUserData, record, int(sizeof(record)));
}

namespace
{
struct ktSphereTriangles
{
    ktVector mCorners[3 * kSphereTriangleCount];
};

void SplitTriangle(int inLevel, const ktVector& c0, const ktVector& c1, const ktVector& c2, int& ioCount, ktVector* outCorners)
{
    if (inLevel == 0)
    {
        outCorners[ioCount++] = c0;
        outCorners[ioCount++] = c1;
        outCorners[ioCount++] = c2;
        return;
    }
    // Normalizing the sum of two corners puts the edge's midpoint on the unit sphere. The four
    // children keep the parent's winding.
    const ktVector m01 = (c0 + c1).Normalize(), m12 = (c1 + c2).Normalize(), m20 = (c2 + c0).Normalize();
    SplitTriangle(inLevel - 1, c0, m01, m20, ioCount, outCorners);
    SplitTriangle(inLevel - 1, c1, m12, m01, ioCount, outCorners);
    SplitTriangle(inLevel - 1, c2, m20, m12, ioCount, outCorners);
    SplitTriangle(inLevel - 1, m01, m12, m20, ioCount, outCorners);
}

const ktSphereTriangles& BuildSphereTriangles()
{
    static const ktSphereTriangles triangles = [] {
        const ktVector px(1, 0, 0, 0), nx(-1, 0, 0, 0), py(0, 1, 0, 0), ny(0, -1, 0, 0), pz(0, 0, 1, 0), nz(0, 0, -1, 0);
        // The faces run counter-clockwise seen from outside. Two levels of splitting make 16
        // triangles of each, so 8 faces fill the 384 corners exactly.
        const ktVector faces[8][3] = {{px, py, pz}, {px, pz, ny}, {px, ny, nz}, {px, nz, py},
                                      {nx, pz, py}, {nx, ny, pz}, {nx, nz, ny}, {nx, py, nz}};
        ktSphereTriangles result;
        int count = 0;
        for (const auto& face : faces)
            SplitTriangle(2, face[0], face[1], face[2], count, result.mCorners);
        return result;
    }();
    return triangles;
}
}

const ktVector* UnitSphereTriangles()
{
    return BuildSphereTriangles().mCorners;
}

void ForEachFrustumPolygon(float inHalfHeight, float inRadiusMinus, float inRadiusPlus, const ktMatrix& inMatrix,
                           ktPolygonCallback inCallback, void* inUserData)
{
    constexpr int kSides = 24;
    if (!inCallback)
        return;
    float local[2 * kSides][3];
    float angle = 0.0f;
    for (int k = 0; k < kSides; k++)
    {
        const float c = std::cos(angle), s = std::sin(angle);
        local[k][0] = -inHalfHeight;
        local[k][1] = inRadiusMinus * c;
        local[k][2] = inRadiusMinus * s;
        local[kSides + k][0] = inHalfHeight;
        local[kSides + k][1] = inRadiusPlus * c;
        local[kSides + k][2] = inRadiusPlus * s;
        angle += 0.2617992f;
    }
    float placed[2 * kSides][3];
    // All 48 corners are placed once, so neighbouring polygons receive identical coordinates for
    // the corners they share.
    inMatrix.TransformPoints(&placed[0][0], 3 * int(sizeof(float)), &local[0][0], 3 * int(sizeof(float)), 2 * kSides);
    for (int k = 0; k < kSides; k++)
    {
        const int previous = (k + kSides - 1) % kSides;
        float quad[12];
        const int corners[4] = {previous, k, kSides + k, kSides + previous};
        for (int i = 0; i < 4; i++)
            std::copy(placed[corners[i]], placed[corners[i]] + 3, &quad[3 * i]);
        inCallback(inUserData, 4, quad, 0);
    }
    float end[3 * kSides];
    // The -H end is reversed so that it faces away from the solid; the +H end already lies in
    // order in placed and is passed from there. These buffers are on the stack, so a callback must
    // copy what it keeps.
    for (int k = 0; k < kSides; k++)
        std::copy(placed[kSides - 1 - k], placed[kSides - 1 - k] + 3, &end[3 * k]);
    inCallback(inUserData, kSides, end, 0);
    inCallback(inUserData, kSides, &placed[kSides][0], 0);
}

namespace
{
template <class Cut>
int RotatedCut(const ktVector& inNormal, const ktVector& inPoint, float c, float s, ktVector* outPoints, Cut&& inCut)
{
    // Here c and s are the cosine and sine of the normal's angle about x, so (0, 0.6, 0.8) becomes
    // (0, 1, 0). The point needs the same turn, or the plane would be a different one.
    const ktVector normal(inNormal.x, c * inNormal.y + s * inNormal.z, 0.0f, 0.0f);
    const ktVector point(inPoint.x, c * inPoint.y + s * inPoint.z, c * inPoint.z - s * inPoint.y, inPoint.w);
    const int count = inCut(normal, point, outPoints);
    for (int i = 0; i < count; i++)
    {
        const float y = outPoints[i].y, z = outPoints[i].z;
        outPoints[i].y = c * y - s * z;
        outPoints[i].z = s * y + c * z;
    }
    return count;
}
}

int AxisRotatedIntersectPlane(const ktCollisionConvex& inShape, const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints)
{
    // Close to the axis the radial part is too short to give a steady angle, and on it the
    // division below would be by zero. A unit normal that passes has a radial length above 0.044.
    if (std::fabs(inNormal.x) >= 0.999f)
        return inShape.ktCollisionConvex::IntersectPlane(inNormal, inPoint, outPoints);
    const float inverse = 1.0f / std::sqrt(inNormal.y * inNormal.y + inNormal.z * inNormal.z);
    // The qualified name calls the base class's cut and skips any override, so a class whose own
    // IntersectPlane forwards here does not end up calling itself.
    return RotatedCut(inNormal, inPoint, inNormal.y * inverse, inNormal.z * inverse, outPoints,
                      [&](const ktVector& n, const ktVector& q, ktVector* out) { return inShape.ktCollisionConvex::IntersectPlane(n, q, out); });
}

int AxisRotatedIntersectPlaneSimd(const ktCollisionConvex& inShape, const ktVector& inNormal, const ktVector& inPoint,
                                  ktVector* outPoints)
{
    if (std::fabs(inNormal.x) >= 0.999f)
        return inShape.ktCollisionConvex::IntersectPlaneSimd(inNormal, inPoint, outPoints);
    // The approximate reciprocal square root, refined once by Newton's step.
    const float x = inNormal.y * inNormal.y + inNormal.z * inNormal.z;
    const float estimate = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    // For x = 0.25 the exact result is 2; an estimate of 2.001 leaves this step as about
    // 1.9999992.
    const float inverse = estimate * (3.0f - x * estimate * estimate) * 0.5f;
    return RotatedCut(inNormal, inPoint, inNormal.y * inverse, inNormal.z * inverse, outPoints,
                      [&](const ktVector& n, const ktVector& q, ktVector* out) { return inShape.ktCollisionConvex::IntersectPlaneSimd(n, q, out); });
}

float FastPathPenetration(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal)
{
    // An overlap of 0.05 gives 0.05 - 0.0078125 = 0.0421875, while one of 0.005 lies within the
    // skin and gives 0.
    return std::max((inPointB - inPointA).Dot(inNormal) - kContactSkin, 0.0f);
}

int ContactsOnMidPlane(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal, ktContactPairDescriptor* ioPair)
{
    ktVector middle = (inPointA + inPointB) * 0.5f;
    middle.w = inPointA.w;
    return ktConvexContacts::ContactsOnPlane(*ioPair, inNormal, middle, FastPathPenetration(inPointA, inPointB, inNormal));
}

int CapContact(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal, float inCentreX, float inRadius,
               ktContactPairDescriptor* ioPair)
{
    ktVector middle = (inPointA + inPointB) * 0.5f;
    middle.w = inPointA.w;
    const float dx = middle.x - inCentreX;
    // The negated comparison also turns away a NaN midpoint, and a midpoint exactly on the sphere
    // makes no contact. Without room for one point nothing is written.
    if (!(dx * dx + middle.y * middle.y + middle.z * middle.z < inRadius * inRadius) || ioPair->mCapacity < 1)
        return 0;
    ktContactPoint& point = ioPair->mPoints[0];
    point.mPosition = middle;
    point.mNormal = inNormal;
    point.mPenetration = FastPathPenetration(inPointA, inPointB, inNormal);
    return 1;
}

bool IsZeroLengthSegment(const ktVector& inP0, const ktVector& inP1)
{
    // The comparison is exact, so a very short segment still counts as a ray; w plays no part.
    return inP0.x == inP1.x && inP0.y == inP1.y && inP0.z == inP1.z;
}
}
