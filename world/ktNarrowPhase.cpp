#include "world/ktNarrowPhase.h"

#include "collision/ktCollisionCompound.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionScene.h"
#include "collision/ktContinuousContacts.h"
#include "collision/ktConvexClosestPoints.h"
#include "collision/ktConvexContacts.h"
#include "collision/ktSeparatingNormal.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
float Distance2(const ktVector& a, const ktVector& b)
{
    return (a - b).LengthSquared();
}

/// Velocity of body 1 minus that of body 0 at the point, each taken about the body's origin.
ktVector RelativeVelocity(const ktBody* body0, const ktBody* body1, const ktVector& point)
{
    const ktVector arm0 = point - body0->GetMatrix().mPosit;
    const ktVector arm1 = point - body1->GetMatrix().mPosit;
    const ktVector v0 = body0->GetVelocity() + body0->GetOmega().Cross(ktVector(arm0.x, arm0.y, arm0.z, 0.0f));
    const ktVector v1 = body1->GetVelocity() + body1->GetOmega().Cross(ktVector(arm1.x, arm1.y, arm1.z, 0.0f));
    const ktVector v = v1 - v0;
    return ktVector(v.x, v.y, v.z, 0.0f);
}

ktVector Tangential(const ktVector& velocity, const ktVector& normal)
{
    return velocity - normal * velocity.Dot(normal);
}

/// Moves the unmarked points to the front, keeping their order; returns how many there are.
int PackUnmarked(ktContactPoint* points, int count, const bool* marked)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (!marked[i])
        {
            if (kept != i)
                points[kept] = points[i];
            kept++;
        }
    return kept;
}

/// True when the body's pose equals its snapshot within the reuse tolerance.
bool IsUnmoved(const ktBody& body, const ktVector& position, const ktQuaternion& rotation)
{
    const ktQuaternion& q = body.GetRotation();
    const float dq = (q.w - rotation.w) * (q.w - rotation.w) + (q.x - rotation.x) * (q.x - rotation.x) +
                     (q.y - rotation.y) * (q.y - rotation.y) + (q.z - rotation.z) * (q.z - rotation.z);
    return Distance2(body.GetMatrix().mPosit, position) < ktNarrowPhase::kReuseTolerance2 && dq < ktNarrowPhase::kReuseTolerance2;
}
}

// ---- dispatch ------------------------------------------------------------------------------------

namespace
{
// Each contact job fills one entry at a time and merges its points before it takes the next, so
// one buffer per thread serves every world the thread steps.
thread_local ktContactPoint tPointBuffer[ktNarrowPhase::kMaxPoints];

void PlaceRelative(ktContactPairDescriptor& pair)
{
    pair.mRelativeMatrix = pair.mFirstInstance->GetGlobalMatrix().Multiply(pair.mSecondInstance->GetGlobalMatrix().Inverse());
}

/// The descriptor the pair is computed with, its relative matrix set: the pair itself, or, when
/// the shape-pair table hands the pair to its first instance's shape, the same pair seen from
/// that shape (bodies and instances exchanged, not continuous) built in storage.
ktContactPairDescriptor& DrivingPair(const ktWorld& world, ktContactPairDescriptor& pair, ktContactPairDescriptor& storage)
{
    if (!ktNarrowPhase::IsDrivenByFirst(world, pair))
    {
        PlaceRelative(pair);
        return pair;
    }
    storage = pair;
    storage.mFirstBody = pair.mSecondBody;
    storage.mSecondBody = pair.mFirstBody;
    storage.mFirstInstance = pair.mSecondInstance;
    storage.mSecondInstance = pair.mFirstInstance;
    storage.mContinuous = 0;
    PlaceRelative(storage);
    return storage;
}

/// The continuous contacts of the driving pair. Points come back moved by the driving pair's first
/// body's travel up to the impact; an exchanged pair has them moved by the other body's instead,
/// so that they always read as the descriptor's first body sees them.
int ContinuousContacts(ktContactPairDescriptor& driving, bool exchanged)
{
    const ktBodyMotion first = ktNarrowPhase::BodyMotion(driving.mFirstBody, *driving.mFirstInstance);
    const ktBodyMotion second = ktNarrowPhase::BodyMotion(driving.mSecondBody, *driving.mSecondInstance);
    const int count = ktContinuousContacts::CalculateContinuousContacts(driving, first, second);
    if (exchanged && count > 0)
    {
        const ktVector shift = ktContinuousContacts::Travel(first, driving.mTime) - ktContinuousContacts::Travel(second, driving.mTime);
        for (int i = 0; i < count; i++)
        {
            ktVector& p = driving.mPoints[i].mPosition;
            p = ktVector(p.x + shift.x, p.y + shift.y, p.z + shift.z, p.w);
        }
    }
    return count;
}

/// Moves the deepest of the points to the front.
void MoveDeepestFirst(ktContactPoint* points, int count)
{
    int deepest = 0;
    for (int i = 1; i < count; i++)
        if (points[i].mPenetration > points[deepest].mPenetration)
            deepest = i;
    if (deepest)
        std::swap(points[0], points[deepest]);
}
}

