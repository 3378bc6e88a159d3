/*
 * Checks a contact's life from narrow-phase points to solver rows and back to forces. Tests on the
 * ContactTest fixture place point records by hand and let Build count, size and fill the rows,
 * while MergeTest feeds raw points through the narrow phase into the same records. RestingBox
 * attaches a contact to the body graph and runs whole solver passes, then reads the forces left in
 * the point records. The remaining tests call the buffer and tangent routines directly, with no
 * contact or world. Callback tests share one global counter, which the ContactTest constructor
 * sets back to zero.
 */
#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "collision/ktContactPoint.h"
#include "world/ktDeformableContact.h"
#include "world/ktJacobianRow.h"
#include "world/ktNarrowPhase.h"
#include "world/ktRowDescriptor.h"
#include "world/ktWorld.h"
#include "tests/world/IslandFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <cstring>
#include <vector>

namespace
{
// Makes a direction, with w = 0. Positions in these tests are written out as ktVector with w = 1
// instead, so the two kinds stay apart.
ktVector Vec(float x, float y, float z)
{
    return ktVector(x, y, z, 0.0f);
}

// The w check is exact and expects 0, so this helper suits directions only: a position with w = 1
// fails it even when x, y and z agree.
void ExpectVector(const ktVector& v, float x, float y, float z, float tolerance = 1.0e-6f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
    EXPECT_EQ(v.w, 0.0f);
}

// Global because the callback is a plain function pointer and cannot carry a fixture. A test that
// counts calls relies on the reset in the ContactTest constructor.
int gCallbackCalls = 0;
void CountCalls(const TolvaxJoint*, float, int)
{
    gCallbackCalls++;
}

/// A contact between two free bodies of an engine world, with points the test places itself:
/// body 0 below, body 1 above, the normal along +y.
class ContactTest : public ::testing::Test
{
protected:
    // Body 1 is lifted to y = 2 while body 0 stays at the origin, so points on the plane y = 1 lie
    // halfway between the two centres. The bodies are fixture members tied to the contact by
    // SetBodies alone, with no graph attachment, so these tests build rows without a solver pass.
    ContactTest() : mWorld(new (&mAllocator) ktWorld(&mAllocator)), mContact(new (&mAllocator) ktContact(mWorld, mWorld->GetMaterial(0, 0)))
    {
        mBody1.SetMatrixAndRotation(ktMatrix(ktIdentityMatrix().mFront, ktIdentityMatrix().mUp, ktIdentityMatrix().mRight,
                                             ktVector(0.0f, 2.0f, 0.0f, 1.0f)));
        mContact->SetBodies(&mBody0, &mBody1);
        gCallbackCalls = 0;
    }
    ~ContactTest() override
    {
        // The contact goes before the world it was built with. The byte count is read after both
        // are gone, so a point node that was not given back fails whichever test made it.
        delete mContact;
        delete mWorld;
        EXPECT_EQ(mAllocator.GetBytesInUse(), 0);
    }

    /// A point at x on the plane y = 1 with the pair's values and the fixed tangents.
    ktContactMaterial& AddPoint(float x, float penetration)
    {
        // The returned reference points into the contact's own node, so later changes by a test
        // reach the next Build. It is valid until that point is removed.
        ktContactMaterial& point = mContact->AddPoint(0)->GetValue();
        point.CopyPairValues(*mContact->GetMaterial());
        point.mPosition = ktVector(x, 1.0f, 0.0f, 1.0f);
        point.mNormal = Vec(0.0f, 1.0f, 0.0f);
        point.mBody0 = &mBody0;
        point.mBody1 = &mBody1;
        point.mPenetration = penetration;
        // Needs the normal set above. For +y it gives tangent 0 = +z and tangent 1 = +x, which is
        // why the tests slide body 1 along z to drive the first friction row.
        ktContactMaterial::BuildFixedTangents(point.mNormal, point.mTangent0, point.mTangent1);
        return point;
    }
    // Counts, sizes, then fills. The count depends on the points and their friction bits, so it is
    // taken anew here before the descriptor is reset to that room; filling with an old count could
    // leave points out. Returns the number of rows written.
    int Build(float timestep = 1.0f / 60.0f)
    {
        mContact->UpdateRowCount();
        mDescriptor.Reset(mContact->GetMaxRowCount(), mWorld, 0, timestep);
        return mContact->BuildRows(mDescriptor);
    }

