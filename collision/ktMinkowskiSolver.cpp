/*
 * Decides whether two convex shapes overlap by asking whether their difference (second support
 * minus first support, in the second shape's space) contains the origin, and turns the answer into
 * contacts. CalculateContacts drives it: a starting tetrahedron descends toward the origin, a
 * closest-point search settles doubtful cases, and an overlap is expanded to its shallowest face.
 * An apart pair within the distance limit is shifted into overlap instead, and both paths end in
 * ContactsFromFace. mVertices and mCompanions run in parallel, so a change to one slot must be
 * made in both. ContactsFromFace overwrites mVertices, so no search may continue after it.
 */
#include "collision/ktMinkowskiSolver.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktContactClipper.h"
#include "collision/ktConvexSimplex.h"
#include "collision/ktDirectionTables.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"

#include <algorithm>
#include <cmath>

namespace
{
// An apart pair is pushed into this much overlap before cutting, and the same amount is taken off
// each penetration.
constexpr float kContactSkin = 1.0f / 128.0f;
// The expansion ends when the new support point lies less than this beyond the face's plane.
constexpr float kPolytopeTolerance = 1.0f / 2048.0f;
constexpr int kHeapCapacity = 256;
constexpr int kDescentRounds = 32;
// Below this advance a descent that no longer improves has reached the surface.
constexpr float kStallProgress = 0.001f;
// Horizon edges around one new point, and pending (face, edge) steps of the flood that finds them.
constexpr int kHorizonCapacity = 160;
// A pending step takes three ints, hence the factor 3 on the stack's size and its limit check.
constexpr int kFloodCapacity = 160;

// {vertex 0, 1, 2 | opposite}, with the adjacent faces across the edges v0-v1, v1-v2, v2-v0.
constexpr int kTetrahedronFaces[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {0, 2, 3, 1}, {2, 1, 3, 0}};
// Entry [f][k] is the face across the edge from corner k to the next, where that edge runs
// backwards: face 0 has edge 1-2, and face 3 has it as 2-1. The flood in ExpandPolytope depends on
// this reversal.
constexpr int kTetrahedronAdjacent[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};

/// Largest key first; entries are (key, face index).
struct FaceHeap
{
    float mKey[kHeapCapacity];
    int mFace[kHeapCapacity];
    int mCount = 0;

    // Smaller parents move down until the new key fits. Returns false when full and leaves the
    // heap as it was.
    bool Push(float inKey, int inFace)
    {
        if (mCount >= kHeapCapacity)
            return false;
        int i = mCount++;
        while (i > 0 && mKey[(i - 1) / 2] < inKey)
        {
            mKey[i] = mKey[(i - 1) / 2];
            mFace[i] = mFace[(i - 1) / 2];
            i = (i - 1) / 2;
        }
        mKey[i] = inKey;
        mFace[i] = inFace;
        return true;
    }

    // Needs a non-empty heap. The last entry is taken out and sifted down from the root: keys -1,
    // -3, -2 give up -1, then -2 stays at the root because its only child, -3, is smaller.
    int Pop()
    {
        const int top = mFace[0];
        const float key = mKey[--mCount];
        const int face = mFace[mCount];
        int i = 0;
        for (;;)
        {
            int child = 2 * i + 1;
            if (child >= mCount)
                break;
            if (child + 1 < mCount && mKey[child + 1] > mKey[child])
                child++;
            if (!(mKey[child] > key))
                break;
            mKey[i] = mKey[child];
            mFace[i] = mFace[child];
            i = child;
        }
        // When the popped entry was the last one, nothing is left to put back.
        if (mCount > 0)
        {
            mKey[i] = key;
            mFace[i] = face;
        }
        return top;
    }
};

/// The solver's support for the closest-point fallback.
struct SolverSupport
{
    const ktCollisionInstance* mFirst;
    const ktCollisionInstance* mSecond;
    const ktMatrix* mRelative;

    void Get(const ktVector& inDirection, ktVector& outDifference, ktVector& outSum) const
    {
        const ktVector s2 = mSecond->GetSupportVertexScaled(inDirection);
        const ktVector a = mRelative->TransformVector(mFirst->GetSupportVertexScaled(mRelative->UnrotateVector(-inDirection)));
        outDifference = s2 - a;
        outSum = s2 + a;
    }
};
}

