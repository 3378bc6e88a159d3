/*
 * Drives user joints, whose constraint rows are supplied by host code, at two levels. The first
 * tests build a joint's rows directly into a row descriptor and inspect the bounds, softness and
 * accelerations written there; the later ones step the world and judge the motion and the row
 * forces. In both, the engine calls SubmitRows, which forwards to the function a test has stored
 * in gRows. As gRows is one global, every user joint in a test shares it, and the fixture empties
 * it before and after each test.
 */
#include "JointHost.h"

#include "world/ktConstraint.h"
#include "world/ktRowDescriptor.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

namespace
{
// The submit callback runs the test's rows: a user joint's callback has no user data of its own.
std::function<void(const TolvaxJoint*)> gRows;

void SubmitRows(const TolvaxJoint* joint, float, int)
{
    // With no function set the joint adds no rows and constrains nothing, which the free-fall test
    // relies on.
    if (gRows)
        gRows(joint);
}

class UserJoints : public JointHost
{
protected:
    UserJoints() { gRows = nullptr; }
    // The stored lambdas refer to locals of a test body that has ended by now. This destructor
    // runs before the base class's, so a submit call made during the base's teardown finds nothing
    // to run.
    ~UserJoints() override { gRows = nullptr; }

    /// Builds the joint's rows as the dynamics pass does and returns their count.
    int Build(const TolvaxJoint* joint)
    {
        ktConstraint* constraint = ktConstraint::FromHandle(joint);
        // The descriptor is a member so that tests can read the rows after Build returns; the
        // reset drops those of an earlier build and takes the row limit from the joint.
        mDescriptor.Reset(constraint->GetMaxRowCount(), nullptr, 0, kStep);
        return constraint->BuildRows(mDescriptor);
    }
    TolvaxJoint* Create(int maxRows, TolvaxUserJointInfoCallback info = nullptr)
    {
        // Each call adds another body and points mBody at it, so after two calls mBody belongs to
        // the second joint.
        mBody = AddBody(0, 0, 0, 1, 1);
        return TolvaxConstraintCreateUserJoint(mWorld, maxRows, SubmitRows, info, mBody, nullptr);
    }

    const float kOrigin[3] = {0, 0, 0};
    const float kX[3] = {1, 0, 0};
    const TolvaxBody* mBody = nullptr;
    ktRowDescriptor mDescriptor;
};
}

// ---- rows and their shaping ---------------------------------------------------------------------

TEST_F(UserJoints, RowsBeyondTheDeclaredMaximumAreIgnored)
{
    // Covers a joint that uses fewer rows than declared, one that adds too many, one with none,
    // one that declares more than the descriptor can hold, and a negative count, which acts as
    // zero.
    const struct
    {
        int declared;
        int added;
        int built;
    } table[] = {{3, 2, 2}, {2, 5, 2}, {0, 3, 0}, {100, 60, ktRowDescriptor::kMaxRows}, {-4, 3, 0}};
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.declared);
        TolvaxJoint* joint = Create(row.declared);
        ASSERT_NE(joint, nullptr);
        gRows = [&](const TolvaxJoint* j) {
            for (int i = 0; i < row.added; i++)
            {
                TolvaxUserJointAddLinearRow(j, kOrigin, kOrigin, kX);
                // Also runs after an add that was refused, where it must not write past the rows
                // that exist.
                TolvaxUserJointSetRowStiffness(j, 1.0f);
            }
        };
        EXPECT_EQ(Build(joint), row.built);
        // row.built is one past the last valid row index, and such an index reads as 0.
        EXPECT_EQ(TolvaxUserJointGetRowForce(joint, row.built), 0.0f);
    }
}

TEST_F(UserJoints, ShapingCallsActOnTheLastRow)
{
    TolvaxJoint* joint = Create(4);
    gRows = [&](const TolvaxJoint* j) {
        // Before any row: nothing to shape.
        TolvaxUserJointSetRowMaximumFriction(j, 7.0f);
        // Were this kept for the next row, the mFixedAcceleration check on row 0 below would find
        // 1.
        TolvaxUserJointSetRowAcceleration(j, 3.0f);
        TolvaxUserJointAddLinearRow(j, kOrigin, kOrigin, kX);
        // A maximum of 0 and a minimum of 5 have the wrong sign for their side. They end as 0.001
        // and -0.001, so the allowed force range always includes zero and is never empty.
        TolvaxUserJointSetRowMaximumFriction(j, 0.0f);
        TolvaxUserJointSetRowMinimumFriction(j, 5.0f);
        TolvaxUserJointSetRowStiffness(j, 0.5f);
        // Deliberately not of unit length: the row's Jacobian must hold the direction scaled to 1.
        const float pin[3] = {0, 0, 3};
        TolvaxUserJointAddAngularRow(j, 0.25f, pin);
        TolvaxUserJointSetRowAcceleration(j, 2.5f);
        // Too large a bound is cut to 1e15, and a NaN minimum falls back to -0.001 so that it
        // cannot reach the solver.
        TolvaxUserJointSetRowMaximumFriction(j, 1e20f);
        TolvaxUserJointSetRowMinimumFriction(j, NAN);
    };
    ASSERT_EQ(Build(joint), 2);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[0].mUpper, 0.001f);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[0].mLower, -0.001f);
    EXPECT_FLOAT_EQ(mDescriptor.mSoftness[0], 50.5f);
    EXPECT_EQ(mDescriptor.mFixedAcceleration[0], 0);
    EXPECT_FLOAT_EQ(mDescriptor.mJacobian[1].mAngular0.z, 1.0f);
    EXPECT_FLOAT_EQ(mDescriptor.mParamB[1], 0.25f);
    EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[1], 2.5f);
    EXPECT_EQ(mDescriptor.mFixedAcceleration[1], 1);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[1].mUpper, 1e15f);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[1].mLower, -0.001f);
    EXPECT_EQ(TolvaxUserJointGetRowForce(joint, -1), 0.0f);

    // Outside the submit callback there is no build to add to.
    TolvaxUserJointAddLinearRow(joint, kOrigin, kOrigin, kX);
    TolvaxUserJointSetRowAcceleration(joint, 9.0f);
    // Still the 2.5 set during the build, not the 9 from the call just made.
    EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[1], 2.5f);
}