    // Initialisers run in declaration order: the allocator has to exist before the world, and the
    // world before the contact that takes its material.
    ktMemoryAllocator mAllocator;
    ktWorld* mWorld;
    ktBody mBody0;
    ktBody mBody1;
    ktContact* mContact;
    ktRowDescriptor mDescriptor;
};

TEST_F(ContactTest, NewContactIsTypeThreeWithCollisionOnAndNoRows)
{
    EXPECT_EQ(mContact->GetTypeId(), ktConstraint::kContact);
    EXPECT_TRUE(mContact->GetCollisionState());
    EXPECT_EQ(mContact->GetMaxRowCount(), 0);
    EXPECT_TRUE(mContact->IsNewPair());
    EXPECT_FALSE(mContact->IsDeformableContact());
    // The rotation snapshot starts as a unit quaternion even though no snapshot has been taken
    // yet.
    EXPECT_EQ(mContact->GetRotationSnapshot(0).w, 1.0f);
    EXPECT_EQ(Build(), 0);

    // A deformable contact shares the type id of a rigid one, so only IsDeformableContact tells
    // them apart.
    ktDeformableContact deformable(mWorld, mWorld->GetMaterial(0, 0));
    EXPECT_TRUE(deformable.IsDeformableContact());
    EXPECT_EQ(deformable.GetTypeId(), ktConstraint::kContact);
}

// A depth of 2 is stored as 0.5, which bounds how hard a deeply sunk point is pushed out. With
// softness 0.1 the recovery rate is 50 x 0.1 = 5 per second, so the target is 60 x 5 x 0.5 = 150
// instead of 600.
TEST_F(ContactTest, NormalRowCapsPenetrationAndTakesTheMaterial)
{
    ktContactMaterial& point = AddPoint(0.0f, 2.0f);
    ASSERT_EQ(Build(), 3);
    EXPECT_EQ(mDescriptor.mParamB[0], 0.5f);
    EXPECT_EQ(mDescriptor.mParamA[0], 0.0f) << "a resting point has no bounce speed";
    EXPECT_EQ(mDescriptor.mParamC[0], ktContactMaterial::kDefaultSoftness * 50.0f);
    EXPECT_EQ(mDescriptor.mBound[0].mLower, 0.0f);
    EXPECT_EQ(mDescriptor.mBound[0].mUpper, ktRowDescriptor::kUnbounded);
    EXPECT_EQ(mDescriptor.mBound[0].mBoundRow, ktContact::kNormalBoundRow);
    // The row carries the address of the record's own field, which is how a solved force gets back
    // to the point. The record must therefore stay in place while its rows are in use.
    EXPECT_EQ(mDescriptor.mBound[0].mForceOutput, &point.mNormalValue);
    // Body 0 is pushed along the normal, body 1 against it; the arms come from the centres of mass.
    const ktJacobianPair& j = mDescriptor.mJacobian[0];
    // Both angular parts vanish because the point (0, 1, 0) lies on the line through the two
    // centres along the normal, leaving the arms no lever.
    ExpectVector(j.mLinear0, 0, 1, 0);
    ExpectVector(j.mLinear1, 0, -1, 0);
    ExpectVector(j.mAngular0, 0, 0, 0);
    ExpectVector(j.mAngular1, 0, 0, 0);
    // At rest: the correction alone, 50 x softness x 0.5 per step.
    EXPECT_NEAR(mDescriptor.mTargetAcceleration[0], 60.0f * 5.0f * 0.5f, 1.0e-3f);
}

// Closing is judged by the normal, not by where the bodies stand: the row measures n . (v0 - v1),
// so body 1 moving up along +y closes although it sits above body 0. For a closing speed of 2 with
// no depth, the bounce is 2 x 0.4 = 0.8 and the row asks for 2.8 in speed, or 5.6 as an
// acceleration over a step of 0.5.
TEST_F(ContactTest, NormalRowTargetFollowsApproachAndSeparation)
{
    // Only an impact bounces: the point must close faster than the restitution speed, and then it
    // parts at the elasticity times its closing speed or at the penetration recovery, whichever is
    // larger; the two never add up.
    struct Case
    {
        float velocity1;     // body 1 along the normal, closing; body 0 rests
        float penetration;   // recovered at 50 x softness = 5 per second
        float expected;      // target x time step
        float bounce;        // the row's bounce speed
    };
    const float e = ktContactMaterial::kDefaultElasticity;
    const Case cases[] = {
        {2.0f, 0.0f, 2.0f * (1.0f + e), 2.0f * e},   // an impact bounces
        {0.9f, 0.0f, 0.9f, 0.0f},                    // slower than the restitution speed: it only stops
        {0.0005f, 0.0f, 0.0005f, 0.0f},
        {2.0f, 0.1f, 2.0f + 2.0f * e, 2.0f * e},     // the bounce (0.8) beats the recovery (0.5)
        {1.1f, 0.2f, 1.1f + 1.0f, 1.1f * e},         // the recovery (1.0) beats the bounce (0.44)
        {0.5f, 0.1f, 0.5f + 0.5f, 0.0f},
        {-1.0f, 0.0f, -1.0f, 0.0f},                  // parting
        {-10.0f, 0.0f, -4.0f, 0.0f},                 // cut at -4
    };
    ktContactMaterial& point = AddPoint(0.0f, 0.0f);
    for (const Case& c : cases)
    {
        point.mPenetration = c.penetration;
        mBody1.SetVelocity(Vec(0.0f, c.velocity1, 0.0f));
        Build(0.5f);
        // The row holds an acceleration, so multiplying by the step turns it back into the speed
        // listed in the table.
        EXPECT_NEAR(mDescriptor.mTargetAcceleration[0] * 0.5f, c.expected, 1.0e-5f) << c.velocity1 << ", " << c.penetration;
        EXPECT_NEAR(mDescriptor.mParamA[0], c.bounce, 1.0e-6f) << c.velocity1 << ", " << c.penetration;
    }
}

// With three rows per point the layout is normals at 0 and 1, point a's friction at 2 and 3, and
// point b's at 4 and 5. With two per point, row 2 belongs to a and row 3 to b. With one, the
// friction loop does not run.
TEST_F(ContactTest, RowsPerPointFollowTheFrictionBits)
{
    struct Case
    {
        uint32_t friction;
        int rowsPerPoint;
    };
    const Case cases[] = {
        {ktContactMaterial::kFriction0 | ktContactMaterial::kFriction1, 3},
        {ktContactMaterial::kFriction1, 2},
        {0, 1},
    };
    ktContactMaterial& a = AddPoint(-1.0f, 0.1f);
    ktContactMaterial& b = AddPoint(1.0f, 0.1f);
    for (const Case& c : cases)
    {
        for (ktContactMaterial* point : {&a, &b})
            point->mFlags = ktContactMaterial::kCollidable | c.friction;
        ASSERT_EQ(Build(), 2 * c.rowsPerPoint);
        // Normal rows first in list order, then each point's friction rows naming its normal row.
        EXPECT_EQ(mDescriptor.mBound[0].mBoundRow, ktContact::kNormalBoundRow);
        EXPECT_EQ(mDescriptor.mBound[1].mBoundRow, ktContact::kNormalBoundRow);
        for (int k = 0; k < c.rowsPerPoint - 1; k++)
        {
            // A friction row names its point's normal row by index, since its limit depends on the
            // force that row ends up with. Shifting rows without these indices would tie friction
            // to the wrong point.
            EXPECT_EQ(mDescriptor.mBound[2 + k].mBoundRow, 0);
            EXPECT_EQ(mDescriptor.mBound[2 + (c.rowsPerPoint - 1) + k].mBoundRow, 1);
        }
    }
    a.mFlags = b.mFlags = ktContactMaterial::kDefaultFlags;
    Build();
    // Rows 2 and 3 are point a's: tangent 0 along z first, then tangent 1 along x, each with its
    // own slot for the solved force.
    EXPECT_EQ(mDescriptor.mBound[2].mForceOutput, &a.mTangentValue[0]);
    EXPECT_EQ(mDescriptor.mBound[3].mForceOutput, &a.mTangentValue[1]);
    ExpectVector(mDescriptor.mJacobian[2].mLinear0, 0, 0, 1);
    ExpectVector(mDescriptor.mJacobian[3].mLinear0, 1, 0, 0);
}

// The comparison is strict and ignores the sign: sliding at 0.31 either way gives the kinetic 0.3,
// while exactly 0.3 still gets the static 0.8.
TEST_F(ContactTest, FrictionCoefficientTurnsKineticAboveTheSlideSpeed)
{
    ktContactMaterial& point = AddPoint(0.0f, 0.0f);
    point.mStaticFriction[0] = 0.8f;
    point.mKineticFriction[0] = 0.3f;
    struct Case
    {
        float slide;
        float coefficient;
    };
    const Case cases[] = {{0.31f, 0.3f}, {-0.31f, 0.3f}, {0.3f, 0.8f}, {0.0f, 0.8f}};
    for (const Case& c : cases)
    {
        mBody1.SetVelocity(Vec(0.0f, 0.0f, c.slide));   // along tangent 0
        Build(0.25f);
        // The bounds hold bare coefficients, not forces; the force limit only follows once the
        // normal row's force is known.
        EXPECT_EQ(mDescriptor.mBound[1].mLower, -c.coefficient) << c.slide;
        EXPECT_EQ(mDescriptor.mBound[1].mUpper, c.coefficient) << c.slide;
        // The friction target cancels the whole slide in one step: 0.31 over 0.25 s asks for 1.24.
        EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[1], c.slide * 4.0f);
        EXPECT_EQ(mDescriptor.mFixedAcceleration[1], 0);
    }
}

