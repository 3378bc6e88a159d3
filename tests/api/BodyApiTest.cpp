/*
 * Exercises rigid bodies through the C interface in two stages. The first tests set a value on one
 * body and read it back, or integrate that body directly, with no world step. The later ones
 * create bodies in a host world, attach callbacks, step the world and compare the positions,
 * contact counts and destructor logs it leaves. Most callbacks get no user pointer, so they write
 * to records reached through file-level pointers, which a test must set before a step can run them
 * and clear before its local record goes away. Destruction asked for inside a callback is expected
 * to take effect only after the running step.
 */
#include "tests/support/HostWorld.h"
#include "tests/world/BodyFixture.h"
#include "tolvax.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Bodies made by the engine classes, driven through the C interface the way a host drives them;
// then bodies a host creates in a world and steps.
namespace
{
class BodyApi : public BodyFixture
{
protected:
    // Only the handle is kept, as the C functions take nothing else. The box starts static and, as
    // the bounding box tests below show, reaches 1 from its centre on each axis.
    BodyApi() : mBody(CreateBox()->GetHandle()) {}
    const TolvaxBody* mBody;
};
}

TEST_F(BodyApi, MassMatrixReadsBackClampedAndStaticAsZeros)
{
    float m, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(mBody, &m, &ixx, &iyy, &izz);
    EXPECT_EQ(m + ixx + iyy + izz, 0.0f) << "a new body is static: mass " << m << ", inertia " << ixx << ", " << iyy << ", " << izz;
    // The expected values fit inertia limits that scale with the mass, from 0.001 to 100 times it.
    // With mass 2 the range is 0.002 to 200, so 0.0001 is raised, 500 is lowered and 1 passes
    // unchanged.
    TolvaxBodySetMassMatrix___(mBody, 2.0f, 0.0001f, 1.0f, 500.0f);
    TolvaxBodyGetMassMatrix(mBody, &m, &ixx, &iyy, &izz);
    EXPECT_FLOAT_EQ(m, 2.0f);
    EXPECT_FLOAT_EQ(ixx, 0.002f);
    EXPECT_FLOAT_EQ(iyy, 1.0f);
    EXPECT_FLOAT_EQ(izz, 200.0f);
    float inv[4];
    // The inverses must come from the clamped values: 1/2 is 0.5 and 1/200 is 0.005, where the
    // unclamped 500 would have given 0.002.
    TolvaxBodyGetInvMass(mBody, &inv[0], &inv[1], &inv[2], &inv[3]);
    EXPECT_FLOAT_EQ(inv[0], 0.5f);
    EXPECT_FLOAT_EQ(inv[3], 0.005f);
    // A mass too small or too large makes the body static instead of being clamped: both the mass
    // and its inverse read back as 0. The body still has mass 2 before the first pass, so the zero
    // there is a real change.
    for (float mass : {0.0005f, 1.0e15f})
    {
        TolvaxBodySetMassMatrix___(mBody, mass, 1.0f, 1.0f, 1.0f);
        TolvaxBodyGetInvMass(mBody, &inv[0], &inv[1], &inv[2], &inv[3]);
        EXPECT_EQ(inv[0], 0.0f) << mass;
        TolvaxBodyGetMassMatrix(mBody, &m, &ixx, &iyy, &izz);
        EXPECT_EQ(m, 0.0f) << mass;
    }
}

TEST_F(BodyApi, DampingReadsBackInHostUnits)
{
    EXPECT_FLOAT_EQ(TolvaxBodyGetLinearDamping(mBody), 0.1045f);
    // Each row is a value set and the value expected back: above 1 becomes 1, below 0 becomes 0,
    // and a value between comes back within float rounding.
    const float table[][2] = {{5.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}};
    for (const auto& row : table)
    {
        TolvaxBodySetLinearDamping(mBody, row[0]);
        EXPECT_FLOAT_EQ(TolvaxBodyGetLinearDamping(mBody), row[1]);
    }
    // The same limits apply to each axis on its own, hence one value above, one inside and one
    // below the range.
    const float angular[3] = {2.0f, 0.25f, -3.0f};
    float back[3];
    TolvaxBodySetAngularDamping(mBody, angular);
    TolvaxBodyGetAngularDamping(mBody, back);
    EXPECT_FLOAT_EQ(back[0], 1.0f);
    EXPECT_FLOAT_EQ(back[1], 0.25f);
    EXPECT_FLOAT_EQ(back[2], 0.0f);
}

TEST_F(BodyApi, IntegrationLimitsASpinToAQuarterTurn)
{
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    const float omega[3] = {0.0f, 0.0f, 100.0f};
    TolvaxBodySetOmega(mBody, omega);
    // Unlimited, 100 rad/s for 1/60 s would turn the body 1.67 rad. The spin is cut to 40.96
    // rad/s, a turn of about 0.683 rad or 39 degrees, and the reduced spin is also what the body
    // keeps.
    TolvaxBodyIntegrateVelocity(mBody, 1.0f / 60.0f);
    float back[3];
    TolvaxBodyGetOmega(mBody, back);
    EXPECT_NEAR(back[2], 40.96f, 1e-3f);
    float rotation[4];
    TolvaxBodyGetRotation(mBody, rotation);
    // Element 0 is the quaternion's scalar part, the cosine of half the angle turned: 40.96 / 60 /
    // 2 is 40.96 / 120, and its cosine is about 0.942.
    EXPECT_NEAR(rotation[0], std::cos(40.96f / 120.0f), 1e-5f);
}

