/*
 * Lets a host callback write a joint's rows during the step. BuildRows publishes the descriptor,
 * runs the callback and returns the number of rows it added. Each adding call takes the next free
 * index, fills that row through the base joint and ends in RememberLastRow, which checks the
 * result and advances the count. The shaping calls then change the row just counted, so they must
 * follow the add they belong to.
 */
#include "world/ktUserJoint.h"

#include "world/ktBody.h"
#include "world/ktJointFactory.h"
#include "world/ktRowDescriptor.h"
#include "world/ktWorld.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// GetInfo hands the engine's record to the host through a cast, so a layout change on either side
// must stop the build here.
static_assert(sizeof(TolvaxJointInfoRecord) == sizeof(ktJointInfoRecord) &&
                  offsetof(TolvaxJointInfoRecord, body0) == offsetof(ktJointInfoRecord, mBody0) &&
                  offsetof(TolvaxJointInfoRecord, body1) == offsetof(ktJointInfoRecord, mBody1) &&
                  offsetof(TolvaxJointInfoRecord, pointCount) == offsetof(ktJointInfoRecord, mPointCount) &&
                  offsetof(TolvaxJointInfoRecord, name) == offsetof(ktJointInfoRecord, mName),
              "the host's info record is the engine's");

namespace
{
constexpr float kMinFriction = 0.001f;
constexpr float kMaxFriction = 1.0e15f;
// Below this squared length a direction has none; the row keeps a zero jacobian, which the
// row building drops.
constexpr float kMinDirection2 = 1.0e-12f;

// Drops the host's w and normalises the rest: (0, 3, 4) has squared length 25 and becomes (0, 0.6,
// 0.8). A NaN length fails the comparison and gives zero too.
ktVector UnitOrZero(const ktVector& v)
{
    const ktVector d(v.x, v.y, v.z, 0.0f);
    const float length2 = d.LengthSquared();
    return length2 > kMinDirection2 ? d * (1.0f / std::sqrt(length2)) : ktVector(0.0f, 0.0f, 0.0f, 0.0f);
}
}

// The base adds kBilateral back to the extra type, which yields kUserJoint. It also sets a maximum
// of six rows, so the declared maximum has to be set in this body, after it.
ktUserJoint::ktUserJoint(ktBodyGraph* graph, int maxRows, TolvaxUserJointSubmitCallback submit, TolvaxUserJointInfoCallback info,
                         ktBody* child, ktBody* parent)
    : ktUserJointBase(graph, child, parent, kUserJoint - kBilateral), mSubmit(submit), mInfo(info)
{
    SetMaxRowCount(maxRows);
}

ktUserJoint* ktUserJoint::Create(ktWorld& world, int maxRows, TolvaxUserJointSubmitCallback submit, TolvaxUserJointInfoCallback info,
                                 ktBody* child, ktBody* parent)
{
    ktBodyGraph* graph = child ? child->GetGraph() : nullptr;
    // A null child leaves the graph null and is refused here, as is a parent that belongs to
    // another graph.
    if (!ktJointFactory::CanCreate(world) || !graph || child == parent || (parent && parent->GetGraph() != graph))
        return nullptr;
    ktUserJoint* joint = new (world.GetAllocator()) ktUserJoint(graph, maxRows, submit, info, child, parent);
    // The base constructor does the attaching and cannot return a failure, so the result is
    // checked afterwards.
    if (joint && !joint->IsAttached())
    {
        delete joint;
        return nullptr;
    }
    return joint;
}

int ktUserJoint::BuildRows(ktRowDescriptor& descriptor)
{
    mRowCount = 0;
    if (!mSubmit)
        return 0;
    // The descriptor doubles as the sign that a build is running: NextRow and LastRow return -1
    // while it is null, which turns row calls outside the callback into no-ops.
    mDescriptor = &descriptor;
    mSubmit(GetHandle(), descriptor.mTimestep, descriptor.mThreadIndex);
    mDescriptor = nullptr;
    return mRowCount;
}

void ktUserJoint::GetInfo(ktJointInfoRecord& outInfo) const
{
    std::memset(&outInfo, 0, sizeof(outInfo));
    if (!mInfo)
        return;
    // Filled before the callback runs, so the host can overwrite the common fields as well.
    FillBaseInfo(outInfo);
    mInfo(GetHandle(), reinterpret_cast<TolvaxJointInfoRecord*>(&outInfo));
}

int ktUserJoint::NextRow() const
{
    return (mDescriptor && mRowCount < GetMaxRowCount()) ? mRowCount : -1;
}

int ktUserJoint::LastRow() const
{
    const int row = mRowCount - 1;
    return (mDescriptor && row >= 0 && row < GetMaxRowCount()) ? row : -1;
}

