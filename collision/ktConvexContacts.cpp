/*
 * Builds the contact points of a convex pair by trying cheaper methods before the general solver.
 * The closest-point search decides the route: a pair it cannot report as apart goes straight to
 * ktMinkowskiSolver, while the others are measured by their gap with the skin included. Fast-path
 * and plane-cut points are produced in the second shape's unscaled space, so MoveToWorld must run
 * once on them before they are returned. The solver's result is returned as it comes.
 */
#include "collision/ktConvexContacts.h"

#include "collision/ktCollisionConvex.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktContactClipper.h"
#include "collision/ktConvexClosestPoints.h"
#include "collision/ktMinkowskiSolver.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"

#include <algorithm>

namespace
{
// Held back from the penetration handed to the plane cut, which is clamped at zero: a limit of
// 0.05 and a gap of 0.02 leave 0.05 - 0.02 - 0.0078125 = 0.0221875.
constexpr float kContactSkin = 1.0f / 128.0f;
}

int ktConvexContacts::CalculateContacts(ktContactPairDescriptor& ioPair)
{
    if (ioPair.mCapacity < 1)
        return 0;
    const ktCollisionConvex* second = static_cast<const ktCollisionConvex*>(ioPair.mSecondInstance->GetChild());
    ktVector onSecond, onFirst, normal;
    // Failure covers touching, enclosed and unconverged searches alike, so an uncertain pair still
    // gets a chance of contacts.
    if (!ktConvexClosestPoints::FindClosestPoints(ioPair, onSecond, onFirst, normal))
    {
        ktMinkowskiSolver solver(ioPair);
        return solver.CalculateContacts(0);
    }
    const ktVector onSurface = second->SupportPointNear(onSecond, normal);
    // The search ran in the second shape's unscaled space, where a distance along the normal is
    // the world's divided by |normal / scale| (the continuous path measures its gaps alike): the
    // gap and the fast paths' penetrations are taken back to world lengths, as the solver's are.
    const float worldLength = 1.0f / normal.MultiplyComponents(ioPair.mSecondInstance->GetInverseScale()).Length();
    // Negative when the skins overlap although the cores are apart. With a uniform scale of 2 the
    // scaled normal has length 0.5, so worldLength is 2 and a local gap of 0.1 counts as 0.2.
    const float gap = (onFirst - onSurface).Dot(normal) * worldLength;
    if (!(gap < ioPair.mDistanceLimit))
        return 0;
    // The answer of a test-only query that gets here is the flag, not the count, which stays 0.
    // Being nearer than the distance limit is enough; the shapes need not overlap.
    if (ioPair.mFlags & ktContactPairDescriptor::kTestOnly)
    {
        ioPair.mFlags |= ktContactPairDescriptor::kIntersecting;
        return 0;
    }
    int count = 0;
    if (gap < 0.0f)
        count = second->ContactsFromClosestPoints(onSurface, onFirst, -normal, &ioPair);
    if (count > 0)
    {
        // Fast paths write position, normal and penetration only.
        count = std::min(count, int(ioPair.mCapacity));
        // The remaining fields are cleared so that no values from earlier use of the records
        // survive, and penetration is rescaled here because MoveToWorld leaves it alone.
        for (int i = 0; i < count; i++)
        {
            ioPair.mPoints[i].mAttribute[0] = ioPair.mPoints[i].mAttribute[1] = 0;
            ioPair.mPoints[i].mSecondary = 0;
            ioPair.mPoints[i].mPenetration *= worldLength;
        }
        MoveToWorld(ioPair, count);
        return count;
    }
    // Apart within the surface thickness, or a fast path that declined: the cut at the midpoint
    // serves shapes whose skins overlap it; polyhedra that stay apart take the solver, which
    // pushes them together before it cuts.
    count = ContactsOnPlane(ioPair, -normal, (onFirst + onSurface) * 0.5f, std::max(0.0f, ioPair.mDistanceLimit - gap - kContactSkin));
    // A count of 0 means that the plane missed one of the shapes or that clipping left nothing, so
    // the solver below takes over.
    if (count > 0)
    {
        MoveToWorld(ioPair, count);
        return count;
    }
    ktMinkowskiSolver solver(ioPair);
    return solver.CalculateContacts(0);
}