// mRelative is the solver's own copy, so CalculateContacts can shift it without touching the
// descriptor's matrix.
ktMinkowskiSolver::ktMinkowskiSolver(ktContactPairDescriptor& ioPair)
    : mRelative(ioPair.mRelativeMatrix), mDistanceLimit(ioPair.mDistanceLimit), mFirst(ioPair.mFirstInstance),
      mSecond(ioPair.mSecondInstance), mPair(ioPair)
{
}

void ktMinkowskiSolver::SupportPoints(const ktVector& inDirection, ktVector& outSecond, ktVector& outFirst) const
{
    outSecond = mSecond->GetSupportVertexScaled(inDirection);
    // The first shape is asked in its own frame: the opposite direction is rotated into it, and
    // the vertex found is brought back by mRelative.
    outFirst = mRelative.TransformVector(mFirst->GetSupportVertexScaled(mRelative.UnrotateVector(-inDirection)));
}

// Stores the difference of the two supports and, in the same slot, their sum. Half of the sum is
// the point midway between them, which later places the mid plane.
void ktMinkowskiSolver::SupportVertex(const ktVector& inDirection, int inSlot)
{
    ktVector s2, a;
    SupportPoints(inDirection, s2, a);
    mVertices[inSlot] = ktVector(s2.x - a.x, s2.y - a.y, s2.z - a.z, s2.w);
    mCompanions[inSlot] = ktVector(s2.x + a.x, s2.y + a.y, s2.z + a.z, s2.w);
}

// Keeps vertex 3 behind face 0-1-2, so that all four faces of kTetrahedronFaces have outward
// normals. With corners (0,0,0), (1,0,0), (0,1,0), (0,0,1) the product is 1, so corners 1 and 2
// swap and the normal of face 0 becomes (0,0,-1), away from corner 3.
void ktMinkowskiSolver::OrientTetrahedron()
{
    const ktVector& p0 = mVertices[0];
    if ((mVertices[3] - p0).Dot((mVertices[1] - p0).Cross(mVertices[2] - p0)) > 0.0f)
    {
        std::swap(mVertices[1], mVertices[2]);
        std::swap(mCompanions[1], mCompanions[2]);
    }
}

// Takes the first directions that give a long enough edge, then a wide enough triangle, then
// enough volume. The counter next runs on through all three loops, so a direction rejected for one
// corner is not tried again for a later one.
ktMinkowskiSolver::Result ktMinkowskiSolver::BuildInitialSimplex(Face& outFace)
{
    SupportVertex(ktSearchDirections[0], 0);
    int next = 1;
    bool found = false;
    for (; next < kSearchDirectionCount && !found; next++)
    {
        SupportVertex(ktSearchDirections[next], 1);
        found = (mVertices[1] - mVertices[0]).LengthSquared() > 1.0f / 128.0f;
    }
    ktVector cross;
    if (found)
    {
        found = false;
        for (; next < kSearchDirectionCount && !found; next++)
        {
            SupportVertex(ktSearchDirections[next], 2);
            cross = (mVertices[1] - mVertices[0]).Cross(mVertices[2] - mVertices[0]);
            found = cross.LengthSquared() > 1.0f / 512.0f;
        }
    }
    if (found)
    {
        found = false;
        for (; next < kSearchDirectionCount && !found; next++)
        {
            SupportVertex(ktSearchDirections[next], 3);
            found = std::fabs((mVertices[3] - mVertices[0]).Dot(cross)) > 1.0f / 512.0f;
        }
    }
    if (!found)
    {
        // Thin or small differences: the best of all directions for each point in turn.
        auto chooseBest = [&](int inSlot, auto&& inMeasure) {
            // Direction 0 is not measured, since it gives vertex 0 itself. If no other direction
            // measures above zero, the slot ends up as a copy of vertex 0 and the tetrahedron is
            // flat.
            int best = 0;
            float bestValue = 0.0f;
            for (int d = 1; d < kSearchDirectionCount; d++)
            {
                SupportVertex(ktSearchDirections[d], inSlot);
                const float value = inMeasure();
                if (value > bestValue)
                {
                    bestValue = value;
                    best = d;
                }
            }
            // The slot holds the last direction tried, so the best one has to be evaluated again.
            SupportVertex(ktSearchDirections[best], inSlot);
        };
        chooseBest(1, [&] { return (mVertices[1] - mVertices[0]).LengthSquared(); });
        chooseBest(2, [&] { return (mVertices[1] - mVertices[0]).Cross(mVertices[2] - mVertices[0]).LengthSquared(); });
        // The measure for slot 3 reads this variable by reference, so it must be recomputed after
        // slot 2 is final and before slot 3 is chosen.
        cross = (mVertices[1] - mVertices[0]).Cross(mVertices[2] - mVertices[0]);
        chooseBest(3, [&] { return std::fabs((mVertices[3] - mVertices[0]).Dot(cross)); });
    }
    mVertexCount = 4;
    OrientTetrahedron();
    return DescendTetrahedron(outFace);
}