ktBodyMotion ktNarrowPhase::BodyMotion(const ktBody* body, const ktCollisionInstance& instance)
{
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    ktBodyMotion motion{zero, zero, zero, instance.GetGlobalMatrix().mPosit};
    if (body)
    {
        motion.mVelocity = body->GetVelocity();
        motion.mAcceleration = body->GetForceAcc() * body->GetInvMass();
        motion.mOmega = body->GetOmega();
        motion.mCentre = body->GetGlobalCentreOfMass();
    }
    return motion;
}

ktVector ktNarrowPhase::OffsetDirection(const ktMatrix& relative)
{
    const ktVector offset(relative.mPosit.x, relative.mPosit.y, relative.mPosit.z, 0.0f);
    const float length2 = offset.LengthSquared();
    if (!(length2 > 0.0f) || !std::isfinite(length2))
        return ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    const ktVector direction = offset * (1.0f / std::sqrt(length2));
    return ktVector(direction.x, direction.y, direction.z, 0.0f);
}

void ktNarrowPhase::AssignPairWords(const ktContactPairDescriptor& pair, int count)
{
    for (int i = 0; i < count; i++)
    {
        ktContactPoint& point = pair.mPoints[i];
        point.mBody[0] = pair.mSecondBody;
        point.mBody[1] = pair.mFirstBody;
        point.mInstance[0] = pair.mSecondInstance;
        point.mInstance[1] = pair.mFirstInstance;
    }
}

void ktNarrowPhase::CalculateContacts(const ktWorld& world, ktCollectorEntry& entry, float timestep, int threadIndex)
{
    const ktContact& contact = *static_cast<const ktContact*>(entry.mContact);
    entry.mPoints = tPointBuffer;
    DispatchPair(world, entry, contact.GetBody0()->GetCollision(), contact.GetBody1()->GetCollision(), timestep, threadIndex);
}

void ktNarrowPhase::SwapBodies(ktContact& contact)
{
    ktBody* body0 = contact.GetBody0();
    ktBodyGraphEdge* edge0 = contact.GetEdge0();
    contact.SetBodies(contact.GetBody1(), body0);
    contact.SetEdges(contact.GetEdge1(), edge0);
}

