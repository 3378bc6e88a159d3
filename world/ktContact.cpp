/*
 * Turns a contact's points into solver rows and keeps the points, the pair material and the world
 * list entry consistent. ProcessCachedContacts refreshes the point values and the row count,
 * BuildRows then writes normal and friction rows into the descriptor, and the
 * UpdateRowAccelerations pair recomputes their targets from the bodies' current velocities.
 * Targets and bounds refer back to fields of the points, so a point must outlive the use of its
 * rows. Both bodies must be set before rows are built or refreshed.
 */
#include "world/ktContact.h"

#include "world/ktBody.h"
#include "world/ktJacobianRow.h"
#include "world/ktRowDescriptor.h"
#include "world/ktWorld.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/// Rows one point needs: its normal row and a row for each friction direction switched on.
int PointRowCount(const ktContactMaterial& point)
{
    // Must agree with the friction loop in BuildPointRows, which takes one row per direction flag;
    // BuildRows relies on this count to stay inside the descriptor.
    return 1 + ((point.mFlags & ktContactMaterial::kFriction0) ? 1 : 0) + ((point.mFlags & ktContactMaterial::kFriction1) ? 1 : 0);
}

/// The two bodies' velocities and angular velocities, read once for all of a contact's rows.
struct RowBodyVelocities
{
    ktVector mVelocity0, mOmega0, mVelocity1, mOmega1;
};

/// The relative velocity along a row: its jacobians applied to the bodies' velocities.
float RowVelocity(const ktJacobianRow& row, const RowBodyVelocities& v)
{
    // Body 1's jacobians are negated, so this is body 0's motion minus body 1's: on a normal row a
    // positive value means separating, the opposite sign of the closing speed in BuildPointRows.
    return row.mLinear0.Dot(v.mVelocity0) + row.mAngular0.Dot(v.mOmega0) + row.mLinear1.Dot(v.mVelocity1) + row.mAngular1.Dot(v.mOmega1);
}

float RowVelocitySimd(const ktJacobianRow& row, const RowBodyVelocities& v)
{
    // Every jacobian's w is 0, so the four-lane sum equals the three-component one.
    __m128 sum = _mm_mul_ps(row.mLinear0.ToSimd(), v.mVelocity0.ToSimd());
    sum = _mm_add_ps(sum, _mm_mul_ps(row.mAngular0.ToSimd(), v.mOmega0.ToSimd()));
    sum = _mm_add_ps(sum, _mm_mul_ps(row.mLinear1.ToSimd(), v.mVelocity1.ToSimd()));
    sum = _mm_add_ps(sum, _mm_mul_ps(row.mAngular1.ToSimd(), v.mOmega1.ToSimd()));
    return _mm_cvtss_f32(ktSimdSum4(sum));
}
}

// The generation is recorded together with the material, so GetMaterial trusts the given record
// until the world's groups change. The row count starts at 0, so BuildRows yields nothing until
// UpdateRowCount has run.
ktContact::ktContact(ktWorld* world, ktContactMaterial* material)
    : ktContactPointList(world ? world->GetAllocator() : nullptr),
      mSeparatingNormal(0.0f, 1.0f, 0.0f, 0.0f),
      mWorld(world),
      mMaterial(material),
      mMaterialGeneration(world ? world->GetMaterialGeneration() : 0)
{
    SetFlags(0);
    SetTypeId(kContact);
    SetCollisionState(true);
    for (int i = 0; i < 2; i++)
    {
        mPositionSnapshot[i] = ktVector(0.0f, 0.0f, 0.0f, 1.0f);
        mRotationSnapshot[i] = ktQuaternion(1.0f, 0.0f, 0.0f, 0.0f);
    }
}

ktContact::~ktContact()
{
    RemoveAllPoints();
    // Both are set only by a successful AddToWorldList, so a contact that was never listed skips
    // this.
    if (mWorldList && mListEntry)
        mWorldList->Remove(mListEntry);
}

void ktContact::GetInfo(ktJointInfoRecord& outInfo) const
{
    // Has to come first: the base zeroes the whole record and would wipe the count and the name.
    ktConstraint::GetInfo(outInfo);
    outInfo.mPointCount = GetCount();
    static constexpr char kName[] = "contact";
    std::memcpy(outInfo.mName, kName, sizeof(kName));
}

// ---- rows ----------------------------------------------------------------------------------------

