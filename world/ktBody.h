#pragma once

#include "collision/ktCollision.h"
#include "core/ktMatrix.h"
#include "core/ktQuaternion.h"
#include "core/ktSpinLock.h"
#include "tolvax.h"

#include <atomic>
#include <cstdint>

class ktBodyGraph;
class ktBodyGraphRow;
class ktBroadphase;
class ktBroadphaseNode;
class ktCollisionInstance;
class ktConstraint;
class ktWorld;

/// Host callbacks of a body; each receives the body's handle.
using ktBodyDestructorCallback = void (*)(const TolvaxBody* body);
using ktBodyTransformCallback = void (*)(const TolvaxBody* body, const float* matrix, int threadIndex);
using ktBodyForceCallback = void (*)(const TolvaxBody* body, float timestep, int threadIndex);
/// A ray hit handed to the host: body, world normal, shape id, user data, hit fraction -> new fraction.
/// The host's per-body data in a body-array stream: (body, stream callback, handle).
using ktBodySerializeCallback = void (*)(const TolvaxBody* body, TolvaxSerializeCallback write, void* handle);
using ktBodyDeserializeCallback = void (*)(const TolvaxBody* body, TolvaxDeserializeCallback read, void* handle);
using ktBodyRayFilter = float (*)(const TolvaxBody* body, const float* normal, int collisionId, void* userData, float fraction);

/// The simulated rigid body: pose, velocities, host forces, mass and inertia with their inverses,
/// damping, sleep state, one collision instance and the host's callbacks.
class ktBody : public ktAllocated
{
public:
    /// Flag bits.
    static constexpr uint32_t kFrozen = 0x1;
    static constexpr uint32_t kSleeping = 0x2;
    static constexpr uint32_t kAutoSleep = 0x4;
    static constexpr uint32_t kEquilibrium = 0x8;
    static constexpr uint32_t kContinuous = 0x10;
    static constexpr uint32_t kNew = 0x20;
    static constexpr uint32_t kJointRecursiveCollision = 0x40;
    static constexpr uint32_t kMeshContact = 0x80;
    /// The same bit set by a convex pair whose continuous contacts lie ahead in the step: either
    /// way the body's island takes the continuous sub-steps.
    static constexpr uint32_t kContinuousContact = kMeshContact;
    static constexpr uint32_t kSolverMark = 0x100;
    static constexpr uint32_t kDeformable = 0x200;

    /// The mass matrix of a static body, and the masses at and above which a body is static.
    static constexpr float kStaticMass = 1.0e15f;
    static constexpr float kMinMass = 1.0e-3f;
    /// Damping is stored per step: the host's [0, 1] value times this.
    static constexpr float kDampingScale = 0.02f;
    static constexpr float kDefaultDamping = 0.1045f;
    /// (pi/4)^2: the largest squared rotation angle one step may take.
    static constexpr float kMaxStepAngle2 = 0.6168493f;
    /// Below this squared angular speed the rotation is left as it is.
    static constexpr float kMinOmega2 = 4.7596398e-8f;
    /// Box coordinates that move by no more than this do not refit the broad-phase leaf.
    static constexpr float kRefitTolerance = 1.0e-4f;
    /// Squared velocity or force change per unit mass below which a body counts as calm.
    static constexpr float kRestTolerance = 1.0e-4f;
    /// Bytes of the fixed part of the body record.
    static constexpr int kRecordSize = 164;

    ktBody();
    virtual ~ktBody();
    ktBody(const ktBody&) = delete;
    ktBody& operator=(const ktBody&) = delete;

    const TolvaxBody* GetHandle() const { return reinterpret_cast<const TolvaxBody*>(this); }
    static ktBody* FromHandle(const TolvaxBody* body) { return const_cast<ktBody*>(reinterpret_cast<const ktBody*>(body)); }

    // ---- placement in the world ------------------------------------------------------------

