/*
 * Finds the contacts between one face of a mesh and a convex shape. SetFace loads the face and
 * keeps pointers into the caller's arrays, so it must run before the queries and the arrays must
 * outlive them. CalculateContacts drops a convex that does not cross the face plane, slices one
 * whose box lies within the face's edges, and otherwise runs the general convex algorithms, first
 * trimming a large face with ClipToBeam. On that last path LimitNormal confines the normal, and
 * ContactsAlongNormal rebuilds the points if that turned it. Trimming overwrites the loaded face,
 * so testing the whole face again takes another SetFace.
 */
#include "collision/ktCollisionConvexPolygon.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktContactClipper.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktConvexContacts.h"

#include <algorithm>
#include <cmath>

namespace
{
// Cosine of about 0.8 degrees: a plane this close to parallel takes the whole face instead of
// being clipped against it.
constexpr float kParallelCut = 0.9999f;
/// Planes steeper than about 80 degrees to the face cut nothing from it.
constexpr float kSteepCut = 0.1736f;
constexpr float kMinDenominator = 1.0e-8f;
// A squared distance: points closer than 0.0001 merge into one.
constexpr float kSamePoint2 = 1.0e-8f;
constexpr float kFlatFace = 0.001f;
// Taken off the measured depth and floored at zero: a depth of 0.05 is reported as about 0.042,
// and one of 0.005 as 0.
constexpr float kContactSkin = 1.0f / 128.0f;
constexpr float kMinBeam = 16.0f;
/// Normals this close (dot product) count as one: a limited normal this close keeps its points.
constexpr float kSameNormal = 0.99999f;
/// An in-plane part of a normal shorter than this (squared) points along the face normal.
constexpr float kAlongFace2 = 1.0e-10f;
/// An edge whose direction is this close to square with a normal's in-plane part supports the
/// contact along its length rather than at one of its ends.
constexpr float kSquareToEdge = 0.02f;

/// The direction of the arc from a to b (unit, a != -b) closest to v: v's part in the arc's plane
/// when it lies between them, else the nearer end.
ktVector ClampToArc(const ktVector& inV, const ktVector& inA, const ktVector& inB)
{
    const float ab = inA.Dot(inB);
    // Nearly equal ends would make det vanish below and the two weights meaningless.
    if (ab > kSameNormal)
        return inA;
    const float det = 1.0f - ab * ab;
    const float va = inV.Dot(inA), vb = inV.Dot(inB);
    // v's projection on the plane of a and b is alpha a + beta b.
    const float alpha = (va - ab * vb) / det, beta = (vb - ab * va) / det;
    // Both weights are non-negative only when the projection falls between the ends. With a =
    // (1,0,0) and b = (0,1,0), v = (0.6,0.8,0) gives 0.6 and 0.8 and is returned itself, while v =
    // (0.6,-0.8,0) gives a negative beta and falls through to a, the nearer end. NaN weights fail
    // these comparisons too.
    if (alpha >= 0.0f && beta >= 0.0f && det > 0.0f)
    {
        const ktVector q = ktDirection(inA * alpha + inB * beta);
        const float length2 = q.LengthSquared();
        if (length2 > kAlongFace2 && std::isfinite(length2))
            return q * (1.0f / std::sqrt(length2));
    }
    return va >= vb ? inA : inB;
}

ktVector AsPoint(const ktVector& inV)
{
    return ktVector(inV.x, inV.y, inV.z, 1.0f);
}

void MarkFaceContacts(ktContactPoint* ioPoints, int inCount, int32_t inAttribute)
{
    for (int i = 0; i < inCount; i++)
    {
        ioPoints[i].mAttribute[0] = inAttribute;
        ioPoints[i].mAttribute[1] = 0;
        ioPoints[i].mSecondary = 0;
    }
}
}

