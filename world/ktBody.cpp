/*
 * Implements a rigid body's life in the world: mass, pose, collision placement, force gathering,
 * integration, impulses, freezing, ray casts and stream record. Forces reach the accumulators
 * directly or through two locked stores that alternate by force wave, so additions made in one
 * wave are gathered in the next. Matrix, quaternion and global centre of mass describe one pose
 * and are changed together. The mass and inverse mass vectors hold the inertias in x, y, z and the
 * mass in w, and a static body has a zero inverse. The world inverse inertia is a cache that has
 * to be refreshed after the rotation or the mass changes.
 */
#include "world/ktBody.h"

#include "collision/ktCollisionInstance.h"
#include "core/ktArray.h"
#include "core/ktEndMarker.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktConstraint.h"
#include "world/ktContact.h"
#include "collision/ktShapeCache.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Tests w as well, so a vector with a NaN in an otherwise unused w is refused; a caller that wants
// w left out has to pass a copy with its own w, as SetCentreOfMass does.
bool IsFinite(const ktVector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

bool IsFinite(const ktMatrix& m)
{
    return IsFinite(m.mFront) && IsFinite(m.mUp) && IsFinite(m.mRight) && IsFinite(m.mPosit);
}

const ktVector kZero(0.0f, 0.0f, 0.0f, 0.0f);

// The body whose force callback runs on this thread: its own additions go straight into its
// accumulators, as the callback's are the only writes to them then.
thread_local const ktBody* tGatheringBody = nullptr;

/// Clamps a host damping value to [0, 1] (NaN as 0) and scales it per step.
float StoredDamping(float value)
{
    // The comparison is false for NaN, which is how NaN becomes 0 without a test of its own. A
    // value of 3 is cut to 1 and stored as kDampingScale itself.
    return (value > 0.0f ? std::min(value, 1.0f) : 0.0f) * ktBody::kDampingScale;
}

/// R^T diag(d) R for rotation rows R (front, up, right), position row (0, 0, 0, 1).
ktMatrix RotatedDiagonal(const ktMatrix& r, const ktVector& d)
{
    ktMatrix out;
    for (int i = 0; i < 3; i++)
    {
        // Entry (i, j) is the sum over the three axes of axis[i] * d * axis[j], so the result is
        // symmetric and row i can be built as a weighted sum of the whole axis rows.
        const ktVector row = r.mFront * (r.mFront[i] * d.x) + r.mUp * (r.mUp[i] * d.y) + r.mRight * (r.mRight[i] * d.z);
        out[i] = ktVector(row.x, row.y, row.z, 0.0f);
    }
    out.mPosit = ktVector(0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

/// The same in four-float lanes, with the products summed in the scalar form's order.
ktMatrix RotatedDiagonalSimd(const ktMatrix& r, const ktVector& d)
{
    ktMatrix out;
    const __m128 front = r.mFront.ToSimd(), up = r.mUp.ToSimd(), right = r.mRight.ToSimd();
    const __m128 mask = ktSimdXyzMask.Load();
    for (int i = 0; i < 3; i++)
    {
        const __m128 a = _mm_mul_ps(front, _mm_set1_ps(r.mFront[i] * d.x));
        const __m128 b = _mm_mul_ps(up, _mm_set1_ps(r.mUp[i] * d.y));
        const __m128 c = _mm_mul_ps(right, _mm_set1_ps(r.mRight[i] * d.z));
        // The lanes also carry the products of the rows' w, which the mask clears so that the
        // result matches the scalar form's w of 0.
        out[i] = ktVector(_mm_and_ps(_mm_add_ps(_mm_add_ps(a, b), c), mask));
    }
    out.mPosit = ktVector(0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

// Has no test for zero: SetMassMatrix calls it after its clamps, and its static branch writes a
// zero inverse itself.
ktVector Reciprocal(const ktVector& v) { return ktVector(1.0f / v.x, 1.0f / v.y, 1.0f / v.z, 1.0f / v.w); }
}

ktBody::ktBody()
    : mMatrix(ktIdentityMatrix()), mInvWorldInertia(ktZeroMatrix())
{
    // The last row needs w = 1 to be that of an affine matrix, and both centres are points, so
    // they carry w = 1 for TransformVector to add the translation.
    mInvWorldInertia.mPosit.w = 1.0f;
    mLocalCentreOfMass.w = 1.0f;
    mGlobalCentreOfMass.w = 1.0f;
}

ktBody::~ktBody() = default;

// True for the body that owns the first row of the graph's list; a body without a row is not it.
bool ktBody::IsSentinel() const
{
    return mGraphRow && mGraph->GetFirstRow() == mGraphRow;
}

// Sets up a new body in dependency order: graph row, centre and damping, shape, mass, pose, then
// broadphase. A false return undoes none of the steps already taken.
bool ktBody::Init(ktWorld* world, ktBodyGraph& graph, ktBroadphase& broadphase, int32_t id, int32_t group,
                  const ktCollisionInstance* instance, const ktMatrix& matrix)
{
    ClearFlags(kFrozen | kSleeping | kEquilibrium | kContinuous | kMeshContact);
    AddFlags(kAutoSleep | kJointRecursiveCollision);
    SetFlag(kNew, world && world->GetInUpdateDepth() != 0);
    mWorld = world;
    mId = id;
    // The row comes before the mass is set, because MoveGraphRow does nothing for a body that has
    // no graph or row.
    if (!graph.AddBody(this))
        return false;
    SetCentreOfMass(ktVector(0.0f, 0.0f, 0.0f, 1.0f));
    SetLinearDamping(kDefaultDamping);
    SetAngularDamping(ktVector(kDefaultDamping, kDefaultDamping, kDefaultDamping, 0.0f));
    // The shape comes before the mass, since SetMassMatrix asks HasStaticShape, and the body takes
    // its own copy of the instance.
    if (!SetCollision(instance))
        return false;
    SetMaterialGroupID(group);
    // A mass of twice kStaticMass fails the test m < kStaticMass, so each new body starts static,
    // with a zero inverse mass, until a mass is given to it.
    SetMassMatrix(2.0f * kStaticMass, kStaticMass, kStaticMass, kStaticMass);
    ktMatrix pose = matrix;
    pose.ForceAffine();
    // A pose that is still not finite after ForceAffine is replaced by the identity, so no NaN
    // gets into the box that the broadphase is about to take.
    if (!IsFinite(pose))
        pose = ktIdentityMatrix();
    // Placing first fills mBoxMin and mBoxMax before the broadphase receives the body.
    SetMatrixAndCollision(pose);
    return broadphase.AddBody(this);
}

// The destructor callback runs first, while the body still has its shape, graph row and broadphase
// entry, so the host can still query it. The shape reference released here is the copy
// SetCollision made.
void ktBody::Destroy(ktBody* body, ktBodyGraph& graph, ktBroadphase& broadphase)
{
    if (body->mDestructorCallback)
        body->mDestructorCallback(body->GetHandle());
    broadphase.RemoveBody(body);
    graph.RemoveBody(body);
    if (body->mCollision)
        body->mCollision->Release();
    body->mCollision = nullptr;
    delete body;
}

bool ktBody::HasNullShape() const
{
    return mCollision && mCollision->GetChild() && mCollision->GetChild()->HasKind(kKindNull);
}

// Mesh and scene shapes count as static: SetMassMatrix gives a body with such a shape the static
// mass whatever mass is asked for.
bool ktBody::HasStaticShape() const
{
    return mCollision && mCollision->GetChild() && mCollision->GetChild()->HasKind(kKindMesh | kKindScene);
}

bool ktBody::IsInStep() const
{
    return mWorld && mWorld->GetInUpdateDepth() > 0;
}

void ktBody::Lock(int threadIndex)
{
    (void)threadIndex;
    // Always taken: uncontended it costs one exchange, and it keeps host threads that add forces
    // during an asynchronous step apart from the workers.
    ktSpinLockAcquire(mLock);
}

// ---- forces --------------------------------------------------------------------------------

void ktBody::WakeOnChange(const ktVector& accumulator, const ktVector& reference)
{
    // The change is compared as a squared acceleration: with an inverse mass of 0.5, a force
    // change of 2 gives 0.25 * 4 = 1 against kRestTolerance. Torques are scaled by the same
    // inverse mass, not by the inertia. A static body's inverse mass of 0 makes the product 0.
    const float invMass = mInvMassMatrix.w;
    if (invMass * invMass * (accumulator - reference).LengthSquared() > kRestTolerance)
        mSleepCounter = 0;
}

void ktBody::SetForce(const ktVector& force)
{
    // A force that is not finite is dropped whole and the accumulator keeps its earlier value.
    if (!IsFinite(force))
        return;
    mForceAcc = force;
    WakeOnChange(mForceAcc, mReferenceForce);
}

void ktBody::SetTorque(const ktVector& torque)
{
    if (!IsFinite(torque))
        return;
    mTorqueAcc = torque;
    WakeOnChange(mTorqueAcc, mReferenceTorque);
}

bool ktBody::DefersAdditions() const
{
    // The listeners run on the world's thread before and after the passes: what they add waits
    // for a gather too, rather than going into accumulators that the next gather zeroes.
    return tGatheringBody != this && (IsInStep() || (mWorld && mWorld->IsWorldThread()));
}

// Adds to the store picked by the low bit of the wave, while GatherExternalForces reads the
// opposite one. An addition made in wave 6 goes into store 0, and the gather of wave 7 reads (7 +
// 1) & 1 = 0. The pending bit is set under the lock, together with the sums it announces.
void ktBody::AddLockedForce(const ktVector& force, const ktVector& torque)
{
    const unsigned store = mWorld ? mWorld->GetForceWave() & 1u : 0u;
    Lock(0);
    mLockedForce[store] += force;
    mLockedTorque[store] += torque;
    mLockedPending.fetch_or(uint8_t(1u << store), std::memory_order_relaxed);
    Unlock();
}

void ktBody::AddForce(const ktVector& force)
{
    if (!IsFinite(force))
        return;
    // Inside a step another body's callback may add to this one before, while or after its own
    // gather zeroes the accumulators, as the workers happen to run them: the addition waits in
    // the locked store of this wave, which the next wave's gather adds.
    if (DefersAdditions())
        AddLockedForce(force, kZero);
    else
        SetForce(mForceAcc + force);
}

void ktBody::AddTorque(const ktVector& torque)
{
    if (!IsFinite(torque))
        return;
    if (DefersAdditions())
        AddLockedForce(kZero, torque);
    else
        SetTorque(mTorqueAcc + torque);
}

// Rebuilds the accumulators from zero for this wave: the body's own force callback comes first,
// then what others left in the previous wave's store. Zeroing has to come first, or the last
// wave's forces would count again.
void ktBody::GatherExternalForces(float timestep, int threadIndex)
{
    mForceAcc = kZero;
    mTorqueAcc = kZero;
    if (mForceCallback)
    {
        // The outer value is put back afterwards, so a gather nested inside a callback on the same
        // thread does not make the outer body's own additions look foreign.
        const ktBody* outer = tGatheringBody;
        tGatheringBody = this;
        mForceCallback(GetHandle(), timestep, threadIndex);
        tGatheringBody = outer;
    }
    // The previous wave's store: callbacks of this wave write the other one.
    const unsigned store = mWorld ? (mWorld->GetForceWave() + 1u) & 1u : 0u;
    const uint8_t bit = uint8_t(1u << store);
    // With no addition pending the lock is not taken at all, which is the usual path for a body
    // that only its own callback pushes.
    if (!(mLockedPending.load(std::memory_order_acquire) & bit))
        return;
    Lock(threadIndex);
    // Sums are copied out and cleared along with their bit in one locked section, so an addition
    // is gathered exactly once. Adding them to the accumulators needs no lock, so it happens after
    // the release.
    const ktVector force = mLockedForce[store];
    const ktVector torque = mLockedTorque[store];
    mLockedForce[store] = kZero;
    mLockedTorque[store] = kZero;
    mLockedPending.fetch_and(uint8_t(~bit), std::memory_order_relaxed);
    Unlock();
    // The pending bit covers force and torque together, so either may be zero here and is then
    // passed over.
    if (force.LengthSquared() > 0.0f)
        SetForce(mForceAcc + force);
    if (torque.LengthSquared() > 0.0f)
        SetTorque(mTorqueAcc + torque);
}

// Applies the lift of the submerged part of the shape plus a drag on the body's motion. Below the
// small volume limit neither is applied, and a NaN volume fails the same test.
void ktBody::AddBuoyancyForce(float density, float linearViscosity, float angularViscosity, const ktVector& gravity,
                              ktPlaneCallback planeCallback, void* context)
{
    if (mMassMatrix.w <= 0.01f || !mCollision || !mCollision->GetChild())
        return;
    // Another body's force callback may ask while this body's worker places its collision, so the
    // shape's pose comes from the body's matrix, which the force wave leaves alone, in the form the
    // placement uses, not from the instance it is writing.
    const ktMatrix global = mCollision->GetLocalMatrix() * mMatrix;
    const ktVector submerged = mCollision->GetChild()->CalculateSubmergedVolume(global, planeCallback, context);
    // The result packs the submerged centre in x, y, z and the volume in w.
    const float volume = submerged.w;
    if (!(volume > 0.0001f))
        return;
    const ktVector centre(submerged.x, submerged.y, submerged.z, 0.0f);
    // Lift points against gravity: with gravity -10 in y, density 100 and volume 0.02 the force is
    // +20 in y.
    ktVector force = ktVector(gravity.x, gravity.y, gravity.z, 0.0f) * -(density * volume);
    // The torque is taken before the drag is subtracted from the force, so the lift alone acts at
    // the submerged centre and the linear drag turns nothing.
    ktVector torque = (centre - mGlobalCentreOfMass).Cross(force);
    torque.w = 0.0f;
    // The drag factor grows with the squared speed but stays within 1 and 10: at speed 2 and
    // viscosity 0.01 it is 4 * 0.01 * 100 = 4. Even a zero viscosity leaves a factor of 1.
    const float linearDrag = std::clamp(mVelocity.LengthSquared() * linearViscosity * 100.0f, 1.0f, 10.0f);
    force -= mVelocity * linearDrag;
    // The same scheme for the spin, held within 0.25 and 2, so some angular drag remains at zero
    // viscosity.
    const float angularDrag = std::clamp(mOmega.LengthSquared() * angularViscosity * 1000.0f, 0.25f, 2.0f);
    torque -= mOmega * angularDrag;
    if (!IsFinite(force) || !IsFinite(torque))
        return;
    // Any body's callback may add buoyancy to this body: it follows the rule of AddForce.
    if (DefersAdditions())
        AddLockedForce(force, torque);
    else
    {
        SetForce(mForceAcc + force);
        SetTorque(mTorqueAcc + torque);
    }
}

// Gives the force that changes the velocity to the desired one within a step, mass * change /
// timestep. A mass of 2 and a step of 0.01 give k = 200, or 320 when a nonzero solver model meets
// a body with two or more graph edges. The timestep is a divisor and must not be zero.
ktVector ktBody::CalculateInverseDynamicsForce(const ktVector& desiredVelocity, float timestep) const
{
    float k = mMassMatrix.w / timestep;
    if (mWorld && mWorld->GetSolverModel() != 0 && mGraphRow && mGraphRow->GetEdgeCount() >= 2)
        k *= 1.6f;
    ktVector out = (desiredVelocity - mVelocity) * k;
    out.w = desiredVelocity.w;
    return out;
}

// ---- mass ----------------------------------------------------------------------------------

void ktBody::MoveGraphRow(PendingRowMove move)
{
    if (!mGraph || !mGraphRow)
        return;
    // Workers walk the row list in the force wave: a change from inside a step waits for its end.
    if (IsInStep())
        mGraph->QueueRowMove(this, move == PendingRowMove::kToEnd);
    else
        mGraph->MoveBodyRow(this, move == PendingRowMove::kToEnd);
}

// Stores the mass the host asked for, or the static mass throughout for a mesh shape. The negated
// comparison sends a NaN mass to the static side too.
void ktBody::SetRequestedMassMatrix(const ktVector& massMatrix)
{
    const bool staticMesh = mCollision && mCollision->GetChild() && mCollision->GetChild()->HasKind(kKindMesh);
    mRequestedMassMatrix = (staticMesh || !(massMatrix.w < kStaticMass))
                               ? ktVector(kStaticMass, kStaticMass, kStaticMass, kStaticMass)
                               : massMatrix;
}

// Sets mass and principal inertias with their inverses, taking magnitudes so that signs do not
// matter. It leaves mInvWorldInertia alone, which follows when UpdateGlobalInverseInertia or its
// SIMD form next runs.
void ktBody::SetMassMatrix(float mass, float ixx, float iyy, float izz)
{
    const float m = std::fabs(mass);
    // The tests are written as negations so that a NaN mass also ends up static. A zero inverse is
    // what makes a body static to forces: any force times 0 gives no acceleration.
    if (HasStaticShape() || !(m >= kMinMass) || !(m < kStaticMass))
    {
        mMassMatrix = ktVector(kStaticMass, kStaticMass, kStaticMass, kStaticMass);
        mInvMassMatrix = kZero;
        // Static bodies' rows go behind the first row and dynamic ones to the end, which keeps the
        // two groups apart in the list.
        MoveGraphRow(PendingRowMove::kBehindFirst);
        SetRequestedMassMatrix(mMassMatrix);
        return;
    }
    // Keeps each inertia within 0.001 and 100 times the mass, since a ratio beyond that would give
    // extreme inverse inertias. For a mass of 10 the range is 0.01 to 1000, and a NaN inertia
    // takes the lower end.
    auto clampInertia = [m](float inertia) {
        const float value = std::fabs(inertia);
        if (!(value >= 0.001f * m))
            return 0.001f * m;
        return value > 100.0f * m ? 100.0f * m : value;
    };
    mMassMatrix = ktVector(clampInertia(ixx), clampInertia(iyy), clampInertia(izz), m);
    mInvMassMatrix = Reciprocal(mMassMatrix);
    MoveGraphRow(PendingRowMove::kToEnd);
    // The requested matrix keeps the magnitudes from before the clamp, so it can differ from
    // mMassMatrix.
    SetRequestedMassMatrix(ktVector(std::fabs(ixx), std::fabs(iyy), std::fabs(izz), m));
}

// Derives the inertias from the shape for the given mass and moves the centre of mass to the
// shape's centre. Without an instance or a child shape nothing changes.
void ktBody::SetMassProperties(float mass, const ktCollisionInstance* instance)
{
    if (!instance || !instance->GetChild())
        return;
    const ktMatrix inertia = instance->CalculateInertialMatrix();
    const ktVector c = inertia.mPosit;
    const float c2 = c.LengthSquared();
    float diagonal[3];
    // The parallel axis theorem moves each unit-mass inertia from the origin to the centre. For c
    // = (1, 2, 0), c2 is 5 and the x entry loses 5 - 1 = 4, which is y * y + z * z. Products of
    // inertia are not carried over.
    for (int i = 0; i < 3; i++)
        diagonal[i] = (inertia[i][i] - (c2 - c[i] * c[i])) * mass;
    SetMassMatrix(mass, diagonal[0], diagonal[1], diagonal[2]);
    SetCentreOfMass(c);
}

void ktBody::SetCentreOfMass(const ktVector& centre)
{
    // The given w is ignored and replaced by 1, so only x, y and z can cause a refusal.
    if (!IsFinite(ktVector(centre.x, centre.y, centre.z, 1.0f)))
        return;
    mLocalCentreOfMass = ktVector(centre.x, centre.y, centre.z, 1.0f);
    // The body's origin stays where it is; only the point it turns about moves.
    mGlobalCentreOfMass = mMatrix.TransformVector(mLocalCentreOfMass);
}

ktMatrix ktBody::GetGlobalInertiaMatrix() const
{
    return RotatedDiagonal(mMatrix, mMassMatrix);
}

ktMatrix ktBody::GetGlobalInverseInertiaMatrix() const
{
    return RotatedDiagonal(mMatrix, mInvMassMatrix);
}

// Has to run after a change of the rotation or of the inverse masses, because impulses and
// PredictVelocities read the cached matrix.
void ktBody::UpdateGlobalInverseInertia()
{
    mInvWorldInertia = RotatedDiagonal(mMatrix, mInvMassMatrix);
}

void ktBody::UpdateGlobalInverseInertiaSimd()
{
    mInvWorldInertia = RotatedDiagonalSimd(mMatrix, mInvMassMatrix);
}

// ---- pose and collision --------------------------------------------------------------------

bool ktBody::SetCollision(const ktCollisionInstance* instance)
{
    if (!instance)
        return false;
    // The copy is made before the old shape is released, so a failed copy leaves the body with its
    // old shape, and passing the body's own instance works. The new copy gets its global pose and
    // box from the next placement.
    ktCollisionInstance* copy = instance->GetShapeCache()->CopyCollisionInstance(*instance);
    if (!copy)
        return false;
    if (mCollision)
        mCollision->Release();
    mCollision = copy;
    // Runs the current mass through SetMassMatrix again, which turns a dynamic body static when it
    // receives a mesh or scene shape.
    if (HasStaticShape())
        SetMassMatrix(mMassMatrix.w, mMassMatrix.x, mMassMatrix.y, mMassMatrix.z);
    return true;
}

void ktBody::SetMatrixAndRotation(const ktMatrix& matrix)
{
    mMatrix = matrix;
    mRotation = ktQuaternion(mMatrix);
    mGlobalCentreOfMass = mMatrix.TransformVector(mLocalCentreOfMass);
}

void ktBody::SetMatrixAndCollision(const ktMatrix& matrix)
{
    SetMatrixAndRotation(matrix);
    // While kSolverMark is set only the pose is taken; the shape and its box keep their last
    // placement.
    if (HasFlags(kSolverMark))
        return;
    if (mWorld && mWorld->GetSimdFlag())
        PlaceCollisionSimd(0.0f, 0);
    else
        PlaceCollision(0.0f, 0);
}

void ktBody::SetMatrix(const ktMatrix& matrix)
{
    if (!IsFinite(matrix))
        return;
    // The flag has to go before the placement, because PlaceCollisionForm skips the broadphase
    // update for a sleeping body and the tree would keep the old box.
    ClearFlags(kSleeping);
    // With zero references, the whole of the current force and torque counts as a change in
    // IsAtRest and WakeOnChange.
    mReferenceForce = kZero;
    mReferenceTorque = kZero;
    SetMatrixAndCollision(matrix);
    UpdateGlobalInverseInertia();
}

// Puts the body through SetMatrix at its own pose, so that shape, box and tree entry are worked
// out anew after the shape itself has changed.
void ktBody::PlaceAgain()
{
    ktMatrix matrix = mMatrix;
    matrix.ForceAffine();
    SetMatrix(matrix);
    // The contacts' points belong to the shape as it was, and a body that has not moved would keep
    // them: the next pass makes them again. Inside a step their workers own them.
    if (!mGraphRow || (mWorld && mWorld->IsUpdating()))
        return;
    for (const ktBodyGraphEdge* edge = mGraphRow->GetFirstEdge(); edge; edge = edge->GetNext())
        if (edge->GetConstraint()->IsContact())
        {
            ktContact* contact = static_cast<ktContact*>(edge->GetConstraint());
            contact->RemoveAllPoints();
            // GetNextContactJoint judges a contact by its row count, so the count is refreshed
            // once the points are gone.
            contact->UpdateRowCount();
        }
}

// This and SetVelocity ignore values that are not finite, and neither touches the sleep flags or
// the sleep counter.
void ktBody::SetOmega(const ktVector& omega)
{
    if (IsFinite(omega))
        mOmega = omega;
}

void ktBody::SetVelocity(const ktVector& velocity)
{
    if (IsFinite(velocity))
        mVelocity = velocity;
}

void ktBody::SetLinearDamping(float damping)
{
    mDamping.w = StoredDamping(damping);
}

// Angular damping is kept per body axis in x, y and z, which leaves w for the linear damping.
void ktBody::SetAngularDamping(const ktVector& damping)
{
    mDamping.x = StoredDamping(damping.x);
    mDamping.y = StoredDamping(damping.y);
    mDamping.z = StoredDamping(damping.z);
}

void ktBody::SetAutoSleep(bool state)
{
    if (state)
        AddFlags(kAutoSleep);
    else
        ClearFlags(kAutoSleep | kSleeping);
}

// Starts from the last net force and adds only how far the external force has moved from its
// reference. With mass 2, net force 0, reference 10, accumulator 14 and a step of 0.01, the
// velocity gains 4 * 0.01 * 0.5 = 0.02.
void ktBody::PredictVelocities(float timestep)
{
    mPredictedVelocity = mVelocity + (mForceAcc - mReferenceForce + mNetForce) * (timestep * mInvMassMatrix.w);
    mPredictedOmega = mOmega + mInvWorldInertia.RotateVector(mTorqueAcc - mReferenceTorque + mNetTorque) * timestep;
}

void ktBody::GetPredictedVelocities(ktVector& outVelocity, ktVector& outOmega) const
{
    outVelocity = mPredictedVelocity;
    outOmega = mPredictedOmega;
}

void ktBody::PlaceCollision(float timestep, int threadIndex)
{
    PlaceCollisionForm<false>(timestep, threadIndex);
}

void ktBody::PlaceCollisionSimd(float timestep, int threadIndex)
{
    PlaceCollisionForm<true>(timestep, threadIndex);
}

// Moves the shape to the body's pose, takes its box, predicts velocities, stretches the box of a
// continuous body along its motion and hands the box to the broadphase when it has moved.
template <bool Simd>
void ktBody::PlaceCollisionForm(float timestep, int threadIndex)
{
    if (!mCollision)
        return;
    const ktVector oldMin = mBoxMin, oldMax = mBoxMax;
    const ktMatrix global = Simd ? mCollision->GetLocalMatrix().MultiplySimd(mMatrix) : mCollision->GetLocalMatrix() * mMatrix;
    mCollision->SetGlobalMatrix(global);
    if constexpr (Simd)
        mCollision->CalculateAABBSimd(global, mBoxMin, mBoxMax);
    else
        mCollision->CalculateAABB(global, mBoxMin, mBoxMax);
    PredictVelocities(timestep);
    if (HasFlags(kContinuous) && mCollision->GetChild())
    {
        const ktCollision* shape = mCollision->GetChild();
        // The difference of the radii bounds how far turning can push the surface outwards. It
        // counts in proportion to the angle up to one radian and in full beyond: a turn of 0.5
        // adds half of it.
        float grow = (shape->GetOuterRadius() - shape->GetInnerRadius()) * mCollision->GetMaxScale();
        const float turn = timestep * mPredictedOmega.Length();
        if (turn * turn <= 1.0f)
            grow *= turn;
        // The box covers the sweep at the present velocity as well as at the predicted one: the
        // prediction adds the last solve's net force, which after a short impact sub-step is that
        // impact's force and would carry the box off the body's path for the whole step.
        for (int k = 0; k < 3; k++)
        {
            const float size = mBoxMax[k] - mBoxMin[k];
            float reachMax = 0.0f, reachMin = 0.0f;
            for (const float speed : {mVelocity[k], mPredictedVelocity[k]})
            {
                float s = timestep * speed;
                s += s > 0.0f ? grow : -grow;
                // Motion within a quarter of the box's size on an axis adds nothing. For size 1,
                // step 0.01, speed 60 and grow 0.1, s is 0.7 and the upper side moves out by 0.7;
                // a negative speed extends the lower side instead.
                if (std::fabs(s) > 0.25f * size)
                {
                    reachMax = std::max(reachMax, s);
                    reachMin = std::min(reachMin, s);
                }
            }
            mBoxMax[k] += reachMax;
            mBoxMin[k] += reachMin;
        }
    }
    // Without a leaf there is no tree entry to refit, as when Init places the body before adding
    // it. The box fields are up to date either way.
    if (!mLeaf || HasFlags(kSleeping))
        return;
    // A box whose sides have all stayed within kRefitTolerance of the last placement leaves the
    // tree as it is, which saves the update for bodies that barely move.
    bool moved = false;
    for (int k = 0; k < 3 && !moved; k++)
        moved = std::fabs(mBoxMin[k] - oldMin[k]) > kRefitTolerance || std::fabs(mBoxMax[k] - oldMax[k]) > kRefitTolerance;
    if (!moved)
        return;
    if constexpr (Simd)
        mBroadphase->UpdateBodyBoxSimd(this, threadIndex);
    else
        mBroadphase->UpdateBodyBox(this, threadIndex);
}

// Reports the pose to the host and then places the shape. The host gets a copy, so writing to the
// array changes nothing, but a pose it sets through the body is the one placed afterwards.
void ktBody::CommitTransform(float timestep, int threadIndex)
{
    if (mTransformCallback)
    {
        alignas(16) float matrix[16];
        mMatrix.Copy(matrix);
        mTransformCallback(GetHandle(), matrix, threadIndex);
    }
    if (mWorld && mWorld->GetSimdFlag())
        PlaceCollisionSimd(timestep, threadIndex);
    else
        PlaceCollision(timestep, threadIndex);
}

// ---- motion --------------------------------------------------------------------------------

bool ktBody::IsAtRest() const
{
    // Rest needs the equilibrium flag, external forces near their references, and small net forces
    // and velocities, all at once. For a static body the four force terms are zero and its
    // velocities decide.
    if (!HasFlags(kEquilibrium))
        return false;
    const float invMass2 = mInvMassMatrix.w * mInvMassMatrix.w;
    return invMass2 * (mForceAcc - mReferenceForce).LengthSquared() < kRestTolerance &&
           invMass2 * (mTorqueAcc - mReferenceTorque).LengthSquared() < kRestTolerance &&
           invMass2 * mNetForce.LengthSquared() < kRestTolerance && invMass2 * mNetTorque.LengthSquared() < kRestTolerance &&
           mVelocity.LengthSquared() < kRestTolerance && mOmega.LengthSquared() < kRestTolerance;
}

// Moves the centre of mass, limits the spin, turns the body and finally derives the origin. The
// order matters because a body turns about its centre of mass, not about its origin.
void ktBody::IntegrateVelocity(float timestep)
{
    mGlobalCentreOfMass += mVelocity * timestep;

    // Each 0.8 reduction divides the squared step angle by 1.5625; the count of reductions the
    // limit needs follows from a logarithm, and one guarded step absorbs its rounding. Doubles
    // keep the square of any finite speed finite.
    const double speed2 = double(mOmega.x) * mOmega.x + double(mOmega.y) * mOmega.y + double(mOmega.z) * mOmega.z;
    const double angle2 = double(timestep) * timestep * speed2;
    // When even the double overflows, or the spin is NaN, no scale can be derived, so the spin is
    // dropped.
    if (!std::isfinite(angle2))
        mOmega = ktVector(0.0f, 0.0f, 0.0f, mOmega.w);
    else if (timestep * timestep * mOmega.LengthSquared() > kMaxStepAngle2)
    {
        // For a squared angle four times the limit, log 4 / log 1.5625 is about 3.1, so 4
        // reductions apply: the scale is 0.4096 and the squared angle ends near 0.67 of the limit.
        const double steps = std::max(1.0, std::ceil(std::log(angle2 / double(kMaxStepAngle2)) / std::log(1.5625)));
        const double scale = std::pow(0.8, steps);
        mOmega = ktVector(float(mOmega.x * scale), float(mOmega.y * scale), float(mOmega.z * scale), mOmega.w);
        if (timestep * timestep * mOmega.LengthSquared() > kMaxStepAngle2)
            mOmega = mOmega * 0.8f;
    }

    const float omega2 = mOmega.LengthSquared();
    // Below this spin the rotation is left as it is, which also keeps the division by omega away
    // from zero.
    if (omega2 > kMinOmega2)
    {
        const float omega = std::sqrt(omega2);
        const ktVector axis = ktVector(mOmega.x, mOmega.y, mOmega.z, 0.0f) * (1.0f / omega);
        const ktQuaternion increment(axis, omega * timestep);
        // Multiplying the increment on the left turns the body about a world axis, as mOmega is in
        // world space. Normalizing at each step keeps rounding from building up, and the matrix
        // rows are rebuilt from the result.
        mRotation = increment.Multiply(mRotation).Normalize();
        const ktMatrix rotation(mRotation, mMatrix.mPosit);
        mMatrix.mFront = rotation.mFront;
        mMatrix.mUp = rotation.mUp;
        mMatrix.mRight = rotation.mRight;
    }
    // The origin follows from the centre: with local centre (0, 1, 0), no rotation and the global
    // centre at (0, 5, 0), it lands at (0, 4, 0).
    const ktVector posit = mGlobalCentreOfMass - mMatrix.RotateVector(mLocalCentreOfMass);
    mMatrix.mPosit = ktVector(posit.x, posit.y, posit.z, mMatrix.mPosit.w);
}

void ktBody::ApplyDamping()
{
    mVelocity -= mVelocity * mDamping.w;
    // The factors belong to the body's axes, so the spin is taken into body space, damped per axis
    // and turned back.
    const ktVector local = mMatrix.UnrotateVector(mOmega);
    const ktVector damped(local.x - local.x * mDamping.x, local.y - local.y * mDamping.y, local.z - local.z * mDamping.z, 0.0f);
    const ktVector omega = mMatrix.RotateVector(damped);
    mOmega = ktVector(omega.x, omega.y, omega.z, mOmega.w);
}

void ktBody::ApplyDampingSimd()
{
    mVelocity = mVelocity.SubtractSimd(mVelocity.MultiplyScalarSimd(mDamping.w));
    const ktVector local = mMatrix.UnrotateVectorSimd(mOmega);
    // The w lane is multiplied by the linear damping here, which is why the next line rebuilds the
    // vector with w = 0.
    const ktVector damped = local.SubtractSimd(local.MultiplyComponentsSimd(mDamping));
    const ktVector omega = mMatrix.RotateVectorSimd(ktVector(damped.x, damped.y, damped.z, 0.0f));
    mOmega = ktVector(omega.x, omega.y, omega.z, mOmega.w);
}

// ---- impulses ------------------------------------------------------------------------------

void ktBody::FinishImpulse()
{
    // A push has to be noticed: the sleep and equilibrium flags go, and a frozen body thaws
    // together with the bodies connected to it.
    ClearFlags(kSleeping | kEquilibrium);
    if (HasFlags(kFrozen))
        Unfreeze();
}

// Takes the velocity change wanted at a world point, not an impulse, and solves K * impulse =
// change for the impulse that produces it.
void ktBody::AddImpulse(const ktVector& pointVelocityChange, const ktVector& point)
{
    if (IsStatic() || !IsFinite(pointVelocityChange) || !IsFinite(point))
        return;
    const float invMass = mInvMassMatrix.w;
    ktVector r = point - mGlobalCentreOfMass;
    r.w = 0.0f;
    // K = invMass I - [r]x Iinv [r]x, column by column: K e = invMass e - r x (Iinv (r x e)).
    ktMatrix k(ktIdentityMatrix());
    for (int j = 0; j < 3; j++)
    {
        ktVector e(0.0f, 0.0f, 0.0f, 0.0f);
        e[j] = 1.0f;
        // Column j is the velocity the point gains from a unit impulse along axis j. With r = (1,
        // 0, 0), unit inverse mass and inertia, the y column is (0, 2, 0): a change of 2 needs an
        // impulse of 1, half moving the body and half turning it.
        const ktVector column = e * invMass - r.Cross(mInvWorldInertia.RotateVector(r.Cross(e)));
        k[j] = ktVector(column.x, column.y, column.z, 0.0f);
    }
    const ktMatrix kInverse = k.SymmetricInverse();
    // A zero inverse gives no impulse to apply, so the body is left untouched and not woken.
    if (kInverse.IsZero())
        return;
    ktVector impulse = kInverse.RotateVector(ktVector(pointVelocityChange.x, pointVelocityChange.y, pointVelocityChange.z, 0.0f));
    mVelocity += impulse * invMass;
    mOmega += mInvWorldInertia.RotateVector(r.Cross(impulse));
    FinishImpulse();
}

void ktBody::ApplyImpulsePair(const ktVector& linearImpulse, const ktVector& angularImpulse)
{
    if (IsStatic() || !IsFinite(linearImpulse) || !IsFinite(angularImpulse))
        return;
    // Works through momentum: the impulses are added to mass times velocity and to inertia times
    // spin, then turned back with the inverses. The angular part relies on mInvWorldInertia
    // matching the current rotation.
    mVelocity = (mVelocity * mMassMatrix.w + linearImpulse) * mInvMassMatrix.w;
    const ktVector momentum = GetGlobalInertiaMatrix().RotateVector(mOmega) + angularImpulse;
    mOmega = mInvWorldInertia.RotateVector(momentum);
    FinishImpulse();
}

// Sums all impulses into one linear and one angular momentum before converting back, so the
// velocities are written once. Both arrays share the stride, counted in bytes: with packed x, y, z
// floats it is 12 and element 2 starts at byte 24.
void ktBody::ApplyImpulseArray(int count, int strideInBytes, const float* impulses, const float* points)
{
    if (IsStatic() || count <= 0 || !impulses || !points)
        return;
    ktVector linear = mVelocity * mMassMatrix.w;
    ktVector angular = GetGlobalInertiaMatrix().RotateVector(mOmega);
    const char* impulseBytes = reinterpret_cast<const char*>(impulses);
    const char* pointBytes = reinterpret_cast<const char*>(points);
    for (int i = 0; i < count; i++)
    {
        const ktVector impulse(reinterpret_cast<const float*>(impulseBytes + ptrdiff_t(i) * strideInBytes));
        const ktVector point(reinterpret_cast<const float*>(pointBytes + ptrdiff_t(i) * strideInBytes));
        // An entry with a bad impulse or point is skipped on its own and the others still count.
        if (!IsFinite(impulse) || !IsFinite(point))
            continue;
        linear += impulse;
        angular += (point - mGlobalCentreOfMass).Cross(impulse);
    }
    mVelocity = linear * mInvMassMatrix.w;
    mOmega = mInvWorldInertia.RotateVector(ktVector(angular.x, angular.y, angular.z, 0.0f));
    FinishImpulse();
}

// ---- graph walks ---------------------------------------------------------------------------

ktConstraint* ktBody::GetFirstJoint() const
{
    return GetNextJoint(nullptr);
}

// Null starts at the first edge, and a joint continues behind its own edge. A joint that is not
// attached to this body gives null, hence the check that the edge found really belongs to it.
// Contacts in the same list are passed over.
ktConstraint* ktBody::GetNextJoint(const ktConstraint* joint) const
{
    if (!mGraphRow)
        return nullptr;
    const ktBodyGraphEdge* edge = mGraphRow->GetFirstEdge();
    if (joint)
    {
        const ktBodyGraphEdge* own = joint->GetEdgeOf(this);
        if (!own || own->GetConstraint() != joint)
            return nullptr;
        edge = own->GetNext();
    }
    for (; edge; edge = edge->GetNext())
        if (!edge->GetConstraint()->IsContact())
            return edge->GetConstraint();
    return nullptr;
}

ktConstraint* ktBody::GetFirstContactJoint() const
{
    return GetNextContactJoint(nullptr);
}

ktConstraint* ktBody::GetNextContactJoint(const ktConstraint* contact) const
{
    if (!mGraphRow)
        return nullptr;
    const ktBodyGraphEdge* edge = mGraphRow->GetFirstEdge();
    if (contact)
    {
        const ktBodyGraphEdge* own = contact->GetEdgeOf(this);
        if (!own || own->GetConstraint() != contact)
            return nullptr;
        edge = own->GetNext();
    }
    for (; edge; edge = edge->GetNext())
    {
        const ktConstraint* constraint = edge->GetConstraint();
        // A contact that has no rows at present stays in the list but is not reported.
        if (constraint->IsContact() && constraint->GetMaxRowCount() > 0)
            return edge->GetConstraint();
    }
    return nullptr;
}

// Floods the flag through all bodies reachable over graph edges. Static bodies are not entered, so
// two piles on one floor stay apart. A body already in the wanted state ends the walk there: with
// A, B, C in a chain and B frozen, freezing A does not reach C.
void ktBody::WalkFreeze(bool frozen)
{
    auto wants = [frozen](const ktBody* body) { return !body->IsStatic() && body->HasFlags(kFrozen) != frozen; };
    if (!wants(this))
        return;
    SetFlag(kFrozen, frozen);
    if (!mGraph)
        return;
    // An explicit stack: a large pile reached through contacts would overflow the call stack.
    ktArray<ktBody*> stack(mGraph->GetGraphAllocator(), 64);
    int count = 0;
    stack.At(count++) = this;
    while (count > 0)
    {
        const ktBody* body = stack.GetData()[--count];
        for (const ktBodyGraphEdge* edge = body->mGraphRow->GetFirstEdge(); edge; edge = edge->GetNext())
        {
            ktBody* other = edge->GetOtherBody();
            if (!wants(other))
                continue;
            // Marking on discovery, before the push, keeps a body from being pushed twice when
            // several edges lead to it.
            other->SetFlag(kFrozen, frozen);
            // If the stack cannot grow, the body keeps its new flag but the walk does not go on
            // from it.
            if (other->mGraphRow && stack.Reserve(count))
                stack.GetData()[count++] = other;
        }
    }
}

void ktBody::Freeze()
{
    WalkFreeze(true);
}

void ktBody::Unfreeze()
{
    WalkFreeze(false);
}

// Drops what is remembered from earlier steps and rebuilds the quaternion and global centre from
// the matrix. Velocities, accumulators and the shape's placement stay as they are.
void ktBody::InvalidateCache()
{
    ClearFlags(kSleeping | kEquilibrium);
    mWalkStamp = 0;
    mSleepCounter = 0;
    mReferenceForce = kZero;
    mReferenceTorque = kZero;
    SetMatrixAndRotation(mMatrix);
}

// ---- ray cast ------------------------------------------------------------------------------

float ktBody::RayCast(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter,
                      void* userData, float fraction) const
{
    return RayCastForm<false>(p0, p1, filter, prefilter, userData, fraction);
}

float ktBody::RayCastSimd(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter,
                          void* userData, float fraction) const
{
    return RayCastForm<true>(p0, p1, filter, prefilter, userData, fraction);
}

// Returns the hit's fraction along the segment, or the given fraction unchanged when nothing
// nearer is found, so a caller can pass its best hit so far. The cheap box test comes before the
// shape is cast.
template <bool Simd>
float ktBody::RayCastForm(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter,
                          void* userData, float fraction) const
{
    if (!mCollision || !mCollision->GetChild())
        return fraction;
    if constexpr (Simd)
    {
        const __m128 segmentMin = _mm_min_ps(p0.ToSimd(), p1.ToSimd()), segmentMax = _mm_max_ps(p0.ToSimd(), p1.ToSimd());
        const int overlap =
            _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(segmentMin, mBoxMax.ToSimd()), _mm_cmpgt_ps(segmentMax, mBoxMin.ToSimd())));
        // Only the x, y and z bits count, as the w lanes say nothing about overlap.
        if ((overlap & 0x7) != 0x7)
            return fraction;
    }
    else if (!ktBroadphaseNode::BoxesOverlap(p0.Min(p1), p0.Max(p1), mBoxMin, mBoxMax))
        return fraction;
    // The ray is cast in the shape's space using the pose of its last placement, and the normal is
    // turned back to world space for the filter.
    const ktMatrix& global = mCollision->GetGlobalMatrix();
    ktRayHit hit{};
    float t;
    if constexpr (Simd)
        t = mCollision->RayCastSimd(global.UntransformVectorSimd(p0), global.UntransformVectorSimd(p1), hit, prefilter, this,
                                    userData);
    else
        t = mCollision->RayCast(global.UntransformVector(p0), global.UntransformVector(p1), hit, prefilter, this, userData);
    // Written as a negation, so a NaN result also counts as a miss.
    if (!(t < fraction))
        return fraction;
    const ktVector normal = Simd ? global.RotateVectorSimd(hit.mNormal) : global.RotateVector(hit.mNormal);
    if (!filter)
        return t;
    const float n[3] = {normal.x, normal.y, normal.z};
    // The filter's return value replaces the fraction, which lets the host shorten, keep or reject
    // the hit.
    return filter(GetHandle(), n, hit.mId[0], userData, t);
}

// ---- stream --------------------------------------------------------------------------------

namespace
{
/// The fixed body record, field for field as it crosses the stream.
struct ktBodyRecord
{
    float mRotation[4];
    float mPosit[4];
    float mVelocity[4];
    float mOmega[4];
    float mMass[4];
    float mInvMass[4];
    float mDamping[4];
    float mRequestedMass[4];
    float mLocalCentre[4];
    int32_t mAutoSleep;
    int32_t mContinuous;
    int32_t mJointRecursive;
    int32_t mDeformable;
    int32_t mShapeIndex;
};
// Nine four-float fields make 144 bytes and five integers 20. All members are four bytes wide, so
// there is no padding, and a change of size would stop existing streams from being read.
static_assert(sizeof(ktBodyRecord) == ktBody::kRecordSize, "the body record is 164 bytes");

void Put(float* out, const ktVector& v) { out[0] = v.x; out[1] = v.y; out[2] = v.z; out[3] = v.w; }
ktVector Get(const float* in) { return ktVector(in[0], in[1], in[2], in[3]); }
}

// Writes the record, the shape if there is one, the host's own data and an end marker. A reader
// has to take them in this order.
void ktBody::Serialize(int32_t shapeIndex, ktBodySerializeCallback perBody, TolvaxSerializeCallback write, void* handle) const
{
    ktBodyRecord record;
    // The quaternion goes out with w first, the order in which ReadRecord hands the four floats to
    // the constructor.
    record.mRotation[0] = mRotation.w;
    record.mRotation[1] = mRotation.x;
    record.mRotation[2] = mRotation.y;
    record.mRotation[3] = mRotation.z;
    Put(record.mPosit, mMatrix.mPosit);
    Put(record.mVelocity, mVelocity);
    Put(record.mOmega, mOmega);
    Put(record.mMass, mMassMatrix);
    Put(record.mInvMass, mInvMassMatrix);
    Put(record.mDamping, mDamping);
    Put(record.mRequestedMass, mRequestedMassMatrix);
    Put(record.mLocalCentre, mLocalCentreOfMass);
    record.mAutoSleep = HasFlags(kAutoSleep) ? 1 : 0;
    record.mContinuous = HasFlags(kContinuous) ? 1 : 0;
    record.mJointRecursive = HasFlags(kJointRecursiveCollision) ? 1 : 0;
    record.mDeformable = HasFlags(kDeformable) ? 1 : 0;
    record.mShapeIndex = shapeIndex;
    write(handle, &record, int(sizeof(record)));
    if (mCollision)
        mCollision->Serialize(write, handle, false);
    if (perBody)
        perBody(GetHandle(), write, handle);
    ktWriteEndMarker(write, handle);
}

int32_t ktBody::ReadRecord(TolvaxDeserializeCallback read, void* handle)
{
    ktBodyRecord record;
    // Clearing the record first means a read that delivers too few bytes leaves zeros rather than
    // stray memory.
    std::memset(&record, 0, sizeof(record));
    read(handle, &record, int(sizeof(record)));
    const ktVector fields[] = {Get(record.mRotation), Get(record.mPosit), Get(record.mVelocity), Get(record.mOmega),
                               Get(record.mMass), Get(record.mInvMass), Get(record.mDamping), Get(record.mRequestedMass),
                               Get(record.mLocalCentre)};
    // All fields are checked before the first one is stored, so a -1 leaves the body unchanged.
    for (const ktVector& field : fields)
        if (!IsFinite(field))
            return -1;
    const ktQuaternion rotation =
        ktQuaternion(record.mRotation[0], record.mRotation[1], record.mRotation[2], record.mRotation[3]).Normalize();
    ktVector posit = Get(record.mPosit);
    posit.w = 1.0f;
    // The stream carries no matrix: it is rebuilt from the normalized quaternion, so the two
    // agree. The shape and the world inverse inertia are not set here.
    mMatrix = ktMatrix::FromQuaternion(rotation, posit);
    mRotation = rotation;
    mVelocity = Get(record.mVelocity);
    mOmega = Get(record.mOmega);
    mMassMatrix = Get(record.mMass);
    mInvMassMatrix = Get(record.mInvMass);
    mDamping = Get(record.mDamping);
    mRequestedMassMatrix = Get(record.mRequestedMass);
    mLocalCentreOfMass = Get(record.mLocalCentre);
    mLocalCentreOfMass.w = 1.0f;
    mGlobalCentreOfMass = mMatrix.TransformVector(mLocalCentreOfMass);
    SetFlag(kAutoSleep, record.mAutoSleep != 0);
    SetFlag(kContinuous, record.mContinuous != 0);
    SetFlag(kJointRecursiveCollision, record.mJointRecursive != 0);
    SetFlag(kDeformable, record.mDeformable != 0);
    return record.mShapeIndex;
}

// Copies the state of a body read from a stream into this one, except its pose and its effective
// mass. The global centre therefore follows from this body's own matrix.
void ktBody::TakeStreamFields(const ktBody& read)
{
    mVelocity = read.mVelocity;
    mOmega = read.mOmega;
    mDamping = read.mDamping;
    mRequestedMassMatrix = read.mRequestedMassMatrix;
    SetCentreOfMass(read.mLocalCentreOfMass);
    // These four flags come from the stream; the frozen, sleeping, equilibrium and new states are
    // cleared, so the body starts awake.
    const uint32_t kept = kAutoSleep | kContinuous | kJointRecursiveCollision | kDeformable;
    ClearFlags(kept | kFrozen | kSleeping | kEquilibrium | kNew);
    AddFlags(read.GetFlags() & kept);
}

const ktCollisionInstance* ktGetBodyCollision(const ktBody* body)
{
    return body ? body->GetCollision() : nullptr;
}
