#include "IslandFixture.h"

#include "world/ktSolverRowMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class Solver : public IslandFixture, public ::testing::WithParamInterface<bool>
{
protected:
    /// Runs the parameter's device; false when the processor has no SIMD device.
    bool SelectDevice() { return !GetParam() || UseSimd(); }
};

/// Rows a test writes directly: jacobians along the axes of body 0, fixed accelerations and bounds.
class RowJoint : public ktUserJointBase
{
public:
    struct Row
    {
        ktVector mLinear;
        float mAcceleration;
        float mLower, mUpper;
        int mBoundRow;
    };
    RowJoint(ktBodyGraph* graph, ktBody* body, std::vector<Row> rows) : ktUserJointBase(graph, body, nullptr, 0), mRows(rows)
    {
        SetMaxRowCount(int(mRows.size()));
    }
    int BuildRows(ktRowDescriptor& descriptor) override
    {
        const float zero[6] = {};
        for (int i = 0; i < int(mRows.size()); i++)
        {
            const Row& row = mRows[i];
            const float jacobian[6] = {row.mLinear.x, row.mLinear.y, row.mLinear.z, 0, 0, 0};
            AddGeneralRow(i, descriptor, jacobian, zero, GetRowForceOutput(i));
            SetRowAcceleration(i, row.mAcceleration, descriptor);
            descriptor.mBound[i] = {row.mLower, row.mUpper, row.mBoundRow, GetRowForceOutput(i)};
        }
        return int(mRows.size());
    }
    std::vector<Row> mRows;
};

int gFeedbackCalls;
float gFeedbackStep;
void CountFeedback(const TolvaxJoint*, float timestep, int)
{
    gFeedbackCalls++;
    gFeedbackStep = timestep;
}
}

INSTANTIATE_TEST_SUITE_P(Devices, Solver, ::testing::Values(false, true), [](const auto& testInfo) { return testInfo.param ? "Simd" : "Scalar"; });

TEST_P(Solver, FreeBodyMovesByItsForceAlone)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* body = AddDynamicBody(0, 0, 0, 2.0f);
    Step();
    EXPECT_EQ(body->GetVelocity().y, -10.0f * kStep) << "threshold 0: nothing zeroed";
    EXPECT_EQ(body->GetNetForce().y, -20.0f);
    // The scalar force application leaves the force in the accumulator, the SIMD one the acceleration.
    EXPECT_EQ(body->GetForceAcc().y, GetParam() ? -10.0f : -20.0f);
}

TEST_F(IslandFixture, FreeBodyOfMassOneGainsASixthInOneStep)
{
    ktBody* body = AddDynamicBody(0, 0, 0, 1.0f);
    Step();
    EXPECT_EQ(body->GetVelocity().y, -1.0f / 6.0f);
}

TEST_P(Solver, BodyHeldAtItsCentreStaysAndCarriesItsWeight)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* body = AddDynamicBody(0, 0, 0, 3.0f);
    TestBallJoint* joint = AddBall(body, nullptr, 0, 0, 0);
    Run(2.0f);
    EXPECT_LT(joint->PivotGap(), 1e-3f);
    EXPECT_NEAR(joint->Force().y, 30.0f, 0.3f);
    EXPECT_LT(body->GetVelocity().Length(), 1e-3f);
}

TEST_P(Solver, PendulumKeepsItsPivotAndSwingsThroughTheBottom)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* bob = AddDynamicBody(1, 0, 0);
    TestBallJoint* joint = AddBall(bob, nullptr, 0, 0, 0);
    float lowest = 0.0f, worstGap = 0.0f;
    for (int i = 0; i < 120; i++)
    {
        Step();
        lowest = std::min(lowest, Position(bob).y);
        worstGap = std::max(worstGap, joint->PivotGap());
    }
    EXPECT_LT(worstGap, 0.02f);
    EXPECT_LT(lowest, -0.9f) << "the bob swings down to the bottom";
    EXPECT_NEAR(Position(bob).Length(), 1.0f, 0.02f) << "its centre stays on the unit sphere";
}

TEST_P(Solver, ChainOfThreeHangsWithEachJointCarryingTheWeightBelow)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* top = AddDynamicBody(0, -1, 0);
    ktBody* middle = AddDynamicBody(0, -3, 0);
    ktBody* bottom = AddDynamicBody(0, -5, 0);
    TestBallJoint* joints[3] = {AddBall(top, nullptr, 0, 0, 0), AddBall(middle, top, 0, -2, 0), AddBall(bottom, middle, 0, -4, 0)};
    Run(3.0f);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_LT(joints[i]->PivotGap(), 0.01f) << i;
        EXPECT_NEAR(joints[i]->Force().y, 10.0f * float(3 - i), 0.05f * 10.0f * float(3 - i)) << i;
    }
    EXPECT_NEAR(Position(bottom).y, -5.0f, 0.02f);
    // The iterative solver leaves the accelerations in the accumulators: zero at rest.
    EXPECT_EQ(bottom->GetForceAcc().LengthSquared(), 0.0f);
}

TEST_P(Solver, LinkedBodiesKeepTheirPivotsTogetherWhileSpinning)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* a = AddDynamicBody(-1, 10, 0);
    ktBody* b = AddDynamicBody(1, 10, 0);
    TestBallJoint* link = AddBall(a, b, 0, 10, 0);
    a->SetVelocity(ktVector(0, 0, 2, 0));
    b->SetVelocity(ktVector(0, 0, -2, 0));
    // The first step starts the orbit without any centripetal term; from then on the rows hold it.
    Step();
    EXPECT_LT(link->PivotGap(), 0.03f);
    float worstGap = 0.0f;
    for (int i = 1; i < 60; i++)
    {
        Step();
        if (i >= 10)
            worstGap = std::max(worstGap, link->PivotGap());
    }
    EXPECT_LT(worstGap, 0.01f);
    EXPECT_NEAR((Position(a) - Position(b)).Length(), 2.0f, 0.03f);
}