ktCollisionConvexPolygon::ktCollisionConvexPolygon(ktMemoryAllocator* inAllocator)
    : ktCollisionConvex(inAllocator, kConvexPolygonSignature, kTypeConvexPolygon)
{
    mKindMask |= kKindConvexPolygon;
}

// The record holds n vertex indices, the attribute, the face normal's index, n edge normal indices
// and the face size. For a triangle these are words 0-2, 3, 4, 5-7 and 8. Normals are indexed in
// the same array and with the same stride as vertices. On false nothing has been changed, so a
// face set earlier stays loaded.
bool ktCollisionConvexPolygon::SetFace(const float* inVertices, int inStrideInBytes, const int32_t* inRecord, int inVertexCount,
                                       const ktVector& inScale)
{
    if (inVertexCount < 3 || inVertexCount > ktFaceSoupTree::kMaxFaceVertices)
        return false;
    const int stride = inStrideInBytes / int(sizeof(float));
    for (int i = 0; i < inVertexCount; i++)
    {
        const ktVector v(&inVertices[size_t(inRecord[i]) * size_t(stride)], 0.0f);
        mVertexList[i] = ktVector(v.x * inScale.x, v.y * inScale.y, v.z * inScale.z, 0.0f);
    }
    const ktVector n(&inVertices[size_t(inRecord[inVertexCount + 1]) * size_t(stride)], 0.0f);
    // Normals take the inverse scale.
    mInverseScale = ktVector(1.0f / inScale.x, 1.0f / inScale.y, 1.0f / inScale.z, 0.0f);
    mFaceNormal = ktVector(n.x / inScale.x, n.y / inScale.y, n.z / inScale.z, 0.0f).Normalize();
    mMeshVertices = inVertices;
    mVertexStride = stride;
    mVertexListCount = inVertexCount;
    mFaceAttribute = inRecord[inVertexCount];
    mFaceNormalIndex = inRecord[inVertexCount + 1];
    mEdgeNormals = &inRecord[inVertexCount + 2];
    // The largest scale component keeps the size from being underestimated under uneven scale: 10
    // at scale (1,2,1) counts as 20.
    mFaceSize = float(inRecord[2 * inVertexCount + 2]) * std::max(inScale.x, std::max(inScale.y, inScale.z));
    return true;
}

// Needs at least one vertex. On a tie the lowest index wins, since only a strictly larger dot
// product replaces the best.
ktVector ktCollisionConvexPolygon::SupportVertex(const ktVector& inDirection) const
{
    int best = 0;
    float bestDot = mVertexList[0].Dot(inDirection);
    for (int i = 1; i < mVertexListCount; i++)
    {
        const float d = mVertexList[i].Dot(inDirection);
        if (d > bestDot)
        {
            bestDot = d;
            best = i;
        }
    }
    return mVertexList[best];
}