    /// Ties the body to its world; the world's in-update depth, worker pool and solver model are read through it.
    void SetWorld(ktWorld* world) { mWorld = world; }
    ktWorld* GetWorld() const { return mWorld; }
    void SetId(int32_t id) { mId = id; }
    int32_t GetId() const { return mId; }
    /// Set by ktBodyGraph::AddBody and cleared by RemoveBody.
    void SetGraphRow(ktBodyGraph* graph, ktBodyGraphRow* row) { mGraph = graph; mGraphRow = row; }
    ktBodyGraphRow* GetGraphRow() const { return mGraphRow; }
    ktBodyGraph* GetGraph() const { return mGraph; }
    /// Set by ktBroadphase::AddBody and cleared when the leaf goes.
    void SetLeaf(ktBroadphase* broadphase, ktBroadphaseNode* leaf) { mBroadphase = broadphase; mLeaf = leaf; }
    ktBroadphaseNode* GetLeaf() const { return mLeaf; }
    /// True for the world's sentinel: the body of the graph's first row.
    bool IsSentinel() const;
    /// The world's initialisation of a new body, in its order: id and flags (new when a step runs),
    /// graph row, centre of mass, damping, collision, material group, a static mass, the pose, and
    /// the broad-phase leaf. False when the row, the collision copy or the leaf cannot be made;
    /// the caller then removes what was added and deletes the body.
    bool Init(ktWorld* world, ktBodyGraph& graph, ktBroadphase& broadphase, int32_t id, int32_t group,
              const ktCollisionInstance* instance, const ktMatrix& matrix);
    /// The world's destruction of a body, in its order: the destructor callback, the leaf, the row
    /// with every constraint on it (through the graph's constraint destroyer), the collision
    /// instance's reference, and the body itself.
    static void Destroy(ktBody* body, ktBodyGraph& graph, ktBroadphase& broadphase);
    /// Sets the world box directly, for bodies whose box comes from elsewhere (synthetic leaves).
    void SetBox(const ktVector& boxMin, const ktVector& boxMax) { mBoxMin = boxMin; mBoxMax = boxMax; }

    // ---- the slots a deformable body changes -----------------------------------------------

