/*
 * Times mesh operations on one generated grid: vertex normals, triangulation, polygonization, and
 * writing and reading an OFF file. Normals are recomputed on the same mesh over and over, while
 * triangulation and polygonization go through a helper that gives them a new copy each time,
 * outside the clock. The file benchmarks share a name, and each removes the file when it is done.
 * Meshes are owned by the function that asked for them, which deletes them.
 */
#include "mesh/ktMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
/// A wavy grid of 224 x 224 squares cut into 100 352 triangles, so that normals vary from
/// vertex to vertex and some ridges are sharper than the crease angle.
ktMesh* MakeWavyGrid()
{
    constexpr int kSide = 224;
    std::vector<float> positions;
    // Four floats a point, the last one padding, to match the stride of 16 bytes given below.
    // There are 225 points a row, one more than the squares.
    for (int j = 0; j <= kSide; j++)
        for (int i = 0; i <= kSide; i++)
            positions.insert(positions.end(), {float(i), float(j), float(2.0 * std::sin(i * 0.7) * std::cos(j * 0.45)), 0.0f});
    std::vector<int> counts, indices;
    for (int j = 0; j < kSide; j++)
    {
        for (int i = 0; i < kSide; i++)
        {
            // The corners in order round the square, split along the diagonal from a to c. The
            // first square has 0, 1, 226 and 225.
            const int a = j * (kSide + 1) + i, b = a + 1, c = a + kSide + 2, d = a + kSide + 1;
            indices.insert(indices.end(), {a, b, c, a, c, d});
            counts.insert(counts.end(), {3, 3});
        }
    }
    ktMesh* mesh = ktMesh::CreateDetached();
    // Left as constructed and passed for the three streams after the positions, as the grid
    // supplies nothing else.
    const ktMeshIndexedStream none;
    const ktMeshIndexedStream stream = {positions.data(), 16, indices.data(), -1};
    mesh->BuildFromVertexListIndexList(int(counts.size()), counts.data(), nullptr, stream, none, none, none);
    return mesh;
}

void BM_MeshVertexNormals(benchmark::State& state)
{
    ktMesh* mesh = MakeWavyGrid();
    for (auto _ : state)
    {
        mesh->CalculateVertexNormals(0.5);
        benchmark::DoNotOptimize(mesh->GetPointCount());
    }
    state.counters["faces"] = double(mesh->GetTotalFaceCount());
    delete mesh;
}
BENCHMARK(BM_MeshVertexNormals)->Name("Mesh/VertexNormals")->Unit(benchmark::kMillisecond);

/// Times one operation on a fresh copy of the grid per run, so every run starts from the same faces.
template <class Operation>
void TimeOnFreshGrid(benchmark::State& state, Operation operation)
{
    // The master copy: the operation never receives it, so it stays unchanged for the next run.
    ktMesh* grid = MakeWavyGrid();
    int faces = 0;
    for (auto _ : state)
    {
        // Copying and deleting a mesh this large would blur the result, so both happen with the
        // clock stopped. It must be running again when the iteration ends.
        state.PauseTiming();
        ktMesh* mesh = ktMesh::CreateDetached(*grid);
        state.ResumeTiming();
        operation(*mesh);
        // Has to be read before the mesh is deleted.
        faces = mesh->GetTotalFaceCount();
        state.PauseTiming();
        delete mesh;
        state.ResumeTiming();
    }
    state.counters["faces"] = double(faces);
    delete grid;
}

void BM_MeshTriangulate(benchmark::State& state)
{
    // The grid consists of triangles already, so this measures the operation on input that needs
    // no splitting.
    TimeOnFreshGrid(state, [](ktMesh& mesh) { mesh.Triangulate(); });
}
BENCHMARK(BM_MeshTriangulate)->Name("Mesh/Triangulate")->Unit(benchmark::kMillisecond);

void BM_MeshPolygonize(benchmark::State& state)
{
    TimeOnFreshGrid(state, [](ktMesh& mesh) { mesh.Polygonize(); });
}
BENCHMARK(BM_MeshPolygonize)->Name("Mesh/Polygonize")->Unit(benchmark::kMillisecond);

std::string TemporaryOffName()
{
    // The process id keeps two benchmark processes running at once from using each other's file.
    return "/tmp/tolvax_mesh_bench_" + std::to_string(getpid()) + ".off";
}

void BM_MeshSaveOFF(benchmark::State& state)
{
    ktMesh* mesh = MakeWavyGrid();
    const std::string name = TemporaryOffName();
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh->SaveOFF(name.c_str()));
    std::remove(name.c_str());
    delete mesh;
}
BENCHMARK(BM_MeshSaveOFF)->Name("Mesh/SaveOFF")->Unit(benchmark::kMillisecond);

void BM_MeshLoadOFF(benchmark::State& state)
{
    ktMesh* mesh = MakeWavyGrid();
    const std::string name = TemporaryOffName();
    // The file is written once, before timing. After SkipWithError the loop below runs no
    // iterations, and the clean-up still follows.
    if (!mesh->SaveOFF(name.c_str()))
        state.SkipWithError("cannot write the temporary file");
    delete mesh;
    int faces = 0;
    for (auto _ : state)
    {
        ktMesh* loaded = ktMesh::LoadOFF(name.c_str());
        // A load that returns null counts as zero faces, which shows in the counter; deleting null
        // does nothing.
        faces = loaded ? loaded->GetTotalFaceCount() : 0;
        delete loaded;
    }
    state.counters["faces"] = double(faces);
    std::remove(name.c_str());
}
BENCHMARK(BM_MeshLoadOFF)->Name("Mesh/LoadOFF")->Unit(benchmark::kMillisecond);
}