// Clips away the part of the face below the plane and projects the rest onto the plane along its
// normal, giving a polygon in the plane. The normal is first turned to the face normal's side, so
// callers may pass either sign. outPoints needs room for kPlanePolygonCapacity points. Returns 0
// when the plane is too steep or nothing lies above it.
int ktCollisionConvexPolygon::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    ktVector n(inNormal.x, inNormal.y, inNormal.z, 0.0f);
    float c = n.Dot(mFaceNormal);
    if (c < 0.0f)
    {
        n = -n;
        c = -c;
    }
    const int count = mVertexListCount;
    if (c > kParallelCut)
    {
        // The plane's offset is not looked at here: a nearly parallel plane gets the face's own
        // vertices, unprojected, however far away it lies.
        std::copy(mVertexList, mVertexList + count, outPoints);
        return count;
    }
    if (c <= kSteepCut)
        return 0;
    const float offset = n.Dot(inPoint);
    int found = 0;
    float deepest = 0.0f;
    auto append = [&](const ktVector& inP, float inW) {
        if (found >= kPlanePolygonCapacity)
            return;
        if (found > 0 && (inP - outPoints[found - 1]).LengthSquared() < kSamePoint2)
            return;
        outPoints[found++] = ktVector(inP.x, inP.y, inP.z, inW);
    };
    for (int i = 0; i < count; i++)
    {
        const ktVector& p = mVertexList[i == 0 ? count - 1 : i - 1];
        const ktVector& q = mVertexList[i];
        const float dp = n.Dot(p) - offset, dq = n.Dot(q) - offset;
        float den = n.Dot(q - p);
        // The crossing is computed for each edge, including those parallel to the plane, where the
        // division would otherwise be by zero.
        if (std::fabs(den) < kMinDenominator)
            den = den < 0.0f ? -kMinDenominator : kMinDenominator;
        // With dp = -1 and dq = 3 the divisor is 4 and the crossing lies a quarter of the way from
        // p to q.
        const ktVector crossing = p - (q - p) * (dp / den);
        if (dp <= 0.0f && dq > 0.0f)
            append(crossing, p.w);
        else if (dp > 0.0f)
        {
            deepest = std::max(deepest, dp);
            append(p - n * dp, p.w);
            if (dq <= 0.0f)
                append(crossing, p.w);
        }
    }
    if (found > 1 && deepest < kFlatFace)
    {
        // The face lies almost in the plane: its extent across is the line of the two extremes.
        const ktVector u = mFaceNormal.Cross(n);
        int high = 0, low = 0;
        for (int i = 1; i < found; i++)
        {
            if (u.Dot(outPoints[i]) > u.Dot(outPoints[high]))
                high = i;
            if (u.Dot(outPoints[i]) < u.Dot(outPoints[low]))
                low = i;
        }
        // Both extremes are copied before either is written, because high or low may itself be
        // entry 0 or 1.
        const ktVector a = outPoints[high], b = outPoints[low];
        outPoints[0] = a;
        outPoints[1] = b;
        found = 2;
    }
    // The append step compares neighbours only, so the closing pair, last against first, is
    // checked here.
    if (found > 1 && (outPoints[found - 1] - outPoints[0]).LengthSquared() < kSamePoint2)
        found--;
    return found;
}

