/*
 * Checks how a two-body joint places its attachment frames and turns them into solver rows. Most
 * tests build a joint between the fixture's child and parent, reset a row descriptor for a
 * timestep, let the joint's builders fill rows, and compare the targets with the spring-damper
 * formula worked out by hand. The refresh tests then hand solver rows to the joint's update call,
 * the way a sub-step would. The timestep given to the descriptor decides the meaning of a target:
 * an acceleration for a positive step, a velocity change for a zero one.
 */
#include "GraphFixture.h"

#include <cmath>
#include <cstring>

namespace
{
// Each test starts with two dynamic bodies and creates its own joint, since the poses and
// velocities that matter have to be set before the rows are built.
class BilateralJoint : public GraphFixture
{
protected:
    BilateralJoint()
    {
        mChild = AddDynamicBody();
        mParent = AddDynamicBody();
    }

    /// A pose with the given rotation angles (x, y, z) and position.
    static ktMatrix Pose(float ax, float ay, float az, float px, float py, float pz)
    {
        ktMatrix m = ktMatrix::FromEulerAngles(ktVector(ax, ay, az, 0.0f));
        m.mPosit = ktVector(px, py, pz, 1.0f);
        return m;
    }

    // Up against right needs no check of its own: front and up are perpendicular unit vectors, so
    // their cross product has length 1, and a dot product of 1 with the unit right vector means
    // right equals it.
    static void ExpectRigidFrame(const ktMatrix& frame)
    {
        EXPECT_NEAR(frame.mFront.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(frame.mUp.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(frame.mRight.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(frame.mFront.Dot(frame.mUp), 0.0f, 1e-5f);
        EXPECT_NEAR(frame.mFront.Dot(frame.mRight), 0.0f, 1e-5f);
        const ktVector cross = frame.mFront.Cross(frame.mUp);
        EXPECT_NEAR(cross.Dot(frame.mRight), 1.0f, 1e-5f) << "right-handed";
    }

    /// The solver rows of the descriptor's first rows, as far as the sub-step refresh reads them.
    static void CopyRows(const ktRowDescriptor& descriptor, ktJacobianRow* rows, int count)
    {
        // Only the Jacobians and the two parameters are copied. Fields such as the free
        // acceleration keep what the caller put there, so callers zero the rows first.
        for (int i = 0; i < count; i++)
        {
            rows[i].mLinear0 = descriptor.mJacobian[i].mLinear0;
            rows[i].mAngular0 = descriptor.mJacobian[i].mAngular0;
            rows[i].mLinear1 = descriptor.mJacobian[i].mLinear1;
            rows[i].mAngular1 = descriptor.mJacobian[i].mAngular1;
            rows[i].mParamA = descriptor.mParamA[i];
            rows[i].mParamB = descriptor.mParamB[i];
        }
    }

    ktBody* mChild;
    ktBody* mParent;
};

constexpr float kStep = 1.0f / 60.0f;
}

TEST_F(BilateralJoint, StiffnessIsStoredAsACode)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    EXPECT_NEAR(joint->GetStiffness(), 0.9f, 1e-6f);
    const struct
    {
        // The code runs from 1 (stiff) to 5 (soft): code = 1 + 4 * (1 - stiffness) after clamping
        // to 0..1. So 0.5 gives 3 and reads back as (5 - 3) / 4 = 0.5, while 2 clamps to 1 and -1
        // to 0. NaN has to end at the soft end, not pass through the clamp.
        float set, code, read;
    } table[] = {{2.0f, 1.0f, 1.0f}, {-1.0f, 5.0f, 0.0f}, {0.5f, 3.0f, 0.5f}, {NAN, 5.0f, 0.0f}};
    for (const auto& row : table)
    {
        joint->SetStiffness(row.set);
        EXPECT_FLOAT_EQ(joint->GetStiffnessCode(), row.code) << row.set;
        EXPECT_FLOAT_EQ(joint->GetStiffness(), row.read) << row.set;
    }
}

TEST_F(BilateralJoint, UserJointKeepsItsTypeAndClampsRows)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent, 1);
    EXPECT_EQ(joint->GetTypeId(), ktConstraint::kUserJoint);
    EXPECT_EQ(joint->GetMaxRowCount(), 6);
    EXPECT_FALSE(joint->GetCollisionState());
    EXPECT_TRUE(joint->IsAttached());
    // A first argument of 3 asks for the exact solver and 2 does not; the second argument is read
    // back unchanged as the request.
    joint->SetSolver(3, 7);
    EXPECT_TRUE(joint->WantsExactSolver());
    EXPECT_EQ(joint->GetSolverRequest(), 7);
    joint->SetSolver(2, 0);
    EXPECT_FALSE(joint->WantsExactSolver());
    // A count above the limit is cut to kMaxRows, and the type id must survive the change.
    joint->SetMaxRowCount(63);
    EXPECT_EQ(joint->GetMaxRowCount(), ktConstraint::kMaxRows);
    EXPECT_EQ(joint->GetTypeId(), ktConstraint::kUserJoint);
}

