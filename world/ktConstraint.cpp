/*
 * Keeps what all constraints share: the host's info record, the clamped row count in the flags
 * word and the motion of a point pair. PreparePointPair reads both bodies unchecked, so SetBodies
 * must have run; FillBaseInfo accepts null bodies.
 */
#include "world/ktConstraint.h"

#include "world/ktBody.h"

#include <cstring>

void ktConstraint::GetInfo(ktJointInfoRecord& outInfo) const
{
    std::memset(&outInfo, 0, sizeof(outInfo));
    FillBaseInfo(outInfo);
}

void ktConstraint::SetMaxRowCount(int count)
{
    // A request for 60 rows stores 48 and a negative one stores 0, so the value fits its six bits
    // and cannot spill into the type id.
    const uint32_t rows = uint32_t(count < 0 ? 0 : (count > kMaxRows ? kMaxRows : count));
    mFlags = (mFlags & ~kRowCountMask) | rows;
}

void ktConstraint::PreparePointPair(ktPointPairParams& outParams, float softness, const ktVector& point0,
                                    const ktVector& point1) const
{
    const ktVector w0 = mBody0->GetOmega();
    const ktVector w1 = mBody1->GetOmega();
    outParams.mArm0 = point0 - mBody0->GetGlobalCentreOfMass();
    outParams.mArm1 = point1 - mBody1->GetGlobalCentreOfMass();
    outParams.mArm0.w = 0.0f;
    outParams.mArm1.w = 0.0f;
    outParams.mPoint0 = point0;
    outParams.mPoint1 = point1;
    outParams.mVelocity0 = mBody0->GetVelocity() + w0.Cross(outParams.mArm0);
    outParams.mVelocity1 = mBody1->GetVelocity() + w1.Cross(outParams.mArm1);
    // Points from the arm's end back to the rotation axis: omega (0, 2, 0) with arm (1, 0, 0)
    // gives (-4, 0, 0).
    outParams.mCentripetal0 = w0.Cross(w0.Cross(outParams.mArm0));
    outParams.mCentripetal1 = w1.Cross(w1.Cross(outParams.mArm1));
    outParams.mSoftness = softness;
}

void ktConstraint::FillBaseInfo(ktJointInfoRecord& outInfo) const
{
    outInfo.mBody0 = (mBody0 && !mBody0->IsSentinel()) ? mBody0->GetHandle() : nullptr;
    outInfo.mBody1 = (mBody1 && !mBody1->IsSentinel()) ? mBody1->GetHandle() : nullptr;
    ktIdentityMatrix().Copy(outInfo.mAttachment0);
    ktIdentityMatrix().Copy(outInfo.mAttachment1);
    outInfo.mName[0] = '\0';
}