    virtual void AddForce(const ktVector& force);
    virtual void AddTorque(const ktVector& torque);
    /// Installs a copy of the instance, releasing the previous one; a static mesh or scene shape
    /// makes the body static. False, with nothing changed, when the copy cannot be made.
    virtual bool SetCollision(const ktCollisionInstance* instance);
    virtual void SetMaterialGroupID(int32_t group) { mMaterialGroup = group; }
    /// Sets the pose and, unless the solver mark is set, places the collision with step 0.
    virtual void SetMatrixAndCollision(const ktMatrix& matrix);
    /// The host's pose: wakes the body and clears its reference forces. A non-finite matrix is ignored.
    virtual void SetMatrix(const ktMatrix& matrix);
    /// Sets the body's own matrix again (last column (0, 0, 0, 1)), so that its instance, box and
    /// leaf follow a shape or a scale the host changed; outside a step its contacts drop their
    /// points, which the next pass makes again for the new shape.
    void PlaceAgain();
    virtual void SetUserData(void* userData) { mUserData = userData; }
    /// Stores the force accumulator and applies the wake rule; a non-finite force is ignored.
    virtual void SetForce(const ktVector& force);
    virtual void SetTorque(const ktVector& torque);
    /// Non-finite values are ignored, so one bad input cannot spread through an island.
    virtual void SetOmega(const ktVector& omega);
    virtual void SetVelocity(const ktVector& velocity);
    virtual void SetLinearDamping(float damping);
    virtual void SetAngularDamping(const ktVector& damping);
    virtual void SetCentreOfMass(const ktVector& centre);
    virtual void SetRequestedMassMatrix(const ktVector& massMatrix);
    /// Static below kMinMass, at kStaticMass and above, or with a static mesh or scene shape;
    /// otherwise the inertias are clamped to [0.001 m, 100 m].
    virtual void SetMassMatrix(float mass, float ixx, float iyy, float izz);
    /// Mass and inertia from the instance's shape, moved to its centre of mass; off-diagonal terms dropped.
    virtual void SetMassProperties(float mass, const ktCollisionInstance* instance);
    virtual void SetJointRecursiveCollision(bool state) { SetFlag(kJointRecursiveCollision, state); }
    virtual ktMatrix GetGlobalInertiaMatrix() const;
    virtual ktMatrix GetGlobalInverseInertiaMatrix() const;
    virtual void SetContinuousCollisionMode(bool state) { SetFlag(kContinuous, state); }
    virtual void SetDestructorCallback(ktBodyDestructorCallback callback) { mDestructorCallback = callback; }
    virtual void SetTransformCallback(ktBodyTransformCallback callback) { mTransformCallback = callback; }
    virtual void SetForceAndTorqueCallback(ktBodyForceCallback callback) { mForceCallback = callback; }
    /// Every joint on the body's edges (contacts excepted), first and after the given one.
    virtual ktConstraint* GetFirstJoint() const;
    virtual ktConstraint* GetNextJoint(const ktConstraint* joint) const;
    /// Contacts on the body's edges that have at least one row.
    virtual ktConstraint* GetFirstContactJoint() const;
    virtual ktConstraint* GetNextContactJoint(const ktConstraint* contact) const;
    virtual void* GetUserData() const { return mUserData; }
    /// Calm: in equilibrium, with force changes, net forces and velocities all below the rest tolerance.
    virtual bool IsAtRest() const;
    virtual const ktVector& GetSolverMass() const { return mMassMatrix; }
    virtual const ktVector& GetSolverInverseMass() const { return mInvMassMatrix; }
    virtual const ktVector& GetRequestedMassMatrix() const { return mRequestedMassMatrix; }
    /// Buoyancy and drag of the part of the shape below the host's plane, added under the body lock.
    virtual void AddBuoyancyForce(float density, float linearViscosity, float angularViscosity, const ktVector& gravity,
                                  ktPlaneCallback planeCallback, void* context);
    /// The force that takes the body to the desired velocity in one step.
    virtual ktVector CalculateInverseDynamicsForce(const ktVector& desiredVelocity, float timestep) const;
    /// A velocity change at a point, through the body's effective mass there.
    virtual void AddImpulse(const ktVector& pointVelocityChange, const ktVector& point);
    virtual void ApplyImpulsePair(const ktVector& linearImpulse, const ktVector& angularImpulse);
    /// Impulses at points; both arrays are read with the same stride, three floats each.
    virtual void ApplyImpulseArray(int count, int strideInBytes, const float* impulses, const float* points);
    /// Moves the pose by the velocities over one step; the angular speed is first limited to a quarter turn.
    virtual void IntegrateVelocity(float timestep);
    /// The world segment p0-p1 (a ktRaySegment's two points) against the body's collision; returns
    /// the filter's fraction on a hit closer than the given one, else the given fraction.
    virtual float RayCast(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter,
                          void* userData, float fraction) const;
    virtual float RayCastSimd(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter,
                              void* userData, float fraction) const;
    virtual void UpdateGlobalInverseInertia();
    virtual void UpdateGlobalInverseInertiaSimd();
    virtual bool IsDeformableBody() const { return false; }
    /// Copies the matrix, derives the rotation quaternion and the global centre of mass.
    virtual void SetMatrixAndRotation(const ktMatrix& matrix);
    virtual void GetPredictedVelocities(ktVector& outVelocity, ktVector& outOmega) const;
    /// After integration: the transform callback, then the collision placement.
    virtual void CommitTransform(float timestep, int threadIndex);
    /// The instance's world box along the predicted motion; refits the leaf when it moved.
    virtual void PlaceCollision(float timestep, int threadIndex);
    virtual void PlaceCollisionSimd(float timestep, int threadIndex);
    /// Zeroes both accumulators, runs the host's force callback, then adds what others added under
    /// the lock during the previous force wave and after it.
    virtual void GatherExternalForces(float timestep, int threadIndex);
    /// Per-step damping of the velocity and of the body-axis angular velocity.
    virtual void ApplyDamping();
    virtual void ApplyDampingSimd();

    // ---- not virtual ---------------------------------------------------------------------

    /// Freezes the body and, through every edge, its joined and touching bodies; static bodies stop the walk.
    void Freeze();
    void Unfreeze();
    void SetFreezeState(bool frozen) { frozen ? Freeze() : Unfreeze(); }
    void PredictVelocities(float timestep);
    /// Clears the sleep state, the walk stamp and the references, and rederives the rotation.
    void InvalidateCache();

    // ---- fields -----------------------------------------------------------------------------

