#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Hosts stacking bodies on a floor and letting them come to rest, through the C interface.
namespace
{
using namespace host;

/// A force of (0, -10, 0) whatever the body's mass.
void ApplyTenDown(const TolvaxBody* body, float, int)
{
    const float force[3] = {0.0f, -10.0f, 0.0f};
    TolvaxBodySetForce(body, force);
}

/// Pulls the body up at the acceleration its user data points at, whatever its mass.
void ApplyLift(const TolvaxBody* body, float, int)
{
    float mass, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    const float lift = *static_cast<const float*>(TolvaxBodyGetUserData(body));
    const float force[3] = {0.0f, lift * mass, 0.0f};
    TolvaxBodySetForce(body, force);
}

int gIslandRecords = 0;
int CountIsland(const TolvaxWorld*, const void*, int)
{
    gIslandRecords++;
    return 1;
}

/// A host world with a static floor box whose top face is y = 0.
class Stacking : public ::testing::Test
{
protected:
    /// The floor's full size; it is centred half its height below y = 0.
    void AddFloor(float width, float height) { ASSERT_NE(host::AddFloor(mWorld, width, height), nullptr); }
    /// A body of the shape's own mass properties for the mass, pulled down by gravity.
    const TolvaxBody* Drop(const TolvaxCollision* shape, float x, float y, float z, float mass = 1.0f)
    {
        const TolvaxBody* body = host::Drop(mWorld, shape, x, y, z, mass);
        EXPECT_NE(body, nullptr);
        return body;
    }
    /// The devices this processor offers, scalar first.
    int Devices() const { return TolvaxEnumrateDevices(mWorld); }

    World mWorld;
};

constexpr int kPyramidLayers = 15;

/// A box of the pyramid: its body, its layer and where it started sideways.
struct PyramidBox
{
    const TolvaxBody* body;
    int layer;
    float x, z;
};

/// 1240 boxes of 2 m, dropped from half a metre above their places: each layer over the one
/// below, shifted by half a box on every second layer, the top box last. Auto-sleep is off.
std::vector<PyramidBox> BuildPyramid(const TolvaxWorld* world, TolvaxApplyForceAndTorqueCallback force)
{
    Collision cube(TolvaxCreateBox(world, 2.0f, 2.0f, 2.0f, 0, nullptr));
    std::vector<PyramidBox> boxes;
    for (int i = 0; i < kPyramidLayers; i++)
    {
        const float offset = (i % 2) ? 1.0f : 0.0f;
        for (int j = i / 2; j < kPyramidLayers - (i + 1) / 2; j++)
            for (int k = i / 2; k < kPyramidLayers - (i + 1) / 2; k++)
            {
                const float x = -15.0f + 2.0f * float(j) + offset, z = -15.0f + 2.0f * float(k) + offset;
                const TolvaxBody* box = host::Drop(world, cube, x, 1.0f + 2.5f * float(i), z);
                if (!box)
                    continue;
                TolvaxBodySetAutoSleep(box, 0);
                TolvaxBodySetForceAndTorqueCallback(box, force);
                boxes.push_back({box, i, x, z});
            }
    }
    return boxes;
}
}

TEST_F(Stacking, DroppedBoxRestsOnTheFloorSleepsAndItsIslandMakesNoRecord)
{
    AddFloor(20.0f, 1.0f);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        const TolvaxBody* box = Drop(cube, 0.0f, 1.5f, 0.0f);   // bottom face 1 m above the floor
        ASSERT_EQ(TolvaxBodyGetAutoSleep(box), 1);
        int sleptAt = 0;
        for (int n = 1; n <= 180 && !sleptAt; n++)
        {
            TolvaxUpdate(mWorld, kStep);
            if (TolvaxBodyGetSleepState(box))
                sleptAt = n;
        }
        EXPECT_GT(sleptAt, 0) << "device " << device << ": asleep within 3 s";
        EXPECT_NEAR(Height(box) - 0.5f, 0.0f, 0.01f) << "device " << device << ": bottom face on the floor's top";

        gIslandRecords = 0;
        TolvaxSetIslandUpdateEvent(mWorld, CountIsland);
        RunSteps(mWorld, 10);
        TolvaxSetIslandUpdateEvent(mWorld, nullptr);
        EXPECT_EQ(gIslandRecords, 0) << "device " << device << ": a resting island is not solved";
        EXPECT_EQ(TolvaxBodyGetSleepState(box), 1);
        TolvaxDestroyBody(mWorld, box);
    }
}

