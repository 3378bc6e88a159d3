#pragma once

#include "core/ktMatrix.h"
#include "core/ktMemoryAllocator.h"
#include "tolvax.h"

#include <cstddef>
#include <cstdint>

class ktBody;
class ktBodyGraphEdge;
struct ktRowDescriptor;
struct ktRowUpdateParams;

/// Host callbacks of a constraint, each with the joint's handle.
using ktConstraintDestructorCallback = void (*)(const TolvaxJoint* joint);
using ktConstraintFeedbackCallback = void (*)(const TolvaxJoint* joint, float timestep, int threadIndex);

/// The joint information a host reads: the engine fills the attachments, the bodies, the point
/// count of a contact and the name; the rest belongs to a user joint's info callback.
struct ktJointInfoRecord
{
    float mAttachment0[16];
    float mAttachment1[16];
    uint8_t mReserved0[48];
    const TolvaxBody* mBody0;
    const TolvaxBody* mBody1;
    uint8_t mReserved1[56];
    int32_t mPointCount;
    char mName[36];
};
static_assert(offsetof(ktJointInfoRecord, mBody0) == 176 && offsetof(ktJointInfoRecord, mPointCount) == 248 &&
                  offsetof(ktJointInfoRecord, mName) == 252 && sizeof(ktJointInfoRecord) == 288,
              "the info record's layout is part of the C interface");

/// Two local points, their arms, velocities and centripetal accelerations: what a linear row needs
/// of a pair of points, one on each body.
struct ktPointPairParams
{
    ktVector mArm0;
    ktVector mArm1;
    ktVector mPoint0;
    ktVector mPoint1;
    ktVector mVelocity0;
    ktVector mVelocity1;
    ktVector mCentripetal0;
    ktVector mCentripetal1;
    float mSoftness;
};

/// Base of every link the solver honours, contacts and joints: two bodies, their graph edges and a
/// flags word packing the row count and the type id.
class ktConstraint : public ktAllocated
{
public:
    /// Flag bits.
    static constexpr uint32_t kRowCountMask = 0x3f;
    static constexpr int kTypeShift = 6;
    static constexpr uint32_t kTypeMask = 0x3f << kTypeShift;
    static constexpr uint32_t kCollideBit = 1u << 12;
    static constexpr uint32_t kWorldAttachedBit = 1u << 13;
    static constexpr uint32_t kExactSolverBit = 1u << 14;
    /// Type ids; user joints take kBilateral + their extra type.
    static constexpr int kBall = 0;
    static constexpr int kHinge = 1;
    static constexpr int kSlider = 2;
    static constexpr int kContact = 3;
    static constexpr int kUpVector = 4;
    static constexpr int kUniversal = 5;
    static constexpr int kCorkscrew = 6;
    static constexpr int kBilateral = 7;
    static constexpr int kUserJoint = 8;
    /// Rows a constraint can build: the descriptor, the block solve and the joint arrays hold this many.
    static constexpr int kMaxRows = 48;

    ktConstraint() = default;
    ktConstraint(const ktConstraint&) = delete;
    ktConstraint& operator=(const ktConstraint&) = delete;

    const TolvaxJoint* GetHandle() const { return reinterpret_cast<const TolvaxJoint*>(this); }
    static ktConstraint* FromHandle(const TolvaxJoint* joint) { return const_cast<ktConstraint*>(reinterpret_cast<const ktConstraint*>(joint)); }

    virtual void SetDestructorCallback(ktConstraintDestructorCallback callback) = 0;
    virtual float GetStiffness() const { return 1.0f; }
    virtual void SetStiffness(float stiffness) { (void)stiffness; }
    /// A zeroed record with the common part filled, so a host never reads its own stale memory.
    virtual void GetInfo(ktJointInfoRecord& outInfo) const;
    virtual ~ktConstraint() = default;
    /// True for every joint kind but the up-vector joint.
    virtual bool IsRegularJoint() const { return false; }
    /// Builds this step's rows into the descriptor and returns their count.
    virtual int BuildRows(ktRowDescriptor& descriptor) = 0;
    /// Refreshes the target accelerations of the rows at the start of a sub-step.
    virtual void UpdateRowAccelerations(const ktRowUpdateParams& params) = 0;
    virtual void UpdateRowAccelerationsSimd(const ktRowUpdateParams& params) = 0;
    /// Never called.
    virtual void ReservedHook(void* argument) = 0;