// The two overrides differ. A normal acceleration goes into the target but leaves the row
// unmarked, whereas a tangent acceleration replaces the target and marks its row as fixed, so a
// later sub-step refresh leaves it alone. Tangent index 1 lands in row 2, after the normal row and
// tangent 0.
TEST_F(ContactTest, GivenAccelerationsReachTheRows)
{
    ktContactMaterial& point = AddPoint(0.0f, 0.0f);
    point.SetContactNormalAcceleration(3.0f);
    point.SetContactTangentAcceleration(-2.0f, 1);
    Build(0.5f);
    EXPECT_NEAR(mDescriptor.mTargetAcceleration[0], 3.0f, 1.0e-6f);
    EXPECT_EQ(mDescriptor.mFixedAcceleration[0], 0);
    EXPECT_EQ(mDescriptor.mFixedAcceleration[1], 0);
    EXPECT_EQ(mDescriptor.mTargetAcceleration[2], -2.0f);
    EXPECT_EQ(mDescriptor.mFixedAcceleration[2], 1);
}

// A zero step has no usable inverse, so 1 stands in for it and the target equals the relative
// speed, here -1 for a parting body, instead of becoming infinite.
TEST_F(ContactTest, ZeroStepBuildsWithUnitInverseStep)
{
    AddPoint(0.0f, 0.0f);
    mBody1.SetVelocity(Vec(0.0f, -1.0f, 0.0f));
    Build(0.0f);
    EXPECT_EQ(mDescriptor.mTargetAcceleration[0], -1.0f);
}

TEST_F(ContactTest, PointsBeyondTheRowReserveAreLeftOut)
{
    // 20 points want 60 rows; the reserve holds 48, so the first 16 points are built whole.
    for (int i = 0; i < 20; i++)
        AddPoint(float(i), 0.0f);
    // A point gets all of its rows or none. The 16 normal rows come first and their 32 friction
    // rows fill 16 to 47, so row 47 names normal row 15, the last point that fits.
    ASSERT_EQ(Build(), ktRowDescriptor::kMaxRows);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(mDescriptor.mBound[i].mBoundRow, ktContact::kNormalBoundRow);
    EXPECT_EQ(mDescriptor.mBound[16].mBoundRow, 0);
    EXPECT_EQ(mDescriptor.mBound[47].mBoundRow, 15);

    // A callback that switches friction on for a point built without it cannot overrun the reserve.
    mContact->RemoveAllPoints();
    ktContactMaterial& a = AddPoint(0.0f, 0.0f);
    ktContactMaterial& b = AddPoint(1.0f, 0.0f);
    a.mFlags = b.mFlags = ktContactMaterial::kCollidable;
    // The count is set by hand because Build would recount and hide the case: room for two rows
    // must stay as it was when the flags change below.
    mContact->SetMaxRowCount(2);
    mDescriptor.Reset(2, mWorld, 0, 0.1f);
    EXPECT_EQ(mContact->BuildRows(mDescriptor), 2);
    b.mFlags = ktContactMaterial::kDefaultFlags;
    // Point b now wants three rows. Point a has taken one of the two available, so b no longer
    // fits and is left out whole, giving one row in all.
    EXPECT_EQ(mContact->BuildRows(mDescriptor), 1);
}

/// Rows as the island builder leaves them: bound rows made island-relative, free accelerations set.
std::vector<ktJacobianRow> SolverRows(const ktRowDescriptor& descriptor, int count)
{
    // Copies the first count rows of the descriptor. The contact is alone here, so its bound rows
    // already start at 0 and need no offset.
    std::vector<ktJacobianRow> rows(count);
    for (int i = 0; i < count; i++)
    {
        ktJacobianRow& row = rows[i];
        std::memset(&row, 0, sizeof(row));
        row.mLinear0 = descriptor.mJacobian[i].mLinear0;
        row.mAngular0 = descriptor.mJacobian[i].mAngular0;
        row.mLinear1 = descriptor.mJacobian[i].mLinear1;
        row.mAngular1 = descriptor.mJacobian[i].mAngular1;
        row.mParamA = descriptor.mParamA[i];
        row.mParamB = descriptor.mParamB[i];
        row.mParamC = descriptor.mParamC[i];
        row.mFixedAcceleration = descriptor.mFixedAcceleration[i];
        row.mBoundRow = descriptor.mBound[i].mBoundRow;
        // Not zero, so a refresh that forgets to add the free acceleration gives a visibly wrong
        // target.
        row.mFreeAcceleration = 0.25f;
        // A marker value: a row that still holds 99 after a refresh was not written.
        row.mTargetAcceleration = 99.0f;
    }
    return rows;
}