// Computes the outward plane of one face, or returns false for a face with practically no area.
// The offset is positive when the origin lies in front: normal (0,0,1) through (0,0,-2) gives
// offset 2. Depends on OrientTetrahedron having run since the last vertex change.
bool ktMinkowskiSolver::TetrahedronFace(int inFace, Face& outFace) const
{
    const ktVector& a = mVertices[kTetrahedronFaces[inFace][0]];
    const ktVector normal = (mVertices[kTetrahedronFaces[inFace][1]] - a).Cross(mVertices[kTetrahedronFaces[inFace][2]] - a);
    const float length2 = normal.LengthSquared();
    if (!(length2 > 1.0e-24f))
        return false;
    outFace.mNormal = normal * (1.0f / std::sqrt(length2));
    outFace.mNormal.w = 0.0f;
    outFace.mOffset = -outFace.mNormal.Dot(a);
    outFace.mCompanion = mCompanions[kTetrahedronFaces[inFace][0]];
    return true;
}

// Each round takes the face that the origin is farthest in front of and fetches the support point
// along its normal. If the origin is in front of no face, the shapes intersect; if the support
// point gets no farther than the face, its plane separates them. outFace is written only with
// kApart.
ktMinkowskiSolver::Result ktMinkowskiSolver::DescendTetrahedron(Face& outFace)
{
    float smallest = 1.0e20f;
    int sinceImproved = 0;
    ktVector savedVertices[4], savedCompanions[4];
    Face savedFace{};
    for (int round = 0; round < kDescentRounds; round++)
    {
        int chosen = -1;
        Face face{};
        for (int f = 0; f < 4; f++)
        {
            Face candidate;
            if (TetrahedronFace(f, candidate) && candidate.mOffset > 0.0f && (chosen < 0 || candidate.mOffset > face.mOffset))
            {
                chosen = f;
                face = candidate;
            }
        }
        if (chosen < 0)
            return Result::kIntersecting;
        SupportVertex(face.mNormal, 4);
        // Distance of the new point beyond the face: with normal (0,0,1), offset 2 and a support
        // at z = -1.5 it is 0.5, and a gap of at most 1.5 remains.
        const float progress = face.mNormal.Dot(mVertices[4]) + face.mOffset;
        if (progress < 1.0e-4f)
        {
            outFace = face;
            return Result::kApart;
        }
        // The tetrahedron and face of the smallest advance are kept, because later rounds may
        // wander away from them. Five rounds in a row without a smaller advance count as a stall.
        if (progress < smallest)
        {
            smallest = progress;
            sinceImproved = 0;
            std::copy(mVertices, mVertices + 4, savedVertices);
            std::copy(mCompanions, mCompanions + 4, savedCompanions);
            savedFace = face;
        }
        else if (++sinceImproved >= 5)
        {
            std::copy(savedVertices, savedVertices + 4, mVertices);
            std::copy(savedCompanions, savedCompanions + 4, mCompanions);
            // A stall far from the surface proves nothing: with the origin on an edge of the
            // tetrahedron (a difference symmetric about it, as of concentric shapes) the two faces
            // at that edge take turns without ever enclosing it.
            if (smallest >= kStallProgress)
                return RobustClosestFace(outFace);
            outFace = savedFace;
            return Result::kApart;
        }
        // Close to the surface, a support point within 0.001 of a present corner would make the
        // next tetrahedron flat or repeat the last, so the closest-point search takes over.
        if (progress < kStallProgress)
            for (int v = 0; v < 4; v++)
                if ((mVertices[4] - mVertices[v]).LengthSquared() < 1.0e-6f)
                    return RobustClosestFace(outFace);
        // The corner behind the chosen face gives way to the new point in front of it. That turns
        // the tetrahedron inside out, so it must be oriented again before the next round reads its
        // faces.
        const int opposite = kTetrahedronFaces[chosen][3];
        mVertices[opposite] = mVertices[4];
        mCompanions[opposite] = mCompanions[4];
        OrientTetrahedron();
    }
    return RobustClosestFace(outFace);
}