TEST_F(BodyApi, StaticBodiesIgnoreImpulsesAndIntegration)
{
    const float dv[3] = {1.0f, 0.0f, 0.0f}, point[3] = {0.0f, 1.0f, 0.0f};
    TolvaxBodyAddImpulse(mBody, dv, point);
    TolvaxBodyApplyImpulsePair(mBody, dv, dv);
    TolvaxBodyApplyImpulseArray(mBody, 1, 12, dv, point);
    float velocity[3], omega[3];
    TolvaxBodyGetVelocity(mBody, velocity);
    TolvaxBodyGetOmega(mBody, omega);
    EXPECT_EQ(velocity[0] + omega[0] + omega[1] + omega[2], 0.0f)
        << "velocity x " << velocity[0] << ", omega " << omega[0] << ", " << omega[1] << ", " << omega[2];
    // Repeating the same impulse on the body once it has mass shows that the zeros above came from
    // its being static and not from a call that does nothing.
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodyAddImpulse(mBody, dv, point);
    TolvaxBodyGetVelocity(mBody, velocity);
    EXPECT_GT(velocity[0], 0.0f);
}

TEST_F(BodyApi, MatrixLastColumnIsForced)
{
    // Elements 3, 7, 11 and 15 hold 1, 2, 3 and 4, which no rigid transform has, so the readback
    // of 0, 0, 0 and 1 can't be a plain copy. The position 4, 5, 6 sits in the last row.
    const float matrix[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 4, 5, 6, 4};
    TolvaxBodySetMatrix(mBody, matrix);
    float back[16];
    TolvaxBodyGetMatrix(mBody, back);
    EXPECT_EQ(back[3], 0.0f);
    EXPECT_EQ(back[7], 0.0f);
    EXPECT_EQ(back[11], 0.0f);
    EXPECT_EQ(back[15], 1.0f);
    EXPECT_EQ(back[12], 4.0f);
    float p0[3], p1[3];
    TolvaxBodyGetAABB(mBody, p0, p1);
    // The bounding box must follow the new matrix without a step: 4 - 1 is 3 on x and 6 + 1 is 7
    // on z. The tolerance leaves room for a box slightly larger than the shape.
    EXPECT_NEAR(p0[0], 3.0f, 0.1f);
    EXPECT_NEAR(p1[2], 7.0f, 0.1f);
}

TEST_F(BodyApi, ScaleMovesTheBoxWithIt)
{
    TolvaxBodySetCollisionScale(mBody, 3.0f, 1.0f, 1.0f);
    float p0[3], p1[3];
    TolvaxBodyGetAABB(mBody, p0, p1);
    EXPECT_NEAR(p1[0], 3.0f, 0.1f) << "the box follows the scale";
    // The one-sided checks demand that the box never cuts into the scaled shape; it may only be as
    // large or larger.
    EXPECT_GE(p1[1], 1.0f);
    EXPECT_LE(p0[0], -3.0f);
}