TEST_F(BilateralJoint, InfoNamesBodiesButNotTheSentinel)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, nullptr);
    ktJointInfoRecord info;
    // The fill pattern makes any checked field that GetInfo leaves unwritten show up as garbage;
    // zeroed memory would hide a missing null body, empty name or zero count.
    std::memset(&info, 0x5a, sizeof(info));
    // The qualified call bypasses virtual dispatch, so the base class version runs even if the
    // joint type overrides it.
    static_cast<ktConstraint*>(joint)->ktConstraint::GetInfo(info);
    EXPECT_EQ(info.mBody0, mChild->GetHandle());
    EXPECT_EQ(info.mBody1, nullptr);
    EXPECT_EQ(info.mName[0], '\0');
    EXPECT_EQ(info.mPointCount, 0);
    EXPECT_FLOAT_EQ(info.mAttachment1[15], 1.0f);
    EXPECT_FLOAT_EQ(info.mAttachment1[1], 0.0f);
}

TEST_F(BilateralJoint, PinsOfEveryDirectionGiveRigidFramesThatCoincide)
{
    // The two bodies are turned and moved differently, so the local frames differ and can only
    // coincide once each is taken to world space by its own body.
    mChild->SetMatrix(Pose(0.3f, -0.2f, 0.7f, 1.0f, 2.0f, 3.0f));
    mParent->SetMatrix(Pose(-0.5f, 0.1f, 0.2f, -2.0f, 0.5f, 1.0f));
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    const ktMatrix& child = mChild->GetMatrix();
    // The pins cover the three axes of the child, a diagonal, a direction about 1% off the child's
    // z axis, where a poor choice of helper axis would degenerate, and two without a usable
    // direction: zero and infinite.
    const ktVector pins[] = {child.mFront, child.mUp, child.mRight, ktVector(1.0f, 1.0f, 1.0f, 0.0f),
                             child.mRight + child.mFront * 0.01f, ktVector(0.0f, 0.0f, 0.0f, 0.0f),
                             ktVector(INFINITY, 0.0f, 0.0f, 0.0f)};
    const ktVector pivot(0.5f, 1.5f, 2.5f, 1.0f);
    for (const ktVector& pin : pins)
    {
        joint->PlaceFrames(pivot, pin);
        ktVector angles;
        ktMatrix frame0, frame1;
        joint->GetGlobalFrames(angles, frame0, frame1);
        ExpectRigidFrame(joint->GetLocalFrame0());
        // Rows 0 to 2 are the axes and row 3 is the position, so this compares orientation and
        // pivot together.
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(frame0[row][k], frame1[row][k], 1e-4f);
        EXPECT_NEAR(frame0.mPosit.x, pivot.x, 1e-5f);
        const float length = pin.Length();
        // A zero or infinite length cannot be normalised; for such pins the front axis falls back
        // to the child's own front.
        if (length > 0.0f && std::isfinite(length))
            EXPECT_NEAR(frame0.mFront.Dot(pin) / length, 1.0f, 1e-5f);
        else
            EXPECT_NEAR(frame0.mFront.Dot(child.mFront), 1.0f, 1e-5f) << "default axis";
        // Coinciding frames have no relative rotation, so every joint angle starts near zero.
        EXPECT_NEAR(angles.Length(), 0.0f, 1e-3f);
    }
}

