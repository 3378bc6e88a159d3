#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

// With parallel solving on, the jointed islands are solved together on all workers; the joint
// colouring fixes every sum's order, so a scene must step bit for bit alike on any worker count.
namespace
{
/// A floor, a pyramid of 2 m boxes in five layers dropped half a metre, and a hinge chain hanging
/// from a static beam beside it, on the given workers and device, with parallel solving on.
class PooledWorld
{
public:
    PooledWorld(int threads, int device)
    {
        TolvaxSetThreadsCount(mWorld, threads);
        TolvaxSetCurrentDevice(mWorld, device);
        TolvaxSetMultiThreadSolverOnSingleIsland(mWorld, 1);
        host::AddFloor(mWorld, 60.0f, 2.0f);
        mBoxes = host::DropPyramid(mWorld, 5);
        // The beam is a static body, not the world, so the chain's island is pooled too.
        Collision beamShape(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
        const TolvaxBody* parent = TolvaxCreateBody(mWorld, beamShape, host::Placement(20.0f, kBeamHeight, 0.0f).m);
        Collision link(TolvaxCreateBox(mWorld, 0.8f, 0.2f, 0.2f, 0, nullptr));
        const float pin[3] = {0.0f, 0.0f, 1.0f};
        for (int i = 0; i < kLinks; i++)
        {
            // Links lie along +x, so the chain swings down from the horizontal.
            const TolvaxBody* body = host::Drop(mWorld, link, 20.5f + kLinkLength * (float(i) + 0.5f), kBeamHeight, 0.0f);
            TolvaxBodySetAutoSleep(body, 0);
            const float pivot[3] = {20.5f + kLinkLength * float(i), kBeamHeight, 0.0f};
            TolvaxConstraintCreateHinge(mWorld, pivot, pin, body, parent);
            mLinks.push_back(body);
            parent = body;
        }
    }
    void Step() { host::RunSteps(mWorld, 1); }
    /// Every box's and link's matrix, in creation order.
    std::vector<float> Matrices() const
    {
        std::vector<float> matrices;
        for (const std::vector<const TolvaxBody*>* list : {&mBoxes, &mLinks})
            for (const TolvaxBody* body : *list)
            {
                float m[16];
                TolvaxBodyGetMatrix(body, m);
                matrices.insert(matrices.end(), m, m + 16);
            }
        return matrices;
    }
    const TolvaxWorld* Handle() const { return mWorld; }
    const std::vector<const TolvaxBody*>& Boxes() const { return mBoxes; }
    const std::vector<const TolvaxBody*>& Links() const { return mLinks; }

    static constexpr int kLinks = 20;
    static constexpr float kLinkLength = 0.8f;
    static constexpr float kBeamHeight = 30.0f;

private:
    World mWorld;
    std::vector<const TolvaxBody*> mBoxes;
    std::vector<const TolvaxBody*> mLinks;
};
}

TEST(ParallelSolver, StepsAlikeOnEveryWorkerCount)
{
    for (int device : {0, 1})
    {
        PooledWorld alone(0, device);
        std::vector<PooledWorld*> others;
        for (int threads : {1, 4, 15})
            others.push_back(new PooledWorld(threads, device));
        for (int n = 0; n < 60; n++)
        {
            alone.Step();
            const std::vector<float> expected = alone.Matrices();
            for (size_t w = 0; w < others.size(); w++)
            {
                others[w]->Step();
                const std::vector<float> matrices = others[w]->Matrices();
                ASSERT_EQ(std::memcmp(matrices.data(), expected.data(), expected.size() * sizeof(float)), 0)
                    << "device " << device << ", world " << w << ", step " << n;
            }
        }
        for (PooledWorld* world : others)
            delete world;
    }
}

TEST(ParallelSolver, PyramidStandsAndChainHangs)
{
    for (int device : {0, 1})
    {
        PooledWorld world(4, device);
        for (int n = 0; n < 400; n++)
            world.Step();
        // The layers settle 2 m apart: the top box of five layers rests at y = 9.
        EXPECT_NEAR(host::Height(world.Boxes().back()), 9.0f, 0.1f) << device;
        for (const TolvaxBody* box : world.Boxes())
        {
            float p[3];
            host::Position(box, p);
            EXPECT_NEAR(std::fmod(p[1] + 1000.0f, 2.0f), 1.0f, 0.1f) << "a box is off its layer, device " << device;
        }
        // Every hinge holds: each link's far end meets the next link's near end, the chain stays
        // in its plane, and it has swung down below the beam.
        float joint[3] = {20.5f, PooledWorld::kBeamHeight, 0.0f};
        float previous[3] = {};
        for (size_t i = 0; i < world.Links().size(); i++)
        {
            float m[16];
            TolvaxBodyGetMatrix(world.Links()[i], m);
            const float half = 0.5f * PooledWorld::kLinkLength;
            float gap2 = 0.0f;
            for (int a = 0; a < 3; a++)
            {
                const float nearEnd = m[12 + a] - half * m[a];
                gap2 += (nearEnd - joint[a]) * (nearEnd - joint[a]);
                joint[a] = m[12 + a] + half * m[a];
                previous[a] = m[12 + a];
            }
            EXPECT_LT(std::sqrt(gap2), 0.05f) << "hinge " << i << ", device " << device;
            EXPECT_NEAR(previous[2], 0.0f, 0.05f) << "link " << i << ", device " << device;
        }
        EXPECT_LT(previous[1], PooledWorld::kBeamHeight - 0.5f * PooledWorld::kLinkLength * PooledWorld::kLinks);
    }
}

namespace
{
// The landing and the first settling, when most contacts come and go; the step benchmark checks
// the same scenes after 500 steps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLargeSceneSteps = 30;   // the sanitizers make every step some ten times slower
#else
constexpr int kLargeSceneSteps = 100;
#endif

/// The matrices of every body after the steps of a scene with parallel solving on, on the workers.
/// Scene 0: a pyramid of 2 m boxes in 15 layers; scene 1: 2000 unit boxes dropped on a grid.
std::vector<float> LargeSceneAfterSteps(int scene, int threads, int device)
{
    World world;
    TolvaxSetThreadsCount(world, threads);
    TolvaxSetCurrentDevice(world, device);
    TolvaxSetMultiThreadSolverOnSingleIsland(world, 1);
    host::AddFloor(world, 100.0f, 2.0f);
    std::vector<const TolvaxBody*> bodies;
    if (scene == 0)
        bodies = host::DropPyramid(world, 15);
    else
    {
        Collision cube(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 5; j++)
                for (int k = 0; k < 20; k++)
                    bodies.push_back(host::Drop(world, cube, -14.25f + 1.5f * float(i), 1.0f + 1.5f * float(j), -14.25f + 1.5f * float(k)));
    }
    for (const TolvaxBody* body : bodies)
        TolvaxBodySetAutoSleep(body, 0);
    host::RunSteps(world, kLargeSceneSteps);
    std::vector<float> matrices(16 * bodies.size());
    for (size_t b = 0; b < bodies.size(); b++)
        TolvaxBodyGetMatrix(bodies[b], &matrices[16 * b]);
    return matrices;
}
}

TEST(ParallelSolver, LargeScenesStepAlikeOnOneFourAndFifteenWorkers)
{
    for (int scene : {0, 1})
    {
        const int device = scene;   // one scene on each device keeps the test's time in bounds
        const std::vector<float> expected = LargeSceneAfterSteps(scene, 1, device);
        for (int threads : {4, 15})
        {
            const std::vector<float> matrices = LargeSceneAfterSteps(scene, threads, device);
            ASSERT_EQ(matrices.size(), expected.size());
            EXPECT_EQ(std::memcmp(matrices.data(), expected.data(), expected.size() * sizeof(float)), 0)
                << "scene " << scene << ", " << threads << " workers";
        }
    }
}

TEST(ParallelSolver, FeedbackRunsOncePerStepForEveryPooledJoint)
{
    // User joints between neighbouring links of the pooled chain, each holding the links' centres
    // level with each other along y, report once per step from whichever worker stores their forces.
    static std::atomic<int> calls;
    calls = 0;
    PooledWorld world(4, 1);
    const std::vector<const TolvaxBody*>& links = world.Links();
    constexpr int kJoints = 5;
    for (int i = 0; i < kJoints; i++)
    {
        TolvaxJoint* joint = TolvaxConstraintCreateUserJoint(
            world.Handle(), 1,
            [](const TolvaxJoint* j, float, int) {
                float m0[16], m1[16];
                TolvaxBodyGetMatrix(TolvaxJointGetBody0(j), m0);
                TolvaxBodyGetMatrix(TolvaxJointGetBody1(j), m1);
                const float up[3] = {0.0f, 1.0f, 0.0f};
                TolvaxUserJointAddLinearRow(j, &m0[12], &m1[12], up);
            },
            nullptr, links[size_t(2 * i)], links[size_t(2 * i + 1)]);
        ASSERT_NE(joint, nullptr);
        TolvaxUserJointSetFeedbackCollectorCallback(joint, [](const TolvaxJoint*, float, int) { calls++; });
    }
    for (int n = 1; n <= 30; n++)
    {
        world.Step();
        ASSERT_EQ(calls.load(), kJoints * n) << "step " << n;
    }
}

TEST(ParallelSolver, PooledIslandsFallAsleepAlikeOnEveryWorkerCount)
{
    // A pyramid large enough to move body by body on all workers, stacks of two boxes small
    // enough to move whole on one, and one stack kept awake by its top box. Each island's sleep
    // rules run over what all of its bodies found, whichever way it moved.
    struct Run
    {
        World world;
        std::vector<const TolvaxBody*> boxes;
        explicit Run(int threads)
        {
            TolvaxSetThreadsCount(world, threads);
            TolvaxSetMultiThreadSolverOnSingleIsland(world, 1);
            host::AddFloor(world, 60.0f, 2.0f);
            boxes = host::DropPyramid(world, 6);
            Collision cube(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 2; j++)
                    boxes.push_back(host::Drop(world, cube, 12.0f + 3.0f * float(i), 0.5f + 1.0f * float(j), 0.0f));
            for (const TolvaxBody* body : boxes)
                TolvaxBodySetAutoSleep(body, 1);
            TolvaxBodySetAutoSleep(boxes.back(), 0);
        }
        std::vector<float> State() const
        {
            std::vector<float> state;
            for (const TolvaxBody* body : boxes)
            {
                float m[16];
                TolvaxBodyGetMatrix(body, m);
                state.insert(state.end(), m, m + 16);
                state.push_back(float(TolvaxBodyGetSleepState(body)));
            }
            return state;
        }
    };
    Run alone(1), four(4), fifteen(15);
    ASSERT_GE(alone.boxes.size() - 6, 64u) << "the pyramid must be large enough to move body by body";
    for (int n = 0; n < 400; n++)
    {
        host::RunSteps(alone.world, 1);
        host::RunSteps(four.world, 1);
        host::RunSteps(fifteen.world, 1);
        const std::vector<float> expected = alone.State();
        ASSERT_EQ(std::memcmp(four.State().data(), expected.data(), expected.size() * sizeof(float)), 0) << "step " << n;
        ASSERT_EQ(std::memcmp(fifteen.State().data(), expected.data(), expected.size() * sizeof(float)), 0) << "step " << n;
    }
    // An island whose bodies all came to rest is stopped dead by its sleep rules, not left to
    // creep on at its damped speed.
    const size_t last = alone.boxes.size() - 1;
    for (size_t b = 0; b < last - 1; b++)
    {
        EXPECT_EQ(TolvaxBodyGetSleepState(alone.boxes[b]), 1) << "box " << b;
        float velocity[3], omega[3];
        TolvaxBodyGetVelocity(alone.boxes[b], velocity);
        TolvaxBodyGetOmega(alone.boxes[b], omega);
        for (int a = 0; a < 3; a++)
        {
            EXPECT_EQ(velocity[a], 0.0f) << "box " << b;
            EXPECT_EQ(omega[a], 0.0f) << "box " << b;
        }
    }
    EXPECT_EQ(TolvaxBodyGetSleepState(alone.boxes[last - 1]), 0);
    EXPECT_EQ(TolvaxBodyGetSleepState(alone.boxes[last]), 0);
}

namespace
{
/// Bodies that rest on the floor or hang from a static beam in as many ways as their joints
/// have rows: a box on a face, a sphere, a box on an edge, a lying capsule, a turned box and a
/// hinged link, all in one material group that does not collide with itself. Copies of them
/// overlap without touching one another, so each is an island of one joint and the copies' joints
/// are solved side by side; every copy must move exactly as the same body alone in its world.
class GhostWorld
{
public:
    static constexpr int kKinds = 6;