TEST(SolverDevices, ScalarAndSimdFormsAgree)
{
    /// A swinging two-link chain on the chosen device; returns the bodies' final positions.
    struct Chain : IslandFixture
    {
        void TestBody() override {}
        std::vector<ktVector> Swing(bool simd)
        {
            if (simd && !UseSimd())
                return {};
            ktBody* upper = AddDynamicBody(1, 0, 0);
            ktBody* lower = AddDynamicBody(2, 0.5f, 0.3f);
            AddBall(upper, nullptr, 0, 0, 0);
            AddBall(lower, upper, 1.5f, 0.25f, 0.1f);
            lower->SetOmega(ktVector(0.5f, 1, 0, 0));
            Run(1.0f);
            return {Position(upper), Position(lower), lower->GetVelocity()};
        }
    };
    const std::vector<ktVector> scalar = Chain().Swing(false);
    const std::vector<ktVector> simd = Chain().Swing(true);
    if (simd.empty())
        GTEST_SKIP() << "no SIMD device";
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(scalar[i][c], simd[i][c], 2e-3f) << i << " " << c;
    EXPECT_GT((scalar[1] - ktVector(2, 0.5f, 0.3f, 1)).Length(), 0.5f) << "the chain swung";
}

TEST_P(Solver, FrictionRowOfAnUnloadedNormalRowGetsNoForce)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* body = AddDynamicBody(0, 0, 0);
    // The normal row may only push up, yet the target pulls down faster than gravity: it stays at 0,
    // and the friction row bounded by it cannot push sideways.
    new (&mAllocator) RowJoint(&mGraph, body,
                               {{ktVector(0, 1, 0, 0), -20.0f, 0.0f, 1e15f, -1}, {ktVector(1, 0, 0, 0), 5.0f, -1.0f, 1.0f, 0}});
    const RowJoint* joint = static_cast<const RowJoint*>(body->GetFirstJoint());
    Step();
    EXPECT_EQ(joint->GetRowForce(0), 0.0f);
    EXPECT_EQ(joint->GetRowForce(1), 0.0f);
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
}

TEST_P(Solver, SingleJointFrictionIsBoundedByTheNormalForceItSolves)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    // One push-only normal row and a friction row of coefficient 0.2 pulled sideways at 5: the
    // friction may carry no more than 0.2 times the normal force that this step's solve finds,
    // whatever the normal row's warm start says.
    struct Case
    {
        const char* name;
        float warmStart;           // the normal row's force from the step before
        float normalTarget;        // -20 lets go of the body, 0 holds it against gravity
        float normalForce, friction;
    };
    const Case cases[] = {
        {"contact letting go after a heavy step", 50.0f, -20.0f, 0.0f, 0.0f},
        {"fresh contact taking the weight", 0.0f, 0.0f, 10.0f, 2.0f},
        {"pulling warm start, clamped before it bounds anything", -5.0f, 0.0f, 10.0f, 2.0f},
    };
    // Bodies apart, each with its own joint: every case is an island of one joint.
    std::vector<RowJoint*> joints;
    for (const Case& c : cases)
    {
        ktBody* body = AddDynamicBody(10.0f * float(joints.size()), 0, 0);
        joints.push_back(new (&mAllocator) RowJoint(
            &mGraph, body, {{ktVector(0, 1, 0, 0), c.normalTarget, 0.0f, 1e15f, -1}, {ktVector(1, 0, 0, 0), 5.0f, -0.2f, 0.2f, 0}}));
        *joints.back()->GetRowForceOutput(0) = c.warmStart;
    }
    Step();
    for (size_t i = 0; i < joints.size(); i++)
    {
        const Case& c = cases[i];
        EXPECT_NEAR(joints[i]->GetRowForce(0), c.normalForce, 0.05f) << c.name;
        EXPECT_NEAR(joints[i]->GetRowForce(1), c.friction, 0.01f) << c.name;
        EXPECT_LE(std::fabs(joints[i]->GetRowForce(1)), 0.2f * joints[i]->GetRowForce(0) + 1e-4f) << c.name;
    }
}

TEST_P(Solver, SingleJointPushRowsEndPushingExactlyWhereTheyAreNeeded)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    // Three push-only rows on a body under gravity, along independent directions, each with a
    // target acceleration: a row that pushes meets its target, a row that does not is met or
    // exceeded by what the others do. The search may let go of a row on its way to the solution;
    // it must take it up again once the solution leans on it.
    struct Case
    {
        float direction[3][3];
        float target[3];
    };
    const Case cases[] = {
        {{{0.85f, 0.24f, -0.47f}, {-0.32f, -0.67f, 0.67f}, {-0.41f, -0.65f, 0.64f}}, {8.85f, 4.35f, -3.96f}},
        {{{-0.43f, 0.25f, 0.87f}, {0.06f, 0.99f, -0.14f}, {0.11f, -0.99f, -0.05f}}, {12.99f, -0.01f, 6.36f}},
        {{{0.60f, 0.79f, -0.10f}, {-0.68f, 0.72f, 0.16f}, {-0.60f, -0.76f, 0.27f}}, {3.16f, 6.10f, 2.41f}},
    };
    std::vector<RowJoint*> joints;
    std::vector<ktBody*> bodies;
    for (const Case& c : cases)
    {
        std::vector<RowJoint::Row> rows;
        for (int k = 0; k < 3; k++)
        {
            const float* d = c.direction[k];
            rows.push_back({ktVector(d[0], d[1], d[2], 0).Normalize(), c.target[k], 0.0f, 1e15f, -1});
        }
        bodies.push_back(AddDynamicBody(10.0f * float(bodies.size()), 0, 0));
        joints.push_back(new (&mAllocator) RowJoint(&mGraph, bodies.back(), rows));
    }
    Step();
    for (size_t i = 0; i < joints.size(); i++)
    {
        const ktVector acceleration = bodies[i]->GetVelocity() * (1.0f / kStep);
        for (int k = 0; k < 3; k++)
        {
            // A pushing row falls short of its target by its soft term: the diagonal (1 for a unit
            // row on a unit mass) x the regulariser factor x its force.
            const float force = joints[i]->GetRowForce(k);
            const float soft = ktIslandUpdate::kRegulariserFactor * force;
            const float along = joints[i]->mRows[size_t(k)].mLinear.Dot(acceleration) + soft;
            EXPECT_GE(force, 0.0f);
            if (force > 0.0f)
                EXPECT_NEAR(along, cases[i].target[k], 0.1f) << "case " << i << ", row " << k << " pushes";
            else
                EXPECT_GT(along, cases[i].target[k] - 0.1f) << "case " << i << ", row " << k << " does not push";
        }
    }
}