TEST_F(BilateralJoint, PinAlongBodyZTakesTheFirstBranch)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    // The pin has length 2 to show that the front axis is normalised. With f = (0, 0, 1) the
    // helper is (0, 1, 0), and f x helper = (-1, 0, 0), the right axis expected below.
    joint->PlaceFrames(ktVector(0.0f, 0.0f, 0.0f, 1.0f), ktVector(0.0f, 0.0f, 2.0f, 0.0f));
    const ktMatrix& frame = joint->GetLocalFrame0();
    ExpectRigidFrame(frame);
    EXPECT_FLOAT_EQ(frame.mFront.z, 1.0f);
    EXPECT_FLOAT_EQ(frame.mRight.x, -1.0f);   // f x (-f.y, f.z, 0) with f = z
}

TEST_F(BilateralJoint, ParallelPinsStillGiveAFrame)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    const ktVector pivot(0.0f, 1.0f, 0.0f, 1.0f);
    const ktVector pin(0.0f, 1.0f, 0.0f, 0.0f);
    // The second pins are equal to the first, opposite and longer, zero, and perpendicular. The
    // first three have no part across pin 0, so the up axis must come from elsewhere, while the
    // front stays on pin 0 each time.
    for (const ktVector& pin1 : {pin, pin * -3.0f, ktVector(0.0f, 0.0f, 0.0f, 0.0f), ktVector(1.0f, 0.0f, 0.0f, 0.0f)})
    {
        joint->PlaceFramesTwoPins(pivot, pin, pin1);
        ExpectRigidFrame(joint->GetLocalFrame0());
        ExpectRigidFrame(joint->GetLocalFrame1());
        EXPECT_FLOAT_EQ(joint->GetLocalFrame0().mFront.y, 1.0f);
    }
    // Taking the part along y out of (1, 1, 0) leaves (1, 0, 0), hence an up axis along x.
    joint->PlaceFramesTwoPins(pivot, pin, ktVector(1.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_NEAR(joint->GetLocalFrame0().mUp.x, 1.0f, 1e-6f) << "up is pin 1's part across pin 0";
}

TEST_F(BilateralJoint, LinearRowClosesAGapWithTheBuildSpring)
{
    // The parent sits 1 cm along x from the child, which is the whole position error of the row.
    mParent->SetMatrix(Pose(0.0f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f));
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    ktRowDescriptor descriptor;
    descriptor.Reset(6, nullptr, 0, kStep);
    ktPointPairParams pair;
    joint->PreparePointPair(pair, joint->GetStiffnessCode(), mChild->GetMatrix().mPosit, mParent->GetMatrix().mPosit);
    const ktVector x(1.0f, 0.0f, 0.0f, 0.0f);
    joint->AddLinearRow(0, descriptor, x, pair, joint->GetRowForceOutput(0));

    const float h = kStep;
    // Spring 1500 and damper 100 are integrated implicitly: 1500 * 0.01 = 15 over (1/60) * (25 +
    // 100) + 1 = 3.083 gives about 4.865. The bodies are at rest, so no velocity term appears.
    EXPECT_NEAR(descriptor.mTargetAcceleration[0], 1500.0f * 0.01f / (h * (1500.0f * h + 100.0f) + 1.0f), 1e-4f);
    EXPECT_NEAR(descriptor.mTargetAcceleration[0], 4.865f, 2e-3f);
    EXPECT_FLOAT_EQ(descriptor.mParamB[0], 0.01f);
    EXPECT_FLOAT_EQ(descriptor.mParamC[0], 0.0025f);
    // This is the code of the default stiffness: 1 + 4 * (1 - 0.9) = 1.4.
    EXPECT_FLOAT_EQ(descriptor.mSoftness[0], 1.4f);
    EXPECT_EQ(descriptor.mBound[0].mForceOutput, joint->GetRowForceOutput(0));
    EXPECT_FLOAT_EQ(descriptor.mBound[0].mLower, -1.0e15f);
    EXPECT_FLOAT_EQ(descriptor.mJacobian[0].mLinear1.x, -1.0f);
}

TEST_F(BilateralJoint, SubstepRefreshFollowsTheRelativeMotion)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    mChild->SetVelocity(ktVector(2.0f, 0.0f, 0.0f, 0.0f));
    ktRowDescriptor descriptor;
    descriptor.Reset(6, nullptr, 0, kStep);
    ktPointPairParams pair;
    const ktVector origin(0.0f, 0.0f, 0.0f, 1.0f);
    joint->PreparePointPair(pair, 1.0f, origin, origin);
    joint->AddLinearRow(0, descriptor, ktVector(1.0f, 0.0f, 0.0f, 0.0f), pair, joint->GetRowForceOutput(0));
    const float j0[6] = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, j1[6] = {0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    joint->AddGeneralRow(1, descriptor, j0, j1, joint->GetRowForceOutput(1));
    EXPECT_FLOAT_EQ(descriptor.mTargetAcceleration[1], 0.0f);

    ktJacobianRow rows[2] = {};
    CopyRows(descriptor, rows, 2);
    const float h = kStep / 4.0f;
    // The factor scales how far the position error advances before the target is computed. The
    // first pass leaves it at 0; each of the next two lowers it by 2/240, to about -0.0083 and
    // then -0.0167.
    for (float later : {0.0f, 1.0f, 1.0f})
    {
        // Worked out before the update, because the update writes the new error back into the row.
        const float b = rows[0].mParamB - h * 2.0f * later;   // u = J . V = 2
        ktRowUpdateParams params{2, h, 1.0f / h, later, rows};
        joint->UpdateRowAccelerations(params);
        EXPECT_FLOAT_EQ(rows[0].mParamB, b);
        // The refresh uses a quarter of the build spring and four times the build damper. In the
        // first pass, with b = 0, this is (-800 - 3.125) / 2.673, about -300.4.
        EXPECT_NEAR(rows[0].mTargetAcceleration, (375.0f * b - 400.0f * 2.0f - 375.0f * h * 2.0f) / (h * (375.0f * h + 400.0f) + 1.0f),
                    1e-3f);
        EXPECT_FLOAT_EQ(rows[1].mTargetAcceleration, 0.0f) << "a general row keeps 0 in every sub-step";
    }
}

TEST_F(BilateralJoint, MotorRowsKeepTheirAcceleration)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    mChild->SetOmega(ktVector(0.0f, 0.0f, 1.0f, 0.0f));
    ktRowDescriptor descriptor;
    descriptor.Reset(6, nullptr, 0, kStep);
    joint->AddAngularRow(0, descriptor, ktVector(0.0f, 0.0f, 1.0f, 0.0f), 1.0f, 0.0f, joint->GetRowForceOutput(0));
    // With no angle error only the spin of 1 rad/s counts: -125 / 3.083, about -40.5. Setting the
    // row's acceleration then replaces this target.
    EXPECT_NEAR(descriptor.mTargetAcceleration[0], -(1500.0f * kStep + 100.0f) / (kStep * (1500.0f * kStep + 100.0f) + 1.0f), 1e-3f);
    joint->SetRowAcceleration(0, 3.0f, descriptor);
    EXPECT_EQ(descriptor.mFixedAcceleration[0], 1);
    EXPECT_FLOAT_EQ(descriptor.mTargetAcceleration[0], 3.0f);
    EXPECT_EQ(joint->GetRowMotorFlag(0), -1);

    // The row is zeroed and nothing is copied from the descriptor, so the 3 in the expected 0.5 +
    // 3 has to come from what the joint itself remembers.
    ktJacobianRow row{};
    row.mFreeAcceleration = 0.5f;
    ktRowUpdateParams params{1, kStep, 60.0f, 1.0f, &row};
    joint->UpdateRowAccelerationsSimd(params);
    EXPECT_FLOAT_EQ(row.mTargetAcceleration, 3.5f);

    // Builders ignore rows beyond the joint's arrays.
    joint->SetRowAcceleration(ktConstraint::kMaxRows, 1.0f, descriptor);
    EXPECT_FLOAT_EQ(joint->SetRowSpringDamperAcceleration(-1, descriptor, 0.0f, ktVector{}, ktVector{}, 1.0f, 1.0f), 0.0f);
}

