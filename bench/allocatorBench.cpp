#include "core/ktMemoryAllocator.h"

#include <benchmark/benchmark.h>

#include <vector>

// Contact churn: a bucket whose live count swings between zero and one rebuilds a page each time.
static void BM_AllocatorPooledChurn(benchmark::State& state)
{
    ktMemoryAllocator allocator;
    const size_t size = size_t(state.range(0));
    for (auto _ : state)
    {
        void* block = allocator.Allocate(size);
        benchmark::DoNotOptimize(block);
        allocator.Deallocate(block);
    }
}
BENCHMARK(BM_AllocatorPooledChurn)->Name("Allocator/PooledChurn")->ArgName("bytes")->Arg(32)->Arg(896);

// Steady state: many live blocks of one class, freed and taken again.
static void BM_AllocatorPooledSteady(benchmark::State& state)
{
    ktMemoryAllocator allocator;
    std::vector<void*> blocks(4096);
    for (void*& block : blocks)
        block = allocator.Allocate(128);
    size_t index = 0;
    for (auto _ : state)
    {
        allocator.Deallocate(blocks[index]);
        blocks[index] = allocator.Allocate(128);
        index = (index + 1) % blocks.size();
    }
    for (void* block : blocks)
        allocator.Deallocate(block);
}
BENCHMARK(BM_AllocatorPooledSteady)->Name("Allocator/PooledSteady");