TEST_F(BodyApi, FlagsReadBackAndAutoSleepOffWakes)
{
    TolvaxBodySetContinuousCollisionMode(mBody, 1);
    EXPECT_EQ(TolvaxBodyGetContinuousCollisionMode(mBody), 1);
    TolvaxBodySetJointRecursiveCollision(mBody, 0);
    EXPECT_EQ(TolvaxBodyGetJointRecursiveCollision(mBody), 0);
    EXPECT_EQ(TolvaxBodyGetAutoSleep(mBody), 1);
    // The sleeping flag is set straight on the engine object, which gives a sleeping body without
    // stepping a world until it comes to rest.
    ktBody::FromHandle(mBody)->AddFlags(ktBody::kSleeping);
    EXPECT_EQ(TolvaxBodyGetSleepState(mBody), 1);
    TolvaxBodySetAutoSleep(mBody, 0);
    EXPECT_EQ(TolvaxBodyGetSleepState(mBody), 0);
    EXPECT_EQ(TolvaxBodyGetAutoSleep(mBody), 0);
    TolvaxBodySetMaterialGroupID(mBody, 7);
    EXPECT_EQ(TolvaxBodyGetMaterialGroupID(mBody), 7);
    // The freeze round trip runs on a movable body, so mass is given first; the fixture's box
    // starts static.
    TolvaxBodySetMassMatrix___(mBody, 1.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodySetFreezeState(mBody, 1);
    EXPECT_EQ(TolvaxBodyGetFreezeState(mBody), 1);
    TolvaxBodySetFreezeState(mBody, 0);
    EXPECT_EQ(TolvaxBodyGetFreezeState(mBody), 0);
    EXPECT_EQ(TolvaxBodyGetWorld(mBody), mWorld->GetHandle());
}

// ---- bodies in a world, stepped through the C interface ------------------------------------

namespace
{
using namespace host;

/// What the callbacks of one test saw, in order.
struct Events
{
    std::vector<std::string> log;
    int bodyDestructors = 0;
};
// The destructor callbacks get no user pointer and reach the running test's log through this. They
// use it unchecked, so it must be set whenever a body or world carrying one of them can be
// destroyed.
Events* gEvents = nullptr;

void LogBodyDestructor(const TolvaxBody* body)
{
    gEvents->bodyDestructors++;
    // The id is read inside the callback, so the handle must still answer queries while the body
    // is being destroyed.
    gEvents->log.push_back("body " + std::to_string(TolvaxBodyGetID(body)));
}

void LogWorldDestructor(const TolvaxWorld* world)
{
    // Logging the body count shows whether the bodies still exist when the world's own callback
    // runs.
    gEvents->log.push_back("world with " + std::to_string(TolvaxWorldGetBodyCount(world)) + " bodies");
}

/// A host world with boxes of side 1, destroyed at the end of the test.
class BodyWorld : public ::testing::Test
{
protected:
    BodyWorld() : mBox(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr)) { gEvents = &mEvents; }
    // This runs before the members are destroyed, so gEvents is already null when the world goes.
    // A test that gives a body LogBodyDestructor has to see that body destroyed before it ends.
    ~BodyWorld() override { gEvents = nullptr; }

    /// A box at the position; with a mass it is movable, undamped and pulled down by gravity.
    const TolvaxBody* AddBox(float x, float y, float z, float mass = 0.0f)
    {
        if (mass <= 0.0f)
        {
            const TolvaxBody* body = TolvaxCreateBody(mWorld, mBox, Placement(x, y, z).m);
            EXPECT_NE(body, nullptr);
            return body;
        }
        // A solid cube of side 1 has inertia m / 6 about each axis through its centre, hence mass
        // / 6.
        const TolvaxBody* body = Drop(mWorld, mBox, x, y, z, mass, mass / 6.0f);
        // EXPECT is used because the fatal ASSERT macros can't be used in a function that returns
        // a value.
        EXPECT_NE(body, nullptr);
        // With damping left at its default the speeds would drift from g t, and the exact
        // comparisons with -kGravity * kStep rely on there being none.
        TolvaxBodySetLinearDamping(body, 0.0f);
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        TolvaxBodySetAngularDamping(body, zero);
        return body;
    }
    static float VelocityY(const TolvaxBody* body)
    {
        float velocity[3];
        TolvaxBodyGetVelocity(body, velocity);
        return velocity[1];
    }
    // Follows the world's own links from first to next, so the result keeps the list order that
    // the ordering test compares. An empty world gives an empty vector.
    std::vector<const TolvaxBody*> Bodies() const
    {
        std::vector<const TolvaxBody*> bodies;
        for (const TolvaxBody* body = TolvaxWorldGetFirstBody(mWorld); body; body = TolvaxWorldGetNextBody(mWorld, body))
            bodies.push_back(body);
        return bodies;
    }

    // The order of these members matters: the shape is created in the world, so the world must be
    // built first, and destruction in reverse order releases the shape before the world.
    Events mEvents;
    World mWorld;
    Collision mBox;
};
}

TEST_F(BodyWorld, BoxFallsAsTheIntegratorPutsItOnEveryThreadCount)
{
    for (int threads : {0, 4})
    {
        TolvaxSetThreadsCount(mWorld, threads);
        const float y0 = 10.0f * float(threads + 1);
        const TolvaxBody* body = AddBox(0.0f, y0, 0.0f, 1.0f);
        TolvaxUpdate(mWorld, kStep);
        // Exact equality is possible here because the speed starts at zero and a single addition
        // leaves no accumulated rounding. Later steps get a small tolerance.
        EXPECT_EQ(VelocityY(body), -kGravity * kStep) << "one step gives exactly g h";
        for (int n = 2; n <= 60; n++)
        {
            TolvaxUpdate(mWorld, kStep);
            const float t = float(n) * kStep;
            ASSERT_NEAR(VelocityY(body), -kGravity * t, 1e-4f) << threads << " threads, step " << n;
            // Velocity first, then position: the body runs ahead of y0 - g t^2 / 2 by g h t / 2.
            ASSERT_NEAR(Height(body), y0 - 0.5f * kGravity * t * t, 0.5f * kGravity * kStep * t + 1e-4f) << n;
        }
        // With h = 1/60 and n = 60, h^2 n (n + 1) / 2 is 0.5 * 61 / 60, about 0.508, against 0.5
        // for the continuous fall. This closed form is tight, unlike the bound inside the loop.
        EXPECT_NEAR(Height(body), y0 - 0.5f * kGravity * 61.0f / 60.0f, 1e-4f) << "y0 - g h^2 n (n + 1) / 2";
        TolvaxDestroyBody(mWorld, body);
    }
    EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), 0);
}