// The expected values are worked out in the loop by the plain rules, then the scalar form is
// checked against them and the SIMD form against the scalar one. The cases cover slow parting,
// closing without a bounce, the cut at 4, a bounce that beats the recovery and a recovery that
// beats the bounce.
TEST_F(ContactTest, SubStepRefreshMatchesTheRulesInBothForms)
{
    ktContactMaterial& point = AddPoint(0.5f, 0.2f);
    point.SetContactTangentAcceleration(1.5f, 1);
    mBody0.SetOmega(Vec(0.0f, 0.0f, 0.3f));
    struct Case
    {
        float velocity1;   // body 1 along y
        float slide;       // body 1 along z
    };
    const Case cases[] = {{-0.5f, 0.2f}, {0.5f, -0.1f}, {-20.0f, 0.0f}, {3.0f, 1.0f}, {1.5f, 0.0f}};
    const float h = 0.25f;
    for (const Case& c : cases)
    {
        mBody1.SetVelocity(Vec(0.0f, c.velocity1, c.slide));
        ASSERT_EQ(Build(h), 3);
        std::vector<ktJacobianRow> scalar = SolverRows(mDescriptor, 3);
        // Copied before either refresh runs, since both write into the rows they are given and
        // must start from equal input.
        std::vector<ktJacobianRow> simd = scalar;
        const ktRowUpdateParams scalarParams{3, h, 1.0f / h, 1.0f, scalar.data()};
        const ktRowUpdateParams simdParams{3, h, 1.0f / h, 1.0f, simd.data()};
        mContact->UpdateRowAccelerations(scalarParams);
        mContact->UpdateRowAccelerationsSimd(simdParams);

        // Body 0 turning about z moves the point (0.5, 1) with velocity (-0.3, 0.15, 0).
        const float vr = 0.15f - c.velocity1;   // jacobian applied: n . (v0 - v1)
        // The bounce speed comes from the closing speed the rows were built with, here the same.
        const float bounce = -vr > 1.0f ? -vr * point.mElasticity : 0.0f;
        // For velocity1 = 3 the closing speed is 2.85 and the bounce 2.85 x 0.4 = 1.14. That beats
        // the recovery of 5 x 0.2 = 1, so the target is 0.25 + 3.99 / 0.25 = 16.21.
        EXPECT_NEAR(scalar[0].mParamA, bounce, 1.0e-6f) << c.velocity1;
        float penetration = 0.2f;
        if (vr > 0.0f)
            penetration = std::fmax(penetration - h * vr, 0.0f);
        const float correction = point.mSoftness * 50.0f * penetration;   // 0.2 is above the 0.01 floor
        const float o = std::fmin(vr - std::fmax(bounce, correction), 4.0f);
        EXPECT_NEAR(scalar[0].mTargetAcceleration, 0.25f - o / h, 1.0e-4f) << c.velocity1;
        // Parting eats into the stored depth: at velocity1 = -0.5 the point opens at 0.65, so 0.2
        // - 0.25 x 0.65 leaves 0.0375. At -20 it would go below zero and stops there.
        EXPECT_NEAR(scalar[0].mParamB, penetration, 1.0e-6f);
        // Body 0 has no velocity along z at the point, so the slide of body 1 alone sets this row.
        EXPECT_NEAR(scalar[1].mTargetAcceleration, 0.25f + c.slide / h, 1.0e-4f);
        EXPECT_EQ(scalar[2].mTargetAcceleration, 99.0f);   // a given acceleration stays
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(simd[i].mTargetAcceleration, scalar[i].mTargetAcceleration, 1.0e-5f);
            EXPECT_NEAR(simd[i].mParamB, scalar[i].mParamB, 1.0e-7f);
        }
    }
}

// Below a depth of 0.01 the refresh adds no recovery and leaves the stored depth as it is, even
// though the point parts at 1 and half a second would more than use up 0.005. The target is then
// 0.25 - 2 = -1.75, from the speed alone.
TEST_F(ContactTest, ShallowPenetrationIsLeftToTheSolverBetweenSubSteps)
{
    AddPoint(0.0f, 0.005f);
    mBody1.SetVelocity(Vec(0.0f, -1.0f, 0.0f));
    Build(0.5f);
    std::vector<ktJacobianRow> rows = SolverRows(mDescriptor, 1);
    // A count of 1 limits the refresh to the normal row; the friction rows that Build made are not
    // passed on.
    mContact->UpdateRowAccelerations({1, 0.5f, 2.0f, 1.0f, rows.data()});
    EXPECT_EQ(rows[0].mParamB, 0.005f);
    EXPECT_NEAR(rows[0].mTargetAcceleration, 0.25f - 2.0f * 1.0f, 1.0e-6f);
}

TEST_F(ContactTest, CachedPointsTakeThePairValuesAgainAndRunTheCallback)
{
    ktContactMaterial* pair = mContact->GetMaterial();
    pair->SetCollisionCallback(nullptr, nullptr, CountCalls);
    ktContactMaterial& a = AddPoint(0.0f, 0.1f);
    AddPoint(1.0f, 0.1f);
    // What a callback set last step: it lasts for that step only.
    a.SetContactSoftness(0.6f);
    a.SetContactNormalAcceleration(2.0f);
    a.SetContactFrictionState(false, 0);
    // Changed after both points were made, so the new value can only reach them if the pair values
    // are copied again.
    pair->SetDefaultElasticity(0.2f);

    mContact->ProcessCachedContacts(1.0f / 60.0f, 0);
    // One call for the contact, not one for each of its two points.
    EXPECT_EQ(gCallbackCalls, 1);
    EXPECT_EQ(a.mSoftness, pair->mSoftness);
    EXPECT_EQ(a.mElasticity, 0.2f);
    EXPECT_EQ(a.mFlags, ktContactMaterial::kDefaultFlags);
    // Had the switched-off friction of point a lasted, the count would be 5. Rows are therefore
    // counted after the flags are restored.
    EXPECT_EQ(mContact->GetMaxRowCount(), 6);
    pair->SetCollisionCallback(nullptr, nullptr, nullptr);
}

TEST_F(ContactTest, InfoNamesTheContactAndCountsItsPoints)
{
    AddPoint(0.0f, 0.0f);
    AddPoint(1.0f, 0.0f);
    ktJointInfoRecord info;
    // Filling the record with a non-zero pattern exposes a field that GetInfo leaves unwritten;
    // the reserved words must come back as 0.
    std::memset(&info, 0x5a, sizeof(info));
    mContact->GetInfo(info);
    EXPECT_EQ(info.mPointCount, 2);
    EXPECT_STREQ(info.mName, "contact");
    EXPECT_EQ(info.mReserved0[0], 0);
    EXPECT_EQ(info.mBody0, mBody0.GetHandle());
}