TEST_F(Stacking, DroppedBoxBouncesOnlyOffAnImpact)
{
    // A box dropped onto the floor, or onto a box resting there, parts at the elasticity (0.4)
    // times the speed it hit with when that exceeds the restitution speed of 1 m/s; a slower
    // landing only stops, and the box stays down. A box struck from above stays on the floor: it
    // rests, so it has nothing to bounce off. The rebound is read the step the box turns upward.
    struct Case
    {
        float drop;     // height of the bottom face above what it lands on
        bool onBox;     // lands on a resting box rather than on the floor
        bool bounces;
    };
    const Case cases[] = {{0.01f, false, false}, {0.03f, false, false}, {0.5f, false, true}, {2.0f, false, true},
                          {0.03f, true, false},  {0.5f, true, true},    {2.0f, true, true}};
    constexpr float kElasticity = 0.4f;
    AddFloor(20.0f, 1.0f);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        for (const Case& c : cases)
        {
            const std::string name = "device " + std::to_string(device) + ", drop " + std::to_string(c.drop) + (c.onBox ? " onto a box" : "");
            const TolvaxBody* support = c.onBox ? Drop(cube, 0.0f, 0.5f, 0.0f) : nullptr;
            const float below = c.onBox ? 1.0f : 0.0f;   // top of what the box lands on
            const TolvaxBody* box = Drop(cube, 0.0f, below + 0.5f + c.drop, 0.0f);
            for (const TolvaxBody* body : {support, box})
                if (body)
                    TolvaxBodySetAutoSleep(body, 0);
            float hit = 0.0f, rebound = 0.0f, highest = 0.0f, struck = 0.0f;
            for (int n = 0; n < 240; n++)
            {
                float before[3], after[3];
                TolvaxBodyGetVelocity(box, before);
                TolvaxUpdate(mWorld, kStep);
                TolvaxBodyGetVelocity(box, after);
                if (rebound == 0.0f && before[1] < 0.0f && after[1] > before[1] + 0.5f * kGravity * kStep)
                {
                    hit = -before[1];
                    rebound = std::max(after[1], 1.0e-6f);
                }
                else if (rebound > 0.0f)
                    highest = std::max(highest, Height(box) - 0.5f - below);
                if (support)
                    struck = std::max(struck, Height(support) - 0.5f);
            }
            ASSERT_GT(rebound, 0.0f) << name << ": the box lands";
            if (c.bounces)
            {
                EXPECT_NEAR(rebound, kElasticity * hit, 0.1f * kElasticity * hit) << name;
                EXPECT_GT(highest, 0.25f * (kElasticity * hit) * (kElasticity * hit) / kGravity)   // half the ideal height
                    << name << ": it flies up again";
            }
            else
            {
                EXPECT_LT(rebound, 0.1f) << name << ": it stops";
                EXPECT_LT(highest, 0.002f) << name << ": it stays down";
            }
            EXPECT_LT(struck, 0.01f) << name << ": the struck box stays on the floor";
            for (const TolvaxBody* body : {support, box})
                if (body)
                    TolvaxDestroyBody(mWorld, body);
        }
    }
}