void ktNarrowPhase::DispatchPair(const ktWorld& world, ktCollectorEntry& entry, const ktCollisionInstance* instance0,
                                 const ktCollisionInstance* instance1, float timestep, int threadIndex)
{
    ktContact& contact = *static_cast<ktContact*>(entry.mContact);
    // Every case, the empty ones included, leaves a defined result.
    entry.mPointCount = 0;
    entry.mTriggerHit = 0;
    entry.mReserved = 0;
    entry.mReused = 0;
    entry.mTime = timestep;
    if (!instance0 || !instance1 || !instance0->GetChild() || !instance1->GetChild())
        return;

    ktContactPairDescriptor pair;
    pair.mContact = &contact;
    pair.mPoints = entry.mPoints;
    pair.mPolygonQuery = nullptr;
    pair.mContinuous = (contact.GetBody0()->GetFlags() | contact.GetBody1()->GetFlags()) & ktBody::kContinuous ? 1 : 0;
    pair.mThreadIndex = threadIndex;
    pair.mCapacity = kMaxPoints;
    pair.mTime = timestep;
    pair.mDistanceLimit = contact.GetMaterial()->mSurfaceThickness;
    pair.mFlags = instance0->IsTriggerVolume() || instance1->IsTriggerVolume() ? ktContactPairDescriptor::kTestOnly : 0;
    pair.mSeparatingNormal = &contact.GetSeparatingNormal();

    const ktCollision* shape0 = instance0->GetChild();
    const ktCollision* shape1 = instance1->GetChild();
    auto swap = [&]() {
        SwapBodies(contact);
        std::swap(instance0, instance1);
    };
    enum class Routine
    {
        kNone,
        kConvex,
        kCompound,
        kScene
    };
    Routine routine = Routine::kNone;
    // First match wins; afterwards the handling body is the contact's body0 (for a scene pair,
    // the scene is body1). Deformable-mesh pairs have no routine: they only take their order.
    if (shape0->HasKind(kKindScene))
    {
        swap();
        routine = Routine::kScene;
    }
    else if (shape1->HasKind(kKindScene))
        routine = Routine::kScene;
    else if (shape0->HasKind(kKindDeformableMesh))
        ;
    else if (shape1->HasKind(kKindDeformableMesh))
        swap();
    else if (shape0->HasKind(kKindCompound))
        routine = Routine::kCompound;
    else if (shape1->HasKind(kKindCompound))
    {
        swap();
        routine = Routine::kCompound;
    }
    else if (shape0->HasKind(kKindConvex))
        routine = Routine::kConvex;
    else if (shape1->HasKind(kKindConvex))
    {
        swap();
        routine = Routine::kConvex;
    }
    // A scene collides with convex and compound bodies only (two scenes, or a scene and a
    // static mesh, never meet).
    const ktCollision* handling = instance0->GetChild();
    if (routine == Routine::kScene && (!handling->HasKind(kKindConvex | kKindCompound) || handling->HasKind(kKindScene)))
        routine = Routine::kNone;
    if (routine == Routine::kNone)
        return;

    // The common start of a pair routine: a contact whose bodies kept still keeps its points.
    if (contact.GetMaxRowCount() != 0 && ReusePreviousContacts(contact) > 0)
    {
        entry.mReused = 1;
        return;
    }
    // The handling body is the second of the pair, so every point's normal reads from the other
    // shape toward it, whichever routine made the point.
    pair.mSecondBody = contact.GetBody0();
    pair.mFirstBody = contact.GetBody1();
    pair.mSecondInstance = instance0;
    pair.mFirstInstance = instance1;
    if (routine == Routine::kConvex)
    {
        entry.mPointCount = CalculatePairContacts(world, pair);
        entry.mTriggerHit = (pair.mFlags & ktContactPairDescriptor::kIntersecting) ? 1 : 0;
    }
    else
    {
        // Shapes holding other shapes collide every touching child, trigger volumes included, and
        // keep the pair's best 16 points.
        pair.mFlags &= ~(ktContactPairDescriptor::kTestOnly | ktContactPairDescriptor::kIntersecting);
        const int count = routine == Routine::kCompound
                              ? static_cast<const ktCollisionCompound&>(*instance0->GetChild()).CollidePair(pair, world)
                              : static_cast<const ktCollisionScene&>(*instance1->GetChild()).CollidePair(pair, world);
        entry.mPointCount = count > 0 ? PruneContacts(count, pair.mPoints, kChildPointsKept) : 0;
    }
    entry.mTime = pair.mTime;
}

ktConvexPairTable::ktConvexPairTable()
{
    for (int second = 0; second < kSize; second++)
        for (int first = 0; first < kSize; first++)
            mEntries[second][first] = first < second && first < kTypeBox ? 1 : 0;
}

