/*
 * Times the building of convex hulls over random point clouds, with the library's own builder and,
 * where TOLVAX_HAVE_QHULL is defined, with Qhull as a yardstick. Both get their points from the
 * same seeded generator, so equal counts mean equal clouds. The clouds are made before the clock
 * starts, and the reported vertex counts let the two results be compared.
 */
#include "core/ktHull3d.h"
#include "core/ktMemoryAllocator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#ifdef TOLVAX_HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace
{
/// The two clouds hull builders are usually measured on: filled balls (most points inside) and
/// sphere shells (every point on the hull).
std::vector<double> MakeCloud(int count, bool onSphere)
{
    std::mt19937 random(1234);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> points;
    points.reserve(size_t(count) * 3);
    for (int i = 0; i < count; i++)
    {
        // Three independent normal values have no preferred direction, so scaling them to unit
        // length spreads the points evenly over the sphere.
        double x = gauss(random), y = gauss(random), z = gauss(random);
        const double length = std::sqrt(x * x + y * y + z * z);
        // The volume inside radius r grows with its cube, so the cube root fills the ball evenly:
        // a draw of 0.125 gives radius 0.5, and the inner half-radius ball holds an eighth of the
        // volume. Shells draw no radius.
        const double radius = onSphere ? 1.0 : std::cbrt(uniform(random));
        points.push_back(x / length * radius);
        points.push_back(y / length * radius);
        points.push_back(z / length * radius);
    }
    return points;
}

void BM_Hull3d(benchmark::State& state, bool onSphere)
{
    const int count = int(state.range(0));
    const std::vector<double> points = MakeCloud(count, onSphere);
    ktMemoryAllocator allocator;
    int vertices = 0;
    for (auto _ : state)
    {
        // The constructor does the whole build, so the hull can be queried at once; its
        // destruction is timed too.
        ktHull3d hull(&allocator, points.data(), 3 * sizeof(double), count, 0.0);
        vertices = hull.GetVertexCount();
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["vertices"] = vertices;
}

#ifdef TOLVAX_HAVE_QHULL
void BM_Qhull(benchmark::State& state, bool onSphere)
{
    const int count = int(state.range(0));
    std::vector<double> points = MakeCloud(count, onSphere);
    int vertices = 0;
    for (auto _ : state)
    {
        qhT context;
        qhT* qh = &context;
        // Qhull's context has to be cleared before its first use.
        qh_zero(qh, stderr);
        // A writable array because Qhull takes the command as a non-const string. Qt asks for
        // triangulated facets.
        char options[] = "qhull Qt";
        // Zero means success; on an error the count keeps its earlier value.
        if (qh_new_qhull(qh, 3, count, points.data(), False, options, nullptr, stderr) == 0)
            vertices = qh->num_vertices;
        benchmark::DoNotOptimize(vertices);
        // Qhull frees its memory in two steps: this call releases the long blocks, and
        // qh_memfreeshort then releases the pooled short ones. Both are needed in each iteration,
        // or memory would pile up over the run.
        qh_freeqhull(qh, !qh_ALL);
        int curLong, totLong;
        qh_memfreeshort(qh, &curLong, &totLong);
    }
    state.counters["vertices"] = vertices;
}
BENCHMARK_CAPTURE(BM_Qhull, Ball, false)->Name("Hull/Qhull/Ball")->ArgName("points")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Qhull, Sphere, true)->Name("Hull/Qhull/Sphere")->ArgName("points")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif
}

BENCHMARK_CAPTURE(BM_Hull3d, Ball, false)->Name("Hull/Tolvax/Ball")->ArgName("points")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hull3d, Sphere, true)->Name("Hull/Tolvax/Sphere")->ArgName("points")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