// The descent could not decide: the closest-point iteration in double settles it. An apart answer
// gives the separating face through the closest point; an enclosed simplex seeds the polytope;
// touching leaves the current tetrahedron to the polytope, whose nearest face then has a gap of
// about zero.
ktMinkowskiSolver::Result ktMinkowskiSolver::RobustClosestFace(Face& outFace)
{
    ktSimplex<double> simplex;
    Face start{};
    // This direction stays in use only when all four faces are too flat to have a normal.
    ktVector direction(1.0f, 0.0f, 0.0f, 0.0f);
    for (int f = 0; f < 4; f++)
        if (TetrahedronFace(f, start))
        {
            direction = start.mNormal;
            break;
        }
    const int result = ktSearchClosestSimplex<double>(SolverSupport{mFirst, mSecond, &mRelative}, direction, simplex);
    if (result >= 1 && result <= 3)
    {
        const double length2 = simplex.mClosest.LengthSquared();
        const double length = std::sqrt(length2);
        // The normal points from the closest point to the origin, in line with the other faces:
        // closest point (0,0,-2) gives normal (0,0,1) and offset 2.
        outFace.mNormal = (simplex.mClosest * (-1.0 / length)).ToVector();
        outFace.mOffset = float(length);
        outFace.mCompanion = simplex.ClosestSum().ToVector();
        return Result::kApart;
    }
    if (result == 4)
    {
        for (int i = 0; i < 4; i++)
        {
            mVertices[i] = simplex.mDiff[i].ToVector();
            mCompanions[i] = simplex.mSum[i].ToVector();
        }
        // The copied points come in the search's own order, while ExpandPolytope counts on outward
        // faces.
        OrientTetrahedron();
    }
    return Result::kIntersecting;
}

// Like TetrahedronFace, but with the offset in the plane's w. A face without area gets an all-zero
// plane, which evaluates to 0 for every point: the flood never finds such a face visible, and it
// stays on as a neighbour.
bool ktMinkowskiSolver::CalculateFacePlane(PolytopeFace& ioFace) const
{
    const ktVector& a = mVertices[ioFace.mVertex[0]];
    const ktVector normal = (mVertices[ioFace.mVertex[1]] - a).Cross(mVertices[ioFace.mVertex[2]] - a);
    const float length2 = normal.LengthSquared();
    if (!(length2 > 1.0e-12f))
    {
        ioFace.mPlane = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        return false;
    }
    ioFace.mPlane = normal * (1.0f / std::sqrt(length2));
    ioFace.mPlane.w = -ioFace.mPlane.Dot(a);
    return true;
}

// Corner 0 lies on the plane, so its companion can stand for the face.
ktMinkowskiSolver::Face ktMinkowskiSolver::FaceResult(const PolytopeFace& inFace) const
{
    Face face;
    face.mNormal = ktVector(inFace.mPlane.x, inFace.mPlane.y, inFace.mPlane.z, 0.0f);
    face.mOffset = inFace.mPlane.w;
    face.mCompanion = mCompanions[inFace.mVertex[0]];
    return face;
}

