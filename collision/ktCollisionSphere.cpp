/*
 * Implements a sphere centred on the shape origin. Queries are answered from the radius alone,
 * while the convex base gets a coarse polyhedron whose vertices are scaled per sphere and whose
 * edge table is shared by the process. That polyhedron and a finer triangle set for drawing come
 * from subdividing an octahedron, once, when the first sphere is constructed. If that build fails,
 * spheres stay incomplete, which a creator must check.
 */
#include "collision/ktCollisionSphere.h"

#include "collision/ktStreamReader.h"
#include "core/ktEdgeGraph.h"
#include "core/ktIntersections.h"
#include "core/ktVertexWeld.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
constexpr float kUnitSphereVolume = 4.1887894f;
// Three subdivision levels turn the 8 octahedron faces into 8 x 4 x 4 x 4 = 512 triangles.
constexpr int kDrawTriangleCount = 512;

/// The unit polyhedron and the drawing triangles every sphere of the process shares. Built once,
/// on the first sphere, and never rebuilt: other worlds' workers may be reading it.
struct ktSphereUnitPolyhedron
{
    ktVector mVertices[ktCollisionSphere::kUnitVertexCount];
    ktConvexHalfEdge mEdges[ktCollisionSphere::kUnitEdgeCount];
    ktVector mDrawCorners[3 * kDrawTriangleCount];
    // Set only at the end of a full build, so an early return leaves the polyhedron unusable
    // instead of half filled.
    bool mValid = false;
};

ktSphereUnitPolyhedron gUnitPolyhedron;
std::once_flag gUnitPolyhedronOnce;

const ktVector kOctahedron[6] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
// +x, -x, +y, -y, +z, -z; each face counter-clockwise seen from outside.
const int kOctahedronFaces[8][3] = {{4, 0, 2}, {4, 2, 1}, {4, 1, 3}, {4, 3, 0}, {5, 2, 0}, {5, 1, 2}, {5, 3, 1}, {5, 0, 3}};

// Splits a triangle into four at its edge midpoints, which are pushed out to the unit sphere, and
// recurses. The corner order keeps the winding of the input. Level n appends 3 x 4^n points, so
// outPoints must have room for them.
void SubdivideTriangle(int inLevel, const ktVector& a, const ktVector& b, const ktVector& c, int& ioCount, ktVector* outPoints)
{
    if (inLevel == 0)
    {
        outPoints[ioCount++] = a;
        outPoints[ioCount++] = b;
        outPoints[ioCount++] = c;
        return;
    }
    const ktVector ab = (a + b).Normalize(), bc = (b + c).Normalize(), ca = (c + a).Normalize();
    SubdivideTriangle(inLevel - 1, a, ab, ca, ioCount, outPoints);
    SubdivideTriangle(inLevel - 1, b, bc, ab, ioCount, outPoints);
    SubdivideTriangle(inLevel - 1, c, ca, bc, ioCount, outPoints);
    SubdivideTriangle(inLevel - 1, ab, bc, ca, ioCount, outPoints);
}

int SubdivideOctahedron(int inLevel, ktVector* outPoints)
{
    int count = 0;
    for (const int* face : kOctahedronFaces)
        SubdivideTriangle(inLevel, kOctahedron[face[0]], kOctahedron[face[1]], kOctahedron[face[2]], count, outPoints);
    return count;
}

void BuildUnitPolyhedron(ktSphereUnitPolyhedron& outPolyhedron)
{
    // One level gives 8 x 4 = 32 triangles, stored as 96 separate corners.
    constexpr int kCorners = 3 * 32;
    ktVector corners[kCorners];
    SubdivideOctahedron(1, corners);
    int indexMap[kCorners];
    // The 6 octahedron corners and 12 edge midpoints should remain. The unique points end up at
    // the front of the array, and indexMap gives each original corner its vertex index.
    const int unique = ktWeldVerticesFloat(&corners[0].x, int(sizeof(ktVector)), 3 * int(sizeof(float)), kCorners, indexMap, 0.001);
    if (unique != ktCollisionSphere::kUnitVertexCount)
        return;
    for (int i = 0; i < unique; i++)
        outPolyhedron.mVertices[i] = ktVector(corners[i].x, corners[i].y, corners[i].z, 0.0f);

    ktEdgeGraph graph(ktMemoryAllocator::GetGlobal());
    for (int t = 0; t < kCorners / 3; t++)
        if (!graph.AddFace(3, &indexMap[3 * t]))
            return;
    graph.EndFace();
    if (graph.GetEdgeCount() != ktCollisionSphere::kUnitEdgeCount)
        return;
    const ktEdge* ordered[ktCollisionSphere::kUnitEdgeCount];
    int count = 0;
    for (const ktEdge* edge = graph.GetFirstEdge(); edge && count < ktCollisionSphere::kUnitEdgeCount; edge = ktEdgeGraph::GetNextEdge(edge))
        ordered[count++] = edge;
    // Turns a graph edge into its position in the flat table. The linear search is acceptable
    // because the build runs once per process.
    auto indexOf = [&](const ktEdge* edge) {
        for (int i = 0; i < count; i++)
            if (ordered[i] == edge)
                return i;
        return -1;
    };
    for (int i = 0; i < count; i++)
    {
        const int twin = indexOf(ordered[i]->mTwin), next = indexOf(ordered[i]->mNext), prev = indexOf(ordered[i]->mPrev);
        if (twin < 0 || next < 0 || prev < 0 || ordered[i]->mFaceId < 0)
            return;
        // The links are addresses inside outPolyhedron itself, so the structure must stay where it
        // was built; a copy would still point into the source.
        outPolyhedron.mEdges[i] = {ordered[i]->mOrigin, &outPolyhedron.mEdges[twin], &outPolyhedron.mEdges[next],
                                   &outPolyhedron.mEdges[prev]};
    }
    SubdivideOctahedron(3, outPolyhedron.mDrawCorners);
    outPolyhedron.mValid = true;
}