TEST_F(ContactTest, PointListAndWorldListEntry)
{
    // Declared before the contacts that join it, so it is destroyed after them: a contact takes
    // itself out of its list when it goes, and the list has to be there still.
    ktContactList list(&mAllocator);
    ktContactPointNode* first = mContact->AddPoint(0);
    ktContactPointNode* second = mContact->AddPoint(0);
    ASSERT_TRUE(first && second);

    ktContact other(mWorld, mWorld->GetMaterial(0, 0));
    ktContactPointNode* foreign = other.AddPoint(0);
    // Removing another contact's node, or null, changes nothing on either side. Unlinking a
    // foreign node would upset the count of both lists.
    mContact->RemovePoint(foreign, 0);
    mContact->RemovePoint(nullptr, 0);
    EXPECT_EQ(mContact->GetCount(), 2);
    EXPECT_EQ(other.GetCount(), 1);

    mContact->RemovePoint(first, 0);
    EXPECT_EQ(mContact->GetCount(), 1);
    EXPECT_EQ(mContact->GetFirst(), second);

    // A deleted contact leaves the world's list.
    ktContact* listed = new (&mAllocator) ktContact(mWorld, mWorld->GetMaterial(0, 0));
    ASSERT_TRUE(listed->AddToWorldList(list));
    ASSERT_TRUE(other.AddToWorldList(list));
    EXPECT_EQ(list.GetCount(), 2);
    delete listed;
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetFirst()->GetValue(), &other);
}

TEST_F(ContactTest, MaterialFollowsTheWorldsGroups)
{
    mBody0.SetMaterialGroupID(1);
    // Body 0 already asks for group 1, but no such group exists yet, so the contact falls back to
    // the default pair.
    EXPECT_EQ(mContact->GetMaterial(), mWorld->GetMaterial(0, 0));
    ASSERT_EQ(mWorld->CreateMaterialGroupID(), 1);
    // The contact resolves its record from the bodies' current groups, with no call to refresh it.
    // Body 0 is in group 1 and body 1 in group 0, yet the record is the one found under (0, 1).
    EXPECT_EQ(mContact->GetMaterial(), mWorld->GetMaterial(0, 1));
    // Destroying all groups frees the record the contact held: it takes the new default pair.
    mWorld->DestroyAllMaterialGroups();
    EXPECT_EQ(mContact->GetMaterial(), mWorld->GetMaterial(0, 0));
    AddPoint(0.0f, 0.1f);
    mContact->ProcessCachedContacts(0.1f, 0);
    EXPECT_EQ(mContact->GetFirst()->GetValue().mSoftness, ktContactMaterial::kDefaultSoftness);
}

TEST_F(ContactTest, SnapshotsHoldTheBodiesPoses)
{
    mContact->TakeSnapshots();
    // The fixture's pose for body 1, unturned and at a height of 2.
    EXPECT_EQ(mContact->GetPositionSnapshot(1).y, 2.0f);
    EXPECT_EQ(mContact->GetRotationSnapshot(1).w, 1.0f);
}

// ---- contacts in the solver -------------------------------------------------------------------

/// A unit box of mass 1 resting on a static floor through one contact with a point under each
/// bottom corner, solved by the dynamics pass.
class RestingBox : public IslandFixture
{
protected:
    // The box is attached first and so is body 0, the one pushed along the normal; the point
    // records must name the bodies in that same order. The points lie at y = 0.5, the bottom of a
    // unit box centred at 1. They are not changed afterwards, so one row count serves all passes.
    RestingBox()
    {
        mFloor = AddStaticBody();
        mBox = AddDynamicBody(0.0f, 1.0f, 0.0f);
        mContact = new (&mAllocator) ktContact(mWorld, mWorld->GetMaterial(0, 0));
        EXPECT_TRUE(mGraph.AttachConstraint(mContact, mBox, mFloor));
        for (float x : {-0.5f, 0.5f})
            for (float z : {-0.5f, 0.5f})
            {
                ktContactMaterial& point = mContact->AddPoint(0)->GetValue();
                point.CopyPairValues(*mContact->GetMaterial());
                point.mPosition = ktVector(x, 0.5f, z, 1.0f);
                point.mNormal = ktVector(0.0f, 1.0f, 0.0f, 0.0f);   // from the floor toward the box
                point.mBody0 = mBox;
                point.mBody1 = mFloor;
                ktContactMaterial::BuildFixedTangents(point.mNormal, point.mTangent0, point.mTangent1);
            }
        mContact->UpdateRowCount();
    }
    /// One pass with gravity and a sideways push on the box.
    void Push(float force)
    {
        // Force and torque are set anew for each pass, with the weight included by hand. Zero
        // torque means the sideways push acts through the centre of mass.
        mBox->SetForce(ktVector(force, mGravity, 0.0f, 0.0f));
        mBox->SetTorque(ktVector(0.0f, 0.0f, 0.0f, 0.0f));
        ASSERT_TRUE(mUpdate.Update(mGraph, kStep));
    }
    // Adds up what the last pass wrote into the point records through the rows' force outputs, so
    // it means something only after a Push.
    float NormalForce() const
    {
        float sum = 0.0f;
        for (const ktContactPointNode* node = mContact->GetFirst(); node; node = node->GetNext())
            sum += node->GetValue().mNormalValue;
        return sum;
    }

    ktBody* mFloor;
    ktBody* mBox;
    ktContact* mContact;
};

TEST_F(RestingBox, NormalRowsCarryTheWeight)
{
    for (int i = 0; i < 60; i++)
        Push(0.0f);
    EXPECT_NEAR(mBox->GetVelocity().y, 0.0f, 0.01f);
    EXPECT_NEAR(Position(mBox).y, 1.0f, 0.01f);
    // Only the sum is compared with the weight of 10. How the four points share it is left open,
    // apart from the check below that none of them pulls.
    EXPECT_NEAR(NormalForce(), 10.0f, 0.5f);
    for (const ktContactPointNode* node = mContact->GetFirst(); node; node = node->GetNext())
        EXPECT_GE(node->GetValue().mNormalValue, 0.0f);
}

TEST_F(RestingBox, FrictionHoldsBelowTheStaticLimitAndSlidesAboveIt)
{
    // Static limit 0.9 x 10 = 9 in all.
    for (int i = 0; i < 30; i++)
        Push(5.0f);
    // A push of 5 stays under the limit of 9, so friction has to cancel it completely and the box
    // keeps its place.
    EXPECT_NEAR(mBox->GetVelocity().x, 0.0f, 0.05f);
    EXPECT_NEAR(Position(mBox).x, 0.0f, 0.01f);

    // Once sliding faster than 0.3 the kinetic coefficient holds: 20 - 0.5 x 10 = 15 per second.
    // (The points stay where the test put them, so the slide is kept short.)
    for (int i = 0; i < 2; i++)
        Push(20.0f);
    // Sampled once the box already slides, so the span measured next has kinetic friction only.
    // Had the static coefficient still applied, the gain would be 20 - 9 = 11 per second, outside
    // the tolerance.
    const float v0 = mBox->GetVelocity().x;
    EXPECT_GT(v0, 0.3f);
    for (int i = 0; i < 10; i++)
        Push(20.0f);
    EXPECT_NEAR((mBox->GetVelocity().x - v0) / (10.0f * kStep), 15.0f, 1.0f);
}