uint8_t ktConvexPairTable::GetEntry(int inSecondTypeId, int inFirstTypeId) const
{
    if (inSecondTypeId < 0 || inSecondTypeId >= kSize || inFirstTypeId < 0 || inFirstTypeId >= kSize)
        return 0;
    return mEntries[inSecondTypeId][inFirstTypeId];
}

bool ktNarrowPhase::IsDrivenByFirst(const ktWorld& world, const ktContactPairDescriptor& pair)
{
    const int second = pair.mSecondInstance->GetChild()->GetTypeId();
    const int first = pair.mFirstInstance->GetChild()->GetTypeId();
    return world.GetConvexPairTable().GetEntry(second, first) != 0;
}

int ktNarrowPhase::CalculatePairContacts(const ktWorld& world, ktContactPairDescriptor& pair)
{
    if (pair.mSecondInstance->GetChild()->HasKind(kKindConvex) && pair.mFirstInstance->GetChild()->HasKind(kKindMesh))
        return CalculateConvexToMeshContacts(world, pair);
    if (!pair.mSecondInstance->GetChild()->HasKind(kKindConvex) || !pair.mFirstInstance->GetChild()->HasKind(kKindConvex))
    {
        pair.mFlags &= ~ktContactPairDescriptor::kIntersecting;
        return 0;
    }
    return CalculateConvexToConvexContacts(world, pair);
}

int ktNarrowPhase::AddChildContacts(const ktWorld& world, ktContactPairDescriptor& pair, int count, int callLimit)
{
    ktContactPoint* const buffer = pair.mPoints;
    const int capacity = pair.mCapacity;
    count = std::clamp(count, 0, std::max(capacity, 0));
    const int room = std::min(callLimit, capacity - count);
    // The pair routines keep their state (the cached separating normal) in the pair's contact.
    if (room > 0 && pair.mContact && pair.mFirstInstance && pair.mSecondInstance && pair.mFirstInstance->GetChild() &&
        pair.mSecondInstance->GetChild())
    {
        pair.mPoints = buffer + count;
        pair.mCapacity = room;
        count += std::clamp(CalculatePairContacts(world, pair), 0, room);
        pair.mPoints = buffer;
        pair.mCapacity = capacity;
    }
    if (count > kChildPointsLimit)
        count = ReduceContacts(count, buffer, kChildPointsKept, kChildReduceTolerance, false);
    return count;
}

int ktNarrowPhase::CalculateConvexToConvexContacts(const ktWorld& world, ktContactPairDescriptor& pair)
{
    pair.mFlags &= ~ktContactPairDescriptor::kIntersecting;
    if (pair.mSecondInstance->GetChild()->GetHullVertexCount() == 0 || pair.mFirstInstance->GetChild()->GetHullVertexCount() == 0)
        return 0;
    ktContactPairDescriptor exchangedPair;
    ktContactPairDescriptor& driving = DrivingPair(world, pair, exchangedPair);
    const bool exchanged = &driving == &exchangedPair;

    ktContact& contact = *pair.mContact;
    if (contact.IsNewPair())
    {
        contact.SetNewPair(false);
        contact.GetSeparatingNormal() = OffsetDirection(driving.mRelativeMatrix);
    }
    driving.mSeparatingNormal = &contact.GetSeparatingNormal();
    // The separating-normal test proves only that the shapes are apart, not that they are
    // farther apart than the surface thickness, so pairs with a thickness always search.
    const bool continuous = pair.mContinuous != 0 && pair.mTime > 0.0f;
    int count = 0;
    if (continuous)
        count = ContinuousContacts(driving, exchanged);
    else if (contact.GetCount() > 0 || driving.mDistanceLimit > 0.0f || !ktSeparatingNormal::FindSeparatingNormal(driving))
        count = ktConvexContacts::CalculateContacts(driving);
    if (exchanged)
    {
        pair.mTime = driving.mTime;
        pair.mFlags = (pair.mFlags & ~ktContactPairDescriptor::kIntersecting) | (driving.mFlags & ktContactPairDescriptor::kIntersecting);
        for (int i = 0; i < count; i++)
            pair.mPoints[i].mNormal = pair.mPoints[i].mNormal * -1.0f;
    }
    if (count > 0 && !continuous)
        pair.mTime = 0.0f;
    // An impact ahead in the step sends the bodies' island through the continuous sub-steps.
    if (count > 0 && continuous && pair.mTime > 0.0f)
        for (ktBody* body : {pair.mFirstBody, pair.mSecondBody})
            if (body && !body->IsStatic())
                body->AddFlags(ktBody::kContinuousContact);
    AssignPairWords(pair, count);
    return count;
}