const ktSphereUnitPolyhedron* GetUnitPolyhedron()
{
    // Threads that arrive during the first build wait for it to finish. A failed build counts as
    // done and is not retried, so later calls keep returning null.
    std::call_once(gUnitPolyhedronOnce, [] { BuildUnitPolyhedron(gUnitPolyhedron); });
    return gUnitPolyhedron.mValid ? &gUnitPolyhedron : nullptr;
}
}

ktCollisionSphere::ktCollisionSphere(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius)
    : ktCollisionConvex(inAllocator, inSignature, kTypeSphere), mRadius(ClampSize(inRadius))
{
    mKindMask |= kKindSphere;
    const ktSphereUnitPolyhedron* unit = GetUnitPolyhedron();
    if (!unit)
    {
        mComplete = false;
        return;
    }
    // Vertices carry the real size and so belong to each sphere; edges refer to them by index,
    // which lets one table serve every radius.
    for (int i = 0; i < kUnitVertexCount; i++)
        mSphereVertices[i] = ktVector(unit->mVertices[i].x * mRadius, unit->mVertices[i].y * mRadius,
                                      unit->mVertices[i].z * mRadius, unit->mVertices[i].w);
    mVertices = mSphereVertices;
    // The base never writes through its edge pointer; the table is shared and read-only.
    mEdges = const_cast<ktConvexHalfEdge*>(unit->mEdges);
    mVertexCount = kUnitVertexCount;
    mEdgeCount = kUnitEdgeCount;
    mComplete = FinishPrimitive();
}

ktCollisionSphere::~ktCollisionSphere()
{
    // Neither array is owned: the vertices live inside the object and the edges are shared.
    mVertices = nullptr;
    mEdges = nullptr;
}

void ktCollisionSphere::MakeSignatureRecord(float inRadius, int32_t outWords[kSignatureWords])
{
    outWords[0] = kTypeSphere;
    // Clamped as in the constructor, so the record describes the radius the sphere really holds.
    // Radii that quantize to the same value get the same signature.
    outWords[1] = Quantize(ClampSize(inRadius));
}

uint32_t ktCollisionSphere::MakeSignature(float inRadius)
{
    int32_t words[kSignatureWords];
    MakeSignatureRecord(inRadius, words);
    return HashSignatureRecord(words, int(sizeof(words)));
}

int ktCollisionSphere::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    // Writes the whole record or nothing; the return value tells the caller how many words are
    // needed.
    if (inCapacity >= kSignatureWords)
        MakeSignatureRecord(mRadius, outWords);
    return kSignatureWords;
}

ktCollision* ktCollisionSphere::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    // Read before any check, so the radius is consumed from the stream even when the record is
    // refused.
    const float radius = ioReader.ReadValue<float>();
    if (inBlock.mTypeId != kTypeSphere || inBlock.mKindMask != kKindMask || !std::isfinite(radius) || radius < 0.0f)
        return nullptr;
    // Recomputed from the radius, so a record whose signature and radius disagree is refused.
    const uint32_t signature = MakeSignature(radius);
    if (signature != inBlock.mSignature)
        return nullptr;
    ktCollisionSphere* sphere = new (inAllocator) ktCollisionSphere(inAllocator, signature, radius);
    if (sphere && !sphere->IsComplete())
    {
        sphere->Release();
        return nullptr;
    }
    return sphere;
}

