/*
 * Times the contact query between two convex shapes at slightly overlapping placements. A shared
 * driver takes two factory functions, builds the shapes in a fresh world, prepares a table of
 * placements before the clock starts and then collides one placement per iteration, going round
 * the table. The table comes from a fixed seed, so the shape pairs are compared on the same
 * rotations and distances. The registered benchmarks differ only in the factories they hand to the
 * driver.
 */
#include "tolvax.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
/// A random unit vector of N components, drawn inside the unit ball and scaled out.
template <int N>
void RandomUnit(std::mt19937& ioRandom, float (&outValues)[N])
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    float length2;
    // Redrawing points outside the unit ball keeps the direction uniform, since the corners of the
    // cube would otherwise be favoured. The lower bound keeps the division away from a length near
    // zero. With three components, (0.9, 0.9, 0.9) gives 2.43 and (0.05, 0.05, 0.05) gives 0.0075,
    // so both are drawn again.
    do
    {
        // Must restart with the draw, or the rejected components would still count towards the
        // length.
        length2 = 0.0f;
        for (float& c : outValues)
        {
            c = unit(ioRandom);
            length2 += c * c;
        }
    } while (length2 < 0.01f || length2 > 1.0f);
    const float length = std::sqrt(length2);
    for (float& c : outValues)
        c /= length;
}

/// Placements of B against A at the origin, turned at random, their centres 0.8 to 1 times
/// inReach apart along a random direction: shallow overlaps, as resting and sliding contacts make.
std::vector<float> RandomPlacements(int inCount, float inReach)
{
    // Seeded here and not by the caller, so equal arguments return equal tables on every call.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> matrices;
    for (int i = 0; i < inCount; i++)
    {
        float q[4], d[3];
        RandomUnit(random, q);
        RandomUnit(random, d);
        // The factor runs from 0.8 to 1, so a reach of 1.05 puts the centres 0.84 to 1.05 apart.
        const float distance = inReach * (0.9f + 0.1f * unit(random));
        const float w = q[0], x = q[1], y = q[2], z = q[3];
        // Quaternion to matrix, one rotated axis of B per row and the position in the last row.
        // The formula needs a unit quaternion, which RandomUnit supplies. For w = z = 0.7071 the
        // first row becomes (0, 1, 0): a quarter turn about z carries x onto y.
        const float m[16] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,
                             2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,
                             2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0,
                             distance * d[0], distance * d[1], distance * d[2], 1};
        matrices.insert(matrices.end(), m, m + 16);
    }
    return matrices;
}

using CreateShape = TolvaxCollision* (*)(const TolvaxWorld*);

TolvaxCollision* BoxA(const TolvaxWorld* world) { return TolvaxCreateBox(world, 1, 1, 1, 0, nullptr); }
TolvaxCollision* BoxB(const TolvaxWorld* world) { return TolvaxCreateBox(world, 1, 0.8f, 1.2f, 0, nullptr); }
// The radii add up to 1.1, more than the largest centre distance of 1.05, so the two spheres
// overlap at every placement.
TolvaxCollision* SphereA(const TolvaxWorld* world) { return TolvaxCreateSphere(world, 0.6f, 0, nullptr); }
TolvaxCollision* SphereB(const TolvaxWorld* world) { return TolvaxCreateSphere(world, 0.5f, 0, nullptr); }
// Round shapes of about the boxes' reach: a capsule 1.4 long and a cylinder 1 long.
TolvaxCollision* CapsuleA(const TolvaxWorld* world) { return TolvaxCreateCapsule(world, 0.4f, 0.6f, 0, nullptr); }
// The same overall length as CapsuleA: 2 * 0.35 + 0.7 and 2 * 0.4 + 0.6 both make 1.4.
TolvaxCollision* CapsuleB(const TolvaxWorld* world) { return TolvaxCreateCapsule(world, 0.35f, 0.7f, 0, nullptr); }
TolvaxCollision* CylinderA(const TolvaxWorld* world) { return TolvaxCreateCylinder(world, 0.5f, 1.0f, 0, nullptr); }

void CollidePairs(benchmark::State& state, CreateShape inCreateA, CreateShape inCreateB)
{
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision* a = inCreateA(world);
    TolvaxCollision* b = inCreateB(world);
    const int kPairs = 256;
    // Half-extents of about 0.5 each way: centres about one unit apart touch lightly.
    const std::vector<float> placements = RandomPlacements(kPairs, 1.05f);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Room for the 16 contacts the call is told of, with three floats for a position or normal and
    // one for a depth.
    float positions[3 * 16], normals[3 * 16], penetrations[16];
    int touching = 0, i = 0;
    for (auto _ : state)
    {
        const int count = TolvaxCollisionCollide(world, 16, a, identity, b, &placements[16 * i], positions, normals, penetrations,
                                                 nullptr, 0);
        // Counts the placements that touch, not the contacts, so the counter below is a share
        // between 0 and 1. It tells how far the time reflects real contacts and how far misses.
        touching += count > 0;
        benchmark::DoNotOptimize(positions);
        i = (i + 1) % kPairs;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["touching"] = benchmark::Counter(double(touching) / double(state.iterations()));
    // The shapes go before the world they were created in.
    TolvaxDestroyCollision(a);
    TolvaxDestroyCollision(b);
    TolvaxDestroy(world);
}
}

// The benchmark macro takes a function of the state alone, so these wrappers bind the two
// factories.
static void BoxBoxContacts(benchmark::State& state) { CollidePairs(state, BoxA, BoxB); }
static void BoxSphereContacts(benchmark::State& state) { CollidePairs(state, BoxA, SphereB); }
static void SphereSphereContacts(benchmark::State& state) { CollidePairs(state, SphereA, SphereB); }
static void CapsuleCapsuleContacts(benchmark::State& state) { CollidePairs(state, CapsuleA, CapsuleB); }
static void CapsuleBoxContacts(benchmark::State& state) { CollidePairs(state, CapsuleA, BoxB); }
static void CylinderBoxContacts(benchmark::State& state) { CollidePairs(state, CylinderA, BoxB); }
BENCHMARK(BoxBoxContacts)->Name("Contacts/BoxBox");
BENCHMARK(BoxSphereContacts)->Name("Contacts/BoxSphere");
BENCHMARK(SphereSphereContacts)->Name("Contacts/SphereSphere");
BENCHMARK(CapsuleCapsuleContacts)->Name("Contacts/CapsuleCapsule");
BENCHMARK(CapsuleBoxContacts)->Name("Contacts/CapsuleBox");
BENCHMARK(CylinderBoxContacts)->Name("Contacts/CylinderBox");