TEST_F(BodyWorld, IdsStartAfterTheWorldAndBodiesKeepTheWorldsOrder)
{
    EXPECT_EQ(TolvaxWorldGetFirstBody(mWorld), nullptr);
    const TolvaxBody* a = AddBox(0.0f, 0.0f, 0.0f);
    const TolvaxBody* b = AddBox(5.0f, 0.0f, 0.0f);
    EXPECT_EQ(TolvaxBodyGetID(a), 2) << "the world's own body is 1";
    EXPECT_EQ(TolvaxBodyGetID(b), 3);
    EXPECT_EQ(TolvaxBodyGetWorld(a), static_cast<const TolvaxWorld*>(mWorld));
    EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), 2);
    using Order = std::vector<const TolvaxBody*>;
    EXPECT_EQ(Bodies(), (Order{b, a})) << "static bodies newest first";
    // A body gaining mass moves to the end of the list. Here a is at the end already, so nothing
    // changes; when b follows, b moves behind a.
    TolvaxBodySetMassMatrix___(a, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(Bodies(), (Order{b, a}));
    TolvaxBodySetMassMatrix___(b, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(Bodies(), (Order{a, b})) << "movable bodies in the order they became movable";
    const TolvaxBody* c = AddBox(10.0f, 0.0f, 0.0f);
    // The list is c, a, b before these two calls. Making a static gives a, c, b, and making b
    // static then gives b, a, c.
    TolvaxBodySetMassMatrix___(a, 0.0f, 0.0f, 0.0f, 0.0f);
    TolvaxBodySetMassMatrix___(b, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Bodies(), (Order{b, a, c})) << "a body made static goes in front";
    TolvaxBodySetMassMatrix___(c, 1.0f, 1.0f, 1.0f, 1.0f);
    // Before this call the order is b, a, c. Rebuilding sorts by id within each group, so the
    // static a and b swap while the movable c stays last.
    TolvaxInvalidateCache(mWorld);
    EXPECT_EQ(Bodies(), (Order{a, b, c})) << "static by id, then movable by id";
    // The query spans x from 4 to 11, which takes in b (4.5 to 5.5) and c (9.5 to 10.5) but not a,
    // which ends at 0.5.
    const float p0[3] = {4.0f, -1.0f, -1.0f}, p1[3] = {11.0f, 1.0f, 1.0f};
    std::vector<const TolvaxBody*> found;
    TolvaxWorldForEachBodyInAABBDo(
        mWorld, p0, p1, [](const TolvaxBody* body, void* user) { static_cast<std::vector<const TolvaxBody*>*>(user)->push_back(body); },
        &found);
    // The order in which the query reports bodies is not part of the check, so both lists are
    // sorted by address before they are compared.
    std::sort(found.begin(), found.end());
    Order expected{b, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

namespace
{
/// Destroys its body from the body's own force callback, twice, after pulling it down.
void DestroySelfTwice(const TolvaxBody* body, float timestep, int threadIndex)
{
    // Gravity is applied before the requests, so the test can tell from the speed that the body
    // was still simulated to the end of this step.
    ApplyGravity(body, timestep, threadIndex);
    TolvaxDestroyBody(TolvaxBodyGetWorld(body), body);
    // The body still exists during the step, so its handle is valid for this repeat; the second
    // request must not lead to a second destruction.
    TolvaxDestroyBody(TolvaxBodyGetWorld(body), body);
}

struct StepEnd
{
    // Starting at -1 tells a listener that never ran from one that saw an empty world.
    int bodies = -1;
    float velocityY = 0.0f;
};
}

TEST_F(BodyWorld, BodyDestroyedFromItsOwnForceCallbackFinishesTheStepAndGoesOnce)
{
    const TolvaxBody* body = AddBox(0.0f, 5.0f, 0.0f, 1.0f);
    TolvaxBodySetDestructorCallback(body, LogBodyDestructor);
    TolvaxBodySetForceAndTorqueCallback(body, DestroySelfTwice);
    StepEnd end;
    TolvaxWorldSetPostUpdateListenerCallback(
        mWorld,
        [](const TolvaxWorld* world, void* user, float) {
            StepEnd& seen = *static_cast<StepEnd*>(user);
            seen.bodies = TolvaxWorldGetBodyCount(world);
            float v[3];
            TolvaxBodyGetVelocity(TolvaxWorldGetFirstBody(world), v);
            seen.velocityY = v[1];
        },
        &end);
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(end.bodies, 1) << "still there at the end of the step";
    EXPECT_EQ(end.velocityY, -kGravity * kStep) << "and simulated through it";
    EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), 0) << "gone once TolvaxUpdate returns";
    EXPECT_EQ(mEvents.bodyDestructors, 1);
    // The listener reads the first body's velocity, and the world is now empty, so it is removed
    // before the second update. That update checks that no request is left over to run the
    // destructor again.
    TolvaxWorldSetPostUpdateListenerCallback(mWorld, nullptr, nullptr);
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(mEvents.bodyDestructors, 1);
}

namespace
{
/// Destroys the joint and both its bodies from a force callback: the joint goes first, by its own entry.
struct JointAndBodies
{
    const TolvaxJoint* joint = nullptr;
    const TolvaxBody* bodies[2] = {};
    int jointDestructors = 0;
};
JointAndBodies* gJointAndBodies = nullptr;

void DestroyJointAndBodies(const TolvaxBody* body, float timestep, int threadIndex)
{
    ApplyGravity(body, timestep, threadIndex);
    const TolvaxWorld* world = TolvaxBodyGetWorld(body);
    // The joint's request is placed between those of its two bodies, so the joint can be reached
    // both through a body and through its own request, and still has to be destroyed once.
    TolvaxDestroyBody(world, gJointAndBodies->bodies[1]);
    TolvaxDestroyJoint(world, gJointAndBodies->joint);
    TolvaxDestroyBody(world, gJointAndBodies->bodies[0]);
}
}

TEST_F(BodyWorld, JointAndItsBodiesDestroyedInOneStepEachGoOnce)
{
    JointAndBodies record;
    gJointAndBodies = &record;
    record.bodies[0] = AddBox(0.0f, 5.0f, 0.0f, 1.0f);
    record.bodies[1] = AddBox(0.0f, 7.0f, 0.0f, 1.0f);
    const float pivot[3] = {0.0f, 6.0f, 0.0f};
    record.joint = TolvaxConstraintCreateBall(mWorld, pivot, record.bodies[1], record.bodies[0]);
    ASSERT_NE(record.joint, nullptr);
    // The callback is a plain function pointer, so the lambda can't capture the record and goes
    // through the global.
    TolvaxJointSetDestructor(record.joint, [](const TolvaxJoint*) { gJointAndBodies->jointDestructors++; });
    for (const TolvaxBody* body : record.bodies)
        TolvaxBodySetDestructorCallback(body, LogBodyDestructor);
    // The boxes span 4.5 to 5.5 and 6.5 to 7.5 in height and don't touch, so the one constraint
    // counted is the joint.
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 1);
    TolvaxBodySetForceAndTorqueCallback(record.bodies[0], DestroyJointAndBodies);
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(record.jointDestructors, 1);
    EXPECT_EQ(mEvents.bodyDestructors, 2);
    EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), 0);
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 0);
    gJointAndBodies = nullptr;
}