// The relative matrix takes face space to the convex's space. The contacts written carry world
// normals and the face's attribute, and their number never exceeds the pair's capacity.
int ktCollisionConvexPolygon::CalculateContacts(ktContactPairDescriptor& ioPair)
{
    if (ioPair.mCapacity < 1 || mVertexListCount < 3)
        return 0;
    const ktCollisionInstance& convex = *ioPair.mSecondInstance;
    const ktMatrix& m = ioPair.mRelativeMatrix;
    const ktVector n = mFaceNormal;
    const ktVector along = m.RotateVector(n);
    ktVector deep;
    float dDeep;
    if (!CrossesPlane(ioPair, &deep, &dDeep))
        return 0;

    // Does the convex's box lie over the face, inside every edge plane?
    const ktVector h = convex.GetScaledBoxHalfSize();
    const ktVector b = convex.GetScaledBoxCentre();
    bool inside = true;
    for (int i = 0; i < mVertexListCount; i++)
    {
        const ktVector& v = mVertexList[i];
        const ktVector& p = mVertexList[i == 0 ? mVertexListCount - 1 : i - 1];
        const ktVector e = n.Cross(v - p);
        const ktVector w = m.RotateVector(e);
        // Signed distance of the box centre from the edge plane, with e pointing into the face.
        // Both s and r carry the edge's length as a factor, which is harmless as only signs are
        // tested. For an edge of length 2, a centre 3 inside and a half size of 1 give s = 6 and r
        // = 2: wholly inside. A centre 0.5 inside gives s = 1: the box straddles the edge.
        const float s = w.Dot(b) - w.Dot(ktVector(m.mPosit.x, m.mPosit.y, m.mPosit.z, 0.0f)) - e.Dot(p);
        const float r = std::fabs(w.x) * h.x + std::fabs(w.y) * h.y + std::fabs(w.z) * h.z;
        if (s + r < 0.0f)
            return 0;
        if (s - r < 0.0f)
            inside = false;
    }

    if (inside)
    {
        // The deepest point is moved back along the normal onto the face plane, which gives the
        // slice a point to pass through.
        const ktVector onFace = m.TransformVector(AsPoint(deep - n * dDeep));
        ktVector points[kPlanePolygonCapacity];
        int count = convex.IntersectPlane(along, onFace, points);
        if (count < 1)
            return count;
        if (count > ioPair.mCapacity)
            count = std::min(ktReduceContactPolygon(points, count, ioPair.mCapacity), int(ioPair.mCapacity));
        const ktMatrix& global = convex.GetGlobalMatrix();
        const ktVector normal = global.RotateVector(ktVector(along.x, along.y, along.z, 0.0f));
        const float penetration = std::max(std::fabs(dDeep) - kContactSkin, 0.0f);
        for (int i = 0; i < count; i++)
            ktWriteContact(ioPair.mPoints[i], global, points[i], normal, penetration, mFaceAttribute);
        // ktWriteContact turns the normal by the matrix itself; the normal is already global.
        for (int i = 0; i < count; i++)
            ioPair.mPoints[i].mNormal = ktVector(normal.x, normal.y, normal.z, 0.0f);
        return count;
    }

    const float radius = convex.GetChild()->GetOuterRadius();
    // At scale 1 a radius of 3 gives max(7, 16) = 16, and a radius of 10 gives 21. The beam thus
    // reaches well past the convex, and faces of moderate size are left uncut.
    const float limit = convex.GetMaxScale() * std::max(2.0f * radius + 1.0f, kMinBeam);
    if (mFaceSize > limit)
    {
        ClipToBeam(m, limit);
        mFaceSize = radius;
        if (mVertexListCount < 3)
            return 0;
    }
    int count = std::min(ktConvexContacts::CalculateContacts(ioPair), int(ioPair.mCapacity));
    if (count > 0)
    {
        // The convex algorithms place their points with the convex's matrix, the face being where
        // the relative matrix puts it: the normal goes back to face space through both.
        const ktVector found = m.UnrotateVector(convex.GetGlobalMatrix().UnrotateVector(ktDirection(ioPair.mPoints[0].mNormal)));
        const ktVector limited = LimitNormal(found);
        // The cosine allows about a quarter of a degree. Beyond that the points found belong to a
        // different normal and have to be computed again, which can also leave none.
        if (limited.Dot(found) < kSameNormal)
            count = ContactsAlongNormal(ioPair, limited);
    }
    // Comes after the possible rebuild, which writes the points anew.
    MarkFaceContacts(ioPair.mPoints, count, mFaceAttribute);
    return count;
}

// Compares the convex's lowest and highest points along the face normal, measured from the plane.
// The product is negative only if they lie strictly on opposite sides, so a convex that just
// touches the plane does not count. With three or more vertices the outputs are filled even when
// the answer is false.
bool ktCollisionConvexPolygon::CrossesPlane(const ktContactPairDescriptor& inPair, ktVector* outDeepest, float* outDepth) const
{
    if (mVertexListCount < 3)
        return false;
    const ktCollisionInstance& convex = *inPair.mSecondInstance;
    const ktMatrix& m = inPair.mRelativeMatrix;
    const ktVector& n = mFaceNormal;
    const ktVector& a = mVertexList[mVertexListCount - 1];
    const ktVector along = m.RotateVector(n);
    const ktVector deep = m.UntransformVector(AsPoint(convex.GetSupportVertexScaled(-along)));
    const ktVector top = m.UntransformVector(AsPoint(convex.GetSupportVertexScaled(along)));
    const float dDeep = n.Dot(deep - a), dTop = n.Dot(top - a);
    if (outDeepest)
        *outDeepest = deep;
    if (outDepth)
        *outDepth = dDeep;
    return dDeep * dTop < 0.0f;
}

