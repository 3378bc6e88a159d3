/*
 * Turns a pair of polygons, or a pair of edges, into contact positions. ktClipContactPolygons cuts
 * the subject by one plane per clipper edge, thins the outcome with ktReduceContactPolygon and
 * stores it through ktWriteContact; inputs of one or two points branch to ktClipSmallPolygon,
 * which needs no thinning. All cutting happens in the input space, and the matrix is applied only
 * as a record is written. ktContactsFromEdges stands apart and yields bare positions, not records.
 */
#include "collision/ktContactClipper.h"

#include "core/ktIntersections.h"
#include "collision/ktContactPoint.h"

#include <algorithm>
#include <cmath>

namespace
{
// A convex polygon gains at most one point per clip plane, so a clip holds at most the two
// polygons' points together; the buffer keeps twice that.
constexpr int kClipBuffer = 4 * kClipPolygonCapacity;
// Compared with squared lengths, so it stands for a distance of about 0.001 without a square root.
constexpr float kCoincident2 = 1.0000001e-6f;
// Edges within about 3.6 degrees of each other count as parallel.
constexpr float kParallelCos = 0.998f;
}

// The body, instance and spare fields are left as they were, so a caller that needs them must fill
// them itself.
void ktWriteContact(ktContactPoint& outPoint, const ktMatrix& inMatrix, const ktVector& inPosition, const ktVector& inNormal,
                    float inPenetration, int inId)
{
    outPoint.mPosition = inMatrix.TransformVector(ktVector(inPosition.x, inPosition.y, inPosition.z, 1.0f));
    outPoint.mNormal = inMatrix.RotateVector(ktVector(inNormal.x, inNormal.y, inNormal.z, 0.0f));
    outPoint.mPenetration = inPenetration;
    outPoint.mAttribute[0] = inId;
    outPoint.mAttribute[1] = 0;
    outPoint.mSecondary = 0;
}

int ktReduceContactPolygon(ktVector* ioPoints, int inCount, int inRequested)
{
    const int target = std::min(inRequested, kMaxContactPolygon);
    if (target < 1 || inCount < 1)
        return 0;
    int count = 0;
    // Each point is compared with the last one kept, not its original neighbour, so a run of tiny
    // steps cannot vanish whole.
    for (int i = 0; i < inCount; i++)
        if (count == 0 || (ioPoints[i] - ioPoints[count - 1]).LengthSquared() >= kCoincident2)
            ioPoints[count++] = ioPoints[i];
    // The polygon is closed, so its last points may also coincide with the first.
    while (count > 1 && (ioPoints[count - 1] - ioPoints[0]).LengthSquared() < kCoincident2)
        count--;
    // Every pass drops one point, so the loop ends whatever the values (NaN included).
    while (count > target)
    {
        int shortest = 0;
        float best = 0.0f;
        for (int i = 0; i < count; i++)
        {
            const float length2 = (ioPoints[(i + 1) % count] - ioPoints[i]).LengthSquared();
            if (i == 0 || length2 < best)
            {
                best = length2;
                shortest = i;
            }
        }
        // The wrap matters when the closing edge is shortest: with 4 points and shortest 3, point
        // 0 goes and points 1 to 3 move down.
        const int drop = (shortest + 1) % count;
        for (int i = drop; i + 1 < count; i++)
            ioPoints[i] = ioPoints[i + 1];
        count--;
    }
    return count;
}

int ktClipSmallPolygon(const ktMatrix& inMatrix, const ktVector& inNormal, int inId, float inPenetration, int inClipperCount,
                       const ktVector* inClipper, int inSubjectCount, const ktVector* inSubject, ktContactPoint* outPoints,
                       int inCapacity)
{
    if (inCapacity < 1 || inSubjectCount < 1)
        return 0;
    // A single point is doubled so that both entries are initialised.
    ktVector points[2] = {inSubject[0], inSubject[inSubjectCount > 1 ? 1 : 0]};
    int count = inSubjectCount > 1 ? 2 : 1;
    // A clipper of fewer than three points encloses no area, so the subject then passes through
    // uncut.
    if (inClipperCount >= 3)
    {
        for (int i = 0, previous = inClipperCount - 1; i < inClipperCount; previous = i++)
        {
            const ktVector edge = inClipper[i] - inClipper[previous];
            // For a counter-clockwise clipper this points inward, so a negative distance means
            // outside.
            ktVector plane = inNormal.Cross(edge);
            const float length2 = plane.LengthSquared();
            // Skips repeated clipper points, whose edge has no direction; the negated test skips
            // NaN too.
            if (!(length2 > 1.0e-24f))
                continue;
            // Unit length makes the 0.001 tolerance for a single point a true distance.
            plane = plane * (1.0f / std::sqrt(length2));
            const ktVector& origin = inClipper[previous];
            if (count == 1)
            {
                if (plane.Dot(points[0] - origin) < -0.001f)
                    return 0;
                continue;
            }
            const float d0 = plane.Dot(points[0] - origin), d1 = plane.Dot(points[1] - origin);
            if (d0 < 0.0f && d1 < 0.0f)
                return 0;
            if (d0 < 0.0f || d1 < 0.0f)
            {
                float denominator = d0 - d1;
                if (std::fabs(denominator) < 1.0e-10f)
                    denominator = denominator < 0.0f ? -1.0e-10f : 1.0e-10f;
                // With d0 = -1 and d1 = 3, t is -1 / -4 = 0.25, and the crossing replaces the
                // outside end, points[0].
                const float t = std::clamp(d0 / denominator, 0.0f, 1.0f);
                const ktVector crossing = points[0] + (points[1] - points[0]) * t;
                points[d0 < 0.0f ? 0 : 1] = crossing;
            }
        }
    }
    count = std::min(count, inCapacity);
    for (int i = 0; i < count; i++)
        ktWriteContact(outPoints[i], inMatrix, points[i], inNormal, inPenetration, inId);
    return count;
}