bool ktNarrowPhase::CalculateClosestPoints(const ktWorld& world, ktContactPairDescriptor& pair)
{
    if (pair.mCapacity < 2 || pair.mSecondInstance->GetChild()->GetHullVertexCount() == 0 ||
        pair.mFirstInstance->GetChild()->GetHullVertexCount() == 0)
        return false;
    ktContactPairDescriptor exchangedPair;
    ktContactPairDescriptor& driving = DrivingPair(world, pair, exchangedPair);
    const bool exchanged = &driving == &exchangedPair;
    ktVector start;
    if (!driving.mSeparatingNormal)
    {
        start = OffsetDirection(driving.mRelativeMatrix);
        driving.mSeparatingNormal = &start;
    }
    if (!ktConvexClosestPoints::CalculateClosestPoints(driving))
        return false;
    if (exchanged)
    {
        ktContactPoint* points = pair.mPoints;
        std::swap(points[0].mPosition, points[1].mPosition);
        points[0].mNormal = points[0].mNormal * -1.0f;
        points[1].mNormal = points[1].mNormal * -1.0f;
    }
    return true;
}

// ---- reuse and merge -----------------------------------------------------------------------------

int ktNarrowPhase::ReusePreviousContacts(const ktContact& contact)
{
    const ktBody* bodies[2] = {contact.GetBody0(), contact.GetBody1()};
    ktMatrix snapshots[2];
    for (int i = 0; i < 2; i++)
    {
        if (!IsUnmoved(*bodies[i], contact.GetPositionSnapshot(i), contact.GetRotationSnapshot(i)))
            return 0;
        snapshots[i] = ktMatrix(contact.GetRotationSnapshot(i), contact.GetPositionSnapshot(i));
    }
    // Each body may still have moved by up to the tolerance: the points must agree on where
    // both motions carry them.
    for (const ktContactPointNode* node = contact.GetFirst(); node; node = node->GetNext())
    {
        ktVector p = node->GetValue().mPosition;
        p.w = 1.0f;
        const ktVector p0 = bodies[0]->GetMatrix().TransformVector(snapshots[0].UntransformVector(p));
        const ktVector p1 = bodies[1]->GetMatrix().TransformVector(snapshots[1].UntransformVector(p));
        if (!(Distance2(p0, p1) <= kReuseTolerance2))
            return 0;
    }
    return contact.GetCount();
}

void ktNarrowPhase::ProcessNewContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
{
    static_cast<ktContact*>(entry.mContact)->TakeSnapshots();
    UpdateContactPoints(entry, timestep, threadIndex);
}

void ktNarrowPhase::ProcessCachedContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
{
    static_cast<ktContact*>(entry.mContact)->ProcessCachedContacts(timestep, threadIndex);
}