int ktContact::BuildRows(ktRowDescriptor& descriptor)
{
    const int maxRows = std::min(GetMaxRowCount(), ktRowDescriptor::kMaxRows);
    if (maxRows == 0)
        return 0;
    // The row count reserves three rows a point but is capped, and a contact callback may have
    // switched friction on: points whose rows would pass the reserve are left out of this step.
    int pointCount = 0;
    // Counted before anything is built because the friction rows start right after the last normal
    // row. With 20 points of three rows each and a cap of 48, 16 points are built: normals in rows
    // 0 to 15, friction in 16 to 47. Stopping at the first point that does not fit keeps the built
    // points a prefix of the list.
    int rowCount = 0;
    for (const ktContactPointNode* node = GetFirst(); node; node = node->GetNext())
    {
        const int rows = PointRowCount(node->GetValue());
        if (rowCount + rows > maxRows)
            break;
        rowCount += rows;
        pointCount++;
    }
    int nextRow = pointCount;
    ktContactPointNode* node = GetFirst();
    for (int i = 0; i < pointCount; i++, node = node->GetNext())
        BuildPointRows(descriptor, node->GetValue(), i, nextRow);
    return nextRow;
}

void ktContact::SetPointRowJacobian(int row, ktRowDescriptor& descriptor, const ktVector& direction,
                                    const ktPointPairParams& pair) const
{
    // RowVelocitySimd sums four lanes, so the w of each vector stored here has to be 0.
    const ktVector d = ktDirection(direction);
    ktJacobianPair& jacobian = descriptor.mJacobian[row];
    jacobian.mLinear0 = d;
    // A point's speed along d due to rotation is omega . (arm x d), which is why the angular part
    // is the arm crossed with the direction.
    jacobian.mAngular0 = ktDirection(pair.mArm0.Cross(d));
    jacobian.mLinear1 = -d;
    jacobian.mAngular1 = -ktDirection(pair.mArm1.Cross(d));
}

void ktContact::BuildPointRows(ktRowDescriptor& descriptor, ktContactMaterial& point, int normalRow, int& ioNextRow)
{
    // With no timestep the factor is 1, so velocity changes are used as accelerations without a
    // division by zero.
    const float s = descriptor.mTimestep > 0.0f ? descriptor.mInvTimestep : 1.0f;
    ktPointPairParams pair;
    PreparePointPair(pair, 1.0f, point.mPosition, point.mPosition);
    // Body 1 relative to body 0: a positive component along the normal means the point is closing.
    const ktVector relativeVelocity = pair.mVelocity1 - pair.mVelocity0;

    const ktVector n = ktDirection(point.mNormal);
    SetPointRowJacobian(normalRow, descriptor, n, pair);
    const float penetration = std::min(point.mPenetration, kMaxPenetration);
    const float stiffness = point.mSoftness * kStiffnessPerSoftness;
    const float g = relativeVelocity.Dot(n);
    const float bounce = BounceSpeed(g, point.mElasticity);
    descriptor.mParamA[normalRow] = bounce;
    descriptor.mParamB[normalRow] = penetration;
    descriptor.mParamC[normalRow] = stiffness;
    descriptor.mSoftness[normalRow] = 1.0f;
    descriptor.mFixedAcceleration[normalRow] = 0;
    ktRowBound& normalBound = descriptor.mBound[normalRow];
    normalBound.mLower = 0.0f;
    normalBound.mBoundRow = kNormalBoundRow;
    // The same field is read below as an extra acceleration when kNormalValueGiven is set, so it
    // holds an input before the solve and is the output slot of the row.
    normalBound.mForceOutput = &point.mNormalValue;
    // Stop the approach, then part at the larger of the bounce and the penetration recovery.
    const float o = g + std::max(stiffness * penetration, bounce);
    // Closing at 2 with a bounce of 0.8 and a recovery of 0.5 gives 2.8, times 60 for a 1/60 step:
    // 168. The limit acts on separation alone: -6 becomes -4, while a fast approach is not cut
    // here.
    float target = s * std::max(o, -kMaxAcceleration);
    if (point.mFlags & ktContactMaterial::kNormalValueGiven)
        target += point.mNormalValue;
    descriptor.mTargetAcceleration[normalRow] = target;

    static constexpr uint32_t kFrictionBit[2] = {ktContactMaterial::kFriction0, ktContactMaterial::kFriction1};
    static constexpr uint32_t kValueBit[2] = {ktContactMaterial::kTangent0ValueGiven, ktContactMaterial::kTangent1ValueGiven};
    const ktVector* tangents[2] = {&point.mTangent0, &point.mTangent1};
    for (int k = 0; k < 2; k++)
    {
        if (!(point.mFlags & kFrictionBit[k]))
            continue;
        // Advances only for a direction that is switched on, so friction rows stay packed across
        // points.
        const int row = ioNextRow++;
        const ktVector t = ktDirection(*tangents[k]);
        SetPointRowJacobian(row, descriptor, t, pair);
        descriptor.mParamA[row] = 0.0f;
        descriptor.mParamB[row] = 0.0f;
        descriptor.mParamC[row] = 0.0f;
        descriptor.mSoftness[row] = 1.0f;
        const float gt = relativeVelocity.Dot(t);
        if (point.mFlags & kValueBit[k])
        {
            // The given value is the target itself; the fixed mark makes the sub-step refresh skip
            // this row and leave it as it is.
            descriptor.mTargetAcceleration[row] = point.mTangentValue[k];
            descriptor.mFixedAcceleration[row] = 1;
        }
        else
        {
            descriptor.mTargetAcceleration[row] = gt * s;
            descriptor.mFixedAcceleration[row] = 0;
        }
        // Judged on the speed's magnitude: -0.5 takes the kinetic coefficient, exactly 0.3 still
        // the static one.
        const float coefficient = std::fabs(gt) > kKineticSpeed ? point.mKineticFriction[k] : point.mStaticFriction[k];
        // Relative to the normal row's force: the solver scales both bounds by it.
        descriptor.mBound[row] = {-coefficient, coefficient, normalRow, &point.mTangentValue[k]};
    }
}