// Expects the row at index mRowCount to be written already and the index to be below the maximum,
// which NextRow has checked. The count moves last because everything before it still uses it as
// the index.
void ktUserJoint::RememberLastRow(float error, const ktVector& point0, const ktVector& point1)
{
    ktJacobianPair& jacobian = mDescriptor->mJacobian[mRowCount];
    float& target = mDescriptor->mTargetAcceleration[mRowCount];
    // A row whose host data left its jacobian or its target acceleration non-finite, or the
    // target beyond what the solvers take (a pivot or an angle far out of range), would turn the
    // forces of its whole island into NaN, which the bodies refuse, so the island would stop
    // moving. Such a row keeps its index but constrains nothing: a zero row is dropped by the solvers.
    const bool usable = ktIsFiniteXyz(jacobian.mLinear0) && ktIsFiniteXyz(jacobian.mAngular0) && ktIsFiniteXyz(jacobian.mLinear1) &&
                        ktIsFiniteXyz(jacobian.mAngular1) && std::fabs(target) <= ktRowDescriptor::kMaxAcceleration;
    if (!usable)
    {
        const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
        jacobian = {zero, zero, zero, zero};
        target = 0.0f;
        mDescriptor->mParamA[mRowCount] = mDescriptor->mParamB[mRowCount] = 0.0f;
    }
    mLastRowError = usable ? error : 0.0f;
    mLastPoint0 = point0;
    mLastPoint1 = point1;
    mRowCount++;
}

void ktUserJoint::AddLinearRow(const ktVector& pivot0, const ktVector& pivot1, const ktVector& direction)
{
    const int row = NextRow();
    if (row < 0)
        return;
    const ktVector p0(pivot0.x, pivot0.y, pivot0.z, 1.0f), p1(pivot1.x, pivot1.y, pivot1.z, 1.0f);
    ktPointPairParams pair;
    PreparePointPair(pair, GetStiffnessCode(), p0, p1);
    ktBilateralJoint::AddLinearRow(row, *mDescriptor, UnitOrZero(direction), pair, GetRowForceOutput(row));
    // The pivots are kept for a later spring-damper call; the angle error is zero because a linear
    // row has none.
    RememberLastRow(0.0f, p0, p1);
}

void ktUserJoint::AddAngularRow(const ktVector& pin, float relativeAngle)
{
    const int row = NextRow();
    if (row < 0)
        return;
    ktBilateralJoint::AddAngularRow(row, *mDescriptor, UnitOrZero(pin), GetStiffnessCode(), relativeAngle, GetRowForceOutput(row));
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    // Here the angle is the error and there are no pivots, the reverse of a linear row.
    RememberLastRow(relativeAngle, zero, zero);
}

void ktUserJoint::AddGeneralRow(const float* jacobian0, const float* jacobian1)
{
    const int row = NextRow();
    if (row < 0)
        return;
    ktBilateralJoint::AddGeneralRow(row, *mDescriptor, jacobian0, jacobian1, GetRowForceOutput(row));
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    // A raw row has neither angle nor pivots, so a spring-damper call after it works from zeros
    // for all three.
    RememberLastRow(0.0f, zero, zero);
}

void ktUserJoint::SetRowAcceleration(float acceleration)
{
    const int row = LastRow();
    if (row >= 0)
        ktBilateralJoint::SetRowAcceleration(row, acceleration, *mDescriptor);
}

void ktUserJoint::SetRowSpringDamperAcceleration(float spring, float damper)
{
    const int row = LastRow();
    if (row < 0)
        return;
    // The base turns the remembered error and points into an acceleration, which then becomes the
    // row's target through the same call as SetRowAcceleration.
    const float acceleration =
        ktBilateralJoint::SetRowSpringDamperAcceleration(row, *mDescriptor, mLastRowError, mLastPoint0, mLastPoint1, spring, damper);
    ktBilateralJoint::SetRowAcceleration(row, acceleration, *mDescriptor);
}

void ktUserJoint::SetRowMaximumFriction(float friction)
{
    const int row = LastRow();
    if (row < 0)
        return;
    // The inner fmax runs first: 0, -5 and NaN all become 0.001, and 1e20 is cut to 1e15. The
    // upper bound thus stays above zero.
    mDescriptor->mBound[row].mUpper = std::fmin(std::fmax(friction, kMinFriction), kMaxFriction);
    mDescriptor->mBound[row].mBoundRow = -1;
}

void ktUserJoint::SetRowMinimumFriction(float friction)
{
    const int row = LastRow();
    if (row < 0)
        return;
    // Mirrors the upper bound, so 5 becomes -0.001. With both set, the lower bound is below the
    // upper whatever the host passes.
    mDescriptor->mBound[row].mLower = std::fmax(std::fmin(friction, -kMinFriction), -kMaxFriction);
    mDescriptor->mBound[row].mBoundRow = -1;
}

void ktUserJoint::SetRowStiffness(float stiffness)
{
    const int row = LastRow();
    // A stiffness of 1 gives 1, 0.9 gives 10.9 and 0 gives 100; NaN is taken as 0 by fmax.
    if (row >= 0)
        mDescriptor->mSoftness[row] = 100.0f - 99.0f * std::fmin(std::fmax(stiffness, 0.0f), 1.0f);
}