// Starts from the outward tetrahedron in slots 0 to 3 and repeatedly pushes out the face nearest
// the origin. Keys are plane offsets, negative for an enclosed origin, so the largest is the
// shallowest: of -0.5 and -0.2, -0.2 is popped first. Each new point removes the faces that see
// it, and the hole is closed with a fan of faces around the point. Returns false only when none of
// the four starting faces has a plane.
bool ktMinkowskiSolver::ExpandPolytope(Face& outFace)
{
    mVertexCount = 4;
    mFaceSlotsUsed = 4;
    mFreeCount = 0;
    FaceHeap heap;
    for (int f = 0; f < 4; f++)
    {
        PolytopeFace& face = mFaces[f];
        for (int k = 0; k < 3; k++)
        {
            face.mVertex[k] = uint16_t(kTetrahedronFaces[f][k]);
            face.mAdjacent[k] = uint16_t(kTetrahedronAdjacent[f][k]);
        }
        // Corner 0 is repeated so that edge k runs from mVertex[k] to mVertex[k + 1] for k = 2 as
        // well.
        face.mVertex[3] = face.mVertex[0];
        face.mState = FaceState::kAlive;
        face.mQueued = CalculateFacePlane(face) && heap.Push(face.mPlane.w, f);
    }

    bool haveSnapshot = false;
    Face snapshot{};
    Face last{};
    int horizonFace[kHorizonCapacity], horizonEdge[kHorizonCapacity];
    int stack[3 * kFloodCapacity];
    // Only live faces are killed, each once, so the dead fit in the face room, and so do the free.
    int killed[kFaceCapacity];
    // The state check keeps a slot from entering the free list twice, which would hand it to two
    // new faces.
    auto release = [&](int inFace) {
        if (mFaces[inFace].mState == FaceState::kFree)
            return;
        mFaces[inFace].mState = FaceState::kFree;
        mFreeFaces[mFreeCount++] = inFace;
    };
    // Ends the search with the best supporting plane so far; the given face counts only before
    // there is one. The polytope may be left half rebuilt, since nothing reads it afterwards.
    auto answerAtLimit = [&](int inFace) {
        outFace = haveSnapshot ? snapshot : FaceResult(mFaces[inFace]);
        return true;
    };

    while (heap.mCount > 0)
    {
        const int f = heap.Pop();
        PolytopeFace& face = mFaces[f];
        face.mQueued = 0;
        // A face killed while still queued gives up its slot here, after its last heap entry has
        // gone.
        if (face.mState != FaceState::kAlive)
        {
            release(f);
            continue;
        }
        if (mVertexCount >= kVertexCapacity)
            return answerAtLimit(f);
        const int p = mVertexCount++;
        SupportVertex(ktVector(face.mPlane.x, face.mPlane.y, face.mPlane.z, 0.0f), p);
        float gap = face.mPlane.Dot(mVertices[p]) + face.mPlane.w;
        // The supporting plane along the face's normal through the new point: its offset is the
        // exact overlap along that normal, and the least of those is the best answer so far.
        last.mNormal = ktVector(face.mPlane.x, face.mPlane.y, face.mPlane.z, 0.0f);
        // For a face with w = -0.2 and a support point 0.1 beyond it, this is -0.3: the overlap
        // along the normal is 0.3, although the face itself is only 0.2 deep.
        last.mOffset = -last.mNormal.Dot(mVertices[p]);
        last.mCompanion = mCompanions[p];
        if (!haveSnapshot || last.mOffset > snapshot.mOffset)
        {
            snapshot = last;
            haveSnapshot = true;
        }
        // A support point that is already a corner of the face adds nothing: the search has
        // stalled there. (Equal gaps alone prove nothing: a symmetric difference such as two
        // spheres gives several faces the same gap.)
        for (int k = 0; k < 3; k++)
            if ((mVertices[p] - mVertices[face.mVertex[k]]).LengthSquared() < 1.0e-12f)
                gap = 0.0f;
        // Checked after the snapshot, so the newest point still counts in the answer.
        if (mVertexCount > kMaxVertices || mFaceSlotsUsed > kMaxFaceSlots || heap.mCount > kMaxQueuedFaces)
            return answerAtLimit(f);
        if (gap < kPolytopeTolerance)
        {
            outFace = snapshot;
            return true;
        }

        // Flood the faces that see the new point and collect the horizon in loop order.
        const ktVector& point = mVertices[p];
        // The popped face needs no visibility test: its gap has just been found to be at least the
        // tolerance.
        face.mState = FaceState::kDead;
        int killedCount = 0;
        killed[killedCount++] = f;
        int horizonCount = 0;
        int top = 0;
        // Edges go on in reverse so that edge 0 is popped first. This order makes the horizon come
        // out as a connected loop, which the linking of the new faces needs.
        for (int k = 2; k >= 0; k--)
        {
            stack[top++] = f;
            stack[top++] = k;
            stack[top++] = -1;
        }
        while (top > 0)
        {
            top -= 3;
            const int from = stack[top], edge = stack[top + 1];
            const PolytopeFace& source = mFaces[from];
            const int neighbour = source.mAdjacent[edge];
            PolytopeFace& other = mFaces[neighbour];
            // The neighbour was already killed, so the edge lies inside the hole and is no part of
            // the horizon.
            if (other.mState != FaceState::kAlive)
                continue;
            // The neighbour's edge that runs back along this one.
            int back = 0;
            while (back < 3 && other.mVertex[back] != source.mVertex[edge + 1])
                back++;
            // Without a matching reversed edge the two faces disagree about their border, and the
            // search stops with what it has.
            if (back == 3 || other.mVertex[back + 1] != source.mVertex[edge])
                return answerAtLimit(f);
            if (other.mPlane.Dot(point) + other.mPlane.w > 0.0f)
            {
                other.mState = FaceState::kDead;
                killed[killedCount++] = neighbour;
                if (top + 6 > 3 * kFloodCapacity)
                    return answerAtLimit(f);
                // The edge just crossed is left out and the other two are queued, the one after it
                // on top: with back = 1, edge 0 is pushed first and edge 2 is popped first.
                for (int k = 2; k >= 1; k--)
                {
                    stack[top++] = neighbour;
                    stack[top++] = (back + k) % 3;
                    stack[top++] = -1;
                }
            }
            else
            {
                if (horizonCount >= kHorizonCapacity)
                    return answerAtLimit(f);
                horizonFace[horizonCount] = neighbour;
                horizonEdge[horizonCount] = back;
                horizonCount++;
            }
        }
        // Fewer than three edges cannot bound a closed fan.
        if (horizonCount < 3)
            return answerAtLimit(f);

        int created[kHorizonCapacity];
        for (int h = 0; h < horizonCount; h++)
        {
            int slot;
            // The faces killed in this round are not on the free list yet, so a new face cannot
            // take one of their slots.
            if (mFreeCount > 0)
                slot = mFreeFaces[--mFreeCount];
            else if (mFaceSlotsUsed < kFaceCapacity)
                slot = mFaceSlotsUsed++;
            else
                return answerAtLimit(f);
            created[h] = slot;
            PolytopeFace& alive = mFaces[horizonFace[h]];
            PolytopeFace& fresh = mFaces[slot];
            // The surviving face's edge is taken backwards, which keeps the new normal outward: an
            // edge from 4 to 7 gives the face (7, 4, p).
            fresh.mVertex[0] = alive.mVertex[horizonEdge[h] + 1];
            fresh.mVertex[1] = alive.mVertex[horizonEdge[h]];
            fresh.mVertex[2] = uint16_t(p);
            fresh.mVertex[3] = fresh.mVertex[0];
            fresh.mAdjacent[0] = uint16_t(horizonFace[h]);
            fresh.mState = FaceState::kAlive;
            fresh.mQueued = 0;
            // The survivor must now point at the new face, because its old neighbour is dead.
            alive.mAdjacent[horizonEdge[h]] = uint16_t(slot);
        }
        for (int h = 0; h < horizonCount; h++)
        {
            PolytopeFace& fresh = mFaces[created[h]];
            const int nextFace = created[(h + 1) % horizonCount];
            const int previousFace = created[(h + horizonCount - 1) % horizonCount];
            // The horizon must close into one loop, each edge starting where the previous ended.
            if (mFaces[nextFace].mVertex[0] != fresh.mVertex[1])
                return answerAtLimit(f);
            // Edge 1 runs from the second corner to the new point and is shared with the next face
            // of the fan; edge 2 runs back from that point and is shared with the previous one.
            fresh.mAdjacent[1] = uint16_t(nextFace);
            fresh.mAdjacent[2] = uint16_t(previousFace);
        }
        // Dead faces still in the heap are freed when popped; the others go back now.
        for (int k = 0; k < killedCount; k++)
            if (!mFaces[killed[k]].mQueued)
                release(killed[k]);
        for (int h = 0; h < horizonCount; h++)
        {
            PolytopeFace& fresh = mFaces[created[h]];
            // A new face without area is not queued but stays alive, so that its neighbours' links
            // remain valid.
            if (CalculateFacePlane(fresh))
            {
                if (!heap.Push(fresh.mPlane.w, created[h]))
                    return answerAtLimit(f);
                fresh.mQueued = 1;
            }
        }
    }
    if (!haveSnapshot)
        return false;
    outFace = snapshot;
    return true;
}

