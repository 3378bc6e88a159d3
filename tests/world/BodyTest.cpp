/*
 * Exercises ktBody through the world, graph and broad phase of BodyFixture: mass and damping
 * limits, velocity integration, impulses, the sleep rule, box refits, ray casts, the saved record
 * and destruction. A test makes its bodies with CreateBox, a box of side 2 at the given pose, and
 * sets a mass before it expects motion, because a new body is static. Many expected numbers follow
 * from that side and from a step of 1/60 second. Small callbacks play the host's part; two of them
 * write what they receive into globals, which the tests read once the call has returned.
 */
#include "BodyFixture.h"
#include "tests/support/HostHandles.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Body = BodyFixture;

constexpr float kStep = 1.0f / 60.0f;
}

TEST_F(Body, NewBodyIsStaticWithDefaultDamping)
{
    ktMatrix matrix = Translation(1.0f, 2.0f, 3.0f);
    // The w values 1 and 4 do not belong in a pose. The body must store 0 for the axis and 1 for
    // the position, whatever the caller passes.
    matrix.mFront.w = 1.0f;
    matrix.mPosit.w = 4.0f;
    ktBody* body = CreateBox(matrix);
    EXPECT_EQ(body->GetFlags(), ktBody::kAutoSleep | ktBody::kJointRecursiveCollision);
    EXPECT_TRUE(body->IsStatic());
    EXPECT_EQ(body->GetMassMatrix(), ktVector(1.0e15f, 1.0e15f, 1.0e15f, 1.0e15f));
    EXPECT_FLOAT_EQ(body->GetLinearDamping(), 0.1045f);
    EXPECT_FLOAT_EQ(body->GetAngularDamping().y, 0.1045f);
    EXPECT_EQ(body->GetMatrix().mPosit, ktVector(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(body->GetMatrix().mFront.w, 0.0f);
    // Side 2 around the centre (1, 2, 3) spans 0 to 2 in x and 2 to 4 in z; the tolerance leaves
    // room for a small margin around the shape.
    EXPECT_NEAR(body->GetBoxMin().x, 0.0f, 0.1f);
    EXPECT_NEAR(body->GetBoxMax().z, 4.0f, 0.1f);
    ASSERT_NE(body->GetLeaf(), nullptr);
    EXPECT_TRUE(body->GetLeaf()->Contains(body->GetBoxMin(), body->GetBoxMax()));
    // A new body's row comes directly after the first row of the graph, so the newest body is met
    // first in a walk.
    EXPECT_EQ(mGraph.GetFirstRow()->GetNext()->GetBody(), body);
    EXPECT_TRUE(mSentinel->IsSentinel());
    EXPECT_FALSE(body->IsSentinel());
}

TEST_F(Body, MassMatrixClampsInertiaAndMakesExtremesStatic)
{
    ktBody* body = CreateBox();
    // The arguments are the mass and then the three inertias, while the stored vector holds the
    // inertias in x, y, z and the mass in w. With mass 2, the inertia 0.0001 is raised to 0.002
    // and 500 is lowered to 200, which are 0.001 and 100 times the mass.
    body->SetMassMatrix(2.0f, 0.0001f, 1.0f, 500.0f);
    EXPECT_EQ(body->GetMassMatrix(), ktVector(0.002f, 1.0f, 200.0f, 2.0f));
    EXPECT_FLOAT_EQ(body->GetInvMassMatrix().x, 500.0f);
    EXPECT_FLOAT_EQ(body->GetInvMass(), 0.5f);
    // The requested values are kept beside the clamped ones, so a reader can still get back what
    // the host asked for.
    EXPECT_EQ(body->GetRequestedMassMatrix(), ktVector(0.0001f, 1.0f, 500.0f, 2.0f));

    // The rows sit on both sides of the limits: 0.001 still moves and 0.0009 does not, 1e14 still
    // moves and 1e15 does not. A negative mass counts by its absolute value, and NaN or infinity
    // makes the body static.
    const struct
    {
        float mass;
        bool isStatic;
    } table[] = {{0.0009f, true}, {0.001f, false}, {-3.0f, false}, {1.0e14f, false}, {1.0e15f, true}, {2.0e15f, true},
                 {NAN, true}, {INFINITY, true}};
    for (const auto& row : table)
    {
        // One body takes all rows in turn, so the change from static back to moving, as from the
        // first row to the second, is tested too.
        body->SetMassMatrix(row.mass, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ(body->IsStatic(), row.isStatic) << row.mass;
        if (row.isStatic)
        {
            EXPECT_EQ(body->GetInvMassMatrix(), ktVector(0.0f, 0.0f, 0.0f, 0.0f));
            // A static body stores 1e15 whatever was asked, even for 0.0009 or NaN, and its
            // inverse is exactly zero so that impulses cannot move it.
            EXPECT_EQ(body->GetMassMatrix().w, 1.0e15f);
        }
        else
            EXPECT_FLOAT_EQ(body->GetMassMatrix().w, std::fabs(row.mass));
    }
}

TEST_F(Body, MassPropertiesComeFromTheShapeAtItsCentre)
{
    ktBody* body = CreateBox();
    ktCollisionInstance* offset = mWorld->CreateBox(2.0f, 2.0f, 2.0f, 0, Translation(1.0f, 0.0f, 0.0f));
    body->SetMassProperties(6.0f, offset);
    // The test gives back its own reference at once; the checks below read values held by the
    // body.
    offset->Release();
    // A cube of side 2 has inertia m (2^2 + 2^2) / 12 = 4 about its centre, wherever it sits.
    EXPECT_NEAR(body->GetMassMatrix().x, 4.0f, 1e-3f);
    // The z axis is the telling one. Taken about the body's origin, the offset of 1 in x would add
    // 6 x 1^2 = 6 and give 10 instead of 4, while the x axis runs through the cube's centre and
    // would show no difference.
    EXPECT_NEAR(body->GetMassMatrix().z, 4.0f, 1e-3f);
    EXPECT_FLOAT_EQ(body->GetMassMatrix().w, 6.0f);
    EXPECT_NEAR(body->GetLocalCentreOfMass().x, 1.0f, 1e-5f);
    EXPECT_NEAR(body->GetGlobalCentreOfMass().x, 1.0f, 1e-5f);
}

TEST_F(Body, DampingIsClampedAndStoredPerStep)
{
    ktBody* body = CreateBox();
    // Pairs of the value set and the value read back: the range is 0 to 1, and NaN becomes 0.
    const float table[][2] = {{5.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}, {NAN, 0.0f}};
    for (const auto& row : table)
    {
        body->SetLinearDamping(row[0]);
        // The middle component stays at 0.25 in all rows, which shows that the components are
        // clamped one by one.
        body->SetAngularDamping(Vec(row[0], 0.25f, row[0]));
        EXPECT_FLOAT_EQ(body->GetLinearDamping(), row[1]);
        // The stored form is the clamped value times 0.02, so a request of 5 is read back as 1 and
        // stored as 0.02.
        EXPECT_FLOAT_EQ(body->GetDamping().w, row[1] * 0.02f);
        EXPECT_FLOAT_EQ(body->GetAngularDamping().x, row[1]);
        EXPECT_FLOAT_EQ(body->GetAngularDamping().y, 0.25f);
    }
}

TEST_F(Body, IntegrationLimitsTheTurnOfOneStep)
{
    ktBody* body = CreateBox();
    body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    body->SetOmega(Vec(0.0f, 100.0f, 0.0f));
    // At 51.2 the step would still turn 0.853 radians and at 40.96 it turns 0.683, so the limit
    // behind the four reductions lies between these two.
    body->IntegrateVelocity(kStep);
    EXPECT_NEAR(body->GetOmega().Length(), 40.96f, 1e-3f);   // 100 x 0.8^4
    // The y part of the quaternion is the sine of half the turned angle, here 40.96 / 60 / 2 =
    // 0.341 radians. The absolute value is taken because a quaternion and its negative describe
    // the same rotation.
    EXPECT_NEAR(std::fabs(body->GetRotation().y), std::sin(40.96f * kStep * 0.5f), 1e-5f);

    // The largest finite speed is reduced without a loop, and the step stays a quarter turn at most.
    body->SetOmega(Vec(3.0e38f, 0.0f, 0.0f));
    // The square of 3e38 does not fit in a float, so the limit has to cope with a squared speed
    // that overflows.
    body->IntegrateVelocity(kStep);
    const float turn = body->GetOmega().Length() * kStep;
    EXPECT_LE(turn * turn, ktBody::kMaxStepAngle2);
    // One reduction by 0.8 scales the squared angle by 0.64, so a speed cut no further than needed
    // ends above 0.64 of the limit. The factor 0.999 allows for rounding.
    EXPECT_GT(turn * turn, ktBody::kMaxStepAngle2 * 0.64f * 0.999f);
}

TEST_F(Body, SlowSpinLeavesTheRotationAndFollowsTheCentreOfMass)
{
    ktBody* body = CreateBox();
    body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    body->SetCentreOfMass(Vec(0.5f, 0.0f, 0.0f));
    body->SetOmega(Vec(0.0f, 0.0f, 2.0e-4f));
    body->SetVelocity(Vec(6.0f, 0.0f, 0.0f));
    body->IntegrateVelocity(kStep);
    EXPECT_EQ(body->GetRotation().w, 1.0f);
    // The centre of mass moves from 0.5 by 6 / 60 = 0.1 to 0.6, and the origin is found by going
    // back from it by the unturned offset of 0.5.
    EXPECT_FLOAT_EQ(body->GetMatrix().mPosit.x, 0.1f);
    EXPECT_FLOAT_EQ(body->GetGlobalCentreOfMass().x, 0.6f);
    EXPECT_EQ(body->GetMatrix().mPosit.w, 1.0f);
}

TEST_F(Body, HostValuesThatAreNotFiniteAreIgnored)
{
    ktBody* body = CreateBox(Translation(1.0f, 0.0f, 0.0f));
    body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    body->SetVelocity(Vec(1.0f, 2.0f, 3.0f));
    body->SetOmega(Vec(0.1f, 0.2f, 0.3f));
    body->SetForce(Vec(4.0f, 0.0f, 0.0f));
    // One bad component refuses the whole vector: y and z must stay 2 and 3 and not become the
    // zeros passed here.
    body->SetVelocity(Vec(NAN, 0.0f, 0.0f));
    body->SetOmega(Vec(0.0f, INFINITY, 0.0f));
    body->SetForce(Vec(0.0f, 0.0f, -INFINITY));
    body->AddTorque(Vec(NAN, 0.0f, 0.0f));
    ktMatrix bad = Translation(NAN, 0.0f, 0.0f);
    body->SetMatrix(bad);
    EXPECT_EQ(body->GetVelocity(), Vec(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(body->GetOmega(), Vec(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(body->GetForceAcc(), Vec(4.0f, 0.0f, 0.0f));
    EXPECT_EQ(body->GetTorqueAcc(), Vec(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(body->GetMatrix().mPosit.x, 1.0f);
}

TEST_F(Body, ForceChangesWakeByTheRule)
{
    ktBody* body = CreateBox();
    body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    body->SetSleepCounter(5);
    body->SetForce(Vec(0.009f, 0.0f, 0.0f));
    EXPECT_EQ(body->GetSleepCounter(), 5);
    // The step from 0.009 to 0.011 is a mere 0.002, less than the change that left the counter
    // alone above. The wake must therefore not be judged by the difference from the last force
    // set.
    body->SetForce(Vec(0.011f, 0.0f, 0.0f));
    EXPECT_EQ(body->GetSleepCounter(), 0);

    // Rest needs equilibrium and no change against the reference forces.
    body->CopyReferenceForces();
    EXPECT_FALSE(body->IsAtRest());
    // Matching reference forces are not enough for rest; the equilibrium flag is needed as well.
    body->AddFlags(ktBody::kEquilibrium);
    EXPECT_TRUE(body->IsAtRest());
    body->SetVelocity(Vec(0.0f, 0.011f, 0.0f));
    EXPECT_FALSE(body->IsAtRest());
}

TEST_F(Body, ImpulseGivesThePointTheVelocityChange)
{
    ktBody* body = CreateBox(Translation(1.0f, 0.0f, 0.0f));
    body->SetMassMatrix(2.0f, 1.0f, 2.0f, 3.0f);
    body->SetMatrix(body->GetMatrix());
    const ktVector point(2.0f, 1.0f, 0.5f, 1.0f);
    const ktVector dv = Vec(0.3f, -1.0f, 2.0f);
    body->AddFlags(ktBody::kSleeping | ktBody::kFrozen);
    body->AddImpulse(dv, point);
    // The body starts at rest, so the velocity of the point afterwards is the whole change. The
    // arm is (1, 1, 0.5), off the centre in all axes, which makes the impulse both push and turn
    // the body.
    const ktVector r = point - body->GetGlobalCentreOfMass();
    const ktVector pointVelocity = body->GetVelocity() + body->GetOmega().Cross(r);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(pointVelocity[k], dv[k], 1e-4f);
    // An impulse has to wake the body, or the velocity it just gave would belong to a body that is
    // asleep or frozen.
    EXPECT_FALSE(body->GetFlags() & (ktBody::kSleeping | ktBody::kFrozen));

    // A body without a mass set is static and takes no velocity from the same impulse.
    ktBody* floor = CreateBox();
    floor->AddImpulse(dv, point);
    EXPECT_EQ(floor->GetVelocity(), Vec(0.0f, 0.0f, 0.0f));
}

TEST_F(Body, ImpulseArrayAndPairAddMomentum)
{
    ktBody* body = CreateBox();
    body->SetMassMatrix(2.0f, 1.0f, 1.0f, 1.0f);
    body->SetMatrix(body->GetMatrix());
    // Two opposite impulses at opposite points: no net push, a pure turn about z.
    const float impulses[2][4] = {{1.0f, 0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}};
    const float points[2][4] = {{0.0f, -1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}};
    // The stride is given in bytes, here 16 for four floats, and serves both the impulses and the
    // points.
    body->ApplyImpulseArray(2, int(sizeof(impulses[0])), &impulses[0][0], &points[0][0]);
    EXPECT_NEAR(body->GetVelocity().Length(), 0.0f, 1e-6f);
    EXPECT_NEAR(body->GetOmega().z, 2.0f, 1e-5f);   // (r x J) summed: 2 about z, inertia 1

    // The pair adds to the motion already there: 4 / 2 = 2 for the velocity, and -2 about z
    // cancels the spin of 2 left by the array.
    body->ApplyImpulsePair(Vec(4.0f, 0.0f, 0.0f), Vec(0.0f, 0.0f, -2.0f));
    EXPECT_NEAR(body->GetVelocity().x, 2.0f, 1e-6f);
    EXPECT_NEAR(body->GetOmega().z, 0.0f, 1e-5f);
}

TEST_F(Body, ContinuousModeStretchesTheBoxAlongTheMotion)
{
    ktBody* body = CreateBox();
    body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    body->SetContinuousCollisionMode(true);
    body->SetVelocity(Vec(600.0f, 0.0f, 0.0f));   // 10 units per step
    body->PlaceCollision(kStep, 0);
    EXPECT_GT(body->GetBoxMax().x, 10.9f);
    EXPECT_LT(body->GetBoxMin().x, -0.9f);
    EXPECT_TRUE(body->GetLeaf()->Contains(body->GetBoxMin(), body->GetBoxMax())) << "the stretched box refits the leaf";

    body->SetVelocity(Vec(6.0f, 0.0f, 0.0f));   // a tenth of a unit: less than a quarter of the box
    // The box is built anew in this call and does not keep the earlier stretch, so its far side
    // comes back from about 11 to about 1.
    body->PlaceCollision(kStep, 0);
    EXPECT_LT(body->GetBoxMax().x, 1.2f);
}

TEST_F(Body, SmallBoxChangesDoNotRefitTheLeaf)
{
    ktBody* body = CreateBox();
    CreateBox(Translation(10.0f, 0.0f, 0.0f));
    body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    // The body lies to the left of the other box, so growth of its leaf to the left shows in the
    // root's minimum, which is compared exactly.
    const ktVector rootMin = mBroadphase.GetRoot()->mMin;
    body->SetMatrix(Translation(-0.00005f, 0.0f, 0.0f));
    EXPECT_EQ(mBroadphase.GetRoot()->mMin, rootMin);
    body->SetMatrix(Translation(-1.0f, 0.0f, 0.0f));
    EXPECT_LT(mBroadphase.GetRoot()->mMin.x, rootMin.x);
    EXPECT_TRUE(mBroadphase.GetRoot()->Contains(body->GetBoxMin(), body->GetBoxMax()));
}

namespace
{
// Describes a water surface at y = 0 as the plane (0, 1, 0, 0) and returns 1 to say that a plane
// was written.
int WaterAtZero(int, void*, const float*, float* plane)
{
    plane[0] = 0.0f;
    plane[1] = 1.0f;
    plane[2] = 0.0f;
    plane[3] = 0.0f;
    return 1;
}
}

TEST_F(Body, BuoyancyOutsideAStepAddsToTheAccumulators)
{
    ktBody* floating = CreateBox();
    floating->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    floating->AddBuoyancyForce(1.0f, 0.0f, 0.0f, Vec(0.0f, -10.0f, 0.0f), WaterAtZero, nullptr);
    // The submerged volume is 2 x 2 x 1 = 4, and with density 1 and gravity 10 the lift is 40.
    EXPECT_NEAR(floating->GetForceAcc().y, 40.0f, 0.5f);   // half of a 2 x 2 x 2 box under water, drag 1 x v = 0
    floating->GatherExternalForces(kStep, 0);
    EXPECT_EQ(floating->GetForceAcc().y, 0.0f) << "the gather starts from zero";
}

TEST_F(Body, InverseDynamicsForceReachesTheVelocityInOneStep)
{
    ktBody* body = CreateBox();
    body->SetMassMatrix(3.0f, 1.0f, 1.0f, 1.0f);
    body->SetVelocity(Vec(1.0f, 0.0f, 0.0f));
    // The force is mass times velocity change over the step, 3 x (2 - 1) / 0.5 = 6. The w of the
    // wanted velocity is passed through unchanged.
    const ktVector force = body->CalculateInverseDynamicsForce(ktVector(2.0f, 0.0f, 0.0f, 5.0f), 0.5f);
    EXPECT_FLOAT_EQ(force.x, 6.0f);
    EXPECT_FLOAT_EQ(force.w, 5.0f);
}

namespace
{
float gHitFraction = -1.0f;
float gHitNormal[3];

// Keeps the normal for the test and hands back the hit's own fraction, which the ray casts are
// expected to return in turn.
float RecordHit(const TolvaxBody*, const float* normal, int, void*, float fraction)
{
    gHitFraction = fraction;
    std::memcpy(gHitNormal, normal, sizeof(gHitNormal));
    return fraction;
}
}

TEST_F(Body, RayCastReportsTheHitInWorldAxes)
{
    // After a quarter turn about z, the face hit on the world x axis is a y face of the box
    // itself. A normal left in the box's own axes would have 0 where the checks expect -1.
    ktMatrix turned = ktMatrix::FromEulerAngles(Vec(0.0f, 0.0f, 1.5707964f));
    turned.mPosit = ktVector(0.0f, 0.0f, 0.0f, 1.0f);
    ktBody* body = CreateBox(turned);
    const ktVector p0(-5.0f, 0.0f, 0.0f, 1.0f), p1(5.0f, 0.0f, 0.0f, 1.0f);
    // The ray runs from -5 to 5 and meets the face at -1, so the fraction is 4 / 10. The starting
    // limit 1.2 lies beyond the end of the segment, so a hit anywhere on it counts as closer.
    EXPECT_NEAR(body->RayCast(p0, p1, RecordHit, nullptr, nullptr, 1.2f), 0.4f, 1e-5f);
    EXPECT_NEAR(gHitNormal[0], -1.0f, 1e-5f);
    EXPECT_NEAR(body->RayCastSimd(p0, p1, RecordHit, nullptr, nullptr, 1.2f), 0.4f, 1e-5f);
    EXPECT_NEAR(gHitNormal[0], -1.0f, 1e-5f);
    // A closer hit already found, or a segment beside the box, leaves the fraction alone.
    EXPECT_EQ(body->RayCast(p0, p1, RecordHit, nullptr, nullptr, 0.3f), 0.3f);
    const ktVector q0(-5.0f, 3.0f, 0.0f, 1.0f), q1(5.0f, 3.0f, 0.0f, 1.0f);
    EXPECT_EQ(body->RayCastSimd(q0, q1, RecordHit, nullptr, nullptr, 1.2f), 1.2f);
}

TEST_F(Body, RecordKeepsPoseMotionAndMass)
{
    ktMatrix pose = ktMatrix::FromEulerAngles(Vec(0.3f, -0.4f, 0.5f));
    pose.mPosit = ktVector(1.0f, 2.0f, 3.0f, 1.0f);
    ktBody* body = CreateBox(pose);
    body->SetMassMatrix(2.0f, 1.0f, 2.0f, 3.0f);
    body->SetVelocity(Vec(1.0f, 0.0f, -1.0f));
    body->SetOmega(Vec(0.0f, 0.5f, 0.0f));
    body->SetContinuousCollisionMode(true);
    ByteStream stream;
    body->Serialize(7, nullptr, ByteStream::Write, &stream);
    EXPECT_GT(stream.bytes.size(), size_t(ktBody::kRecordSize + 8));

    ktBody copy;
    EXPECT_EQ(copy.ReadRecord(ByteStream::Read, &stream), 7);
    for (int row = 0; row < 4; row++)
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(copy.GetMatrix()[row][k], body->GetMatrix()[row][k], 1e-6f);
    // Motion, mass and inverse mass must come back exactly, while the pose above is allowed a
    // rounding error of 1e-6.
    EXPECT_EQ(copy.GetVelocity(), body->GetVelocity());
    EXPECT_EQ(copy.GetMassMatrix(), body->GetMassMatrix());
    EXPECT_EQ(copy.GetInvMassMatrix(), body->GetInvMassMatrix());
    EXPECT_TRUE(copy.HasFlags(ktBody::kContinuous | ktBody::kAutoSleep | ktBody::kJointRecursiveCollision));

    // A record with a value that is not finite is refused.
    ByteStream bad = stream;
    // The copied stream carries along the read position left by the first read, so it has to be
    // rewound before the record is read again.
    bad.readAt = 0;
    const float nan = NAN;
    std::memcpy(bad.bytes.data() + 32, &nan, sizeof(nan));
    ktBody refused;
    // A good record returns the number given to Serialize, 7 here, and a refused one returns -1
    // with the velocity still zero.
    EXPECT_EQ(refused.ReadRecord(ByteStream::Read, &bad), -1);
    EXPECT_EQ(refused.GetVelocity(), Vec(0.0f, 0.0f, 0.0f));
}

namespace
{
std::vector<const TolvaxBody*> gDestroyed;
void RecordDestruction(const TolvaxBody* body) { gDestroyed.push_back(body); }
}

TEST_F(Body, DestructionCallsTheCallbackOnceAndLeavesNoTrace)
{
    ktBody* a = CreateBox();
    ktBody* b = CreateBox(Translation(5.0f, 0.0f, 0.0f));
    a->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(mGraph.GetBodyCount(), 2);
    // The graph lists the newest body first.
    EXPECT_EQ(mGraph.GetFirstBody(), b);
    EXPECT_EQ(mGraph.GetNextBody(b), a);
    EXPECT_EQ(mGraph.GetNextBody(a), nullptr);
    a->SetDestructorCallback(RecordDestruction);
    // The list is a global and may hold entries from an earlier run of the test in the same
    // process.
    gDestroyed.clear();
    // The handle is taken before the body is destroyed, since the body cannot be asked for it
    // afterwards.
    const TolvaxBody* handle = a->GetHandle();
    Destroy(a);
    EXPECT_EQ(gDestroyed, std::vector<const TolvaxBody*>{handle});
    EXPECT_EQ(mGraph.GetBodyCount(), 1);
    EXPECT_EQ(mGraph.GetFirstBody(), b);
    EXPECT_EQ(mBroadphase.GetInternalNodes().GetCount(), 1) << "the sentinel's leaf and b's remain";
    EXPECT_EQ(b->GetLeaf()->mParent, mBroadphase.GetRoot());
}

TEST_F(Body, BoxQueryReportsOverlappingBodiesButNeverTheSentinel)
{
    ktBody* near = CreateBox();
    ktBody* far = CreateBox(Translation(10.0f, 0.0f, 0.0f));
    std::vector<const TolvaxBody*> found;
    // The lambda captures nothing, so it converts to a plain function pointer; the list travels
    // through the user data instead.
    auto collect = [](const TolvaxBody* body, void* userData) { static_cast<std::vector<const TolvaxBody*>*>(userData)->push_back(body); };
    mBroadphase.ForEachBodyInAABBDo(Vec(-100.0f, -100.0f, -100.0f), Vec(100.0f, 100.0f, 100.0f), collect, &found);
    // The box encloses the whole scene, and the count of two shows that the sentinel is left out.
    EXPECT_EQ(found.size(), 2u);
    found.clear();
    mBroadphase.ForEachBodyInAABBDo(Vec(-0.5f, -0.5f, -0.5f), Vec(0.5f, 0.5f, 0.5f), collect, &found);
    EXPECT_EQ(found, std::vector<const TolvaxBody*>{near->GetHandle()});
    // A box that only touches a face reports nothing.
    found.clear();
    // The query starts at the body's own stored corner, so the two boxes touch exactly whatever
    // margin the stored box has.
    mBroadphase.ForEachBodyInAABBDo(far->GetBoxMax(), far->GetBoxMax() + Vec(1.0f, 1.0f, 1.0f), collect, &found);
    EXPECT_TRUE(found.empty());
}