int ktClipContactPolygons(const ktMatrix& inMatrix, const ktVector& inNormal, int inId, float inPenetration, int inClipperCount,
                          const ktVector* inClipper, int inSubjectCount, const ktVector* inSubject, ktContactPoint* outPoints,
                          int inCapacity)
{
    if (inCapacity < 1 || inClipperCount < 1 || inSubjectCount < 1)
        return 0;
    if (inClipperCount < 3 || inSubjectCount < 3)
    {
        if (inSubjectCount < 3)
            return ktClipSmallPolygon(inMatrix, inNormal, inId, inPenetration, inClipperCount, inClipper, inSubjectCount, inSubject,
                                      outPoints, inCapacity);
        // The roles swap here: the subject does the cutting, so its winding decides which side is
        // kept.
        return ktClipSmallPolygon(inMatrix, inNormal, inId, inPenetration, inSubjectCount, inSubject, inClipperCount, inClipper,
                                  outPoints, inCapacity);
    }
    const int clipperCount = std::min(inClipperCount, kClipPolygonCapacity);
    ktVector buffers[2][kClipBuffer];
    int count = std::min(inSubjectCount, kClipPolygonCapacity);
    std::copy(inSubject, inSubject + count, buffers[0]);
    int current = 0;
    for (int i = 0, previous = clipperCount - 1; i < clipperCount && count > 0; previous = i++)
    {
        // Left unnormalised because only signs and ratios of distances are used; a zero-length
        // edge gives zero distances and cuts nothing.
        const ktVector plane = inNormal.Cross(inClipper[i] - inClipper[previous]);
        const ktVector& origin = inClipper[previous];
        const ktVector* in = buffers[current];
        ktVector* out = buffers[current ^ 1];
        int written = 0;
        // One pass can write two points, hence the stop one short of the buffer's end.
        for (int k = 0; k < count && written < kClipBuffer - 1; k++)
        {
            const ktVector& a = in[k];
            const ktVector& b = in[(k + 1) % count];
            const float da = plane.Dot(a - origin), db = plane.Dot(b - origin);
            if (da >= 0.0f)
                out[written++] = a;
            // With da = 1 and db = -3, a is kept and the crossing lies a quarter of the way to b.
            // When a lies on the plane and b outside, the crossing repeats a, which the later
            // reduction drops.
            if ((da >= 0.0f) != (db >= 0.0f))
            {
                float denominator = da - db;
                if (std::fabs(denominator) < 1.0e-24f)
                    denominator = denominator < 0.0f ? -1.0f : 1.0f;
                out[written++] = a + (b - a) * std::clamp(da / denominator, 0.0f, 1.0f);
            }
        }
        count = written;
        // The output just written becomes the next plane's input.
        current ^= 1;
    }
    // Also bounds the count by inCapacity, so the writes below stay within outPoints.
    count = ktReduceContactPolygon(buffers[current], count, inCapacity);
    for (int i = 0; i < count; i++)
        ktWriteContact(outPoints[i], inMatrix, buffers[current][i], inNormal, inPenetration, inId);
    return count;
}

int ktContactsFromEdges(const ktVector* inSecondEdge, const ktVector* inFirstEdge, ktVector* outPositions)
{
    const ktVector a = inSecondEdge[1] - inSecondEdge[0];
    const ktVector b = inFirstEdge[1] - inFirstEdge[0];
    // The small term keeps the division finite for a zero-length edge, whose direction becomes
    // zero and so never counts as parallel.
    const float lengthA = std::sqrt(a.LengthSquared() + 1.0e-8f);
    const ktVector dirA = a * (1.0f / lengthA);
    const ktVector dirB = b * (1.0f / std::sqrt(b.LengthSquared() + 1.0e-8f));
    if (std::fabs(dirA.Dot(dirB)) > kParallelCos)
    {
        const float a1 = dirA.Dot(a);
        // Both edges become intervals along the second edge, measured from its start. If that edge
        // spans 0 to 4 and the first runs from 6 to 1, the overlap is 1 to 4; a first edge from 5
        // to 7 gives low 5 above high 4, hence no contact.
        const float b0 = dirA.Dot(inFirstEdge[0] - inSecondEdge[0]), b1 = dirA.Dot(inFirstEdge[1] - inSecondEdge[0]);
        const float low = std::max(0.0f, std::min(b0, b1)), high = std::min(a1, std::max(b0, b1));
        if (!(low <= high))
            return 0;
        outPositions[0] = inSecondEdge[0] + dirA * low;
        outPositions[1] = inSecondEdge[0] + dirA * high;
        return 2;
    }
    ktVector onSecond, onFirst;
    ktSegmentClosestPoints(inSecondEdge[0], inSecondEdge[1], inFirstEdge[0], inFirstEdge[1], onSecond, onFirst);
    outPositions[0] = (onSecond + onFirst) * 0.5f;
    return 1;
}
