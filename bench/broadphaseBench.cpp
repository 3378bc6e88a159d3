#include "collision/ktCollisionInstance.h"
#include "core/ktThreadPool.h"
#include "tests/world/PassHost.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktContactCollector.h"
#include "world/ktWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cmath>
#include <random>
#include <vector>

namespace
{
/// The pass's host with a clock: the waves' times as thread index 0 saw them, summed over the passes.
class TimedPassHost : public PassHost
{
public:
    using PassHost::PassHost;
    unsigned ReadPassClock() override
    {
        return unsigned(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() / 100);
    }
    void SetPassTicks(ktTickCounter counter, unsigned ticks) override { mTicks[counter] += double(ticks); }
    /// Microseconds a pass of the counter, over the passes.
    double PerPass(ktTickCounter counter, double passes) const { return mTicks[counter] * 0.1 / passes; }
    void ClearTicks() { std::fill(std::begin(mTicks), std::end(mTicks), 0.0); }

private:
    double mTicks[kTickCounterCount] = {};
};

/// 10 000 boxes in a 100 m square, a tenth of them drifting, in a graph and broad phase of their
/// own; created in random order, or strip by strip as a host filling a level row by row would.
class PassScene
{
public:
    PassScene(int workers, bool inStrips) : mWorld(new (&mAllocator) ktWorld(&mAllocator))
    {
        mPool.SetThreadsCount(workers);
        ktCollisionInstance* null = mWorld->CreateNull();
        Add(null, ktIdentityMatrix(), false);
        null->Release();
        ktCollisionInstance* box = mWorld->CreateBox(1.0f, 1.0f, 1.0f, 0, ktIdentityMatrix());
        std::mt19937 random(11);
        std::uniform_real_distribution<float> where(-50.0f, 50.0f), height(0.0f, 4.0f);
        std::vector<ktVector> places;
        for (int i = 0; i < 10000; i++)
            places.push_back(ktVector(where(random), height(random), where(random), 1.0f));
        if (inStrips)
            std::sort(places.begin(), places.end(), [](const ktVector& a, const ktVector& b) {
                return std::floor(a.x / 5.0f) < std::floor(b.x / 5.0f) ||
                       (std::floor(a.x / 5.0f) == std::floor(b.x / 5.0f) && a.z < b.z);
            });
        for (int i = 0; i < 10000; i++)
        {
            ktMatrix matrix = ktIdentityMatrix();
            matrix.mPosit = places[size_t(i)];
            ktBody* body = Add(box, matrix, true);
            if (i % 10 == 0)
            {
                body->SetVelocity(ktVector(3.0f, 0.0f, -2.0f, 0.0f));
                mMoving.push_back(body);
            }
        }
        box->Release();
    }
    ~PassScene()
    {
        while (!mHost.mContacts.empty())
            mHost.DestroyConstraint(mHost.mContacts.back());
        for (ktBody* body : mBodies)
        {
            mBroadphase.RemoveBody(body);
            mGraph.RemoveBody(body);
            body->GetCollision()->Release();
            delete body;
        }
        delete mWorld;
    }

    /// Moves the drifting bodies by one step, then runs the pass.
    void Step(float timestep)
    {
        for (ktBody* body : mMoving)
        {
            ktMatrix matrix = body->GetMatrix();
            matrix.mPosit += body->GetVelocity() * timestep;
            body->SetMatrixAndRotation(matrix);
        }
        mBroadphase.Update(mHost, mCollector, timestep, 0);
    }
    int GetContactCount() const { return int(mHost.mContacts.size()); }
    TimedPassHost& GetHost() { return mHost; }

private:
    ktBody* Add(ktCollisionInstance* instance, const ktMatrix& matrix, bool dynamic)
    {
        ktBody* body = new (&mAllocator) ktBody();
        mBodies.push_back(body);
        body->Init(mWorld, mGraph, mBroadphase, int32_t(mBodies.size()), 0, instance, matrix);
        if (dynamic)
            body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
        return body;
    }

    ktMemoryAllocator mAllocator;
    ktWorld* mWorld;
    ktBodyGraph mGraph{&mAllocator};
    ktBroadphase mBroadphase{&mAllocator};
    ktContactCollector mCollector{&mAllocator};
    ktThreadPool mPool{&mAllocator};
    TimedPassHost mHost{mGraph, mPool, &mAllocator};
    std::vector<ktBody*> mBodies;
    std::vector<ktBody*> mMoving;
};
}

// The collision pass alone (tree improvement, force, pair and contact waves, stale removal) over
// 10 000 bodies; without a narrow phase the contact wave only clears rows. Arguments: workers,
// and 1 for creation in strips. Random creation order leaves a tree whose upper nodes span the
// whole scene, which the local rotations never undo. Every worker count runs the same passes:
// the drifting bodies move on with each pass, so a count that ran more of them would time
// another scene.
constexpr int kPassIterations = 200;
static void BM_CollisionPass10000(benchmark::State& state)
{
    PassScene scene(int(state.range(0)), state.range(1) != 0);
    scene.Step(1.0f / 60.0f);
    scene.GetHost().ClearTicks();
    for (auto _ : state)
        scene.Step(1.0f / 60.0f);
    state.counters["contacts"] = double(scene.GetContactCount());
    // The waves as thread index 0 saw them, and the whole pass, in microseconds a pass.
    const double passes = double(state.iterations());
    state.counters["pass_us"] = scene.GetHost().PerPass(kTicksCollisionPass, passes);
    state.counters["force_us"] = scene.GetHost().PerPass(kTicksForceWave, passes);
    state.counters["pairs_us"] = scene.GetHost().PerPass(kTicksPairWave, passes);
    state.counters["contacts_us"] = scene.GetHost().PerPass(kTicksContactWave, passes);
    state.counters["steps/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollisionPass10000)
    ->Name("CollisionPass/Bodies10000")
    ->ArgNames({"workers", "strips"})
    ->ArgsProduct({{1, 4, 15}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPassIterations)
    ->UseRealTime();