void ktConvexContacts::MoveToWorld(const ktContactPairDescriptor& inPair, int inCount)
{
    if (inCount < 1)
        return;
    const ktCollisionInstance& second = *inPair.mSecondInstance;
    const ktMatrix& global = second.GetGlobalMatrix();
    ktContactPoint* points = inPair.mPoints;
    // Read before the loop, which overwrites the first record's normal. The inverse scale is right
    // for normals, the plain scale for positions.
    const ktVector normal = global.RotateVector(points[0].mNormal.MultiplyComponents(second.GetInverseScale())).Normalize();
    for (int i = 0; i < inCount; i++)
    {
        const ktVector p = points[i].mPosition.MultiplyComponents(second.GetScale());
        points[i].mPosition = global.TransformVector(ktVector(p.x, p.y, p.z, 1.0f));
        points[i].mNormal = ktVector(normal.x, normal.y, normal.z, 0.0f);
    }
}

int ktConvexContacts::ContactsOnPlane(ktContactPairDescriptor& ioPair, const ktVector& inNormal, const ktVector& inPoint, float inPenetration)
{
    // A bound on the points written, whichever branch below produces them.
    const int capacity = std::min(int(ioPair.mCapacity), kMaxContactPolygon);
    if (capacity < 1)
        return 0;
    const ktCollisionInstance& secondInstance = *ioPair.mSecondInstance;
    const ktCollisionInstance& firstInstance = *ioPair.mFirstInstance;
    ktVector second[kPlanePolygonCapacity], first[kPlanePolygonCapacity];
    // The cut buffers hold kPlanePolygonCapacity vertices, but the clipper is given no more than
    // kClipPolygonCapacity; extra vertices are dropped.
    const int secondCount = std::min(secondInstance.GetChild()->IntersectPlane(inNormal, inPoint, second), kClipPolygonCapacity);
    if (secondCount == 0)
        return 0;
    // Carry the plane into the first shape's unscaled frame, and its cut back.
    const ktMatrix& relative = ioPair.mRelativeMatrix;
    // The relative matrix links the two scaled local spaces, so the point is scaled by the second
    // instance, taken back through the matrix, then divided by the first instance's scale.
    const ktVector scaledPoint = inPoint.MultiplyComponents(secondInstance.GetScale());
    const ktVector firstPoint = relative.UntransformVector(ktVector(scaledPoint.x, scaledPoint.y, scaledPoint.z, 1.0f))
                                    .MultiplyComponents(firstInstance.GetInverseScale());
    const ktVector scaledNormal = inNormal.MultiplyComponents(secondInstance.GetInverseScale());
    // Going into unscaled space, a normal is multiplied by the scale while points are divided by
    // it. For a first scale of (2, 1, 1), the plane x + y = 2 has points (2, 0) and (0, 2), which
    // become (1, 0) and (0, 2); the normal (1, 1) becomes (2, 1), and both points still give 2.
    ktVector firstNormal = relative.UnrotateVector(scaledNormal).MultiplyComponents(firstInstance.GetScale()).Normalize();
    firstNormal.w = 0.0f;
    const int firstCount = std::min(firstInstance.GetChild()->IntersectPlane(firstNormal, firstPoint, first), kClipPolygonCapacity);
    if (firstCount == 0)
        return 0;
    // Brings the first shape's cut into the second's unscaled space, because the clipping and edge
    // steps need both cuts in one frame.
    for (int i = 0; i < firstCount; i++)
    {
        const ktVector p = first[i].MultiplyComponents(firstInstance.GetScale());
        first[i] = relative.TransformVector(ktVector(p.x, p.y, p.z, 1.0f)).MultiplyComponents(secondInstance.GetInverseScale());
    }

    ktContactPoint* points = ioPair.mPoints;
    // An identity transform leaves the written points in the second shape's space, as MoveToWorld
    // expects.
    const ktMatrix identity = ktIdentityMatrix();
    // Clipping needs a polygon on at least one side and an edge or polygon on the other. Two edges
    // are handled separately, and a cut of a single vertex supplies the contact position itself.
    if (secondCount >= 2 && firstCount >= 2 && !(secondCount == 2 && firstCount == 2))
        return ktClipContactPolygons(identity, inNormal, 0, inPenetration, secondCount, second, firstCount, first, points, capacity);
    ktVector positions[2];
    int found = 1;
    if (secondCount == 2 && firstCount == 2)
        found = ktContactsFromEdges(second, first, positions);
    else
        positions[0] = secondCount == 1 ? second[0] : first[0];
    // Two edges can yield two positions while the descriptor has room for one.
    found = std::min(found, capacity);
    for (int i = 0; i < found; i++)
        ktWriteContact(points[i], identity, positions[i], inNormal, inPenetration, 0);
    return found;
}