    GhostWorld(int threads, int device, const std::vector<int>& kinds)
    {
        TolvaxSetThreadsCount(mWorld, threads);
        TolvaxSetCurrentDevice(mWorld, device);
        TolvaxSetMultiThreadSolverOnSingleIsland(mWorld, 1);
        host::AddFloor(mWorld, 20.0f, 2.0f);
        Collision beamShape(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
        mBeam = TolvaxCreateBody(mWorld, beamShape, host::Placement(0.0f, 5.0f, 0.0f).m);
        mGroup = TolvaxMaterialCreateGroupID(mWorld);
        TolvaxMaterialSetDefaultCollidable(mWorld, mGroup, mGroup, 0);
        for (int kind : kinds)
            mBodies.push_back(Add(kind));
    }
    void Step(int steps) { host::RunSteps(mWorld, steps); }
    std::vector<float> Matrix(int body) const
    {
        std::vector<float> m(16);
        TolvaxBodyGetMatrix(mBodies[size_t(body)], m.data());
        return m;
    }

private:
    const TolvaxBody* Add(int kind)
    {
        const float c = std::cos(0.5236f), s = std::sin(0.5236f), r = 0.70710678f;
        const TolvaxBody* body = nullptr;
        if (kind == 0 || kind == 2 || kind == 4)
        {
            Collision cube(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
            body = host::Drop(mWorld, cube, 0.0f, 0.55f, 0.0f);
            if (kind == 2)
            {
                const float edge[16] = {r, r, 0, 0, -r, r, 0, 0, 0, 0, 1, 0, 0.0f, 0.75f, 0.0f, 1};
                TolvaxBodySetMatrix(body, edge);
            }
            if (kind == 4)
            {
                const float turned[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0.0f, 0.55f, 0.0f, 1};
                TolvaxBodySetMatrix(body, turned);
            }
        }
        else if (kind == 1)
        {
            Collision ball(TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr));
            body = host::Drop(mWorld, ball, 0.0f, 0.55f, 0.0f);
        }
        else if (kind == 3)
        {
            Collision capsule(TolvaxCreateCapsule(mWorld, 0.3f, 1.5f, 0, nullptr));
            body = host::Drop(mWorld, capsule, 0.0f, 0.35f, 0.0f);
        }
        else
        {
            Collision link(TolvaxCreateBox(mWorld, 0.8f, 0.2f, 0.2f, 0, nullptr));
            body = host::Drop(mWorld, link, 0.9f, 5.0f, 0.0f);
            const float pivot[3] = {0.5f, 5.0f, 0.0f}, pin[3] = {0.0f, 0.0f, 1.0f};
            TolvaxConstraintCreateHinge(mWorld, pivot, pin, body, mBeam);
        }
        TolvaxBodySetMaterialGroupID(body, mGroup);
        TolvaxBodySetAutoSleep(body, 0);
        return body;
    }

    World mWorld;
    const TolvaxBody* mBeam = nullptr;
    int mGroup = 0;
    std::vector<const TolvaxBody*> mBodies;
};
}

TEST(ParallelSolver, JointsSolvedSideBySideMoveAsEachAlone)
{
    constexpr int kSteps = 40;
    // Runs of four, and shorter ones, of joints with 3 to 12 rows: contacts whose friction bounds
    // scale by their own normal force, and hinge rows bound by the static rows.
    const std::vector<std::vector<int>> scenes = {
        {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4},
        {5, 5, 5, 1, 1},
        {0, 0, 0, 0, 3, 3},
    };
    for (int device : {0, 1})
    {
        std::vector<std::vector<float>> alone;
        for (int kind = 0; kind < GhostWorld::kKinds; kind++)
        {
            GhostWorld world(1, device, {kind});
            world.Step(kSteps);
            alone.push_back(world.Matrix(0));
        }
        for (size_t scene = 0; scene < scenes.size(); scene++)
            for (int threads : {1, 4})
            {
                GhostWorld world(threads, device, scenes[scene]);
                world.Step(kSteps);
                for (size_t b = 0; b < scenes[scene].size(); b++)
                    EXPECT_EQ(world.Matrix(int(b)), alone[size_t(scenes[scene][b])])
                        << "device " << device << ", scene " << scene << ", body " << b << ", " << threads << " workers";
            }
    }
}