int ktMinkowskiSolver::CutAtMidPlane(bool inFirst, const ktVector& inNormal, float inMidOffset, bool inSupportFeature,
                                     ktVector* outPoints) const
{
    // Each instance is cut with the plane facing away from its own side: normal -n for both.
    const ktVector midPoint = inNormal * inMidOffset;
    int count = 0;
    if (!inFirst)
    {
        const ktVector normal = -inNormal;
        if (!inSupportFeature)
            count = mSecond->IntersectPlane(normal, midPoint, outPoints);
        if (count == 0)
        {
            // The step back from the extreme point moves the plane just inside the shape, so that
            // it cuts the face, edge or corner that points along the normal.
            const ktVector inside = mSecond->GetSupportVertexScaled(inNormal) - inNormal * (1.0f / 256.0f);
            count = mSecond->IntersectPlane(normal, inside, outPoints);
            for (int i = 0; i < count; i++)
                outPoints[i] = outPoints[i] + inNormal * (inMidOffset - inNormal.Dot(outPoints[i]));
        }
        return std::min(count, kClipPolygonCapacity);
    }
    // The first shape is cut in its own space, so both the normal and the plane point are
    // converted into it.
    const ktVector normal = mRelative.UnrotateVector(-inNormal);
    bool moveOntoMidPlane = false;
    if (!inSupportFeature)
        count = mFirst->IntersectPlane(normal, mRelative.UntransformVector(midPoint), outPoints);
    if (count == 0)
    {
        const ktVector inside = mFirst->GetSupportVertexScaled(normal) - normal * (1.0f / 256.0f);
        count = mFirst->IntersectPlane(normal, inside, outPoints);
        moveOntoMidPlane = true;
    }
    count = std::min(count, kClipPolygonCapacity);
    for (int i = 0; i < count; i++)
    {
        outPoints[i] = mRelative.TransformVector(ktVector(outPoints[i].x, outPoints[i].y, outPoints[i].z, 1.0f));
        // Only the fallback cut is moved; the regular cut already lies on the mid plane. The unit
        // normal makes the step exact: n.p + (mid - n.p) = mid.
        if (moveOntoMidPlane)
            outPoints[i] = outPoints[i] + inNormal * (inMidOffset - inNormal.Dot(outPoints[i]));
    }
    return count;
}

