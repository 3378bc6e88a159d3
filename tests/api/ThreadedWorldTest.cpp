#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Worker threads must not change what a step computes: hosts replay scenes and expect a stack
// that stands on one thread to stand on many.
namespace
{
enum class Scene
{
    /// A pyramid of 2 m boxes in five layers, each dropped half a metre: one island once it lands.
    kPyramid,
    /// A 5 x 5 grid of stacks of three unit boxes, 3 m apart, that may sleep: islands of their
    /// own, which come to rest at different steps.
    kStacks,
};

/// A floor and the scene on the given workers.
class SceneWorld
{
public:
    SceneWorld(int threads, Scene scene)
    {
        TolvaxSetThreadsCount(mWorld, threads);
        mBodies.push_back(host::AddFloor(mWorld, 40.0f, 2.0f));
        if (scene == Scene::kPyramid)
        {
            const std::vector<const TolvaxBody*> cubes = host::DropPyramid(mWorld, 5);
            mBodies.insert(mBodies.end(), cubes.begin(), cubes.end());
            return;
        }
        Collision box(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr));
        for (int i = 0; i < 5; i++)
            for (int k = 0; k < 5; k++)
                for (int j = 0; j < 3; j++)
                    mBodies.push_back(host::Drop(mWorld, box, 3.0f * float(i - 2) + 0.05f * float(j), 0.6f + 1.1f * float(j),
                                                 3.0f * float(k - 2)));
    }
    void Step() { host::RunSteps(mWorld, 1); }
    /// Every body's matrix, in creation order.
    std::vector<float> Matrices() const
    {
        std::vector<float> matrices(16 * mBodies.size());
        for (size_t b = 0; b < mBodies.size(); b++)
            TolvaxBodyGetMatrix(mBodies[b], &matrices[16 * b]);
        return matrices;
    }
    /// Contact points summed over every body's contact joints.
    int ContactPointCount() const
    {
        int count = 0;
        for (const TolvaxBody* body : mBodies)
            for (TolvaxJoint* joint = TolvaxBodyGetFirstContactJoint(body); joint; joint = TolvaxBodyGetNextContactJoint(body, joint))
                count += TolvaxContactJointGetContactCount(joint);
        return count;
    }

private:
    World mWorld;
    std::vector<const TolvaxBody*> mBodies;
};
}

TEST(ThreadedWorld, ScenesStepAsWithoutWorkers)
{
    // The pyramid's boxes land near step 20, when most contacts are made and many are dropped
    // again; the stacks settle and go to sleep one by one while the others are still solved.
    const struct
    {
        Scene scene;
        int steps;
    } cases[] = {{Scene::kPyramid, 60}, {Scene::kStacks, 150}};
    for (const auto& c : cases)
        for (int threads : {4, 15})
        {
            SceneWorld alone(0, c.scene);
            SceneWorld pooled(threads, c.scene);
            for (int n = 0; n < c.steps; n++)
            {
                alone.Step();
                pooled.Step();
                ASSERT_EQ(pooled.ContactPointCount(), alone.ContactPointCount()) << threads << " workers, step " << n;
                const std::vector<float> expected = alone.Matrices();
                const std::vector<float> matrices = pooled.Matrices();
                ASSERT_EQ(std::memcmp(matrices.data(), expected.data(), expected.size() * sizeof(float)), 0)
                    << int(c.scene) << ", " << threads << " workers, step " << n;
            }
        }
}