void ktNarrowPhase::UpdateContactPoints(ktCollectorEntry& entry, float timestep, int threadIndex)
{
    ktContact& contact = *static_cast<ktContact*>(entry.mContact);
    const ktContactMaterial& material = *contact.GetMaterial();
    contact.SetTimeOfImpact(entry.mTime);
    const int newCount = std::clamp(entry.mPointCount, 0, kMaxPoints);
    const ktContactPoint* points = entry.mPoints;

    // Existing nodes are the candidates. A list longer than a buffer cannot come from one merge;
    // should it occur, the nodes beyond the buffer go at once.
    ktContactPointNode* candidates[kMaxPoints];
    int candidateCount = 0;
    for (ktContactPointNode* node = contact.GetFirst(); node;)
    {
        ktContactPointNode* next = node->GetNext();
        if (candidateCount < kMaxPoints)
            candidates[candidateCount++] = node;
        else
            contact.RemovePoints(&node, 1, threadIndex);
        node = next;
    }

    bool slow = false;
    ktVector fixed0, fixed1, firstNormal;
    if (newCount > 0)
    {
        firstNormal = ktVector(points[0].mNormal.x, points[0].mNormal.y, points[0].mNormal.z, 0.0f);
        const ktVector vr = RelativeVelocity(contact.GetBody0(), contact.GetBody1(), points[0].mPosition);
        slow = Tangential(vr, firstNormal).LengthSquared() <= kSlowSliding2;
        if (slow)
            ktContactMaterial::BuildFixedTangents(firstNormal, fixed0, fixed1);
    }

    for (int i = 0; i < newCount; i++)
    {
        const ktContactPoint& point = points[i];
        ktContactPointNode* node = nullptr;
        float best = 0.0f;
        int bestIndex = -1;
        for (int c = 0; c < candidateCount; c++)
        {
            const float d = Distance2(candidates[c]->GetValue().mPosition, point.mPosition);
            if (bestIndex < 0 || d < best)
            {
                best = d;
                bestIndex = c;
            }
        }
        if (bestIndex >= 0)
        {
            node = candidates[bestIndex];
            candidates[bestIndex] = candidates[--candidateCount];
        }
        else
        {
            node = contact.AddPoint(threadIndex);
            // Out of memory: the point is lost for this step, the rest still merge.
            if (!node)
                continue;
        }

        ktContactMaterial& record = node->GetValue();
        record.CopyPoint(point);
        record.CopyPairValues(material);
        const ktVector n(point.mNormal.x, point.mNormal.y, point.mNormal.z, 0.0f);
        record.mNormal = n;
        if (slow && n.Dot(firstNormal) >= kSameNormal)
        {
            record.mTangent0 = fixed0;
            record.mTangent1 = fixed1;
        }
        else
        {
            ktContactMaterial::BuildFixedTangents(n, record.mTangent0, record.mTangent1);
            if (!slow)
            {
                const ktVector tangential = Tangential(RelativeVelocity(contact.GetBody0(), contact.GetBody1(), point.mPosition), n);
                const float length2 = tangential.LengthSquared();
                // Friction along the slide: tangent 0 follows the motion, tangent 1 = n x tangent 0.
                if (length2 > kSlowSliding2 && std::isfinite(length2))
                {
                    record.mTangent0 = tangential * (1.0f / std::sqrt(length2));
                    record.mTangent0.w = 0.0f;
                    record.mTangent1 = n.Cross(record.mTangent0);
                    record.mTangent1.w = 0.0f;
                }
            }
        }
    }

    if (candidateCount)
        contact.RemovePoints(candidates, candidateCount, threadIndex);
    contact.CallContactCallback(timestep, threadIndex);
    contact.UpdateRowCount();
}

// ---- point buffers -------------------------------------------------------------------------------

void ktNarrowPhase::SortContacts(ktContactPoint* points, int count)
{
    if (count < 2)
        return;
    // Ranges shorter than this are left to the final insertion sort.
    constexpr int kShortRange = 9;
    struct Range
    {
        int mFirst;
        int mLast;
    };
    // The larger side is pushed and the smaller one split further, so the stack stays below
    // log2(count) entries.
    Range stack[64];
    int top = 0;
    stack[top++] = {0, count - 1};
    while (top > 0)
    {
        Range range = stack[--top];
        while (range.mLast - range.mFirst >= kShortRange)
        {
            const float pivot = points[(range.mFirst + range.mLast) / 2].mPosition.x;
            int i = range.mFirst;
            int j = range.mLast;
            while (i <= j)
            {
                while (points[i].mPosition.x < pivot)
                    i++;
                while (points[j].mPosition.x > pivot)
                    j--;
                if (i <= j)
                {
                    std::swap(points[i], points[j]);
                    i++;
                    j--;
                }
            }
            if (j - range.mFirst < range.mLast - i)
            {
                stack[top++] = {i, range.mLast};
                range.mLast = j;
            }
            else
            {
                stack[top++] = {range.mFirst, j};
                range.mFirst = i;
            }
        }
    }
    for (int i = 1; i < count; i++)
    {
        if (!(points[i].mPosition.x < points[i - 1].mPosition.x))
            continue;
        const ktContactPoint moving = points[i];
        int j = i;
        for (; j > 0 && moving.mPosition.x < points[j - 1].mPosition.x; j--)
            points[j] = points[j - 1];
        points[j] = moving;
    }
}