// Falls back to the face normal for an index equal to the face's own, a negative index, or a
// stored normal that is nearly zero or not finite. LimitNormal then has an arc of no length and
// returns the face normal for that edge.
ktVector ktCollisionConvexPolygon::EdgeNormal(int inEdge) const
{
    const int32_t index = mEdgeNormals[inEdge];
    if (index == mFaceNormalIndex || !mMeshVertices || index < 0)
        return mFaceNormal;
    const ktVector e = ktVector(&mMeshVertices[size_t(index) * size_t(mVertexStride)], 0.0f).MultiplyComponents(mInverseScale);
    const float length2 = e.LengthSquared();
    if (!(length2 > kAlongFace2) || !std::isfinite(length2))
        return mFaceNormal;
    return e * (1.0f / std::sqrt(length2));
}

// Keeps a contact normal within the arc from the face normal to the normal of the edge it leans
// over, so a contact cannot push sideways across an edge further than that edge's normal allows. A
// normal with no in-plane part, even one pointing against the face, gives the face normal.
ktVector ktCollisionConvexPolygon::LimitNormal(const ktVector& inNormal) const
{
    const ktVector& n = mFaceNormal;
    const ktVector normal = ktDirection(inNormal);
    const ktVector across = ktDirection(normal - n * normal.Dot(n));
    const float across2 = across.LengthSquared();
    const int count = mVertexListCount;
    if (!(across2 > kAlongFace2) || !std::isfinite(across2) || count < 3)
        return n;
    // The face's extreme point along the normal's in-plane part is the feature the contact lies
    // on: the edge square to that part through it, or else the corner itself.
    int corner = 0;
    float farthest = across.Dot(mVertexList[0]);
    for (int i = 1; i < count; i++)
    {
        const float d = across.Dot(mVertexList[i]);
        if (d > farthest)
        {
            farthest = d;
            corner = i;
        }
    }
    const ktVector unit = across * (1.0f / std::sqrt(across2));
    // Edge j runs from vertex j to j + 1, so a corner is shared by edges corner - 1 and corner. In
    // a triangle, corner 0 has edges 2 and 0.
    const int edges[2] = {corner == 0 ? count - 1 : corner - 1, corner};
    bool square[2];
    for (int k = 0; k < 2; k++)
    {
        const int j = edges[k];
        const ktVector d = ktDirection(mVertexList[j == count - 1 ? 0 : j + 1] - mVertexList[j]);
        const float length2 = d.LengthSquared();
        square[k] = length2 > 0.0f && std::fabs(unit.Dot(d)) <= kSquareToEdge * std::sqrt(length2);
    }
    // Equal flags mean that neither edge, or both, qualify. Both arcs are then tried and the
    // result closest to the given normal wins; otherwise only the square edge counts.
    const bool atCorner = square[0] == square[1];
    ktVector best = n;
    float bestFit = -2.0f;
    for (int k = 0; k < 2; k++)
    {
        if (!atCorner && !square[k])
            continue;
        const ktVector candidate = ClampToArc(normal, n, EdgeNormal(edges[k]));
        const float fit = candidate.Dot(normal);
        if (fit > bestFit)
        {
            bestFit = fit;
            best = candidate;
        }
    }
    return best;
}

// Rebuilds the contacts for a normal given in face space. Depth is the overlap along it between
// the face's highest point and the convex's lowest: 0.2 against 0.15 gives 0.05, and a negative
// value is a gap.
int ktCollisionConvexPolygon::ContactsAlongNormal(ktContactPairDescriptor& ioPair, const ktVector& inNormal) const
{
    const ktCollisionInstance& convex = *ioPair.mSecondInstance;
    const ktMatrix& m = ioPair.mRelativeMatrix;
    const ktVector along = ktDirection(m.RotateVector(inNormal));
    const ktVector deep = ktDirection(convex.GetSupportVertexScaled(-along));
    const ktVector top = ktDirection(m.TransformVector(AsPoint(SupportVertex(inNormal))));
    const float depth = (top - deep).Dot(along);
    // Written as a negation so that a NaN depth also ends here.
    if (!(depth > -ioPair.mDistanceLimit))
        return 0;
    // The cut runs in the convex's unscaled space, where the plane's normal takes the scale.
    const ktVector planeNormal = ktDirection(along.MultiplyComponents(convex.GetScale()).Normalize());
    const ktVector middle = ktDirection(((top + deep) * 0.5f).MultiplyComponents(convex.GetInverseScale()));
    const int count = ktConvexContacts::ContactsOnPlane(ioPair, planeNormal, middle, std::max(depth - kContactSkin, 0.0f));
    ktConvexContacts::MoveToWorld(ioPair, count);
    return count;
}