TEST_P(Solver, BoundedRowsClampInBothSolvers)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* single = AddDynamicBody(0, 0, 0);
    ktBody* pair = AddDynamicBody(10, 0, 0);
    // Each holds its body against gravity with at most 4 units of force up.
    new (&mAllocator) RowJoint(&mGraph, single, {{ktVector(0, 1, 0, 0), 0.0f, -4.0f, 4.0f, -1}});
    new (&mAllocator) RowJoint(&mGraph, pair, {{ktVector(0, 1, 0, 0), 0.0f, -4.0f, 4.0f, -1}});
    new (&mAllocator) RowJoint(&mGraph, pair, {{ktVector(1, 0, 0, 0), 0.0f, -1e15f, 1e15f, -1}});
    Step();
    for (ktBody* body : {single, pair})
    {
        const RowJoint* joint = static_cast<const RowJoint*>(body->GetFirstJoint());
        const float force = joint->mRows[0].mLinear.y != 0.0f ? joint->GetRowForce(0)
                                                              : static_cast<const RowJoint*>(body->GetNextJoint(joint))->GetRowForce(0);
        EXPECT_FLOAT_EQ(force, 4.0f);
        EXPECT_NEAR(body->GetVelocity().y, -6.0f * kStep, 1e-5f);
    }
}

TEST_P(Solver, ExactSolverHoldsBoundsKeepsEachForceAtItsOutputAndLeavesASolvedWarmStart)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    mWorld->SetSolverModel(0);
    ktBody* body = AddDynamicBody(0, 0, 0);
    // The first row may push at most 4 up against the weight, so the solve holds it on its bound and
    // moves the free x row in front of it; the other joint pushes along z. The rows ask for fixed
    // accelerations, so the next step has the same problem and starts from its solution.
    RowJoint* bounded = new (&mAllocator)
        RowJoint(&mGraph, body, {{ktVector(0, 1, 0, 0), 0.0f, -4.0f, 4.0f, -1}, {ktVector(1, 0, 0, 0), 5.0f, -1e15f, 1e15f, -1}});
    RowJoint* free = new (&mAllocator) RowJoint(&mGraph, body, {{ktVector(0, 0, 1, 0), -2.0f, -1e15f, 1e15f, -1}});
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 1);
    ASSERT_EQ(mUpdate.GetIsland(0).mJointCount, 2);
    EXPECT_FLOAT_EQ(bounded->GetRowForce(0), 4.0f);
    // Within the rows' soft term (a thousandth) and the tolerance.
    EXPECT_NEAR(bounded->GetRowForce(1), 5.0f, 0.01f);
    EXPECT_NEAR(free->GetRowForce(0), -2.0f, 0.01f);
    EXPECT_NEAR(body->GetVelocity().y, -6.0f * kStep, 1e-5f);
    EXPECT_NEAR(body->GetVelocity().x, bounded->GetRowForce(1) * kStep, 1e-6f);
    const float forces[3] = {bounded->GetRowForce(0), bounded->GetRowForce(1), free->GetRowForce(0)};
    Step();
    EXPECT_EQ(bounded->GetRowForce(0), forces[0]);
    EXPECT_EQ(bounded->GetRowForce(1), forces[1]);
    EXPECT_EQ(free->GetRowForce(0), forces[2]);
}

TEST_P(Solver, WarmStartOutsideTheBoundsDoesNotHoldTheRow)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    // A push-only row holding a body against gravity, its force output left negative by a row that
    // used it before: the row still carries the weight in this step.
    ktBody* body = AddDynamicBody(0, 0, 0);
    RowJoint* joint = new (&mAllocator) RowJoint(&mGraph, body, {{ktVector(0, 1, 0, 0), 0.0f, 0.0f, 1e15f, -1}});
    *joint->GetRowForceOutput(0) = -5.0f;
    Step();
    // Within the row's soft term (a thousandth of the weight) and the solver's tolerance.
    EXPECT_NEAR(joint->GetRowForce(0), 10.0f, 0.05f);
    EXPECT_NEAR(body->GetVelocity().y, 0.0f, 1e-3f);
}

TEST_P(Solver, DegenerateRowsKeepForcesFinite)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* single = AddDynamicBody(0, 0, 0);
    ktBody* pair = AddDynamicBody(10, 0, 0);
    const RowJoint::Row zero = {ktVector(0, 0, 0, 0), 3.0f, -1e15f, 1e15f, -1};
    new (&mAllocator) RowJoint(&mGraph, single, {zero});
    new (&mAllocator) RowJoint(&mGraph, pair, {zero, zero});
    new (&mAllocator) RowJoint(&mGraph, pair, {zero});
    Run(0.5f);
    for (ktBody* body : {single, pair})
    {
        for (const ktConstraint* joint = body->GetFirstJoint(); joint; joint = body->GetNextJoint(joint))
            EXPECT_EQ(static_cast<const RowJoint*>(joint)->GetRowForce(0), 0.0f);
        EXPECT_NEAR(body->GetVelocity().y, -5.0f, 1e-4f) << "the body falls freely";
        EXPECT_TRUE(std::isfinite(Position(body).y));
    }
}

TEST_P(Solver, FeedbackRunsOncePerStepWithTheStep)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* a = AddDynamicBody(1, 0, 0);
    ktBody* b = AddDynamicBody(3, 0, 0);
    AddBall(a, nullptr, 0, 0, 0)->SetFeedbackCallback(CountFeedback);
    gFeedbackCalls = 0;
    Step();
    EXPECT_EQ(gFeedbackCalls, 1) << "single-joint path";
    AddBall(b, a, 2, 0, 0);
    gFeedbackCalls = 0;
    Step(0.01f);
    EXPECT_EQ(gFeedbackCalls, 1) << "iterative path";
    EXPECT_EQ(gFeedbackStep, 0.01f);
}