// Cuts both shapes at the mid plane and writes contacts where the cuts meet, with the same normal
// and penetration for all. Returns 0 without room for a contact or when either cut is empty.
int ktMinkowskiSolver::ContactsFromFace(const Face& inFace, int inId, bool inSupportFeatures)
{
    const int capacity = mPair.mCapacity;
    if (capacity < 1)
        return 0;
    const ktVector& n = inFace.mNormal;
    // With limit 0.02 and offset -0.05 this is 0.02 + 0.05 - 0.0078125 = 0.0621875.
    const float penetration = std::max(0.0f, mDistanceLimit - inFace.mOffset - kContactSkin);
    // Half the sum of the two supports along n: the second shape reaching up to 1.0 and the first
    // down to 0.8 put the mid plane at 0.9.
    const float midOffset = 0.5f * n.Dot(inFace.mCompanion);
    // The vertex array is free once the search has ended: it holds the two cuts.
    static_assert(2 * kPlanePolygonCapacity <= kVertexCapacity);
    ktVector* second = mVertices;
    ktVector* first = mVertices + kPlanePolygonCapacity;
    const int secondCount = CutAtMidPlane(false, n, midOffset, inSupportFeatures, second);
    const int firstCount = CutAtMidPlane(true, n, midOffset, inSupportFeatures, first);
    if (secondCount == 0 || firstCount == 0)
        return 0;
    const ktMatrix& global = mSecond->GetGlobalMatrix();
    const ktVector normal = -n;
    ktContactPoint* points = mPair.mPoints;
    int count = 0;
    // A single-point cut is itself the contact, and two segments go to the edge routine.
    // Everything else, such as a segment against a polygon, is clipped.
    if (secondCount == 1 || firstCount == 1 || (secondCount == 2 && firstCount == 2))
    {
        ktVector positions[2];
        int found = 1;
        if (secondCount == 1)
            positions[0] = second[0];
        else if (firstCount == 1)
            positions[0] = first[0];
        else
            found = ktContactsFromEdges(second, first, positions);
        for (int i = 0; i < found && count < capacity; i++)
            ktWriteContact(points[count++], global, positions[i], normal, penetration, inId);
    }
    else
    {
        count = ktClipContactPolygons(global, normal, inId, penetration, secondCount, second, firstCount, first, points, capacity);
        // One more attempt with cuts taken just inside the support points. The flag is then set,
        // so the call cannot repeat itself again.
        if (count == 0 && !inSupportFeatures)
            return ContactsFromFace(inFace, inId, true);
        if (count == 0)
        {
            // The cuts of round shapes stand for their surfaces only roughly and may miss each
            // other; the shapes still meet, so one contact lies half way between their deepest points.
            ktVector deepestSecond, deepestFirst;
            SupportPoints(n, deepestSecond, deepestFirst);
            ktWriteContact(points[count++], global, (deepestSecond + deepestFirst) * 0.5f, normal, penetration, inId);
        }
    }
    const int secondary = mFirst->GetChild()->HasSecondaryContacts() || mSecond->GetChild()->HasSecondaryContacts() ? 1 : 0;
    for (int i = 0; i < count; i++)
        points[i].mSecondary = secondary;
    return count;
}