// Kept off the fixture because the test destroys the world itself, checks memory before and after,
// and needs gEvents to stay set throughout that destruction.
TEST(BodyWorldTeardown, DestroyCallsTheWorldFirstThenEachBodyOnceAndFreesEverything)
{
    // The zero at the end proves something only if nothing was allocated at the start, so a world
    // or shape left alive by an earlier test stops this one here.
    ASSERT_EQ(TolvaxGetMemoryUsed(), 0);
    Events events;
    gEvents = &events;
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetThreadsCount(world, 4);
    TolvaxCollision* box = TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr);
    std::vector<const TolvaxBody*> bodies;
    for (int i = 0; i < 3; i++)
    {
        // Overlapping boxes, so the step leaves contacts to tear down as well.
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.0f, 0.9f * float(i), 0.0f, 1};
        bodies.push_back(TolvaxCreateBody(world, box, matrix));
        TolvaxBodySetDestructorCallback(bodies.back(), LogBodyDestructor);
        if (i > 0)
        {
            TolvaxBodySetMassMatrix___(bodies.back(), 1.0f, 1.0f, 1.0f, 1.0f);
            TolvaxBodySetForceAndTorqueCallback(bodies.back(), ApplyGravity);
        }
    }
    // The host gives up its handle while three bodies still use the shape. They have to keep it
    // alive themselves through the five steps that follow.
    TolvaxDestroyCollision(box);
    const float pivot[3] = {0.0f, 0.5f, 0.0f};
    // A null second body ties the joint to the world.
    TolvaxConstraintCreateBall(world, pivot, bodies[1], nullptr);
    RunSteps(world, 5);
    EXPECT_GE(TolvaxWorldGetConstraintCount(world), 2) << "the joint and at least one contact";
    TolvaxWorldSetDestructorCallback(world, LogWorldDestructor);
    TolvaxDestroy(world);
    // One entry for the world and one for each of the three bodies; a repeated or skipped
    // destructor would change the size.
    ASSERT_EQ(events.log.size(), 4u);
    EXPECT_EQ(events.log[0], "world with 3 bodies");
    std::vector<std::string> bodyEvents(events.log.begin() + 1, events.log.end());
    // The order among the bodies is left open, so their entries are sorted. Sorting as text works
    // while the ids have one digit.
    std::sort(bodyEvents.begin(), bodyEvents.end());
    EXPECT_EQ(bodyEvents, (std::vector<std::string>{"body 2", "body 3", "body 4"}));
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
    gEvents = nullptr;
}

namespace
{
struct IslandSeen
{
    int calls = 0;
    int bodyCount = -1;
    const TolvaxBody* first = nullptr;
    const TolvaxBody* second = nullptr;
    // Starts as a non-null marker that is never dereferenced, so finding null later proves that
    // the lookup returned null and that the callback ran.
    const TolvaxBody* past = reinterpret_cast<const TolvaxBody*>(1);
    float boxMinY = 0.0f;
    // Returned from the callback: 1 lets the island be simulated, 0 holds it for that step.
    int answer = 1;
};
IslandSeen* gIsland = nullptr;

int SeeIsland(const TolvaxWorld*, const void* island, int bodyCount)
{
    gIsland->calls++;
    gIsland->bodyCount = bodyCount;
    gIsland->first = TolvaxIslandGetBody(island, 0);
    gIsland->second = TolvaxIslandGetBody(island, 1);
    // Index bodyCount is one past the last body, and the lookup must answer null for it.
    gIsland->past = TolvaxIslandGetBody(island, bodyCount);
    float p0[3], p1[3];
    TolvaxIslandGetBodyAABB(island, 0, p0, p1);
    gIsland->boxMinY = p0[1];
    return gIsland->answer;
}
}

