#pragma once

#include "tolvax.h"

#include <benchmark/benchmark.h>

#include <chrono>

// What the benchmarks' hosts share.

/// The force callback of the benchmarks' falling bodies: their weight under g = 10 m/s^2.
inline void ApplyGravity(const TolvaxBody* body, float, int)
{
    float mass, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    const float weight[3] = {0.0f, -10.0f * mass, 0.0f};
    TolvaxBodySetForce(body, weight);
}

/// A falling body of mass 1 (inertia from the shape) at the matrix, pulled by ApplyGravity.
inline const TolvaxBody* AddFallingBody(const TolvaxWorld* world, const TolvaxCollision* shape, const float* matrix)
{
    const TolvaxBody* body = TolvaxCreateBody(world, shape, matrix);
    TolvaxBodySetMassProperties(body, 1.0f, shape);
    TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    return body;
}

/// The world's performance clock: tenths of a microsecond.
inline unsigned TenthsOfMicroseconds()
{
    return unsigned(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() / 100);
}

/// The step's phases summed over a run, from the world's tick counters.
struct PhaseTicks
{
    double mStep = 0, mCollision = 0, mIslands = 0, mSolve = 0, mDynamics = 0;

    void Add(const TolvaxWorld* world)
    {
        mStep += TolvaxReadPerformanceTicks(world, 0);
        mCollision += double(TolvaxReadPerformanceTicks(world, 1)) + TolvaxReadPerformanceTicks(world, 7);
        mIslands += TolvaxReadPerformanceTicks(world, 4);
        mSolve += TolvaxReadPerformanceTicks(world, 6);
        mDynamics += TolvaxReadPerformanceTicks(world, 5);
    }
    /// Milliseconds per step.
    void Report(benchmark::State& state, int steps) const
    {
        const double scale = 1e-4 / double(steps);
        state.counters["step_ms"] = mStep * scale;
        state.counters["collide_ms"] = mCollision * scale;
        state.counters["islands_ms"] = mIslands * scale;
        state.counters["solve_ms"] = mSolve * scale;
        state.counters["dynamics_ms"] = mDynamics * scale;
    }
};