int ktNarrowPhase::ReduceContacts(int count, ktContactPoint* points, int target, float tolerance, bool sorted)
{
    const int n = std::min(count, kMaxPoints);
    if (target >= n || target < 2)
        return count;
    bool marked[kMaxPoints] = {};
    // A point without a finite position would never merge with another and keep the rounds going.
    for (int i = 0; i < n; i++)
        marked[i] = !ktIsFiniteXyz(points[i].mPosition);
    int remaining = PackUnmarked(points, n, marked);
    std::fill(marked, marked + remaining, false);
    if (!sorted)
        SortContacts(points, remaining);

    float d = (tolerance > kMinReduceTolerance && std::isfinite(tolerance)) ? tolerance : kMinReduceTolerance;
    const int total = remaining;
    while (remaining > target)
    {
        const float r = d * d;
        for (int i = 0; i < total && remaining > target; i++)
        {
            if (marked[i])
                continue;
            const ktVector& p = points[i].mPosition;
            for (int j = i + 1; j < total && points[j].mPosition.x < p.x + d && remaining > target; j++)
                if (!marked[j] && Distance2(points[j].mPosition, p) <= r)
                {
                    marked[j] = true;
                    remaining--;
                }
        }
        // Once d is infinite every pair merges, so the rounds end with finite positions.
        d *= 2.0f;
    }
    return PackUnmarked(points, total, marked);
}

int ktNarrowPhase::PruneContacts(int count, ktContactPoint* points, int limit)
{
    const int n = std::min(count, kMaxPoints);
    if (limit <= 0 || n <= 0)
        return 0;
    SortContacts(points, n);
    bool marked[kMaxPoints] = {};
    for (int i = 0; i < n; i++)
    {
        if (marked[i])
            continue;
        const ktVector& p = points[i].mPosition;
        for (int j = i + 1; j < n && points[j].mPosition.x < p.x + kPruneDistance; j++)
            if (!marked[j] && Distance2(points[j].mPosition, p) < kPruneDistance2)
                marked[j] = true;
    }
    return LimitContacts(PackUnmarked(points, n, marked), points, limit, kPruneReduceTolerance, true);
}

int ktNarrowPhase::LimitContacts(int count, ktContactPoint* points, int limit, float tolerance, bool sorted)
{
    if (limit <= 0 || count <= 0)
        return 0;
    if (count > limit)
        count = ReduceContacts(count, points, limit, tolerance, sorted);
    // The reduction leaves a single-point limit alone: the deepest point stands for the pair.
    if (count > limit)
    {
        MoveDeepestFirst(points, count);
        count = 1;
    }
    return count;
}

int ktNarrowPhase::PartitionContacts(int count, ktContactPoint* points)
{
    int n = std::max(count, 0);
    int primary = 0;
    for (int i = 0; i < n; i++)
        if (points[i].mSecondary == 0)
        {
            if (i != primary)
                std::swap(points[i], points[primary]);
            primary++;
        }
    for (int j = primary; j < n;)
    {
        bool near = false;
        for (int i = 0; i < primary && !near; i++)
            near = Distance2(points[i].mPosition, points[j].mPosition) < kPartitionSecondary2;
        if (near)
            points[j] = points[--n];
        else
            j++;
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n;)
        {
            if (Distance2(points[i].mPosition, points[j].mPosition) < kPartitionDuplicate2)
                points[j] = points[--n];
            else
                j++;
        }
    return n;
}