TEST_F(Stacking, BoxLandingWhilePulledUpLeavesTheStepAtTheWholeStepsVelocity)
{
    // A 1 m box meets two floor slabs (two contacts: the iterative or the parallel solver takes the island) at
    // 0.8 m/s, below the restitution speed, while the host pulls it up at a. The floor may only push
    // over the step: the box ends it at rest when a x step < 0.8 and leaves at a x step - 0.8 when
    // it is more. The sub-steps stop the landing in the first of them; the pull of the later ones
    // must then meet what the floor gave, not lift the box off it. No contact reports a pull.
    constexpr float kSpeed = 0.8f;
    Collision slab(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (const float x : {-0.55f, 0.55f})
        ASSERT_NE(TolvaxCreateBody(mWorld, slab, Placement(x, -0.5f, 0.0f).m), nullptr);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (int parallel = 0; parallel < 2; parallel++)
        for (int device = 0; device < Devices(); device++)
        {
            TolvaxSetMultiThreadSolverOnSingleIsland(mWorld, parallel);
            TolvaxSetCurrentDevice(mWorld, device);
            for (float lift : {20.0f, 80.0f})
            {
                const std::string name = "parallel solver " + std::to_string(parallel) + ", device " + std::to_string(device) +
                                         ", lift " + std::to_string(lift);
                // Resting within the contact skin, so no penetration is recovered.
                const TolvaxBody* box = Drop(cube, 0.0f, 0.5f - 0.005f, 0.0f);
                TolvaxBodySetAutoSleep(box, 0);
                TolvaxBodySetUserData(box, &lift);
                TolvaxBodySetForceAndTorqueCallback(box, ApplyLift);
                const float down[3] = {0.0f, -kSpeed, 0.0f};
                TolvaxBodySetVelocity(box, down);
                TolvaxUpdate(mWorld, kStep);

                float velocity[3];
                TolvaxBodyGetVelocity(box, velocity);
                EXPECT_NEAR(velocity[1], std::max(lift * kStep - kSpeed, 0.0f), 0.02f) << name;
                int contacts = 0;
                for (const TolvaxJoint* contact = TolvaxBodyGetFirstContactJoint(box); contact;
                     contact = TolvaxBodyGetNextContactJoint(box, contact), contacts++)
                    for (void* point = TolvaxContactJointGetFirstContact(contact); point;
                         point = TolvaxContactJointGetNextContact(contact, point))
                    {
                        float force[3];
                        TolvaxMaterialGetContactForce(TolvaxContactGetMaterial(point), box, force);
                        EXPECT_GE(force[1], 0.0f) << name << ": the floor only pushes";
                    }
                EXPECT_EQ(contacts, 2) << name;
                TolvaxDestroyBody(mWorld, box);
            }
        }
}

TEST_F(Stacking, ForceAloneGivesTheStepsVelocityAndEachDeviceItsAccumulator)
{
    // No contacts: each body gets one plain integration of the force (0, -10, 0).
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (int device = 0; device < Devices(); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        for (float mass : {1.0f, 2.0f})
        {
            const TolvaxBody* body = Drop(cube, 10.0f * mass, 0.0f, 0.0f, mass);
            TolvaxBodySetForceAndTorqueCallback(body, ApplyTenDown);
            TolvaxBodySetLinearDamping(body, 0.0f);
            const float zero[3] = {0.0f, 0.0f, 0.0f};
            TolvaxBodySetAngularDamping(body, zero);
            TolvaxUpdate(mWorld, kStep);

            float velocity[3], accumulator[3];
            TolvaxBodyGetVelocity(body, velocity);
            TolvaxBodyGetForceAcc(body, accumulator);
            if (device == 0 && mass == 1.0f)
            {
                EXPECT_EQ(velocity[1], -1.0f / 6.0f) << "exactly a sixth";
            }
            EXPECT_FLOAT_EQ(velocity[1], -10.0f / mass * kStep) << "device " << device << ", mass " << mass;
            // The scalar form leaves the force in the accumulator, the SIMD form the acceleration.
            const float expected = device == 0 ? -10.0f : -10.0f / mass;
            EXPECT_EQ(accumulator[1], expected) << "device " << device << ", mass " << mass;
            EXPECT_EQ(accumulator[0], 0.0f);
            EXPECT_EQ(accumulator[2], 0.0f);
            TolvaxDestroyBody(mWorld, body);
        }
    }
}

TEST_F(Stacking, SphereOnABoxCarriesItsWeightTheSameUnderEverySolverModel)
{
    // One contact makes a one-joint island, which takes the single-joint solver whatever the model.
    AddFloor(10.0f, 1.0f);
    Collision ball(TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr));
    float forces[2][3] = {};
    const int models[2] = {1, 8};
    for (int i = 0; i < 2; i++)
    {
        TolvaxSetSolverModel(mWorld, models[i]);
        const TolvaxBody* sphere = Drop(ball, 0.0f, 0.5f, 0.0f, 2.0f);
        TolvaxBodySetAutoSleep(sphere, 0);
        RunSteps(mWorld, 60);
        const TolvaxJoint* contact = TolvaxBodyGetFirstContactJoint(sphere);
        ASSERT_NE(contact, nullptr);
        EXPECT_EQ(TolvaxBodyGetNextContactJoint(sphere, contact), nullptr);
        ASSERT_EQ(TolvaxContactJointGetContactCount(contact), 1);
        const TolvaxMaterial* material = TolvaxContactGetMaterial(TolvaxContactJointGetFirstContact(contact));
        TolvaxMaterialGetContactForce(material, sphere, forces[i]);
        EXPECT_NEAR(forces[i][1], 2.0f * kGravity, 0.2f) << "model " << models[i] << " carries the weight";
        EXPECT_NEAR(Height(sphere), 0.5f, 0.01f);
        TolvaxDestroyBody(mWorld, sphere);
    }
    EXPECT_EQ(std::memcmp(forces[0], forces[1], sizeof(forces[0])), 0)
        << forces[0][1] << " under model 1, " << forces[1][1] << " under model 8";
}