    const ktMatrix& GetMatrix() const { return mMatrix; }
    const ktMatrix& GetInverseWorldInertia() const { return mInvWorldInertia; }
    const ktQuaternion& GetRotation() const { return mRotation; }
    const ktVector& GetVelocity() const { return mVelocity; }
    const ktVector& GetOmega() const { return mOmega; }
    const ktVector& GetForceAcc() const { return mForceAcc; }
    const ktVector& GetTorqueAcc() const { return mTorqueAcc; }
    const ktVector& GetNetForce() const { return mNetForce; }
    const ktVector& GetNetTorque() const { return mNetTorque; }
    void SetNetForce(const ktVector& force) { mNetForce = force; }
    void SetNetTorque(const ktVector& torque) { mNetTorque = torque; }
    /// Written by the island solvers (forces or accelerations, by solver path).
    void SetForceAccumulators(const ktVector& force, const ktVector& torque) { mForceAcc = force; mTorqueAcc = torque; }
    /// The force wave copies the accumulators here after each gather.
    void CopyReferenceForces() { mReferenceForce = mForceAcc; mReferenceTorque = mTorqueAcc; }
    const ktVector& GetReferenceForce() const { return mReferenceForce; }
    const ktVector& GetReferenceTorque() const { return mReferenceTorque; }
    const ktVector& GetMassMatrix() const { return mMassMatrix; }
    const ktVector& GetInvMassMatrix() const { return mInvMassMatrix; }
    float GetInvMass() const { return mInvMassMatrix.w; }
    bool IsStatic() const { return mInvMassMatrix.w == 0.0f; }
    /// Damping as stored: (angular x, y, z, linear), each the host's value times kDampingScale.
    const ktVector& GetDamping() const { return mDamping; }
    float GetLinearDamping() const { return mDamping.w / kDampingScale; }
    ktVector GetAngularDamping() const { return ktVector(mDamping.x, mDamping.y, mDamping.z, 0.0f) * (1.0f / kDampingScale); }
    const ktVector& GetLocalCentreOfMass() const { return mLocalCentreOfMass; }
    const ktVector& GetGlobalCentreOfMass() const { return mGlobalCentreOfMass; }
    const ktVector& GetBoxMin() const { return mBoxMin; }
    const ktVector& GetBoxMax() const { return mBoxMax; }
    ktCollisionInstance* GetCollision() const { return mCollision; }
    /// True when the collision's shape is the null shape, which never pairs.
    bool HasNullShape() const;
    int32_t GetMaterialGroupID() const { return mMaterialGroup; }
    int32_t GetIslandIndex() const { return mIslandIndex; }
    void SetIslandIndex(int32_t index) { mIslandIndex = index; }
    int32_t GetSleepCounter() const { return mSleepCounter; }
    void SetSleepCounter(int32_t counter) { mSleepCounter = counter; }
    uint32_t GetIslandStamp() const { return mIslandStamp; }
    void SetIslandStamp(uint32_t stamp) { mIslandStamp = stamp; }
    uint32_t GetWalkStamp() const { return mWalkStamp; }
    void SetWalkStamp(uint32_t stamp) { mWalkStamp = stamp; }
    /// Working field of the iterative solver's sweep order: the level of the body's last joint so far.
    int32_t GetSweepLevel() const { return mSweepLevel; }
    void SetSweepLevel(int32_t level) { mSweepLevel = level; }
    ktBodyDestructorCallback GetDestructorCallback() const { return mDestructorCallback; }
    ktBodyTransformCallback GetTransformCallback() const { return mTransformCallback; }
    ktBodyForceCallback GetForceAndTorqueCallback() const { return mForceCallback; }

    // Several island jobs can touch one static body, so flag changes are atomic read-modify-writes.
    uint32_t GetFlags() const { return mFlags.load(std::memory_order_relaxed); }
    bool HasFlags(uint32_t bits) const { return (GetFlags() & bits) == bits; }
    void AddFlags(uint32_t bits) { mFlags.fetch_or(bits, std::memory_order_relaxed); }
    void ClearFlags(uint32_t bits) { mFlags.fetch_and(~bits, std::memory_order_relaxed); }
    void SetFlag(uint32_t bit, bool state) { state ? AddFlags(bit) : ClearFlags(bit); }
    void SetAutoSleep(bool state);

    /// The body's spin lock (a no-op without workers).
    void Lock(int threadIndex);
    void Unlock() { ktSpinLockRelease(mLock); }

    /// Where the graph row must go once the step has ended: a mass change inside a step never moves rows.
    enum class PendingRowMove : uint8_t { kNone, kBehindFirst, kToEnd };
    PendingRowMove GetPendingRowMove() const { return mPendingRowMove; }

    // ---- stream ----------------------------------------------------------------------------