// The direction must have unit length, as it is not normalized here: radius 2 along (0, 1, 0)
// gives (0, 2, 0).
ktVector ktCollisionSphere::SupportVertex(const ktVector& inDirection) const
{
    return ktVector(inDirection.x * mRadius, inDirection.y * mRadius, inDirection.z * mRadius, inDirection.w);
}

ktVector ktCollisionSphere::SupportPointNear(const ktVector&, const ktVector& inDirection) const
{
    return SupportVertex(inDirection);
}

// Returns the foot of the perpendicular from the centre to the plane, for a unit normal. Normal
// (0, 1, 0) and point (3, 0.5, 7) give (0, 0.5, 0).
int ktCollisionSphere::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    outPoints[0] = inNormal * inNormal.Dot(inPoint);
    return 1;
}

int ktCollisionSphere::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    outPoints[0] = inNormal * inNormal.Dot(inPoint);
    outPoints[0].w = 0.0f;
    return 1;
}

// Rotation cannot change a centred sphere's box, so only the matrix position is used.
void ktCollisionSphere::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    const ktVector& p = inMatrix.mPosit;
    outMin = ktVector(p.x - mRadius, p.y - mRadius, p.z - mRadius, 0.0f);
    outMax = ktVector(p.x + mRadius, p.y + mRadius, p.z + mRadius, 0.0f);
}

void ktCollisionSphere::CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    const __m128 radius = _mm_set1_ps(mRadius);
    const __m128 xyz = ktSimdXyzMask.Load();
    const __m128 posit = inMatrix.mPosit.ToSimd();
    // The mask clears w, which the subtraction has altered too, to match the scalar version's 0.
    outMin = ktVector(_mm_and_ps(_mm_sub_ps(posit, radius), xyz));
    outMax = ktVector(_mm_and_ps(_mm_add_ps(posit, radius), xyz));
}

void ktCollisionSphere::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    const ktSphereUnitPolyhedron* unit = GetUnitPolyhedron();
    if (!unit || !inCallback)
        return;
    for (int t = 0; t < kDrawTriangleCount; t++)
    {
        // The callback gets nine packed floats in a stack buffer, valid only during the call.
        float face[9];
        for (int k = 0; k < 3; k++)
        {
            const ktVector& corner = unit->mDrawCorners[3 * t + k];
            inMatrix.TransformVector(ktVector(corner.x * mRadius, corner.y * mRadius, corner.z * mRadius, 1.0f)).Store3(&face[3 * k]);
        }
        inCallback(inUserData, 3, face, 0);
    }
}

float ktCollisionSphere::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    const float t = ktSegmentSphereHit(inP0, inP1, ktVector(0.0f, 0.0f, 0.0f, 0.0f), mRadius);
    // A hit at t = 1 is still a hit, and its normal must be written like any other.
    if (t <= 1.0f)
    {
        const ktVector hit = inP0 + (inP1 - inP0) * t;
        // With the centre at the origin, the hit point itself lies along the outward normal. On a
        // miss outHit is left untouched.
        outHit.mNormal = hit.Normalize();
        outHit.mNormal.w = inP0.w;
    }
    return t;
}

// The volume travels in the centre's w, and inertia is that of a solid sphere of unit mass. Radius
// 2 gives a volume of about 33.51 and 0.4 x 4 = 1.6 per axis.
void ktCollisionSphere::UpdateMassProperties()
{
    const float r2 = mRadius * mRadius;
    mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, kUnitSphereVolume * r2 * mRadius);
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    mInertia = ktVector(0.4f * r2, 0.4f * r2, 0.4f * r2, 0.0f);
}

void ktCollisionSphere::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    // The root block must come first, because ReadFromStream takes the radius after it.
    SerializeRootBlock(inWrite, inUserData);
    inWrite(inUserData, &mRadius, int(sizeof(mRadius)));
}

void ktCollisionSphere::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius;
}

int ktCollisionSphere::ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                                 ktContactPairDescriptor* ioPair) const
{
    ktVector middle = (inPointA + inPointB) * 0.5f;
    // The midpoint is measured from the sphere's centre, so the points must be in the sphere's
    // space. Outside the radius, or with no room for a point, there is no contact.
    if (middle.LengthSquared() > mRadius * mRadius || ioPair->mCapacity < 1)
        return 0;
    middle.w = inPointB.w;
    ktContactPoint& point = ioPair->mPoints[0];
    point.mPosition = middle;
    point.mNormal = inNormal;
    // Depth is the distance from A to B along the normal less 1/128, floored at zero: 3/128 gives
    // 2/128, and 1/256 gives 0.
    const float depth = (inPointB - inPointA).Dot(inNormal) - 1.0f / 128.0f;
    point.mPenetration = depth > 0.0f ? depth : 0.0f;
    return 1;
}