TEST_F(BodyWorld, IslandEventSeesAFallingBodyAndCanHoldIt)
{
    IslandSeen seen;
    gIsland = &seen;
    const TolvaxBody* body = AddBox(0.0f, 5.0f, 0.0f, 1.0f);
    TolvaxSetIslandUpdateEvent(mWorld, SeeIsland);
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.bodyCount, 1) << "the world's own body is not the host's";
    EXPECT_EQ(seen.first, body);
    EXPECT_EQ(seen.past, nullptr);
    EXPECT_NEAR(seen.boxMinY, 4.5f, 0.1f);

    float before[16], after[16], velocityBefore[3], velocityAfter[3];
    TolvaxBodyGetMatrix(body, before);
    TolvaxBodyGetVelocity(body, velocityBefore);
    // The first update left the body falling, so if this answer were ignored both position and
    // speed would change. The bytes are compared, as a held island must not pick up even one step
    // of gravity.
    seen.answer = 0;
    TolvaxUpdate(mWorld, kStep);
    TolvaxBodyGetMatrix(body, after);
    TolvaxBodyGetVelocity(body, velocityAfter);
    EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0) << "a held island does not move";
    EXPECT_EQ(std::memcmp(velocityBefore, velocityAfter, sizeof(velocityBefore)), 0);
    TolvaxSetIslandUpdateEvent(mWorld, nullptr);
    gIsland = nullptr;
}

TEST_F(BodyWorld, MatrixRecursiveMovesJoinedBodiesTogetherAndStopsThem)
{
    const TolvaxBody* a = AddBox(0.0f, 5.0f, 0.0f, 1.0f);
    const TolvaxBody* b = AddBox(0.0f, 7.0f, 0.0f, 1.0f);
    const TolvaxBody* loose = AddBox(3.0f, 5.0f, 0.0f, 1.0f);
    const float pivot[3] = {0.0f, 6.0f, 0.0f};
    ASSERT_NE(TolvaxConstraintCreateBall(mWorld, pivot, b, a), nullptr);
    // One step gives the bodies a falling speed, without which the later checks for zero velocity
    // would pass even if nothing had been stopped.
    TolvaxUpdate(mWorld, kStep);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10.0f, 5.0f, 0.0f, 1};
    // Both heights are read before the move, since b is expected to keep its offset from a. The
    // gap is about 2, so b ends near height 7 when a is put at 5.
    const float heightB = Height(b), heightA = Height(a);
    TolvaxBodySetMatrixRecursive(a, moved);
    float matrix[16];
    TolvaxBodyGetMatrix(b, matrix);
    EXPECT_FLOAT_EQ(matrix[12], 10.0f);
    EXPECT_NEAR(matrix[13], 5.0f + heightB - heightA, 1e-5f);
    EXPECT_EQ(VelocityY(a), 0.0f);
    EXPECT_EQ(VelocityY(b), 0.0f);
    TolvaxBodyGetMatrix(loose, matrix);
    EXPECT_FLOAT_EQ(matrix[12], 3.0f) << "not joined";
    float p0[3], p1[3];
    TolvaxBodyGetAABB(b, p0, p1);
    EXPECT_NEAR(p0[0], 9.5f, 0.1f) << "the box follows";
}

namespace
{
int gDestroySelfCalls = 0;

void DestroySelf(const TolvaxBody* body, float, int)
{
    gDestroySelfCalls++;
    TolvaxDestroyBody(TolvaxBodyGetWorld(body), body);
}
}

// Whether the asynchronous step has ended by the time TolvaxUpdateAsync returns is a matter of
// timing; the queued body stays until the next update starts either way.
TEST_F(BodyWorld, BodyQueuedDuringAnAsyncStepStaysUntilTheNextUpdateStarts)
{
    // In the first pass the host also destroys the queued body itself; in the second the queue
    // alone has to do it. Either way the destructor must run once.
    for (bool hostDestroysIt : {true, false})
    {
        mEvents = {};
        gDestroySelfCalls = 0;
        const TolvaxBody* body = AddBox(0.0f, 5.0f, 0.0f, 1.0f);
        TolvaxBodySetDestructorCallback(body, LogBodyDestructor);
        TolvaxBodySetForceAndTorqueCallback(body, DestroySelf);
        TolvaxUpdateAsync(mWorld, kStep);
        TolvaxWaitForUpdateToFinish(mWorld);
        ASSERT_EQ(TolvaxWorldGetBodyCount(mWorld), 1) << "queued, waiting for the next update";
        EXPECT_EQ(mEvents.bodyDestructors, 0);
        if (hostDestroysIt)
        {
            // Between steps the destruction happens at once. The earlier request must then be
            // dropped, or the next update would act on a body that no longer exists.
            TolvaxDestroyBody(mWorld, body);
            EXPECT_EQ(mEvents.bodyDestructors, 1);
        }
        TolvaxUpdate(mWorld, kStep);
        EXPECT_EQ(mEvents.bodyDestructors, 1) << hostDestroysIt << ": destroyed once";
        // If the queue were emptied after the step instead of before it, the force callback would
        // run again and the count would be 2.
        EXPECT_EQ(gDestroySelfCalls, 1) << hostDestroysIt << ": gone before the next step ran";
        EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), 0);
    }
}

// ---- bodies resting on each other ------------------------------------------------------------