    void SetUserData(void* userData) { mUserData = userData; }
    void* GetUserData() const { return mUserData; }
    ktBody* GetBody0() const { return mBody0; }
    ktBody* GetBody1() const { return mBody1; }
    /// Stored by ktBodyGraph::AttachConstraint.
    void SetBodies(ktBody* body0, ktBody* body1) { mBody0 = body0; mBody1 = body1; }
    ktBodyGraphEdge* GetEdge0() const { return mEdge0; }
    ktBodyGraphEdge* GetEdge1() const { return mEdge1; }
    void SetEdges(ktBodyGraphEdge* edge0, ktBodyGraphEdge* edge1) { mEdge0 = edge0; mEdge1 = edge1; }
    /// The edge this constraint owns in the body's row, or null when the body is neither of its bodies.
    ktBodyGraphEdge* GetEdgeOf(const ktBody* body) const { return body == mBody0 ? mEdge0 : (body == mBody1 ? mEdge1 : nullptr); }
    void SetFeedbackCallback(ktConstraintFeedbackCallback callback) { mFeedbackCallback = callback; }
    ktConstraintFeedbackCallback GetFeedbackCallback() const { return mFeedbackCallback; }
    uint32_t GetIslandStamp() const { return mIslandStamp; }
    void SetIslandStamp(uint32_t stamp) { mIslandStamp = stamp; }
    int32_t GetIslandJointIndex() const { return mIslandJointIndex; }
    void SetIslandJointIndex(int32_t index) { mIslandJointIndex = index; }

    uint32_t GetFlags() const { return mFlags; }
    /// The maximum row count, never above kMaxRows even when the six bits say more.
    int GetMaxRowCount() const { const int count = int(mFlags & kRowCountMask); return count < kMaxRows ? count : kMaxRows; }
    /// Stored clamped to [0, kMaxRows].
    void SetMaxRowCount(int count);
    int GetTypeId() const { return int((mFlags & kTypeMask) >> kTypeShift); }
    void SetTypeId(int typeId) { mFlags = (mFlags & ~kTypeMask) | ((uint32_t(typeId) << kTypeShift) & kTypeMask); }
    bool IsContact() const { return GetTypeId() == kContact; }
    bool GetCollisionState() const { return (mFlags & kCollideBit) != 0; }
    void SetCollisionState(bool state) { SetFlagBit(kCollideBit, state); }
    bool IsWorldAttached() const { return (mFlags & kWorldAttachedBit) != 0; }
    void SetWorldAttached(bool state) { SetFlagBit(kWorldAttachedBit, state); }
    bool WantsExactSolver() const { return (mFlags & kExactSolverBit) != 0; }

    /// Fills the record's arms, velocities and centripetal terms from both bodies' motion.
    void PreparePointPair(ktPointPairParams& outParams, float softness, const ktVector& point0, const ktVector& point1) const;
    /// Bodies (null for the world's sentinel), identity attachments and an empty name.
    void FillBaseInfo(ktJointInfoRecord& outInfo) const;

protected:
    void SetFlagBit(uint32_t bit, bool state) { mFlags = state ? (mFlags | bit) : (mFlags & ~bit); }
    void SetFlags(uint32_t flags) { mFlags = flags; }

private:
    void* mUserData = nullptr;
    ktBody* mBody0 = nullptr;
    ktBody* mBody1 = nullptr;
    ktBodyGraphEdge* mEdge0 = nullptr;
    ktBodyGraphEdge* mEdge1 = nullptr;
    ktConstraintFeedbackCallback mFeedbackCallback = nullptr;
    uint32_t mIslandStamp = 0;
    int32_t mIslandJointIndex = 0;
    uint32_t mFlags = 0;
};