TEST(SolverWorkers, IslandsSolvedOnAnyWorkerCountMatchOneThread)
{
    /// Twenty independent pendulum chains, solved with the given worker count.
    struct Chains : IslandFixture
    {
        void TestBody() override {}
        std::vector<ktVector> Swing(int workers)
        {
            mWorld->SetThreadsCount(workers);
            std::vector<ktBody*> lows;
            for (int i = 0; i < 20; i++)
            {
                const float x = 5.0f * float(i);
                ktBody* upper = AddDynamicBody(x + 1, 0, 0);
                ktBody* lower = AddDynamicBody(x + 2, 0.5f, 0);
                AddBall(upper, nullptr, x, 0, 0);
                AddBall(lower, upper, x + 1.5f, 0.25f, 0);
                lows.push_back(lower);
            }
            Run(0.5f);
            std::vector<ktVector> positions;
            for (ktBody* body : lows)
                positions.push_back(Position(body));
            mWorld->SetThreadsCount(0);
            return positions;
        }
    };
    const std::vector<ktVector> single = Chains().Swing(0);
    for (int workers : {1, 4, 15})
    {
        const std::vector<ktVector> pooled = Chains().Swing(workers);
        for (size_t i = 0; i < single.size(); i++)
            EXPECT_EQ(std::memcmp(&single[i], &pooled[i], sizeof(ktVector)), 0) << workers << " workers, chain " << i;
    }
}

TEST(SolverModels, SingleJointIslandIgnoresTheSolverModel)
{
    /// A body hanging at rest from one joint under the given solver model; returns the joint force.
    struct Hanging : IslandFixture
    {
        void TestBody() override {}
        ktVector Force(int model)
        {
            mWorld->SetSolverModel(model);
            ktBody* body = AddDynamicBody(0, -1, 0, 2.0f);
            TestBallJoint* joint = AddBall(body, nullptr, 0, 0, 0);
            Run(1.0f);
            return joint->Force();
        }
    };
    const ktVector model1 = Hanging().Force(1);
    EXPECT_NEAR(model1.y, 20.0f, 0.2f);
    for (int model : {0, 8})
    {
        const ktVector force = Hanging().Force(model);
        EXPECT_EQ(std::memcmp(&model1, &force, 3 * sizeof(float)), 0) << model;
    }
}

TEST_P(Solver, BuilderReturningMoreRowsThanReservedGetsOnlyItsReservation)
{
    if (!SelectDevice())
        GTEST_SKIP() << "no SIMD device";
    ktBody* body = AddDynamicBody(0, 0, 0);
    RowJoint* greedy = new (&mAllocator) RowJoint(&mGraph, body,
                                                  {{ktVector(0, 1, 0, 0), 0.0f, -4.0f, 4.0f, -1},
                                                   {ktVector(1, 0, 0, 0), 5.0f, -1e15f, 1e15f, -1},
                                                   {ktVector(0, 0, 1, 0), 5.0f, -1e15f, 1e15f, -1}});
    greedy->SetMaxRowCount(1);
    RowJoint* holder = new (&mAllocator) RowJoint(&mGraph, body, {{ktVector(1, 0, 0, 0), 0.0f, -1e15f, 1e15f, -1}});
    Step();
    EXPECT_FLOAT_EQ(greedy->GetRowForce(0), 4.0f);
    EXPECT_EQ(greedy->GetRowForce(1), 0.0f);
    EXPECT_EQ(greedy->GetRowForce(2), 0.0f);
    EXPECT_EQ(holder->GetRowForce(0), 0.0f);
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
    EXPECT_EQ(body->GetVelocity().z, 0.0f);
}

TEST_F(IslandFixture, BothDevicesBuildTheSameRowsForAZeroStep)
{
    // A zero step solves impulses: neither the last step's forces (the warm start) nor the external
    // forces belong in its rows, whichever device builds them.
    ktBody* upper = AddDynamicBody(1, 0, 0);
    ktBody* lower = AddDynamicBody(2, 0.5f, 0.3f);
    AddBall(upper, nullptr, 0, 0, 0);
    AddBall(lower, upper, 1.5f, 0.25f, 0.1f);
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 1);
    ktIsland island = mUpdate.GetIsland(0);
    ASSERT_EQ(island.mJointCount, 2);
    for (ktBody* body : {upper, lower})
        body->SetForce(ktVector(0.0f, mGravity, 0.0f, 0.0f));

    auto build = [&](bool simd) {
        const int first = simd ? mUpdate.BuildIslandRowsSimd(island, 0.0f, 0) : mUpdate.BuildIslandRows(island, 0.0f, 0);
        std::vector<ktJacobianRow> rows;
        for (int j = 0; j < island.mJointCount; j++)
        {
            const ktIslandJoint& joint = mUpdate.GetIslandJoint(island, j);
            for (int k = 0; k < joint.mRowCount; k++)
                rows.push_back(mUpdate.GetRowBase()[first + joint.mFirstRow + k]);
        }
        return rows;
    };
    const std::vector<ktJacobianRow> scalar = build(false);
    const std::vector<ktJacobianRow> simd = build(true);
    ASSERT_EQ(scalar.size(), 6u);
    ASSERT_EQ(simd.size(), 6u);
    bool warm = false;
    for (size_t i = 0; i < scalar.size(); i++)
    {
        warm = warm || *scalar[i].mForceOutput != 0.0f;
        for (const ktJacobianRow* row : {&scalar[i], &simd[i]})
        {
            EXPECT_EQ(row->mForce, 0.0f) << i;
            EXPECT_EQ(row->mFreeAcceleration, 0.0f) << i;
        }
        // The devices sum the products in another order, so the rest agrees to rounding.
        const float target = scalar[i].mTargetAcceleration;
        EXPECT_NEAR(simd[i].mTargetAcceleration, target, 1e-5f * (1.0f + std::fabs(target))) << i;
        EXPECT_NEAR(simd[i].mInvDiagonal, scalar[i].mInvDiagonal, 1e-6f * scalar[i].mInvDiagonal) << i;
        EXPECT_NEAR(simd[i].mRegulariser, scalar[i].mRegulariser, 1e-6f * std::fabs(scalar[i].mRegulariser)) << i;
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(simd[i].mScaledAngular1[c], scalar[i].mScaledAngular1[c], 1e-6f) << i << " " << c;
    }
    EXPECT_TRUE(warm) << "the first step left forces to warm-start from";
}