TEST_F(BodyWorld, BoxDroppedOnAFloorComesToRestAndSleeps)
{
    for (int threads : {0, 4})
    {
        TolvaxSetThreadsCount(mWorld, threads);
        const TolvaxBody* floor = AddFloor(mWorld, 20.0f, 1.0f);
        const TolvaxBody* box = AddBox(0.0f, 1.5f, 0.0f, 1.0f);   // bottom face 1 m above the floor
        // Stays at -1 if the box never falls asleep, and also ends the loop at the first step that
        // finds it sleeping.
        int sleptAt = -1;
        for (int n = 1; n <= 180 && sleptAt < 0; n++)
        {
            TolvaxUpdate(mWorld, kStep);
            if (TolvaxBodyGetSleepState(box))
                sleptAt = n;
        }
        EXPECT_GT(sleptAt, 0) << threads << " threads: asleep within 3 s";
        EXPECT_NEAR(Height(box) - 0.5f, 0.0f, 0.01f) << "bottom face on the floor's top";
        float matrix[16];
        TolvaxBodyGetMatrix(box, matrix);
        // Element 5 is the vertical part of the body's up axis, the cosine of its tilt, so 0.001
        // allows about 2.5 degrees.
        EXPECT_NEAR(matrix[5], 1.0f, 1e-3f) << "still upright";
        // Asleep, it stays where it is.
        RunSteps(mWorld, 30);
        EXPECT_EQ(TolvaxBodyGetSleepState(box), 1);
        EXPECT_NEAR(Height(box) - 0.5f, 0.0f, 0.01f);
        TolvaxDestroyBody(mWorld, box);
        TolvaxDestroyBody(mWorld, floor);
        EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 0) << "the contact went with the box";
    }
}

TEST_F(BodyWorld, StackedBoxesMakeOneIslandOfBoth)
{
    AddFloor(mWorld, 20.0f, 1.0f);
    const TolvaxBody* lower = AddBox(0.0f, 0.5f, 0.0f, 1.0f);
    const TolvaxBody* upper = AddBox(0.0f, 1.5f, 0.0f, 1.0f);
    // With automatic sleep off, both boxes are sure to be awake for the step whose island is
    // examined.
    for (const TolvaxBody* body : {lower, upper})
        TolvaxBodySetAutoSleep(body, 0);
    RunSteps(mWorld, 30);
    IslandSeen seen;
    gIsland = &seen;
    TolvaxSetIslandUpdateEvent(mWorld, SeeIsland);
    TolvaxUpdate(mWorld, kStep);
    TolvaxSetIslandUpdateEvent(mWorld, nullptr);
    gIsland = nullptr;
    EXPECT_EQ(seen.calls, 1);
    // The floor touches the lower box but is static, so it is neither counted nor listed.
    EXPECT_EQ(seen.bodyCount, 2);
    // The first walk starts from the last body made movable.
    EXPECT_EQ(seen.first, upper);
    EXPECT_EQ(seen.second, lower);
    EXPECT_EQ(seen.past, nullptr);
    EXPECT_NEAR(Height(lower), 0.5f, 0.02f);
    // Whatever the lower box sinks into the floor also lowers the upper one, which gets the wider
    // tolerance.
    EXPECT_NEAR(Height(upper), 1.5f, 0.03f);
}

TEST_F(BodyWorld, InvalidatingTheCacheDropsContactsThatTheNextStepMakesAgain)
{
    AddFloor(mWorld, 20.0f, 1.0f);
    const TolvaxBody* box = AddBox(0.0f, 0.5f, 0.0f, 1.0f);
    RunSteps(mWorld, 120);
    ASSERT_EQ(TolvaxBodyGetSleepState(box), 1);
    // A sleeping box keeps its contact, and a box lying flat on the floor counts as a single
    // constraint however many points touch.
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 1);
    TolvaxInvalidateCache(mWorld);
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 0);
    EXPECT_EQ(TolvaxBodyGetSleepState(box), 0) << "sleep states start over";
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 1);
    RunSteps(mWorld, 60);
    EXPECT_NEAR(Height(box), 0.5f, 0.01f);
}

TEST_F(BodyWorld, TallStackStandsOnEveryDeviceAndThreadCount)
{
    const TolvaxBody* floor = AddFloor(mWorld, 20.0f, 1.0f);
    // Each device with two of the thread counts, so every count is seen once.
    const int runs[][2] = {{0, 0}, {0, 4}, {1, 1}, {1, 15}};
    for (const auto& run : runs)
    {
        const int device = run[0], threads = run[1];
        // A device index beyond those available is skipped, so with only one device the test
        // passes on the first two rows alone.
        if (device >= TolvaxEnumrateDevices(mWorld))
            continue;
        TolvaxSetCurrentDevice(mWorld, device);
        TolvaxSetThreadsCount(mWorld, threads);
        std::vector<const TolvaxBody*> stack;
        for (int i = 0; i < 10; i++)
            stack.push_back(AddBox(0.0f, 0.5f + float(i), 0.0f, 1.0f));
        RunSteps(mWorld, 20 * 60);
        // The tenth box is centred at 0.5 + 9 = 9.5. The tolerance of 0.05 covers ten contacts,
        // about 5 mm each, after 1200 steps.
        EXPECT_NEAR(Height(stack.back()), 9.5f, 0.05f) << "device " << device << ", " << threads << " threads";
        for (const TolvaxBody* body : stack)
            TolvaxDestroyBody(mWorld, body);
    }
    TolvaxDestroyBody(mWorld, floor);
}