TEST_F(BilateralJoint, SpringDamperAccelerationAlongTheRow)
{
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    mChild->SetVelocity(ktVector(1.0f, 0.0f, 0.0f, 0.0f));
    ktRowDescriptor descriptor;
    descriptor.Reset(1, nullptr, 0, 0.01f);
    const float j0[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, j1[6] = {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // The general row comes first because the spring call takes no axis: its direction is the
    // Jacobian of the row it is given.
    joint->AddGeneralRow(0, descriptor, j0, j1, joint->GetRowForceOutput(0));
    const ktVector p0(0.0f, 0.0f, 0.0f, 1.0f), p1(0.5f, 0.0f, 0.0f, 1.0f);
    const float a = joint->SetRowSpringDamperAcceleration(0, descriptor, 0.25f, p0, p1, 100.0f, 10.0f);
    const float k = 0.01f * 100.0f + 10.0f;
    // The stretch is 0.5 between the points plus the 0.25 offset, and k = 11: (75 - 11) / 1.11,
    // about 57.7.
    EXPECT_NEAR(a, (100.0f * (0.5f + 0.25f) - k * 1.0f) / (0.01f * k + 1.0f), 1e-4f);
}

TEST_F(BilateralJoint, ImpulseSolveRowsTargetTheVelocityErrorOnly)
{
    // A zero-length sub-step solves impulses: a target is a velocity change, so a row takes out
    // its relative velocity and nothing else, whatever the position error or the gains.
    mParent->SetMatrix(Pose(0.0f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f));
    mChild->SetVelocity(ktVector(2.0f, 0.0f, 0.0f, 0.0f));
    mChild->SetOmega(ktVector(0.0f, 0.0f, 1.0f, 0.0f));
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, mChild, mParent);
    ktRowDescriptor descriptor;
    descriptor.Reset(6, nullptr, 0, 0.0f);
    // The inverse must be 0, not infinity, and everything after this depends on it, so a failure
    // ends the test here.
    ASSERT_EQ(descriptor.mInvTimestep, 0.0f);
    ktPointPairParams pair;
    joint->PreparePointPair(pair, joint->GetStiffnessCode(), mChild->GetMatrix().mPosit, mParent->GetMatrix().mPosit);
    joint->AddLinearRow(0, descriptor, ktVector(1.0f, 0.0f, 0.0f, 0.0f), pair, joint->GetRowForceOutput(0));
    EXPECT_FLOAT_EQ(descriptor.mTargetAcceleration[0], -2.0f) << "not -200 + 15 from the build gains";
    EXPECT_FLOAT_EQ(descriptor.mParamB[0], 0.01f) << "the position error is kept for later sub-steps";
    // The angle error of 0.3 must not show in the target, which only cancels the spin of 1.
    joint->AddAngularRow(1, descriptor, ktVector(0.0f, 0.0f, 1.0f, 0.0f), 1.0f, 0.3f, joint->GetRowForceOutput(1));
    EXPECT_FLOAT_EQ(descriptor.mTargetAcceleration[1], -1.0f);
    joint->SetRowAcceleration(2, 50.0f, descriptor);
    EXPECT_FLOAT_EQ(descriptor.mTargetAcceleration[2], 0.0f) << "an acceleration changes no velocity in no time";
    EXPECT_EQ(descriptor.mFixedAcceleration[2], 1);
    EXPECT_FLOAT_EQ(joint->SetRowSpringDamperAcceleration(0, descriptor, 0.25f, ktVector{}, ktVector{}, 100.0f, 10.0f), 0.0f);

    // The sub-step refresh of the impulse solve: u = J . V = 2 along the linear row.
    ktJacobianRow rows[3] = {};
    CopyRows(descriptor, rows, 3);
    for (ktJacobianRow& row : rows)
        row.mFreeAcceleration = 0.25f;
    // Both factors must give the same result, since with a zero step there is no motion to advance
    // the error by.
    for (float later : {0.0f, 1.0f})
    {
        ktRowUpdateParams params{3, 0.0f, 0.0f, later, rows};
        joint->UpdateRowAccelerations(params);
        EXPECT_FLOAT_EQ(rows[0].mTargetAcceleration, 0.25f - 2.0f);
        EXPECT_FLOAT_EQ(rows[1].mTargetAcceleration, 0.25f - 1.0f);
        EXPECT_FLOAT_EQ(rows[2].mTargetAcceleration, 0.25f) << "a motor row keeps the relative velocity";
        EXPECT_FLOAT_EQ(rows[0].mParamB, 0.01f) << "no time passes";
    }
}