float ktContact::BounceSpeed(float closingSpeed, float elasticity)
{
    // At elasticity 0.5 a closing speed of 3 parts at 1.5, while 0.8, or exactly 1, gives 0. This
    // keeps resting points from jittering.
    return closingSpeed > kRestitutionSpeed ? closingSpeed * elasticity : 0.0f;
}

void ktContact::UpdateRowTarget(ktJacobianRow& row, float velocity, float timestep, float invTimestep)
{
    float o = velocity;
    // Normal rows are built with bound row -2 and friction rows with their normal row's index, so
    // the sign tells them apart. A friction row just cancels its velocity.
    if (row.mBoundRow < 0)
    {
        float correction = 0.0f;
        if (row.mParamB > kMinCorrectedPenetration)
        {
            // Separating motion already undoes part of the penetration.
            if (velocity > 0.0f)
                row.mParamB = std::max(row.mParamB - timestep * velocity, 0.0f);
            // Row parameter B was reduced in place, so the recovery shrinks from one sub-step to
            // the next; refreshing twice in a sub-step would count the separation twice. At
            // timestep 0.01 and velocity 2, a depth of 0.05 drops to 0.03, and with stiffness 5
            // the correction is 0.15.
            correction = row.mParamC * row.mParamB;
        }
        // Every sub-step aims at the separation speed fixed when the rows were built, so a point
        // that the previous sub-step left still closing is stopped, not bounced again.
        o = std::min(velocity - std::max(row.mParamA, correction), kMaxAcceleration);
    }
    // Closing at 2 with a correction of 0.25 and no bounce makes o -2.25; at an inverse timestep
    // of 100 that adds 225 to the free acceleration.
    row.mTargetAcceleration = row.mFreeAcceleration - invTimestep * o;
}

void ktContact::UpdateRowAccelerations(const ktRowUpdateParams& params)
{
    UpdateRowAccelerationsForm<false>(params);
}

void ktContact::UpdateRowAccelerationsSimd(const ktRowUpdateParams& params)
{
    UpdateRowAccelerationsForm<true>(params);
}

template <bool Simd>
void ktContact::UpdateRowAccelerationsForm(const ktRowUpdateParams& params)
{
    const bool positive = params.mTimestep > 0.0f;
    const float a = positive ? params.mTimestep : 1.0f;
    const float b = positive ? params.mInvTimestep : 1.0f;
    // The rows' stores could alias the bodies' fields as far as the compiler knows: the
    // velocities, which no row update changes, are read once.
    const ktBody* body0 = GetBody0();
    const ktBody* body1 = GetBody1();
    const RowBodyVelocities velocities = {body0->GetVelocity(), body0->GetOmega(), body1->GetVelocity(), body1->GetOmega()};
    for (int i = 0; i < params.mRowCount; i++)
    {
        ktJacobianRow& row = params.mRows[i];
        if (!row.mFixedAcceleration)
            UpdateRowTarget(row, Simd ? RowVelocitySimd(row, velocities) : RowVelocity(row, velocities), a, b);
    }
}