// ---- merging the narrow phase's points ---------------------------------------------------------

/// A narrow-phase point on the plane y = 1 between the fixture's bodies.
ktContactPoint NewPoint(float x, float z, ktBody* body0, ktBody* body1, const ktVector& normal = Vec(0, 1, 0))
{
    // Empty braces zero the remaining fields, so a point counts as primary unless a test sets
    // mSecondary. The buffer tests pass null bodies, as they work on the points alone.
    ktContactPoint p{};
    p.mPosition = ktVector(x, 1.0f, z, 1.0f);
    p.mNormal = normal;
    p.mBody[0] = body0;
    p.mBody[1] = body1;
    p.mPenetration = 0.01f;
    return p;
}

// Feeds chosen points straight into the narrow phase's merge step, without collision shapes or a
// pair search, on the bodies and contact of the base fixture.
class MergeTest : public ContactTest
{
protected:
    void Merge(std::vector<ktContactPoint> points)
    {
        // Kept in a member because the entry holds a bare pointer to the points, which must
        // outlive the call.
        mPoints = std::move(points);
        // The third value is the time of impact, which the merge hands on to the contact.
        ktCollectorEntry entry{mContact, mPoints.data(), 0.25f, int32_t(mPoints.size()), 0, 0, 0};
        ktNarrowPhase::ProcessNewContacts(entry, 1.0f / 60.0f, 0);
    }
    std::vector<ktContactPointNode*> Nodes() const
    {
        std::vector<ktContactPointNode*> nodes;
        for (ktContactPointNode* node = mContact->GetFirst(); node; node = node->GetNext())
            nodes.push_back(node);
        return nodes;
    }
    std::vector<ktContactPoint> mPoints;
};

TEST_F(MergeTest, NewPointsReuseTheNearestNodesAndDropTheRest)
{
    mContact->GetMaterial()->SetCollisionCallback(nullptr, nullptr, CountCalls);
    Merge({NewPoint(0, 0, &mBody0, &mBody1), NewPoint(1, 0, &mBody0, &mBody1)});
    // Node addresses are kept so that later merges can be checked for reuse; equal positions alone
    // would not tell a reused node from a new one.
    const std::vector<ktContactPointNode*> two = Nodes();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(mContact->GetMaxRowCount(), 6);
    EXPECT_EQ(mContact->GetTimeOfImpact(), 0.25f);
    EXPECT_EQ(gCallbackCalls, 1);

    // Three points against two nodes: each point in turn takes the nearest node left, and the
    // point that finds none gets a new node.
    Merge({NewPoint(1.1f, 0, &mBody0, &mBody1), NewPoint(0.1f, 0, &mBody0, &mBody1), NewPoint(5, 0, &mBody0, &mBody1)});
    const std::vector<ktContactPointNode*> three = Nodes();
    ASSERT_EQ(three.size(), 3u);
    // The point at 1.1 is matched first and takes the node at 1, then 0.1 takes the node at 0.
    // List order follows the nodes and not the incoming points, so 0.1 still comes first, and the
    // new node for 5 is at the end.
    EXPECT_EQ(three[0], two[0]);
    EXPECT_EQ(three[1], two[1]);
    EXPECT_EQ(three[0]->GetValue().mPosition.x, 0.1f);
    EXPECT_EQ(three[1]->GetValue().mPosition.x, 1.1f);
    EXPECT_EQ(three[2]->GetValue().mPosition.x, 5.0f);
    EXPECT_EQ(mContact->GetMaxRowCount(), 9);

    // Two points against three nodes: the unmatched node goes.
    Merge({NewPoint(4.9f, 0, &mBody0, &mBody1), NewPoint(0, 0, &mBody0, &mBody1)});
    const std::vector<ktContactPointNode*> after = Nodes();
    ASSERT_EQ(after.size(), 2u);
    // 4.9 takes the node at 5 and 0 takes the one at 0.1, so the node at 1.1 is the one dropped.
    EXPECT_EQ(after[0], two[0]);
    EXPECT_EQ(after[1], three[2]);
    EXPECT_EQ(gCallbackCalls, 3);

    // An empty merge clears the contact of points and rows but leaves the contact itself in place.
    Merge({});
    EXPECT_EQ(mContact->GetCount(), 0);
    EXPECT_EQ(mContact->GetMaxRowCount(), 0);
    mContact->GetMaterial()->SetCollisionCallback(nullptr, nullptr, nullptr);
}

TEST_F(MergeTest, MergedPointsTakeThePairValuesWithTheirOverridesCleared)
{
    ktContactMaterial* pair = mContact->GetMaterial();
    pair->SetDefaultSoftness(0.3f);
    pair->SetCollisionCallback(&mBody0, nullptr, nullptr);
    Merge({NewPoint(0, 0, &mBody0, &mBody1)});
    // This reference outlives the second merge because a point at the same place reuses the node.
    ktContactMaterial& record = mContact->GetFirst()->GetValue();
    record.SetContactNormalAcceleration(1.0f);
    Merge({NewPoint(0, 0, &mBody0, &mBody1)});
    EXPECT_EQ(record.mSoftness, 0.3f);
    EXPECT_EQ(record.mUserData, &mBody0);
    // Collidable plus the two friction bits. The bit set by the normal acceleration must be gone,
    // or last step's override would act again.
    EXPECT_EQ(record.mFlags, 7u);
    EXPECT_EQ(record.mBody1, &mBody1);
    EXPECT_EQ(record.mPenetration, 0.01f);
    // The merge also stores the bodies' poses, which later decides whether the points may be kept.
    EXPECT_EQ(mContact->GetPositionSnapshot(1).y, 2.0f);
    pair->SetCollisionCallback(nullptr, nullptr, nullptr);
}