TEST_F(Stacking, TwentyBoxStackCarriesTheSameForcesUnderTheExactAndIterativeSolvers)
{
    // Twenty 1 m boxes of mass 1 stacked on the floor: once settled, each box's contact with the one
    // below (the floor for the first) carries the weight above it, under the exact solver (model 0)
    // as under model 16. Neither solve of a stack this tall comes to rest exactly: from one step
    // to the next its contact forces swing around the weight by up to a percent or so (the boxes
    // still creep a few millimetres a second into each other within the contacts' slop), so the
    // forces compared are the means over 30 steps.
    AddFloor(20.0f, 1.0f);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    constexpr int kSettle = 270, kMeasured = 30;
    for (int device = 0; device < Devices(); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        float carried[2][20] = {};
        const int models[2] = {0, 16};
        for (int s = 0; s < 2; s++)
        {
            TolvaxSetSolverModel(mWorld, models[s]);
            std::vector<const TolvaxBody*> stack;
            for (int i = 0; i < 20; i++)
            {
                stack.push_back(Drop(cube, 0.0f, 0.5f + float(i), 0.0f));
                TolvaxBodySetAutoSleep(stack.back(), 0);
            }
            RunSteps(mWorld, kSettle);
            for (int n = 0; n < kMeasured; n++)
            {
                RunSteps(mWorld, 1);
                for (int i = 0; i < 20; i++)
                    for (const TolvaxJoint* contact = TolvaxBodyGetFirstContactJoint(stack[i]); contact;
                         contact = TolvaxBodyGetNextContactJoint(stack[i], contact))
                    {
                        const TolvaxBody* other = TolvaxJointGetBody0(contact) == stack[i] ? TolvaxJointGetBody1(contact)
                                                                                            : TolvaxJointGetBody0(contact);
                        if (i + 1 < 20 && other == stack[i + 1])
                            continue;
                        for (void* point = TolvaxContactJointGetFirstContact(contact); point;
                             point = TolvaxContactJointGetNextContact(contact, point))
                        {
                            float force[3];
                            TolvaxMaterialGetContactForce(TolvaxContactGetMaterial(point), stack[i], force);
                            carried[s][i] += force[1] / float(kMeasured);
                        }
                    }
            }
            for (int i = 0; i < 20; i++)
            {
                const float weight = kGravity * float(20 - i);
                EXPECT_NEAR(carried[s][i], weight, 0.01f * weight) << "device " << device << ", model " << models[s] << ", box " << i;
            }
            for (const TolvaxBody* box : stack)
                TolvaxDestroyBody(mWorld, box);
        }
        for (int i = 0; i < 20; i++)
            EXPECT_NEAR(carried[0][i], carried[1][i], 0.01f * carried[1][i]) << "device " << device << ", box " << i;
    }
}