TEST_F(UserJoints, GeneralRowsAndSpringDampers)
{
    TolvaxJoint* joint = Create(2);
    const float velocity[3] = {0, 2, 0};
    gRows = [&](const TolvaxJoint* j) {
        // Set inside the callback so that the speed is in place when the damper call below reads
        // it.
        TolvaxBodySetVelocity(mBody, velocity);
        // Six values for each body, the linear part first and then the angular part.
        const float j0[6] = {0, 1, 0, 0, 0, 0}, j1[6] = {0, -1, 0, 0, 0, 0};
        TolvaxUserJointAddGeneralRow(j, j0, j1);
        // A damper alone against the body's speed of 2 along the row.
        TolvaxUserJointSetRowSpringDamperAcceleration(j, 0.0f, 10.0f);
    };
    ASSERT_EQ(Build(joint), 1);
    EXPECT_FLOAT_EQ(mDescriptor.mJacobian[0].mLinear0.y, 1.0f);
    EXPECT_FLOAT_EQ(mDescriptor.mJacobian[0].mLinear1.y, -1.0f);
    const float k = 10.0f;
    // The damper is solved implicitly: dividing by kStep * k + 1 means that one step scales the
    // speed by 1 / (1 + kStep * k), which slows the body but cannot reverse it. For a step of 1/60
    // s this gives -20 / 1.167, about -17.1.
    EXPECT_NEAR(mDescriptor.mTargetAcceleration[0], -k * 2.0f / (kStep * k + 1.0f), 1e-4f);
}

TEST_F(UserJoints, InfoIsZeroWithoutCallbackAndCompletedWithOne)
{
    TolvaxJoint* plain = Create(3);
    TolvaxJointInfoRecord info;
    // Filled with a non-zero pattern first, so the comparison passes only if the call itself
    // clears the whole record.
    std::memset(&info, 0x5a, sizeof(info));
    TolvaxJointGetInfo(plain, &info);
    const TolvaxJointInfoRecord zero = {};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);

    TolvaxJoint* described = Create(3, [](const TolvaxJoint*, TolvaxJointInfoRecord* record) {
        record->hostData0[0] = 4.0f;
        std::strcpy(record->name, "rope");
    });
    TolvaxJointGetInfo(described, &info);
    // The callback wrote just one number and the name; the bodies and the matrix come from the
    // engine. mBody is the body made by the second Create.
    EXPECT_EQ(info.body0, mBody);
    EXPECT_EQ(info.body1, nullptr);
    EXPECT_EQ(info.attachmentMatrix0[15], 1.0f);
    EXPECT_EQ(info.hostData0[0], 4.0f);
    EXPECT_STREQ(info.name, "rope");
}

TEST_F(UserJoints, SolverRequestAndKindChecks)
{
    TolvaxJoint* joint = Create(3);
    TolvaxUserJointSetSolver(joint, 1, 7);
    EXPECT_TRUE(ktConstraint::FromHandle(joint)->WantsExactSolver());
    TolvaxUserJointSetSolver(joint, 0, 7);
    EXPECT_FALSE(ktConstraint::FromHandle(joint)->WantsExactSolver());
    // The row calls given a built-in joint do nothing; the pin-joint getters given a user joint answer 0.
    const float pivot[3] = {0, 1, 0};
    TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, pivot, mBody, nullptr);
    TolvaxUserJointAddLinearRow(ball, kOrigin, kOrigin, kX);
    EXPECT_EQ(TolvaxUserJointGetRowForce(ball, 0), 0.0f);
    EXPECT_EQ(TolvaxHingeGetJointAngle(joint), 0.0f);
}

// ---- user joints holding bodies in steps -----------------------------------------------------

