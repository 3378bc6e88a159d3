#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Worker threads must not change what a step computes: hosts replay scenes and expect a stack
// that stands on one thread to stand on many.
namespace
{
/// A floor and a pyramid of 2 m boxes in five layers, each dropped half a metre, on the given workers.
class PyramidWorld
{
public:
    explicit PyramidWorld(int threads)
    {
        TolvaxSetThreadsCount(mWorld, threads);
        mBodies.push_back(host::AddFloor(mWorld, 40.0f, 2.0f));
        const std::vector<const TolvaxBody*> cubes = host::DropPyramid(mWorld, 5);
        mBodies.insert(mBodies.end(), cubes.begin(), cubes.end());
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

TEST(ThreadedWorld, PyramidStepsAsWithoutWorkers)
{
    // The boxes land near step 20, when most contacts are made and many are dropped again.
    for (int threads : {4, 15})
    {
        PyramidWorld alone(0);
        PyramidWorld pooled(threads);
        for (int n = 0; n < 60; n++)
        {
            alone.Step();
            pooled.Step();
            ASSERT_EQ(pooled.ContactPointCount(), alone.ContactPointCount()) << threads << " workers, step " << n;
            const std::vector<float> expected = alone.Matrices();
            const std::vector<float> matrices = pooled.Matrices();
            ASSERT_EQ(std::memcmp(matrices.data(), expected.data(), expected.size() * sizeof(float)), 0)
                << threads << " workers, step " << n;
        }
    }
}