// Returns the number of contacts written. A test-only pair always gets 0 and is answered through
// the kIntersecting flag, which is cleared first so that an earlier result cannot remain.
int ktMinkowskiSolver::CalculateContacts(int inId)
{
    mPair.mFlags &= ~ktContactPairDescriptor::kIntersecting;
    Face face{};
    const Result result = BuildInitialSimplex(face);
    if (result == Result::kApart)
    {
        const float gap = face.mOffset;
        if (!(gap < mDistanceLimit))
            return 0;
        // A pair that is apart but nearer than the distance limit also counts as intersecting.
        if (mPair.mFlags & ktContactPairDescriptor::kTestOnly)
        {
            mPair.mFlags |= ktContactPairDescriptor::kIntersecting;
            return 0;
        }
        // Push the first shape onto the second so that the cuts overlap; the face keeps its
        // pre-shift offset, so the penetration is the limit less the gap and the skin.
        const ktVector shift = face.mNormal * -(gap + kContactSkin);
        // The companion includes the first shape's support point once, so it moves by the whole
        // shift.
        face.mCompanion = face.mCompanion + shift;
        const ktMatrix saved = mRelative;
        mRelative.mPosit = mRelative.mPosit + shift;
        const int count = ContactsFromFace(face, inId, false);
        mRelative = saved;
        // The contacts lie midway between the shifted surfaces, and taking back half the shift
        // centres them in the real gap. With the second surface at 0 and the first at 0.01, the
        // shifted mid plane is at -0.00390625, and adding 0.00890625 gives 0.005. The shift is
        // rotated first because the points are in world space.
        const ktVector halfShift = mSecond->GetGlobalMatrix().RotateVector(shift) * 0.5f;
        for (int i = 0; i < count; i++)
            mPair.mPoints[i].mPosition = mPair.mPoints[i].mPosition - halfShift;
        return count;
    }
    if (mPair.mFlags & ktContactPairDescriptor::kTestOnly)
    {
        mPair.mFlags |= ktContactPairDescriptor::kIntersecting;
        return 0;
    }
    if (!ExpandPolytope(face))
        return 0;
    return ContactsFromFace(face, inId, false);
}