TEST_F(IslandFixture, SweepOrderRelaxesIndependentJointsSideBySideAndKeepsEachBodysJointOrder)
{
    // Island indices of the joints' two bodies; 0 is the sentinel that stands for static bodies.
    struct Case
    {
        const char* mName;
        std::vector<std::pair<int, int>> mJoints;
        int mRuns;
        /// Runs relaxed beside the next one.
        int mPairs;
    };
    const Case cases[] = {
        {"four boxes on the ground", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 1, 0},
        // Five to eight independent joints are two runs of about half each, never one joint alone.
        {"five boxes on the ground", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 2, 1},
        {"six boxes on the ground", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, 2, 1},
        {"chain", {{1, 0}, {2, 1}, {3, 2}, {4, 3}}, 4, 0},
        {"star around one body", {{1, 2}, {1, 3}, {1, 4}, {1, 5}}, 4, 0},
        {"two boxes on one box", {{1, 0}, {2, 1}, {3, 1}, {4, 0}}, 3, 0},
        // The ground contacts come first, the contacts between the boxes of a stack after them.
        {"three stacks", {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}}, 3, 0},
        {"joint of a body to itself", {{1, 1}, {2, 0}, {1, 2}, {3, 0}}, 2, 0},
        {"one joint", {{1, 0}}, 1, 0},
        // The ground contact of box 9 has no room beside the first eight; the contact on box 1
        // joins it in the second level instead of opening a third.
        {"a level with room takes a later joint",
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 1}},
         3,
         1},
    };
    std::vector<ktBody*> bodies = {mSentinel};
    for (int i = 1; i <= 10; i++)
        bodies.push_back(AddDynamicBody(float(i), 0, 0));
    for (const Case& c : cases)
    {
        std::vector<ktIslandJoint> joints;
        for (const auto& [b0, b1] : c.mJoints)
            joints.push_back({nullptr, 0, 3, 3, b0, b1, 0, 0, 0, -1, -1, 0});
        const int n = int(joints.size());
        ktIslandUpdate::FindSweepOrder(joints.data(), n, bodies.data());

        std::vector<int> order, seen(n, 0);
        int runs = 0, pairs = 0;
        for (int p = 0; p < n;)
        {
            const int run = joints[p].mSweepRun;
            ASSERT_GE(run, 1) << c.mName << " at " << p;
            ASSERT_LE(run, ktIslandUpdate::kMaxSweepRun) << c.mName;
            ASSERT_LE(p + run, n) << c.mName;
            // A paired run and the next are one level: no two of their joints share a dynamic body.
            int level = run;
            if (joints[p].mSweepPair)
            {
                ASSERT_LT(p + run, n) << c.mName << ": the run at " << p << " is paired with none";
                level += joints[p + run].mSweepRun;
                EXPECT_GE(std::min(run, joints[p + run].mSweepRun), 2) << c.mName << ": a joint alone beside a run at " << p;
                ASSERT_LE(p + level, n) << c.mName;
                pairs++;
            }
            for (int i = 0; i < run; i++)
            {
                const ktIslandJoint& a = joints[joints[p + i].mSweepJoint];
                for (int k = 1; k < level - i; k++)
                {
                    const ktIslandJoint& b = joints[joints[p + i + k].mSweepJoint];
                    for (int body : {a.mBody0, a.mBody1})
                        EXPECT_TRUE(body == 0 || (body != b.mBody0 && body != b.mBody1)) << c.mName << ": run at " << p << " shares body " << body;
                }
                if (i > 0)
                {
                    EXPECT_EQ(joints[p + i].mSweepRun, 0) << c.mName;
                }
            }
            for (int i = 0; i < run; i++)
            {
                const int j = joints[p + i].mSweepJoint;
                ASSERT_TRUE(j >= 0 && j < n) << c.mName;
                seen[j]++;
                order.push_back(j);
            }
            p += run;
            runs++;
        }
        for (int j = 0; j < n; j++)
            EXPECT_EQ(seen[j], 1) << c.mName << ": joint " << j;
        // Each dynamic body meets its joints in list order: the Gauss-Seidel result is the list order's.
        for (int body = 1; body < int(bodies.size()); body++)
        {
            int last = -1;
            for (int j : order)
                if (c.mJoints[j].first == body || c.mJoints[j].second == body)
                {
                    EXPECT_GT(j, last) << c.mName << ": body " << body;
                    last = j;
                }
        }
        EXPECT_EQ(runs, c.mRuns) << c.mName;
        EXPECT_EQ(pairs, c.mPairs) << c.mName;
    }
}