TEST(ThreadedWorld, TheSimdDeviceStepsAlikeWhenSpeedsFallBelowTheSmallestNormalFloat)
{
    // The step flushes such values to zero on the SIMD device: a worker that kept its own mode
    // would carry them on, and the bodies it moved would end elsewhere than without workers.
    auto speeds = [](int threads) {
        World world;
        TolvaxSetCurrentDevice(world, 1);
        TolvaxSetThreadsCount(world, threads);
        Collision box(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
        std::vector<const TolvaxBody*> bodies;
        for (int i = 0; i < 8; i++)
        {
            const TolvaxBody* body = TolvaxCreateBody(world, box, host::Placement(3.0f * float(i), 0.0f, 0.0f).m);
            TolvaxBodySetMassProperties(body, 1.0f, box);
            TolvaxBodySetAutoSleep(body, 0);
            const float velocity[3] = {0.0f, 1e-37f * float(i + 1), 0.0f};
            const float omega[3] = {3e-38f, 0.0f, 0.0f};
            TolvaxBodySetVelocity(body, velocity);
            TolvaxBodySetOmega(body, omega);
            bodies.push_back(body);
        }
        host::RunSteps(world, 10);
        std::vector<float> out(6 * bodies.size());
        for (size_t b = 0; b < bodies.size(); b++)
        {
            TolvaxBodyGetVelocity(bodies[b], &out[6 * b]);
            TolvaxBodyGetOmega(bodies[b], &out[6 * b + 3]);
        }
        return out;
    };
    const std::vector<float> alone = speeds(0);
    for (int threads : {4, 15})
    {
        const std::vector<float> pooled = speeds(threads);
        EXPECT_EQ(std::memcmp(pooled.data(), alone.data(), alone.size() * sizeof(float)), 0) << threads << " workers";
    }
}

namespace
{
/// A row of unit spheres in empty space, pushed only by what other callbacks add to them: every
/// sphere's force callback pushes the next sphere along +x (and the last one the first), and floats
/// the sphere after that; a pre-update listener pushes the first sphere up.
class PushedRow
{
public:
    static constexpr int kCount = 48;

    explicit PushedRow(int threads)
    {
        TolvaxSetThreadsCount(mWorld, threads);
        TolvaxWorldSetUserData(mWorld, this);
        TolvaxWorldSetPreUpdateListenerCallback(mWorld, PushFirst, this);
        Collision sphere(TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr));
        for (int i = 0; i < kCount; i++)
        {
            const TolvaxBody* body = TolvaxCreateBody(mWorld, sphere, host::Placement(3.0f * float(i), 0.0f, 0.0f).m);
            TolvaxBodySetMassProperties(body, 1.0f, sphere);
            TolvaxBodySetLinearDamping(body, 0.0f);
            TolvaxBodySetAutoSleep(body, 0);
            TolvaxBodySetUserData(body, this);
            TolvaxBodySetForceAndTorqueCallback(body, PushNext);
            mBodies.push_back(body);
        }
    }
    void Step() { host::RunSteps(mWorld, 1); }
    const TolvaxBody* Body(int i) const { return mBodies[size_t(i)]; }
    std::vector<float> Velocities() const
    {
        std::vector<float> out(3 * mBodies.size());
        for (size_t b = 0; b < mBodies.size(); b++)
            TolvaxBodyGetVelocity(mBodies[b], &out[3 * b]);
        return out;
    }

private:
    static int Water(int, void*, const float*, float* plane)
    {
        plane[0] = 0.0f;
        plane[1] = 1.0f;
        plane[2] = 0.0f;
        plane[3] = 0.0f;
        return 1;
    }
    static void PushNext(const TolvaxBody* body, float, int)
    {
        const PushedRow* row = static_cast<const PushedRow*>(TolvaxBodyGetUserData(body));
        const int i = int(std::find(row->mBodies.begin(), row->mBodies.end(), body) - row->mBodies.begin());
        const float push[3] = {1.0f, 0.0f, 0.0f};
        const float gravity[3] = {0.0f, -10.0f, 0.0f};
        TolvaxBodyAddForce(row->Body((i + 1) % kCount), push);
        TolvaxBodyAddBuoyancyForce(row->Body((i + 2) % kCount), 1.0f, 0.0f, 0.0f, gravity, Water, nullptr);
    }
    static void PushFirst(const TolvaxWorld*, void* userData, float)
    {
        const float lift[3] = {0.0f, 0.0f, 2.0f};
        TolvaxBodyAddForce(static_cast<const PushedRow*>(userData)->Body(0), lift);
    }

    World mWorld;
    std::vector<const TolvaxBody*> mBodies;
};
}

TEST(ThreadedWorld, ForcesAddedToOtherBodiesApplyInTheNextStepOnAnyWorkers)
{
    // Which worker gathers a sphere before or after the callback that pushes it is a matter of
    // timing: the push made in one step's force wave is used by the next, on every worker count.
    PushedRow alone(0);
    alone.Step();
    float velocity[3];
    TolvaxBodyGetVelocity(alone.Body(5), velocity);
    EXPECT_EQ(velocity[0], 0.0f) << "a push from this step's force wave waits for the next one";
    EXPECT_EQ(velocity[1], 0.0f);
    TolvaxBodyGetVelocity(alone.Body(0), velocity);
    EXPECT_GT(velocity[2], 0.0f) << "the pre-update listener's push is used in its own step";
    alone.Step();
    TolvaxBodyGetVelocity(alone.Body(5), velocity);
    EXPECT_FLOAT_EQ(velocity[0], host::kStep);
    EXPECT_GT(velocity[1], 0.0f) << "half a sphere under water floats it";
    for (int threads : {4, 15})
    {
        PushedRow fresh(0), pooled(threads);
        for (int n = 0; n < 30; n++)
        {
            fresh.Step();
            pooled.Step();
            const std::vector<float> expected = fresh.Velocities();
            const std::vector<float> velocities = pooled.Velocities();
            ASSERT_EQ(std::memcmp(velocities.data(), expected.data(), expected.size() * sizeof(float)), 0)
                << threads << " workers, step " << n;
        }
    }
}