TEST_F(Stacking, PyramidOfFifteenLayersStands)
{
    // Without workers, so the result does not depend on the order in which workers finish.
    AddFloor(100.0f, 2.0f);
    const std::vector<PyramidBox> boxes = BuildPyramid(mWorld, ApplyGravity);
    ASSERT_EQ(boxes.size(), 1240u);
    RunSteps(mWorld, 500);
    // Resting, layer i's centres are at 1 + 2 i: the gaps of the drop close, nothing more.
    for (size_t b = 0; b < boxes.size(); b++)
        ASSERT_GT(Height(boxes[b].body), 1.0f + 2.0f * float(boxes[b].layer - 1)) << "box " << b << " of layer " << boxes[b].layer << " fell";
    EXPECT_NEAR(Height(boxes.back().body), 1.0f + 2.0f * float(kPyramidLayers - 1), 0.5f) << "the top box stays on the pyramid";
}

/// A gravity, a device and a friction for the pyramid of boxes that do not bounce.
struct InelasticPyramidCase
{
    float gravity;
    int device;
    float friction;   // 0: the default material's
};

void PrintTo(const InelasticPyramidCase& c, std::ostream* os)
{
    *os << "gravity " << c.gravity << ", device " << c.device << ", friction " << c.friction;
}

class InelasticPyramid : public ::testing::TestWithParam<InelasticPyramidCase>
{
};

TEST_P(InelasticPyramid, StandsWithEveryBoxOnItsLayerAndNearWhereItStarted)
{
    // The pyramid dropped with no bounce (elasticity at its floor), as a stack of crates lands:
    // after 500 steps every box rests on its layer, none has slid a metre, and the top box is in
    // place. It stands whatever the gravity; these are the values hosts use most.
    const InelasticPyramidCase c = GetParam();
    World world;
    if (c.device >= TolvaxEnumrateDevices(world))
        GTEST_SKIP() << "no device " << c.device;
    TolvaxSetCurrentDevice(world, c.device);
    TolvaxMaterialSetDefaultElasticity(world, 0, 0, 0.0f);
    if (c.friction > 0.0f)
        TolvaxMaterialSetDefaultFriction(world, 0, 0, c.friction, c.friction);
    ASSERT_NE(host::AddFloor(world, 100.0f, 2.0f), nullptr);
    // The weight is a lift of minus the gravity.
    float lift = -c.gravity;
    const std::vector<PyramidBox> boxes = BuildPyramid(world, ApplyLift);
    ASSERT_EQ(boxes.size(), 1240u);
    for (const PyramidBox& box : boxes)
        TolvaxBodySetUserData(box.body, &lift);
    RunSteps(world, 500);

    int offLayer = 0, slid = 0;
    float farthest = 0.0f;
    for (const PyramidBox& box : boxes)
    {
        float m[16];
        TolvaxBodyGetMatrix(box.body, m);
        offLayer += std::fabs(m[13] - (1.0f + 2.0f * float(box.layer))) > 0.5f ? 1 : 0;
        const float drift = std::hypot(m[12] - box.x, m[14] - box.z);
        slid += drift > 1.0f ? 1 : 0;
        farthest = std::max(farthest, drift);
    }
    EXPECT_EQ(offLayer, 0);
    EXPECT_EQ(slid, 0) << "the farthest box slid " << farthest << " m";
    EXPECT_NEAR(Height(boxes.back().body), 1.0f + 2.0f * float(kPyramidLayers - 1), 0.5f) << "the top box stays on the pyramid";
}

INSTANTIATE_TEST_SUITE_P(Gravities, InelasticPyramid,
                         ::testing::Values(InelasticPyramidCase{9.8f, 0, 0.0f}, InelasticPyramidCase{9.81f, 1, 0.2f},
                                           InelasticPyramidCase{10.0f, 0, 0.2f}, InelasticPyramidCase{10.0f, 1, 0.0f}),
                         [](const ::testing::TestParamInfo<InelasticPyramidCase>& param) {
                             const InelasticPyramidCase& c = param.param;
                             char name[64];
                             std::snprintf(name, sizeof(name), "G%d%s%s", int(std::lround(c.gravity * 100.0f)), c.device ? "Simd" : "Scalar",
                                           c.friction > 0.0f ? "Friction02" : "DefaultFriction");
                             return std::string(name);
                         });