namespace
{
/// The plain Gauss-Seidel pass the lane sweep must match: joints in list order, rows in order,
/// each joint with its own copy of the sentinel's record. Returns the largest residual.
float PlainGaussSeidelPass(const std::vector<ktIslandJoint>& joints, std::vector<ktJacobianRow>& rows,
                           std::vector<ktIslandBodyForce>& records, bool simd)
{
    float largest = 0.0f;
    ktJacobianRow* base = rows.data() + ktIslandUpdate::kStaticRows;
    for (const ktIslandJoint& joint : joints)
    {
        ktIslandBodyForce f0 = records[joint.mBody0], f1 = records[joint.mBody1];
        for (int k = 0; k < joint.mRowCount; k++)
        {
            ktJacobianRow& row = base[joint.mFirstRow + k];
            const float r = simd ? ktRelaxRowForm<true>(row, base, f0, f1) : ktRelaxRowForm<false>(row, base, f0, f1);
            largest = std::max(largest, std::fabs(r));
        }
        if (joint.mBody0)
            records[joint.mBody0] = f0;
        if (joint.mBody1)
            records[joint.mBody1] = f1;
    }
    return largest;
}

/// Three passes of the lane sweep beside three plain passes from the same rows and records: the
/// same largest residual each pass (above 0 when every pass must move), then bit for bit the same
/// forces and records. byLane holds the rows the lanes were filled from.
void ExpectSweepPassesMatchPlainOnes(const std::vector<ktIslandJoint>& joints, std::vector<ktJacobianRow> byRow,
                                     std::vector<ktJacobianRow>& byLane, const std::vector<ktIslandBodyForce>& records,
                                     const ktIslandUpdate::SweepLanes& lanes, bool simd, const std::string& label, bool everyPassMoves)
{
    const int n = int(joints.size());
    std::vector<ktIslandBodyForce> rowRecords = records, laneRecords = records;
    ktJacobianRow* rowBase = byLane.data() + ktIslandUpdate::kStaticRows;
    for (int pass = 0; pass < 3; pass++)
    {
        const float largest = PlainGaussSeidelPass(joints, byRow, rowRecords, simd);
        const float laneLargest = simd ? ktIslandUpdate::RelaxSweepLanes<true>(joints.data(), n, rowBase, lanes, laneRecords.data())
                                       : ktIslandUpdate::RelaxSweepLanes<false>(joints.data(), n, rowBase, lanes, laneRecords.data());
        EXPECT_EQ(laneLargest, largest) << label << ", pass " << pass;
        if (everyPassMoves)
        {
            EXPECT_GT(largest, 0.0f);
        }
    }
    ktIslandUpdate::StoreSweepForces(joints.data(), n, rowBase, lanes);
    for (size_t i = 0; i < byRow.size(); i++)
        EXPECT_EQ(std::memcmp(&byLane[i].mForce, &byRow[i].mForce, sizeof(float)), 0)
            << label << ", row " << i << ": " << byLane[i].mForce << " vs " << byRow[i].mForce;
    for (size_t b = 1; b < records.size(); b++)
    {
        EXPECT_EQ(std::memcmp(&laneRecords[b].mForce, &rowRecords[b].mForce, sizeof(ktVector)), 0) << label << ", body " << b;
        EXPECT_EQ(std::memcmp(&laneRecords[b].mTorque, &rowRecords[b].mTorque, sizeof(ktVector)), 0) << label << ", body " << b;
    }
}

/// A free row's force, target, soft term and diagonal at random, unbounded, on one of the static rows.
template <typename Random>
void SetRandomRowScalars(ktJacobianRow& row, int k, Random& random)
{
    row.mForce = random(-1.0f, 2.0f);
    row.mTargetAcceleration = random(-5.0f, 5.0f);
    row.mRegulariser = random(0.0f, 0.01f);
    row.mInvDiagonal = random(0.05f, 0.5f);
    row.mLower = -1.0e15f;
    row.mUpper = 1.0e15f;
    row.mBoundRow = -1 - k % ktIslandUpdate::kStaticRows;
}
}