TEST(BodyWorldPile, WorkersMakeTheSameContactsAsOneThread)
{
    // Several hundred touching boxes: the first step makes thousands of contacts and grows the
    // pass's lists while the workers allocate from the world's memory at the same time.
    int counts[2] = {};
    for (int run = 0; run < 2; run++)
    {
        // A new world for each run gives both the same ids and no contacts kept from before, so
        // the thread count is the only difference.
        World world;
        TolvaxSetThreadsCount(world, run == 0 ? 0 : 15);
        Collision box(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
        float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 12; i++)
            for (int j = 0; j < 6; j++)
                for (int k = 0; k < 12; k++)
                {
                    matrix[12] = 0.99f * float(i);
                    matrix[13] = 0.99f * float(j);
                    matrix[14] = 0.99f * float(k);
                    const TolvaxBody* body = TolvaxCreateBody(world, box, matrix);
                    TolvaxBodySetMassMatrix___(body, 1.0f, 1.0f, 1.0f, 1.0f);
                }
        TolvaxUpdate(world, kStep);
        counts[run] = TolvaxWorldGetConstraintCount(world);
    }
    // The 12 x 6 x 12 grid has 864 boxes and 792 + 720 + 792 = 2304 pairs of face neighbours. The
    // bound of 2592 is higher, so some boxes meeting only at edges or corners must have made
    // contacts too.
    EXPECT_GT(counts[0], 3 * 864);
    EXPECT_EQ(counts[1], counts[0]);
}

namespace
{
struct Transforms
{
    int calls = 0;
    float lastY = 0.0f;
};
Transforms* gTransforms = nullptr;

void SeeTransform(const TolvaxBody*, const float* matrix, int)
{
    // A plain counter with no lock, so in a threaded step only one moving body may carry this
    // callback.
    gTransforms->calls++;
    gTransforms->lastY = matrix[13];
}
}

TEST_F(BodyWorld, TransformCallbackRunsForEachMoveAndNeverForAStaticBody)
{
    Transforms seen;
    gTransforms = &seen;
    TolvaxSetThreadsCount(mWorld, 4);
    const TolvaxBody* body = AddBox(0.0f, 5.0f, 0.0f, 1.0f);
    TolvaxBodySetTransformCallback(body, SeeTransform);
    EXPECT_EQ(TolvaxBodyGetTransformCallback(body), SeeTransform);
    RunSteps(mWorld, 10);
    EXPECT_EQ(seen.calls, 10);
    EXPECT_EQ(seen.lastY, Height(body)) << "the matrix the body ended the step with";
    EXPECT_LT(seen.lastY, 5.0f);
    // A static body is never moved by a step, so its callback never runs.
    const TolvaxBody* wall = AddBox(10.0f, 0.0f, 0.0f);
    TolvaxBodySetTransformCallback(wall, SeeTransform);
    // The falling body loses its callback, so any further call could only come from the static
    // wall.
    TolvaxBodySetTransformCallback(body, nullptr);
    const int before = seen.calls;
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(seen.calls, before);
    gTransforms = nullptr;
}

namespace
{
const TolvaxCollision* gSpawnShape = nullptr;

/// Pulls its body down and, on every body with an even id, makes a new body 20 m above it.
void SpawnAbove(const TolvaxBody* body, float timestep, int threadIndex)
{
    ApplyGravity(body, timestep, threadIndex);
    // Odd ids stop here, so half of a run of consecutive ids makes a new body. This runs on
    // several workers at once and only reads the shared shape.
    if (TolvaxBodyGetID(body) % 2)
        return;
    float matrix[16];
    TolvaxBodyGetMatrix(body, matrix);
    matrix[13] += 20.0f;
    const TolvaxBody* spawned = TolvaxCreateBody(TolvaxBodyGetWorld(body), gSpawnShape, matrix);
    TolvaxBodySetMassMatrix___(spawned, 1.0f, 1.0f, 1.0f, 1.0f);
    TolvaxBodySetForceAndTorqueCallback(spawned, ApplyGravity);
}
}

TEST_F(BodyWorld, BodiesMadeFromForceCallbacksOnWorkersJoinTheNextStep)
{
    TolvaxSetThreadsCount(mWorld, 8);
    gSpawnShape = mBox;
    std::vector<const TolvaxBody*> first;
    for (int i = 0; i < 200; i++)
    {
        // A grid of 20 by 10 with 1.5 between centres leaves 0.5 between boxes, so no contact
        // disturbs the speeds. The ids run from 2 to 201, of which 100 are even.
        first.push_back(AddBox(1.5f * float(i % 20), 0.0f, 1.5f * float(i / 20), 1.0f));
        TolvaxBodySetForceAndTorqueCallback(first.back(), SpawnAbove);
    }
    TolvaxUpdate(mWorld, kStep);
    // Without this the second update would make another set of bodies above the first ones.
    for (const TolvaxBody* body : first)
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    EXPECT_EQ(TolvaxWorldGetBodyCount(mWorld), 300);
    std::vector<const TolvaxBody*> high;
    // Heights from 15 to 25 take in the new bodies near 20 and leave out the original ones near 0;
    // the sides are wide enough for the whole grid.
    const float p0[3] = {-10.0f, 15.0f, -10.0f}, p1[3] = {40.0f, 25.0f, 40.0f};
    auto collect = [](const TolvaxBody* body, void* user) { static_cast<std::vector<const TolvaxBody*>*>(user)->push_back(body); };
    TolvaxWorldForEachBodyInAABBDo(mWorld, p0, p1, collect, &high);
    EXPECT_EQ(high.size(), 100u) << "the new bodies are in the world's broad phase";
    ASSERT_FALSE(high.empty());
    EXPECT_EQ(VelocityY(high[0]), 0.0f) << "made during the step, they wait for the next one";
    TolvaxUpdate(mWorld, kStep);
    EXPECT_EQ(VelocityY(high[0]), -kGravity * kStep);
    gSpawnShape = nullptr;
}