TEST_F(MergeTest, TangentsFollowTheSlide)
{
    // Slow sliding: the fixed pair, shared by points whose normal is (nearly) the first one's.
    mBody1.SetVelocity(Vec(0.05f, 0.0f, 0.0f));
    const float s = std::sqrt(0.5f);
    Merge({NewPoint(0, 0, &mBody0, &mBody1), NewPoint(1, 0, &mBody0, &mBody1, Vec(s, s, 0))});
    const std::vector<ktContactPointNode*> nodes = Nodes();
    ExpectVector(nodes[0]->GetValue().mTangent0, 0, 0, 1);
    ExpectVector(nodes[0]->GetValue().mTangent1, 1, 0, 0);
    ktVector t0, t1;
    // The second normal is tilted 45 degrees, so sharing the first point's tangents would leave
    // them off its plane; it needs a pair built from its own normal.
    ktContactMaterial::BuildFixedTangents(Vec(s, s, 0), t0, t1);
    ExpectVector(nodes[1]->GetValue().mTangent0, t0.x, t0.y, t0.z);

    // Sliding: tangent 0 along the tangential velocity, tangent 1 = n x tangent 0.
    mBody1.SetVelocity(Vec(-3.0f, 1.0f, 4.0f));
    Merge({NewPoint(0, 0, &mBody0, &mBody1)});
    const ktContactMaterial& record = mContact->GetFirst()->GetValue();
    // The part along the normal is removed first: (-3, 1, 4) becomes (-3, 0, 4), of length 5,
    // hence (-0.6, 0, 0.8).
    ExpectVector(record.mTangent0, -0.6f, 0.0f, 0.8f);
    ExpectVector(record.mTangent1, 0.8f, 0.0f, 0.6f);
    EXPECT_EQ(record.mNormal.w, 0.0f);
}

// Points are kept only while both poses match the snapshots of the last merge. The return value is
// the number of points kept, and 0 means the narrow phase has to run.
TEST_F(MergeTest, UnmovedBodiesKeepTheirPoints)
{
    Merge({NewPoint(0, 0, &mBody0, &mBody1), NewPoint(1, 0, &mBody0, &mBody1)});
    EXPECT_EQ(ktNarrowPhase::ReusePreviousContacts(*mContact), 2);

    ktMatrix moved = mBody1.GetMatrix();
    moved.mPosit.x += 0.01f;
    mBody1.SetMatrixAndRotation(moved);
    EXPECT_EQ(ktNarrowPhase::ReusePreviousContacts(*mContact), 0);
    moved.mPosit.x -= 0.01f;
    mBody1.SetMatrixAndRotation(moved);
    // Moving back brings the points into use again, so a refused reuse neither removes them nor
    // takes new snapshots.
    EXPECT_EQ(ktNarrowPhase::ReusePreviousContacts(*mContact), 2);

    // Body 0 only turns here and keeps its centre, so this needs the rotation snapshot: comparing
    // positions would miss it.
    mBody0.SetMatrixAndRotation(ktMatrix(ktQuaternion(Vec(0, 1, 0), 0.01f), ktVector(0, 0, 0, 1)));
    EXPECT_EQ(ktNarrowPhase::ReusePreviousContacts(*mContact), 0);
    mContact->TakeSnapshots();
    mContact->RemoveAllPoints();
    // With fresh snapshots the poses match again, but an empty contact has nothing to reuse and
    // still gives 0.
    EXPECT_EQ(ktNarrowPhase::ReusePreviousContacts(*mContact), 0);
}

// ---- point buffers ---------------------------------------------------------------------------

std::vector<ktContactPoint> Line(int count, float spacing)
{
    // Points run from the largest x down to 0, the reverse of the sorted order, so a routine that
    // skips its sort shows up.
    std::vector<ktContactPoint> points;
    for (int i = 0; i < count; i++)
        points.push_back(NewPoint(float(count - 1 - i) * spacing, 0, nullptr, nullptr));
    return points;
}

TEST(PointBuffers, SortOrdersByXAndKeepsEveryPoint)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    for (int count : {0, 1, 2, 9, 10, 17, 64, 128})
    {
        std::vector<ktContactPoint> points;
        for (int i = 0; i < count; i++)
        {
            points.push_back(NewPoint(coordinate(random), 0, nullptr, nullptr));
            // A tag of its own for each point. Sorted afterwards, the tags must read 0 to count -
            // 1, which catches a point lost or doubled while moving, something the order check
            // alone would let through.
            points.back().mAttribute[0] = i;
        }
        if (count > 3)
            points[2].mPosition.x = points[1].mPosition.x;   // ties
        ktNarrowPhase::SortContacts(points.data(), count);
        std::vector<int> ids;
        for (int i = 0; i < count; i++)
        {
            ids.push_back(points[i].mAttribute[0]);
            if (i > 0)
            {
                EXPECT_LE(points[i - 1].mPosition.x, points[i].mPosition.x);
            }
        }
        std::sort(ids.begin(), ids.end());
        for (int i = 0; i < count; i++)
            EXPECT_EQ(ids[i], i);
    }
}