TEST_F(IslandFixture, LaneSweepRelaxesEveryRowAsTheRowByRowPassInListOrder)
{
    // Island indices of each joint's two bodies (0 the sentinel) and its row count.
    struct JointCase
    {
        int mBody0, mBody1, mRows;
    };
    struct IslandCase
    {
        const char* mName;
        std::vector<JointCase> mJoints;
    };
    const IslandCase islands[] = {
        {"full and short runs, uneven joints side by side, a body joined to itself, a joint longer than a row block, "
         "a run of one",
         {{1, 0, 12}, {2, 0, 12}, {3, 0, 6}, {4, 0, 1}, {5, 1, 12}, {6, 2, 3}, {7, 3, 12}, {8, 4, 9}, {5, 6, 2}, {7, 8, 12},
          {9, 9, 4}, {9, 0, 48}, {1, 2, 5}, {3, 4, 7}, {11, 0, 12}, {12, 0, 12}, {13, 0, 5}, {14, 0, 12}, {11, 12, 3},
          {13, 14, 3}, {14, 13, 6}}},
        {"a level's last run and the next level's first share bodies",
         {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {5, 0, 6}, {6, 0, 6}, {6, 7, 6}, {5, 8, 6}}},
        // Body 10's rows stay where they are: each change is +0, times a negative jacobian -0, and
        // its record is -0 throughout, which the padding lanes beside them must keep too.
        {"a short joint of rows that do not move beside longer ones", {{1, 0, 12}, {10, 0, 2}, {2, 0, 12}}},
    };
    std::vector<ktBody*> bodies = {mSentinel};
    for (int i = 1; i <= 14; i++)
        bodies.push_back(AddDynamicBody(float(i), 0, 0));

    uint32_t seed = 12345;
    const auto random = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    };
    const auto randomVector = [&](float size) { return ktVector(random(-size, size), random(-size, size), random(-size, size), 0.0f); };
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);

    int alone = 0;
    for (const IslandCase& island : islands)
    {
        // Rows as the builder lays them: four static rows with force 1 in front, each joint's rows
        // from a multiple of four. Row kinds in turn: free, a normal row (lower bound 0), a friction
        // row scaled by the joint's first row, one scaled by a later row, one dropped (no diagonal).
        std::vector<ktIslandJoint> joints;
        std::vector<ktJacobianRow> rows(ktIslandUpdate::kStaticRows);
        for (ktJacobianRow& row : rows)
            row.mForce = 1.0f;
        for (const JointCase& c : island.mJoints)
        {
            const int first = int(rows.size()) - ktIslandUpdate::kStaticRows;
            joints.push_back({nullptr, first, c.mRows, c.mRows, c.mBody0, c.mBody1, 0, 0, 0, -1, -1, 0});
            for (int k = 0; k < c.mRows; k++)
            {
                ktJacobianRow row{};
                row.mLinear0 = randomVector(1.0f);
                row.mAngular0 = randomVector(1.0f);
                row.mLinear1 = randomVector(1.0f);
                row.mAngular1 = randomVector(1.0f);
                row.mScaledLinear0 = c.mBody0 ? randomVector(2.0f) : zero;
                row.mScaledAngular0 = c.mBody0 ? randomVector(2.0f) : zero;
                row.mScaledLinear1 = c.mBody1 ? randomVector(2.0f) : zero;
                row.mScaledAngular1 = c.mBody1 ? randomVector(2.0f) : zero;
                SetRandomRowScalars(row, k, random);
                switch (c.mBody0 == 10 ? 5 : k % 5)
                {
                case 1:
                    row.mLower = 0.0f;
                    break;
                case 2:
                    row.mLower = -0.5f;
                    row.mUpper = 0.5f;
                    row.mBoundRow = first;
                    break;
                case 3:
                    row.mLower = -0.3f;
                    row.mUpper = 0.2f;
                    row.mBoundRow = first + std::min(k + 2, c.mRows - 1);
                    break;
                case 4:
                    row.mInvDiagonal = 0.0f;
                    row.mLower = -0.25f;
                    row.mUpper = 0.25f;
                    break;
                case 5:
                    row.mLinear0 = ktVector(-1.0f, -2.0f, -0.5f, 0.0f);
                    row.mAngular0 = ktVector(-0.5f, -1.0f, -2.0f, 0.0f);
                    row.mInvDiagonal = 0.0f;
                    row.mForce = 0.25f;
                    break;
                }
                rows.push_back(row);
            }
            while ((rows.size() - ktIslandUpdate::kStaticRows) % 4)
                rows.push_back(ktJacobianRow{});
        }
        std::vector<ktIslandBodyForce> records(bodies.size());
        for (ktIslandBodyForce& record : records)
            record = {randomVector(3.0f), randomVector(3.0f), zero, zero};
        records[10].mForce = records[10].mTorque = ktVector(-0.0f, -0.0f, -0.0f, 0.0f);

        const int n = int(joints.size());
        ktIslandUpdate::FindSweepOrder(joints.data(), n, bodies.data());
        const int laneCount = ktIslandUpdate::CountSweepLanes(joints.data(), n);
        EXPECT_LE(laneCount, int(rows.size()) - ktIslandUpdate::kStaticRows) << island.mName << ": the lanes fit the rows' reservation";
        struct alignas(16) Lanes4
        {
            float mLanes[4];
        };

        for (bool simd : {false, true})
        {
            std::vector<ktJacobianRow> byLane = rows;
            std::vector<ktJacobianLaneRow> laneRows(laneCount);
            std::vector<Lanes4> targets(laneCount);
            std::vector<int32_t> jointLanes(n);
            const ktIslandUpdate::SweepLanes lanes = {laneRows.data(), reinterpret_cast<float(*)[4]>(targets.data()), jointLanes.data()};
            ktJacobianRow* rowBase = byLane.data() + ktIslandUpdate::kStaticRows;
            ktIslandUpdate::FillSweepLanes(joints.data(), n, rowBase, lanes);

            // Each joint's lane holds its targets; a joint alone in its run has none.
            for (int p = 0; p < n; p += joints[p].mSweepRun)
            {
                const int run = joints[p].mSweepRun;
                for (int i = 0; i < run; i++)
                {
                    const int j = joints[p + i].mSweepJoint, lane = jointLanes[j];
                    if (run == 1)
                    {
                        EXPECT_EQ(lane, -1) << island.mName << ": joint " << j << " keeps its rows";
                        continue;
                    }
                    ASSERT_GE(lane, 0) << island.mName << ": joint " << j;
                    EXPECT_EQ(lanes.mTargets[lane >> 2][lane & 3], rowBase[joints[j].mFirstRow].mTargetAcceleration) << island.mName << ": joint " << j;
                }
                alone += run == 1 && !simd;
            }

            ExpectSweepPassesMatchPlainOnes(joints, rows, byLane, records, lanes, simd,
                                            std::string(island.mName) + (simd ? ", simd" : ", scalar"), true);
        }
    }
    EXPECT_GT(alone, 0) << "a joint alone in its run";
}