    /// The fixed 164-byte record, the instance record without shape data, and the host's data,
    /// then the end markers. shapeIndex is the index the stream's shape table gives the body's shape.
    void Serialize(int32_t shapeIndex, ktBodySerializeCallback perBody, TolvaxSerializeCallback write, void* handle) const;
    /// Reads the fixed record written by Serialize into this fresh body and returns the shape index;
    /// -1 when a value read is not finite (the body is then left as constructed).
    int32_t ReadRecord(TolvaxDeserializeCallback read, void* handle);
    /// Gives this body, just made by the world, what ReadRecord read into another: velocities,
    /// damping, the requested mass, the centre of mass and the stream's flags. The matrix and the
    /// mass are set by the caller, which rebuilds what they derive.
    void TakeStreamFields(const ktBody& read);

protected:
    /// For bodies whose pose follows what they carry: the origin and the global centre of mass
    /// both move to the point, the rotation stays.
    void MoveOriginTo(const ktVector& point)
    {
        mMatrix.mPosit = ktVector(point.x, point.y, point.z, mMatrix.mPosit.w);
        mGlobalCentreOfMass = ktVector(point.x, point.y, point.z, 1.0f);
    }

private:
    friend class ktBodyGraph;
    /// Moves the graph row now, or at the end of the step when a step runs.
    void MoveGraphRow(PendingRowMove move);
    /// The wake rule after an accumulator change.
    void WakeOnChange(const ktVector& accumulator, const ktVector& reference);
    void FinishImpulse();
    /// The body both forms of the placement run: the world box, its continuous growth and the leaf refit.
    template <bool Simd>
    void PlaceCollisionForm(float timestep, int threadIndex);
    /// The body both forms of the ray cast run.
    template <bool Simd>
    float RayCastForm(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter, void* userData,
                      float fraction) const;
    bool HasStaticShape() const;
    /// True while the world runs a step (listeners and callbacks included).
    bool IsInStep() const;
    /// True when an addition to this body must wait for a gather: inside a step (its listeners
    /// included), from anything but this body's own force callback.
    bool DefersAdditions() const;
    /// Adds to the store of the current force wave, which the gathers of the next wave add after
    /// the host callback.
    void AddLockedForce(const ktVector& force, const ktVector& torque);
    /// The freeze walk over edges, iterative: bodies with the flag already in the wanted state, or static, stop it.
    void WalkFreeze(bool frozen);

    ktMatrix mMatrix;
    ktMatrix mInvWorldInertia;
    ktVector mVelocity{};
    ktVector mOmega{};
    ktVector mForceAcc{};
    ktVector mTorqueAcc{};
    ktVector mNetForce{};
    ktVector mNetTorque{};
    ktVector mPredictedVelocity{};
    ktVector mPredictedOmega{};
    ktVector mReferenceForce{};
    ktVector mReferenceTorque{};
    ktVector mMassMatrix{};
    ktVector mInvMassMatrix{};
    ktVector mDamping{};
    ktVector mRequestedMassMatrix{};
    ktVector mLocalCentreOfMass{};
    ktVector mGlobalCentreOfMass{};
    ktVector mBoxMin{};
    ktVector mBoxMax{};
    // Forces and torques added while a step runs by callbacks other than the body's own force
    // callback, under the lock, one store per parity of the force wave they were added in. A
    // gather adds the store of the wave before its own, which is complete however the workers
    // interleave, so no addition is zeroed away and none lands in a step that depends on timing.
    ktVector mLockedForce[2]{};
    ktVector mLockedTorque[2]{};
    ktQuaternion mRotation{1.0f, 0.0f, 0.0f, 0.0f};
    ktLockWord mLock{0};
    int32_t mIslandIndex = 0;
    int32_t mId = 0;
    int32_t mMaterialGroup = 0;
    int32_t mSleepCounter = 0;
    uint32_t mIslandStamp = 0;
    uint32_t mWalkStamp = 0;
    int32_t mSweepLevel = 0;
    std::atomic<uint32_t> mFlags{0};
    PendingRowMove mPendingRowMove = PendingRowMove::kNone;
    /// One bit per store, set under the lock while locked forces wait in it: the gather takes the
    /// lock only then, as a locked exchange on this line, which every pair test reads for the
    /// flags, would take it from the caches of all the workers that read it.
    std::atomic<uint8_t> mLockedPending{0};
    ktBody* mNextPendingMove = nullptr;   // the graph's list of rows to move after the step
    void* mUserData = nullptr;
    ktWorld* mWorld = nullptr;
    ktCollisionInstance* mCollision = nullptr;
    ktBroadphase* mBroadphase = nullptr;
    ktBroadphaseNode* mLeaf = nullptr;
    ktBodyGraph* mGraph = nullptr;
    ktBodyGraphRow* mGraphRow = nullptr;
    ktBodyDestructorCallback mDestructorCallback = nullptr;
    ktBodyTransformCallback mTransformCallback = nullptr;
    ktBodyForceCallback mForceCallback = nullptr;
};