// Trims the face to a square beam around the convex's origin, with two sides along the first
// usable edge. If no edge has a usable length the face stays as it is. Fewer than three vertices
// can remain, which the caller must check.
void ktCollisionConvexPolygon::ClipToBeam(const ktMatrix& inRelative, float inHalfWidth)
{
    const ktVector centre = inRelative.UntransformVector(ktVector(0.0f, 0.0f, 0.0f, 1.0f));
    ktVector e = mVertexList[1] - mVertexList[0];
    e.w = 0.0f;
    // A first edge of no length gives no direction; any other edge gives the beam's axes as well.
    for (int i = 1; i < mVertexListCount && !(e.LengthSquared() > 1.0e-12f); i++)
    {
        e = mVertexList[(i + 1) % mVertexListCount] - mVertexList[i];
        e.w = 0.0f;
    }
    if (!(e.LengthSquared() > 1.0e-12f))
        return;
    e = e.Normalize();
    const ktVector f = mFaceNormal.Cross(e);
    const ktVector axes[4] = {e, -e, f, -f};

    ktVector points[2][kMaxVertices];
    int32_t normals[2][kMaxVertices];
    int count = mVertexListCount;
    for (int i = 0; i < count; i++)
    {
        points[0][i] = mVertexList[i];
        normals[0][i] = mEdgeNormals[i];
    }
    int current = 0;
    for (const ktVector& axis : axes)
    {
        // Opposite axes bound a strip: with the centre at 10 and a half width of 16, e keeps
        // positions above -6 and -e those below 26.
        const float limit = axis.Dot(centre) - inHalfWidth;
        auto value = [&](const ktVector& inP) { return axis.Dot(inP) - limit; };
        const int next = 1 - current;
        int out = 0;
        bool cut = false;
        for (int i = 0; i < count && out < kMaxVertices; i++)
        {
            const ktVector& p = points[current][i];
            const ktVector& q = points[current][(i + 1) % count];
            const float vp = value(p), vq = value(q);
            if (vp > 0.0f)
            {
                points[next][out] = p;
                normals[next][out++] = normals[current][i];
            }
            else
                cut = true;
            if ((vp > 0.0f) != (vq > 0.0f) && out < kMaxVertices)
            {
                // The two values differ in sign class here, one positive and one not, so the
                // divisor cannot be zero. Values 3 and -1 put the cut at 0.75 of the edge.
                const float t = vp / (vp - vq);
                points[next][out] = p + (q - p) * t;
                // Leaving the crossing: along the plane when it enters the cut, the old edge when it leaves it.
                normals[next][out++] = vp > 0.0f ? mFaceNormalIndex : normals[current][i];
            }
        }
        // Nothing was removed, so the current buffer stays in use and the copy is dropped.
        if (!cut)
            continue;
        count = out;
        current = next;
        if (count < 3)
            break;
    }
    mVertexListCount = count;
    for (int i = 0; i < count; i++)
    {
        mVertexList[i] = points[current][i];
        mPrivateEdgeNormals[i] = normals[current][i];
    }
    // The trimmed edges no longer match the caller's record, which is read-only, so the normals'
    // indices move to the shape's own array.
    mEdgeNormals = mPrivateEdgeNormals;
}