TEST_F(Stacking, RestingOverlapStaysWithinTheSkinAndTheSlop)
{
    // Convex contacts report their depth less a skin of 1/128, so shapes rest that far into each
    // other. A lone contact takes the single-joint solve, which pushes out any depth beyond the
    // skin; the iterative solve of a stack corrects only depths above its 1 cm slop, so a contact
    // there may rest up to skin + slop deep, and no deeper however it got there.
    constexpr float kSkin = 1.0f / 128.0f;
    constexpr float kSlop = 0.01f;
    struct Case
    {
        int boxes;
        float pressedIn;   // the top box starts this far into the one below (or the floor)
        float restsLow, restsHigh;
    };
    const Case cases[] = {
        {1, 0.005f, 0.005f, 0.005f},                             // within the skin: left alone
        {1, 0.015f, kSkin, kSkin},                               // pushed out to the skin
        {1, 0.05f, kSkin, kSkin},
        {2, 0.005f, 0.005f, 0.005f},                             // within the slop: left alone
        {2, 0.015f, 0.015f, 0.015f},
        {2, 0.05f, kSkin + kSlop - 0.001f, kSkin + kSlop},       // pushed back to the slop's edge
        {3, 0.05f, kSkin + kSlop - 0.001f, kSkin + kSlop},
    };
    AddFloor(20.0f, 1.0f);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    for (const Case& c : cases)
    {
        std::vector<const TolvaxBody*> stack;
        for (int i = 0; i < c.boxes; i++)
        {
            stack.push_back(Drop(cube, 0.0f, 0.5f + float(i) - (i == c.boxes - 1 ? c.pressedIn : 0.0f), 0.0f));
            TolvaxBodySetAutoSleep(stack.back(), 0);
        }
        const float below = c.boxes > 1 ? Height(stack[c.boxes - 2]) + 0.5f : 0.0f;
        for (int second = 1; second <= 4; second++)
        {
            RunSteps(mWorld, 60);
            const float overlap = (c.boxes > 1 ? Height(stack[c.boxes - 2]) + 0.5f : 0.0f) - (Height(stack.back()) - 0.5f);
            EXPECT_GE(overlap, c.restsLow - 0.001f) << c.boxes << " boxes pressed " << c.pressedIn << ", after " << second << " s";
            EXPECT_LE(overlap, c.restsHigh + 0.001f) << c.boxes << " boxes pressed " << c.pressedIn << ", after " << second << " s";
        }
        EXPECT_NEAR(c.boxes > 1 ? Height(stack[c.boxes - 2]) + 0.5f : 0.0f, below, 0.002f) << "the boxes below keep their places";
        for (const TolvaxBody* body : stack)
            TolvaxDestroyBody(mWorld, body);
    }
}

TEST_F(Stacking, BoxesDroppedOntoEachOtherSettleWithinTheSlopAndStay)
{
    // The example host's scene: three unit boxes dropped together, a quarter metre apart, the
    // top one landing a metre down onto a box that is itself still landing. Each lands deep and
    // is pushed back only to within the slop, so the stack stands a little short of 1.5 m.
    constexpr float kBand = 1.0f / 128.0f + 0.01f;
    AddFloor(20.0f, 1.0f);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    std::vector<const TolvaxBody*> stack;
    for (int i = 0; i < 3; i++)
        stack.push_back(Drop(cube, 0.0f, 1.0f + 1.25f * float(i), 0.0f));
    RunSteps(mWorld, 120);
    std::vector<float> settled;
    for (const TolvaxBody* box : stack)
        settled.push_back(Height(box));
    RunSteps(mWorld, 300);
    float top = 0.0f;   // top face of the body below
    for (int i = 0; i < 3; i++)
    {
        const float y = Height(stack[i]);
        EXPECT_LE(top - (y - 0.5f), kBand + 0.001f) << "box " << i << " rests no deeper than the skin and the slop";
        EXPECT_GE(top - (y - 0.5f), -0.001f) << "box " << i << " rests on the one below";
        EXPECT_NEAR(y, settled[i], 0.001f) << "box " << i << " does not sink once settled";
        EXPECT_EQ(TolvaxBodyGetSleepState(stack[i]), 1);
        top = y + 0.5f;
    }
}