TEST_F(UserJoints, WithoutRowsTheBodyFallsFreely)
{
    TolvaxJoint* joint = Create(6);
    ASSERT_NE(joint, nullptr);
    Run(1.0f);
    float v[3];
    TolvaxBodyGetVelocity(mBody, v);
    // One second under a gravity of 10 with no damping.
    EXPECT_NEAR(v[1], -10.0f, 1e-3f);
}

TEST_F(UserJoints, ThreeLinearRowsSwingLikeABallJoint)
{
    // The ball joint's pendulum: a sphere of radius 0.05 and mass 1 hung 1 below the pivot,
    // released from 10 degrees. Like a ball joint's, the three rows run along the body's axes.
    static const float pivot[3] = {0.0f, 2.0f, 0.0f};
    const float length = 1.0f, radius = 0.05f, angle = 10.0f * std::numbers::pi_v<float> / 180.0f;
    const TolvaxBody* bob = AddBody(length * std::sin(angle), pivot[1] - length * std::cos(angle), 0.0f, 1.0f, -1.0f, radius);
    TolvaxJoint* joint = TolvaxConstraintCreateUserJoint(mWorld, 3, SubmitRows, nullptr, bob, nullptr);
    // The pivot in the body's own frame, where the body was released.
    float start[16];
    TolvaxBodyGetMatrix(bob, start);
    // Plain subtraction gives local coordinates only because the body starts unrotated. The z part
    // is left out, as pivot and body both lie at z = 0.
    const float local[2] = {pivot[0] - start[12], pivot[1] - start[13]};
    gRows = [&](const TolvaxJoint* j) {
        float m[16];
        TolvaxBodyGetMatrix(bob, m);
        // The body's position plus the local offset along its current x and y axes. It is worked
        // out anew for each build, and its distance from pivot is the error the rows remove.
        const float onBody[3] = {m[12] + local[0] * m[0] + local[1] * m[4], m[13] + local[0] * m[1] + local[1] * m[5],
                                 m[14] + local[0] * m[2] + local[1] * m[6]};
        // Rows 0, 4 and 8 of the matrix array start the body's axes in global space, and the
        // position starts at 12.
        const float axes[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
        for (const float* axis : axes)
            TolvaxUserJointAddLinearRow(j, onBody, pivot, axis);
    };
    double first = -1.0, last = 0.0, time = 0.0;
    int periods = 0;
    float lastX = start[12];
    // The step limit ends the loop if the bob never swings; the assertion on periods then fails.
    for (int i = 0; i < 3600 && periods < 10; i++)
    {
        Step();
        time += kStep;
        float p[3];
        Position(bob, p);
        // Counts only crossings towards +x, which happen once in a full swing.
        if (lastX < 0.0f && p[0] >= 0.0f)
        {
            // Goes back by the part of the step spent beyond zero. With lastX = -0.01 and p[0] =
            // 0.03 the crossing was 0.75 of a step ago.
            const double crossing = time - kStep * double(p[0]) / double(p[0] - lastX);
            if (first < 0.0)
                first = crossing;
            else
                periods++;
            last = crossing;
        }
        lastX = p[0];
    }
    ASSERT_EQ(periods, 10);
    // The period of a physical pendulum, with 2/5 of the radius squared for the sphere's own
    // inertia: about 1.988 s. A swing of 10 degrees lengthens it by some 0.2 percent, well within
    // the 1 percent allowed.
    const double expected = 2.0 * std::numbers::pi * std::sqrt((1.0 + 0.4 * 0.05 * 0.05) / 10.0);
    EXPECT_NEAR((last - first) / periods, expected, 0.01 * expected);
    // Row 1 runs along the body's y axis, which stays near vertical and so carries most of the
    // weight of 10.
    EXPECT_GT(std::fabs(TolvaxUserJointGetRowForce(joint, 1)), 5.0f);
}

TEST_F(UserJoints, FeedbackRunsAfterEachSolve)
{
    static int calls;
    static const TolvaxJoint* seen;
    calls = 0;
    TolvaxJoint* joint = Create(3);
    gRows = [&](const TolvaxJoint* j) {
        const float top[3] = {0, 0.5f, 0}, axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        float m[16];
        TolvaxBodyGetMatrix(mBody, m);
        // The point half a unit up the body's own y axis. It coincides with top at the start, so
        // the joint begins without error.
        const float onBody[3] = {m[12] + 0.5f * m[4], m[13] + 0.5f * m[5], m[14] + 0.5f * m[6]};
        for (const float* axis : axes)
            TolvaxUserJointAddLinearRow(j, onBody, top, axis);
    };
    TolvaxUserJointSetFeedbackCollectorCallback(joint, [](const TolvaxJoint* j, float, int) {
        calls++;
        seen = j;
    });
    Run(0.5f);
    // One call per step: half a second holds 30 steps.
    EXPECT_EQ(calls, 30);
    EXPECT_EQ(seen, joint);
    // Hanging from a point half a unit above its centre, the body's weight is on the vertical row.
    EXPECT_NEAR(std::fabs(TolvaxUserJointGetRowForce(joint, 1)), 10.0f, 0.3f);
}
