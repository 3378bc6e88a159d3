#include "collision/ktCollisionInstance.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktWorld.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
/// 10 000 unit boxes scattered through a 100 m cube, created in random order, with the tree as
/// insertion left it or as the first collision pass's improvement leaves it; and a fixed set of
/// random rays 50 m long.
class RayScene
{
public:
    explicit RayScene(bool improved) : mWorld(new (&mAllocator) ktWorld(&mAllocator))
    {
        ktCollisionInstance* null = mWorld->CreateNull();
        Add(null, ktIdentityMatrix());
        null->Release();
        ktCollisionInstance* box = mWorld->CreateBox(1.0f, 1.0f, 1.0f, 0, ktIdentityMatrix());
        std::mt19937 random(17);
        std::uniform_real_distribution<float> where(-50.0f, 50.0f), unit(-1.0f, 1.0f);
        for (int i = 0; i < 10000; i++)
        {
            ktMatrix matrix = ktIdentityMatrix();
            matrix.mPosit = ktVector(where(random), where(random), where(random), 1.0f);
            Add(box, matrix);
        }
        box->Release();
        if (improved)
            mBroadphase.ImproveTree();
        for (int i = 0; i < 4096; i++)
        {
            const ktVector p0(where(random), where(random), where(random), 0.0f);
            const ktVector direction = ktVector(unit(random), unit(random), unit(random), 0.0f).Normalize();
            mRays.push_back({p0, p0 + direction * 50.0f});
        }
    }
    ~RayScene()
    {
        for (ktBody* body : mBodies)
        {
            mBroadphase.RemoveBody(body);
            mGraph.RemoveBody(body);
            body->GetCollision()->Release();
            delete body;
        }
        delete mWorld;
    }

    /// Casts ray i (modulo the set) keeping the closest hit; returns its fraction.
    float Cast(size_t i, bool simd) const
    {
        const auto& ray = mRays[i % mRays.size()];
        auto closest = [](const TolvaxBody*, const float*, int, void*, float fraction) { return fraction; };
        return mBroadphase.RayCast(ray.first, ray.second, closest, nullptr, nullptr, simd);
    }

private:
    void Add(ktCollisionInstance* instance, const ktMatrix& matrix)
    {
        ktBody* body = new (&mAllocator) ktBody();
        mBodies.push_back(body);
        body->Init(mWorld, mGraph, mBroadphase, int32_t(mBodies.size()), 0, instance, matrix);
    }

    ktMemoryAllocator mAllocator;
    ktWorld* mWorld;
    ktBodyGraph mGraph{&mAllocator};
    ktBroadphase mBroadphase{&mAllocator};
    std::vector<ktBody*> mBodies;
    std::vector<std::pair<ktVector, ktVector>> mRays;
};
}

// Closest-hit ray casts through 10 000 boxes on one thread. Arguments: 1 for the SIMD forms, and
// 1 for the tree the first collision pass leaves (0: as insertion in random order built it).
static void BM_RayCast10000Boxes(benchmark::State& state)
{
    RayScene scene(state.range(1) != 0);
    const bool simd = state.range(0) != 0;
    size_t i = 0, hits = 0;
    for (auto _ : state)
    {
        const float t = scene.Cast(i++, simd);
        hits += t < 1.0f;
        benchmark::DoNotOptimize(t);
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RayCast10000Boxes)->Name("RayCast/Boxes10000")->ArgNames({"simd", "steppedTree"})->ArgsProduct({{0, 1}, {0, 1}});
