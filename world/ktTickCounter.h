#pragma once

/// The step's tick counters, in the order hosts read them with TolvaxReadPerformanceTicks. Each
/// holds a difference of the host's performance clock; the waves count as seen by thread index 0.
enum ktTickCounter : int
{
    kTicksStep = 0,
    kTicksCollisionPass = 1,
    kTicksPairWave = 2,
    kTicksContactWave = 3,
    /// Island building and sorting.
    kTicksIslandBuild = 4,
    kTicksDynamicsPass = 5,
    kTicksIslandSolve = 6,
    kTicksForceWave = 7,
    kTicksPreListener = 8,
    kTicksPostListener = 9,
    kTickCounterCount = 10,
};