TEST_F(IslandFixture, CompactLaneRowsRelaxAsTheRowByRowPassAndRunsWithOtherRowsGoByRows)
{
    // Rows as contacts and linear joint rows build them: body 1's linear jacobian minus body 0's,
    // the scaled linear ones the jacobian times the body's inverse mass. Each pair is a joint's
    // bodies (0 the sentinel) and row count; the joint marked odd also has an angular row, whose
    // linear jacobians are both +0, so its run cannot take the compact lanes. Levels of more than
    // four joints are two runs relaxed side by side: the first eight ground contacts, the second
    // run with more rows than the first, and the next level, where the last ground contact has
    // room, with fewer.
    struct JointCase
    {
        int mBody0, mBody1, mRows;
        bool mOdd;
    };
    const JointCase cases[] = {{1, 0, 12, false}, {2, 0, 12, false}, {3, 0, 6, false}, {4, 0, 1, false},  {5, 1, 12, false},
                               {6, 2, 3, false},  {7, 3, 12, false}, {8, 4, 9, false}, {5, 6, 2, true},   {7, 8, 12, false},
                               {1, 2, 5, false},  {3, 4, 7, false},  {9, 0, 4, false}, {10, 0, 4, false}, {11, 0, 4, false}, {12, 0, 16, false},
                               {13, 0, 2, false}};
    std::vector<ktBody*> bodies = {mSentinel};
    for (int i = 1; i <= 13; i++)
        bodies.push_back(AddDynamicBody(float(3 * i), 0, 0, 0.5f + 0.25f * float(i)));
    uint32_t seed = 777;
    const auto random = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    };
    const auto randomVector = [&](float size) { return ktVector(random(-size, size), random(-size, size), random(-size, size), 0.0f); };
    const auto invMass = [&](int body) { return body ? bodies[body]->GetInvMass() : 0.0f; };
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);

    std::vector<ktIslandJoint> joints;
    std::vector<ktJacobianRow> rows(ktIslandUpdate::kStaticRows);
    for (ktJacobianRow& row : rows)
        row.mForce = 1.0f;
    for (const JointCase& c : cases)
    {
        const int first = int(rows.size()) - ktIslandUpdate::kStaticRows;
        joints.push_back({nullptr, first, c.mRows, c.mRows, c.mBody0, c.mBody1, 0, 0, 0, -1, -1, 0});
        for (int k = 0; k < c.mRows; k++)
        {
            ktJacobianRow row{};
            row.mLinear0 = (c.mOdd && k == 1) ? zero : randomVector(1.0f);
            row.mLinear1 = (c.mOdd && k == 1) ? zero : -row.mLinear0;
            row.mAngular0 = randomVector(1.0f);
            row.mAngular1 = randomVector(1.0f);
            row.mScaledLinear0 = row.mLinear0 * invMass(c.mBody0);
            row.mScaledLinear1 = row.mLinear1 * invMass(c.mBody1);
            row.mScaledAngular0 = c.mBody0 ? randomVector(2.0f) : zero;
            row.mScaledAngular1 = c.mBody1 ? randomVector(2.0f) : zero;
            SetRandomRowScalars(row, k, random);
            // Row kinds in turn: free, a normal row, a friction row on the joint's first row, a dropped row.
            if (k % 4 == 1)
                row.mLower = 0.0f;
            else if (k % 4 == 2)
            {
                row.mLower = -0.5f;
                row.mUpper = 0.5f;
                row.mBoundRow = first;
            }
            else if (k % 4 == 3)
            {
                row.mInvDiagonal = 0.0f;
                row.mLower = -0.25f;
                row.mUpper = 0.25f;
            }
            rows.push_back(row);
        }
        while ((rows.size() - ktIslandUpdate::kStaticRows) % 4)
            rows.push_back(ktJacobianRow{});
    }
    std::vector<ktIslandBodyForce> records(bodies.size());
    for (ktIslandBodyForce& record : records)
        record = {randomVector(3.0f), randomVector(3.0f), zero, zero};

    const int n = int(joints.size());
    ktIslandUpdate::FindSweepOrder(joints.data(), n, bodies.data());
    int blockCount = 0;
    const int laneCount = ktIslandUpdate::CountSweepLanes(joints.data(), n, &blockCount);
    for (bool simd : {false, true})
    {
        std::vector<ktJacobianRow> byLane = rows;
        std::vector<ktJacobianLaneRow> laneRows(laneCount);
        std::vector<ktLaneBlock> blocks(blockCount);
        std::vector<float> targets(4 * size_t(laneCount));
        std::vector<int32_t> jointLanes(n);
        const ktIslandUpdate::SweepLanes lanes = {laneRows.data(), reinterpret_cast<float(*)[4]>(targets.data()), jointLanes.data(),
                                                  blocks.data()};
        ktJacobianRow* rowBase = byLane.data() + ktIslandUpdate::kStaticRows;
        ktIslandUpdate::FillSweepLanes(joints.data(), n, rowBase, lanes, bodies.data());

        // The run of the odd joint goes by rows, every other run with a block by its lanes.
        int byRows = 0, inLanes = 0;
        for (int p = 0, first = 0; p < n; p += joints[p].mSweepRun)
        {
            bool odd = false;
            int most = 0;
            for (int i = 0; i < joints[p].mSweepRun; i++)
            {
                const int j = joints[p + i].mSweepJoint;
                odd = odd || cases[j].mOdd;
                most = std::max(most, cases[j].mRows);
            }
            if (joints[p].mSweepRun == 1)
                continue;
            EXPECT_EQ(laneRows[first].mByRows, odd ? 1 : 0) << "run at " << p;
            (odd ? byRows : inLanes)++;
            first += most;
        }
        EXPECT_EQ(byRows, 1);
        EXPECT_GT(inLanes, 2);

        ExpectSweepPassesMatchPlainOnes(joints, rows, byLane, records, lanes, simd, simd ? "simd" : "scalar", false);
    }
}

TEST_F(IslandFixture, LanePoolGrowsToTheFurthestClaimAndTakesBackTheLastOne)
{
    // An empty pool refuses a claim but learns how far it reached: the next step's pool holds it.
    ASSERT_TRUE(mUpdate.ReserveSolverMemory(0, 1));
    EXPECT_EQ(mUpdate.ClaimLanes(24, 2), nullptr);
    ASSERT_TRUE(mUpdate.ReserveSolverMemory(0, 1));
    const size_t bytes = ktIslandUpdate::LaneBytes(12, 1);
    ktJacobianLaneRow* first = mUpdate.ClaimLanes(12, 1);
    ASSERT_NE(first, nullptr);
    // Islands solved one after the other on a thread reuse the room.
    mUpdate.ReleaseLanes(first, bytes);
    ktJacobianLaneRow* again = mUpdate.ClaimLanes(12, 1);
    EXPECT_EQ(again, first);
    // A claim below a later one stays taken: the later claims never overlap it.
    ktJacobianLaneRow* later = mUpdate.ClaimLanes(6, 1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(later), reinterpret_cast<char*>(again) + bytes);
    mUpdate.ReleaseLanes(again, bytes);
    ktJacobianLaneRow* after = mUpdate.ClaimLanes(6, 1);
    EXPECT_EQ(reinterpret_cast<char*>(after), reinterpret_cast<char*>(later) + ktIslandUpdate::LaneBytes(6, 1));
    // A claim past the pool is refused now, takes no room, and has room in the next step.
    EXPECT_EQ(mUpdate.ClaimLanes(5000, 400), nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(mUpdate.ClaimLanes(6, 1)), reinterpret_cast<char*>(after) + ktIslandUpdate::LaneBytes(6, 1));
    ASSERT_TRUE(mUpdate.ReserveSolverMemory(0, 1));
    EXPECT_NE(mUpdate.ClaimLanes(5000, 400), nullptr);
}