TEST(PointBuffers, ReductionKeepsTheTargetSpreadAlongTheLine)
{
    std::vector<ktContactPoint> points = Line(10, 0.1f);
    // A target of 1 leaves the ten points alone, as does a target equal to the count.
    EXPECT_EQ(ktNarrowPhase::ReduceContacts(10, points.data(), 1, 0.01f, false), 10);
    EXPECT_EQ(ktNarrowPhase::ReduceContacts(10, points.data(), 10, 0.01f, false), 10);
    EXPECT_EQ(ktNarrowPhase::ReduceContacts(10, points.data(), 4, 0.01f, false), 4);
    // The reduced points come out in ascending x although the input was descending. Four points
    // over a span of 0.9 must lie more than 0.15 apart, so neighbours in the input, 0.1 apart,
    // cannot both stay.
    EXPECT_EQ(points[0].mPosition.x, 0.0f);
    for (int i = 1; i < 4; i++)
        EXPECT_GT(points[i].mPosition.x, points[i - 1].mPosition.x + 0.15f);

    // A zero tolerance and points that coincide still end, as do positions that are not finite.
    std::vector<ktContactPoint> same(20, NewPoint(1, 1, nullptr, nullptr));
    // Twenty equal points offer no distance to choose by, so the reduction has to reach its target
    // by count and not wait for the spacing to decide.
    EXPECT_EQ(ktNarrowPhase::ReduceContacts(20, same.data(), 3, 0.0f, false), 3);
    std::vector<ktContactPoint> broken = Line(12, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    broken[3].mPosition.x = nan;
    broken[5].mPosition.z = std::numeric_limits<float>::infinity();
    // The tolerance is not a number either. Ten finite points remain for four places, so both
    // broken ones must be the first to go.
    EXPECT_EQ(ktNarrowPhase::ReduceContacts(12, broken.data(), 4, nan, false), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(std::isfinite(broken[i].mPosition.x) && std::isfinite(broken[i].mPosition.z));
}

TEST(PointBuffers, PruningDropsDuplicatesAndHonoursTheLimit)
{
    std::vector<ktContactPoint> points = Line(4, 1.0f);
    points.push_back(NewPoint(2.005f, 0, nullptr, nullptr));
    // The point at 2.005 is 0.005 from the one at 2 and counts as its duplicate. The limit of 16
    // plays no part.
    EXPECT_EQ(ktNarrowPhase::PruneContacts(5, points.data(), 16), 4);

    struct Case
    {
        int limit;
        int kept;
    };
    // The twenty points lie 0.5 apart, so no duplicates are dropped and the limit alone decides:
    // 25 keeps all 20, and zero or a negative limit keeps none.
    const Case cases[] = {{25, 20}, {16, 16}, {5, 5}, {2, 2}, {1, 1}, {0, 0}, {-3, 0}};
    for (const Case& c : cases)
    {
        std::vector<ktContactPoint> line = Line(20, 0.5f);
        line[7].mPenetration = 0.3f;
        const int kept = ktNarrowPhase::PruneContacts(20, line.data(), c.limit);
        EXPECT_EQ(kept, c.kept) << c.limit;
        if (c.limit == 1)
        {
            EXPECT_EQ(line[0].mPenetration, 0.3f);   // the deepest stands for the pair
        }
    }
}

TEST(PointBuffers, PartitionPutsPrimaryPointsFirstAndDropsNearOnes)
{
    std::vector<ktContactPoint> points = Line(4, 1.0f);   // x = 3, 2, 1, 0
    points[0].mSecondary = 1;
    points.push_back(NewPoint(2.05f, 0, nullptr, nullptr));   // secondary, near the primary at 2
    points.back().mSecondary = 1;
    points.push_back(NewPoint(1.01f, 0, nullptr, nullptr));   // primary duplicate of 1
    points.push_back(NewPoint(7.0f, 0, nullptr, nullptr));
    points.back().mSecondary = 1;
    // Seven points go in. Of the primaries 2, 1, 0 and 1.01, one of the close pair is dropped,
    // leaving three. Of the secondaries 3, 2.05 and 7, the middle one goes because it lies by the
    // primary at 2, so five are left.
    const int count = ktNarrowPhase::PartitionContacts(int(points.size()), points.data());
    ASSERT_EQ(count, 5);
    // Starts at count, so primaries met before the first secondary pass the check below.
    int firstSecondary = count;
    for (int i = 0; i < count; i++)
    {
        if (points[i].mSecondary)
            firstSecondary = std::min(firstSecondary, i);
        else
            EXPECT_LT(i, firstSecondary);
    }
    EXPECT_EQ(firstSecondary, 3);
}

// ---- the point record's rules ----------------------------------------------------------------

TEST(ContactMaterial, FixedTangentsAreOneRightHandedFrame)
{
    // Both directions of y, two other axes and a slanted normal, so the choice of the first
    // tangent is tried where a fixed reference axis could run parallel to the normal.
    const ktVector normals[] = {Vec(0, 1, 0), Vec(0, -1, 0), Vec(0, 0, 1), Vec(0.6f, 0.0f, -0.8f), Vec(1, 0, 0)};
    for (const ktVector& n : normals)
    {
        ktVector t0, t1;
        ktContactMaterial::BuildFixedTangents(n, t0, t1);
        EXPECT_NEAR(t0.Length(), 1.0f, 1.0e-6f);
        EXPECT_NEAR(t0.Dot(n), 0.0f, 1.0e-6f);
        const ktVector expected = n.Cross(t0);
        ExpectVector(t1, expected.x, expected.y, expected.z);
    }
    ktVector t0, t1;
    ktContactMaterial::BuildFixedTangents(Vec(0, 1, 0), t0, t1);
    ExpectVector(t0, 0, 0, 1);
    ktContactMaterial::BuildFixedTangents(Vec(0, -1, 0), t0, t1);
    // Opposite normals share tangent 0, so tangent 1 = n x tangent 0 is what changes sign between
    // them.
    ExpectVector(t0, 0, 0, 1);
}

TEST(ContactMaterial, NormalDirectionSetterKeepsTheHandedness)
{
    ktContactMaterial point;
    point.mNormal = Vec(0, 1, 0);
    point.SetContactNormalDirection(Vec(0.0f, -3.0f, 4.0f));   // against the normal: flipped
    // The direction is scaled to (0, -0.6, 0.8). Its dot product with the old normal is -0.6, so
    // it is turned round, which keeps the normal pointing to the same body's side.
    ExpectVector(point.mNormal, 0.0f, 0.6f, -0.8f);
    const ktVector t1 = point.mNormal.Cross(point.mTangent0);
    ExpectVector(point.mTangent1, t1.x, t1.y, t1.z);

    point.SetContactNormalDirection(Vec(0, 0, 0));   // no direction: nothing changes
    ExpectVector(point.mNormal, 0.0f, 0.6f, -0.8f);
}

TEST(ContactMaterial, RotatedTangentsFollowTheDirection)
{
    ktContactMaterial point;
    point.mNormal = Vec(0, 1, 0);
    ktContactMaterial::BuildFixedTangents(point.mNormal, point.mTangent0, point.mTangent1);
    point.RotateTangentDirections(Vec(1, 0, 1));
    // Tangent 0 turns to the given direction, (0.71, 0, 0.71) once scaled, and tangent 1 follows
    // as y x tangent 0 = (0.71, 0, -0.71).
    ExpectVector(point.mTangent1, std::sqrt(0.5f), 0.0f, -std::sqrt(0.5f));
    const ktVector t1 = point.mNormal.Cross(point.mTangent0);
    ExpectVector(point.mTangent1, t1.x, t1.y, t1.z);

    const ktVector before = point.mTangent0;
    // Nothing of this direction is left in the contact plane, so there is no length to scale by
    // and the old tangents stay.
    point.RotateTangentDirections(Vec(0, 5, 0));   // along the normal: nothing
    EXPECT_TRUE(point.mTangent0 == before);
}
}