TEST_F(Stacking, BoxSpinningAboutAHorizontalAxisLandsAndTumblesInItsPlane)
{
    // A unit box dropped from 1.5 m spinning about z while moving along x, so all of its motion
    // lies in the x-y plane: landing on edges and tumbling along, it must stay in that plane.
    AddFloor(100.0f, 2.0f);
    Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
    struct Case
    {
        float spin, speed;
    };
    const Case cases[] = {{5, 0}, {5, 2}, {5, 5}, {10, 2}, {20, 0}, {20, 2}};
    for (int device = 0; device < Devices(); device++)
    {
        TolvaxSetCurrentDevice(mWorld, device);
        for (const Case& c : cases)
        {
            const TolvaxBody* box = Drop(cube, 0.0f, 2.0f, 0.0f);
            TolvaxBodySetAutoSleep(box, 0);
            const float velocity[3] = {c.speed, 0.0f, 0.0f}, omega[3] = {0.0f, 0.0f, c.spin};
            TolvaxBodySetVelocity(box, velocity);
            TolvaxBodySetOmega(box, omega);
            float largestTilt = 0.0f, largestDrift = 0.0f;
            for (int n = 0; n < 240; n++)
            {
                TolvaxUpdate(mWorld, kStep);
                float w[3], p[3];
                TolvaxBodyGetOmega(box, w);
                Position(box, p);
                largestTilt = std::max(largestTilt, std::max(std::fabs(w[0]), std::fabs(w[1])));
                largestDrift = std::max(largestDrift, std::fabs(p[2]));
            }
            SCOPED_TRACE(::testing::Message() << "device " << device << ", spin " << c.spin << ", speed " << c.speed);
            EXPECT_LT(largestDrift, 0.01f);
            EXPECT_LT(largestTilt, 0.2f);
            EXPECT_NEAR(Height(box), 0.5f, 0.01f) << "after 4 s it has come to rest on a face";
            TolvaxDestroyBody(mWorld, box);
        }
    }
}

namespace
{
std::atomic<int> gSystemAllocations{0};
void* CountingMalloc(int size)
{
    gSystemAllocations++;
    return std::malloc(size_t(size));
}
void PlainFree(void* block, int) { std::free(block); }
}

TEST_F(Stacking, WarmStepsOfThePyramidAskTheSystemForNoMemory)
{
    // Once the pyramid has landed and every buffer has grown to its size, a step takes what it
    // needs from the world's own pages: the system is not asked for memory, on one thread, on
    // workers and with the parallel solver.
    struct Case
    {
        int workers, parallel;
    };
    for (const Case c : {Case{0, 0}, Case{4, 0}, Case{4, 1}})
    {
        // A world takes the system hooks it is made under for its whole life.
        TolvaxSetMemorySystem(CountingMalloc, PlainFree);
        int warmAllocations = -1;
        {
            World world;
            host::AddFloor(world, 100.0f, 2.0f);
            TolvaxSetThreadsCount(world, c.workers);
            TolvaxSetMultiThreadSolverOnSingleIsland(world, c.parallel);
            ASSERT_EQ(BuildPyramid(world, ApplyGravity).size(), 1240u);
            gSystemAllocations = 0;
            RunSteps(world, 150);
            EXPECT_GT(gSystemAllocations.load(), 0) << "the first steps grow the world's buffers";
            gSystemAllocations = 0;
            RunSteps(world, 100);
            warmAllocations = gSystemAllocations.load();
        }
        TolvaxSetMemorySystem(nullptr, nullptr);
        EXPECT_EQ(warmAllocations, 0) << c.workers << " workers, parallel solver " << c.parallel;
    }
}