// ---- points --------------------------------------------------------------------------------------

void ktContact::ProcessCachedContacts(float timestep, int threadIndex)
{
    // The order matters: the callback runs after the copy so that its changes to the points are
    // not overwritten, and the row count comes last so that it matches the points left after the
    // callback.
    for (ktContactPointNode* node = GetFirst(); node; node = node->GetNext())
        node->GetValue().CopyPairValues(*GetMaterial());
    CallContactCallback(timestep, threadIndex);
    UpdateRowCount();
}

void ktContact::CallContactCallback(float timestep, int threadIndex)
{
    const ktContactMaterial* material = GetMaterial();
    if (material->mContactCallback)
        material->mContactCallback(GetHandle(), timestep, threadIndex);
}

ktContactMaterial* ktContact::GetMaterial() const
{
    // Stands in when no record can be had (the default group failed to allocate): the defaults.
    static ktContactMaterial defaults;
    const ktBody* body0 = GetBody0();
    const ktBody* body1 = GetBody1();
    // Both bodies are needed to look up their groups; without them or a world the cached record is
    // kept. The generation is stored after the lookup, so one group change costs one lookup per
    // contact.
    if (mWorld && body0 && body1 && mWorld->GetMaterialGeneration() != mMaterialGeneration)
    {
        mMaterial = mWorld->GetContactMaterial(body0->GetMaterialGroupID(), body1->GetMaterialGroupID());
        mMaterialGeneration = mWorld->GetMaterialGeneration();
    }
    return mMaterial ? mMaterial : &defaults;
}

void ktContact::LockWorld(int threadIndex)
{
    if (mWorld)
        mWorld->CriticalSectionLock(threadIndex);
}

void ktContact::UnlockWorld()
{
    if (mWorld)
        mWorld->CriticalSectionUnlock();
}

ktContactPointNode* ktContact::AddPoint(int threadIndex)
{
    LockWorld(threadIndex);
    // The node is allocated inside the lock; a failed allocation still passes through the unlock
    // before null is returned.
    ktContactPointNode* node = Append(ktContactMaterial());
    UnlockWorld();
    return node;
}

void ktContact::RemovePoint(ktContactPointNode* node, int threadIndex)
{
    // Walks the list, so the cost grows with the point count, and a null node ends here too.
    if (!HasPoint(node))
        return;
    LockWorld(threadIndex);
    Remove(node);
    UnlockWorld();
}

void ktContact::RemovePoints(ktContactPointNode* const* nodes, int count, int threadIndex)
{
    LockWorld(threadIndex);
    // Unlike RemovePoint, membership is not checked: each node must belong to this contact and
    // appear once.
    for (int i = 0; i < count; i++)
        Remove(nodes[i]);
    UnlockWorld();
}

void ktContact::RemoveAllPoints()
{
    // Takes no world lock itself, unlike RemovePoint and RemovePoints.
    RemoveAll();
}

bool ktContact::HasPoint(const ktContactPointNode* node) const
{
    if (!node)
        return false;
    for (const ktContactPointNode* point = GetFirst(); point; point = point->GetNext())
        if (point == node)
            return true;
    return false;
}

bool ktContact::AddToWorldList(ktContactList& list)
{
    mListEntry = list.Append(this);
    // Stays null when the append failed, so the destructor and GetNextInList treat the contact as
    // unlisted.
    mWorldList = mListEntry ? &list : nullptr;
    return mListEntry != nullptr;
}

ktContact* ktContact::GetNextInList(const ktContactList& list) const
{
    // The entry's successor means something only within the list it was appended to.
    if (mWorldList != &list || !mListEntry)
        return nullptr;
    const ktContactList::Node* next = mListEntry->GetNext();
    return next ? next->GetValue() : nullptr;
}

void ktContact::TakeSnapshots()
{
    const ktBody* bodies[2] = {GetBody0(), GetBody1()};
    for (int i = 0; i < 2; i++)
    {
        mPositionSnapshot[i] = bodies[i]->GetMatrix().mPosit;
        mRotationSnapshot[i] = bodies[i]->GetRotation();
    }
}
