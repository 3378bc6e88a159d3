/*
 * Exercises height fields through the public API: creation, ray casts, resting bodies, polygon
 * walks, pair queries and serialization. Most tests fill a Grid, build a collision from it and
 * hand that to a wrapper, then compare what the library reports with numbers worked out from the
 * same samples. Grid::Triangles rebuilds the surface independently, so it serves as the reference
 * both for random rays and for the polygon walk. Cast reduces a ray query to the fraction of the
 * segment travelled, where anything above 1 is a miss.
 */
#include "tests/support/HostHandles.h"
#include "tests/support/HostWorld.h"
#include "tests/support/RayTriangles.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

// Hosts using height fields: ray casts over the grid, bodies resting on terrain, streams.
namespace
{
using namespace host;

/// A host's terrain: the elevation map, and the field's triangles for a brute-force check.
struct Grid
{
    int width, height, mode;
    float scale;
    std::vector<float> elevations;
    std::vector<signed char> attributes;

    Grid(int inWidth, int inHeight, int inMode, float inScale) : width(inWidth), height(inHeight), mode(inMode), scale(inScale)
    {
        elevations.assign(size_t(width * height), 0.0f);
        attributes.assign(size_t(width * height), 0);
    }
    // Samples are stored row by row along x: with width 3, At(2, 1) is element 1 * 3 + 2 = 5.
    float& At(int x, int z) { return elevations[size_t(z * width + x)]; }

    TolvaxCollision* Build(const TolvaxWorld* world) const
    {
        return TolvaxCreateHeightFieldCollision(world, width, height, mode, elevations.data(), attributes.data(), scale, 0);
    }

    /// Every cell's two triangles, wound to face up, split along the mode's diagonal.
    std::vector<float> Triangles() const
    {
        std::vector<float> out;
        auto corner = [&](int x, int z) {
            out.insert(out.end(), {float(x) * scale, elevations[size_t(z * width + x)], float(z) * scale});
        };
        // The row order, x running fastest, is part of the result: the polygon walk test compares
        // the whole list in sequence.
        for (int z = 0; z + 1 < height; z++)
            for (int x = 0; x + 1 < width; x++)
            {
                // Mode 0 joins (x + 1, z) to (x, z + 1); the other branch joins (x, z) to (x + 1,
                // z + 1).
                if (mode == 0)
                {
                    corner(x, z), corner(x, z + 1), corner(x + 1, z);
                    corner(x + 1, z), corner(x, z + 1), corner(x + 1, z + 1);
                }
                else
                {
                    corner(x, z), corner(x, z + 1), corner(x + 1, z + 1);
                    corner(x, z), corner(x + 1, z + 1), corner(x + 1, z);
                }
            }
        return out;
    }
};

float Cast(const TolvaxCollision* field, const float* p0, const float* p1, float* normal = nullptr, long long* attribute = nullptr)
{
    float n[3];
    long long a;
    return TolvaxCollisionRayCast(field, p0, p1, normal ? normal : n, attribute ? attribute : &a);
}
}

TEST(HeightField, RayDownHitsTheModesDiagonal)
{
    World world;
    struct Case
    {
        int mode;
        float t;
    };
    // The ray falls 20 m from y = 10 through the cell's centre, with only corner (1, 1) raised to
    // 1. Mode 0's diagonal joins two corners at 0, so the hit is at y = 0 and t = 10 / 20 = 0.5.
    // Mode 1's joins 0 to 1, so the centre is at 0.5 and t = 9.5 / 20 = 0.475.
    for (const Case c : {Case{0, 0.5f}, Case{1, 0.475f}})
    {
        SCOPED_TRACE(c.mode);
        Grid grid(2, 2, c.mode, 1.0f);
        grid.At(1, 1) = 1.0f;
        grid.attributes[0] = -3;
        Collision field(grid.Build(world));
        ASSERT_NE(field.Get(), nullptr);
        const float p0[3] = {0.5f, 10, 0.5f}, p1[3] = {0.5f, -10, 0.5f};
        float normal[3];
        long long attribute = 0;
        EXPECT_NEAR(Cast(field, p0, p1, normal, &attribute), c.t, 1e-6f);
        EXPECT_EQ(attribute, -3) << "the cell's byte, sign-extended";
        EXPECT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1.0f, 1e-5f);
        // The ray meets the shared diagonal, so either triangle may supply the normal. The
        // steepest candidate is mode 0's raised triangle, whose normal has y = 1 / sqrt(3), about
        // 0.577.
        EXPECT_GT(normal[1], 0.5f);
        // The triangles are one-sided: from below the ray passes through.
        EXPECT_FLOAT_EQ(Cast(field, p1, p0), 1.2f);
    }
}

TEST(HeightField, GrazingRaysFromEverySideHit)
{
    World world;
    // The second pass shrinks the same layout to cells of 1 cm; the hit fractions must not change
    // with size.
    for (const float scale : {1.0f, 0.01f})
    {
        SCOPED_TRACE(scale);
        Grid grid(8, 8, 0, scale);
        Collision field(grid.Build(world));
        // Eight samples make seven cells. At scale 1 the span is 7 and the first ray runs from x =
        // 10.5 to -3.5 while y goes from 0.35 to -0.35, so it meets the flat field at x = 3.5, t =
        // 0.5.
        const float span = 7.0f * scale, mid = 0.5f * span, drop = 0.05f * span;
        // Each ray starts outside one side of the field, slightly above it, and ends below it
        // past the middle: it crosses the border first.
        const float rays[4][6] = {
            {span * 1.5f, drop, mid, -span * 0.5f, -drop, mid},
            {-span * 0.5f, drop, mid, span * 1.5f, -drop, mid},
            {mid, drop, span * 1.5f, mid, -drop, -span * 0.5f},
            {mid, drop, -span * 0.5f, mid, -drop, span * 1.5f},
        };
        for (const auto& ray : rays)
        {
            const float t = Cast(field, &ray[0], &ray[3]);
            EXPECT_NEAR(t, 0.5f, 1e-4f) << ray[0] << " " << ray[2];
        }
    }
}

TEST(HeightField, RayAlongAColumnHitsARaisedCellBeyondTheFirst)
{
    World world;
    for (const bool alongZ : {true, false})
    {
        Grid grid(6, 6, 1, 1.0f);
        // A step two cells on, 1 m high, across the ray's path.
        for (int i = 0; i < 6; i++)
            for (int j = 3; j < 6; j++)
                (alongZ ? grid.At(i, j) : grid.At(j, i)) = 1.0f;
        Collision field(grid.Build(world));
        // The ray reaches the ramp at 2.5, 2 m into a 4 m path, after crossing cells 0 and 1
        // without a hit.
        const float a0[3] = {2.5f, 0.5f, 0.5f}, a1[3] = {2.5f, 0.5f, 4.5f};
        const float b0[3] = {0.5f, 0.5f, 2.5f}, b1[3] = {4.5f, 0.5f, 2.5f};
        float normal[3];
        const float t = Cast(field, alongZ ? a0 : b0, alongZ ? a1 : b1, normal);
        // The ramp from sample 2 to sample 3 reaches y = 0.5 half way.
        EXPECT_NEAR(t, 0.5f, 1e-5f);
        // The ramp rises along the ray, so its normal leans back towards the start: about -0.707
        // on that axis.
        EXPECT_LT(alongZ ? normal[2] : normal[0], -0.5f);
    }
}

TEST(HeightField, RandomRaysAgreeWithBruteForce)
{
    World world;
    for (const int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        Grid grid(64, 64, mode, 0.75f);
        for (int z = 0; z < 64; z++)
            for (int x = 0; x < 64; x++)
                grid.At(x, z) = 2.0f * std::sin(0.37f * float(x)) * std::cos(0.29f * float(z)) + 0.3f * float((x * 7 + z * 3) % 5);
        Collision field(grid.Build(world));
        const std::vector<float> triangles = grid.Triangles();
        std::mt19937 random(7 + unsigned(mode));
        // The field spans 0 to 47.25 in x and z and stays within -2 to 3.2 in height, so these
        // ranges also give rays that start outside, pass over or start underneath.
        std::uniform_real_distribution<float> across(-5.0f, 52.0f), up(-4.0f, 8.0f);
        int hits = 0;
        for (int i = 0; i < 5000; i++)
        {
            const float p0[3] = {across(random), up(random), across(random)};
            const float p1[3] = {across(random), up(random), across(random)};
            const double expected = NearestFrontHit(triangles, p0, p1);
            const float t = Cast(field, p0, p1);
            // Misses are compared as well, so both sides have to report the same value for one.
            ASSERT_NEAR(t, expected, 1e-4) << "ray " << i;
            hits += expected <= 1.0 ? 1 : 0;
        }
        // Without enough hits, the agreement could come from misses alone.
        EXPECT_GT(hits, 1000);
    }
}

TEST(HeightField, BodiesDroppedOnASlopeComeToRest)
{
    World world;
    // A 1 in 5 slope along x, 32 m square.
    Grid grid(33, 33, 1, 1.0f);
    for (int z = 0; z < 33; z++)
        for (int x = 0; x < 33; x++)
            grid.At(x, z) = 0.2f * float(x);
    Collision field(grid.Build(world));
    // Moved by half its 32 m size, the field is centred on the origin; that is where the + 16
    // below comes from.
    ASSERT_NE(TolvaxCreateBody(world, field, Placement(-16, 0, -16).m), nullptr);
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    Collision sphere(TolvaxCreateSphere(world, 0.5f, 0, nullptr));
    const TolvaxBody* boxBody = Drop(world, box, 0.0f, 5.0f, -3.0f);
    const TolvaxBody* sphereBody = Drop(world, sphere, 0.0f, 5.0f, 3.0f);
    ASSERT_TRUE(boxBody && sphereBody);
    TolvaxBodySetAutoSleep(sphereBody, 1);
    RunSeconds(world, 3.0f);
    float p[3], velocity[3];
    // The box sits on the slope: the ground under its centre is at 0.2 (x + 16).
    Position(boxBody, p);
    const float ground = 0.2f * (p[0] + 16.0f);
    // Resting flat on the slope, the centre is 0.5 * sqrt(1.04), about 0.51, above the ground
    // measured vertically.
    EXPECT_GT(p[1], ground + 0.3f);
    EXPECT_LT(p[1], ground + 0.8f);
    TolvaxBodyGetVelocity(boxBody, velocity);
    EXPECT_LT(std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]), 0.05f);
    // The sphere rolls down; it stays on the surface, its centre one radius above the plane.
    Position(sphereBody, p);
    const float surface = 0.2f * (p[0] + 16.0f);
    // The vertical gap is divided by sqrt(1 + 0.2 * 0.2) to get the distance perpendicular to the
    // slope, which is the radius.
    EXPECT_NEAR((p[1] - surface) / std::sqrt(1.0f + 0.04f), 0.5f, 0.05f);
}

TEST(HeightField, StreamRoundTripsAndHostileRecordsReadAsNull)
{
    World world;
    Grid grid(2, 2, 1, 1.0f);
    grid.At(1, 1) = 1.0f;
    grid.attributes[0] = 5;
    Collision field(grid.Build(world));
    ByteStream stream;
    TolvaxCollisionSerialize(world, field, ByteStream::Write, &stream);
    // Instance header, root block, 48 bytes of grid, 16 of elevations, 8 of attributes, end markers.
    EXPECT_EQ(stream.bytes.size(), 184u + 92u + 72u + 8u);
    Collision copy(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream));
    ASSERT_NE(copy.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(copy), 12);
    const float p0[3] = {0.5f, 10, 0.5f}, p1[3] = {0.5f, -10, 0.5f};
    long long attribute = 0;
    EXPECT_NEAR(Cast(copy, p0, p1, nullptr, &attribute), 0.475f, 1e-6f);
    EXPECT_EQ(attribute, 5);

    // The grid record follows the instance header and the root block.
    const size_t grid0 = 184 + 92;
    struct Corruption
    {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    const float nan = std::nanf(""), zero = 0.0f;
    uint32_t nanBits, zeroBits;
    std::memcpy(&nanBits, &nan, 4);
    std::memcpy(&zeroBits, &zero, 4);
    for (const Corruption c : {Corruption{"width 1", grid0, 1}, Corruption{"negative height", grid0 + 4, 0xFFFFFFFFu},
                               Corruption{"width past the sample bound", grid0, 0x7FFFFFFFu},
                               Corruption{"scale 0", grid0 + 12, zeroBits}, Corruption{"scale NaN", grid0 + 12, nanBits},
                               Corruption{"NaN elevation", grid0 + 48, nanBits}})
    {
        ByteStream bad;
        // Only the bytes are taken, so each case damages one word of an otherwise intact stream
        // and starts reading in a fresh one.
        bad.bytes = stream.bytes;
        std::memcpy(&bad.bytes[c.offset], &c.value, 4);
        EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &bad), nullptr) << c.what;
    }
    // A record claiming a large grid reads zeros past the data and fails at its end markers.
    {
        ByteStream bad;
        bad.bytes = stream.bytes;
        const uint32_t large = 4096;
        std::memcpy(&bad.bytes[grid0], &large, 4);
        std::memcpy(&bad.bytes[grid0 + 4], &large, 4);
        EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &bad), nullptr);
    }
    // A box the stream lies about is recomputed from the elevations.
    {
        ByteStream lying;
        lying.bytes = stream.bytes;
        const float huge = 1.0e6f;
        // The word 4 bytes past offset 32 is the y of the stored box's upper corner, here set far
        // beyond the true top of 1.
        std::memcpy(&lying.bytes[grid0 + 32 + 4], &huge, 4);
        Collision read(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &lying));
        ASSERT_NE(read.Get(), nullptr);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float low[3], high[3];
        TolvaxCollisionCalculateAABB(read, identity, low, high);
        EXPECT_LT(high[1], 2.0f);
    }
}

TEST(HeightField, CreationRefusesBadGrids)
{
    World world;
    const std::vector<float> elevations(16, 0.0f);
    const float nan = std::nanf("");
    struct Case
    {
        int width, height;
        float scale;
    };
    // One sample along a side makes no cell. -4 x -4 has the positive product 16, so the signs
    // need checking one by one. 1.0e-40f is above zero but subnormal. 65536 x 65536 is 2 to the
    // 32nd, which wraps to 0 in 32 bits, and must be refused before the 16 samples are read.
    for (const Case c : {Case{1, 16, 1.0f}, Case{16, 1, 1.0f}, Case{-4, -4, 1.0f}, Case{4, 4, 0.0f}, Case{4, 4, -1.0f},
                         Case{4, 4, nan}, Case{4, 4, 1.0e-40f}, Case{65536, 65536, 1.0f}})
        EXPECT_EQ(TolvaxCreateHeightFieldCollision(world, c.width, c.height, 0, elevations.data(), nullptr, c.scale, 0), nullptr)
            << c.width << " x " << c.height << " scale " << c.scale;
    EXPECT_EQ(TolvaxCreateHeightFieldCollision(world, 4, 4, 0, nullptr, nullptr, 1.0f, 0), nullptr);
    std::vector<float> holed = elevations;
    holed[5] = nan;
    EXPECT_EQ(TolvaxCreateHeightFieldCollision(world, 4, 4, 0, holed.data(), nullptr, 1.0f, 0), nullptr);
    // Without attributes every cell reads 0.
    Collision plain(TolvaxCreateHeightFieldCollision(world, 4, 4, 0, elevations.data(), nullptr, 1.0f, 0));
    ASSERT_NE(plain.Get(), nullptr);
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(plain, &info);
    EXPECT_EQ(info.collisionType, 12);
    EXPECT_EQ(info.parameters.ints[0], 4);
    EXPECT_EQ(info.parameters.ints[1], 4);
    EXPECT_FLOAT_EQ(info.parameters.floats[3], 1.0f);
    EXPECT_FLOAT_EQ(info.parameters.floats[4], 1.0f);
    EXPECT_NE(info.parameters.pointers[3], nullptr);
}

TEST(HeightField, PolygonWalkAndUserRayCallbackSeeTheModesTriangles)
{
    World world;
    Grid grid(3, 2, 1, 2.0f);
    grid.At(2, 1) = 1.0f;
    grid.attributes[1] = 9;
    Collision field(grid.Build(world));
    struct Walk
    {
        std::vector<float> vertices;
        std::vector<int> ids;
    } walk;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TolvaxCollisionForEachPolygonDo(
        field, identity,
        [](void* userData, int count, const float* v, int id) {
            auto* w = static_cast<Walk*>(userData);
            // ASSERT_EQ returns from the enclosing function without a value, which works here
            // because the callback returns void.
            ASSERT_EQ(count, 3);
            w->vertices.insert(w->vertices.end(), v, v + 9);
            w->ids.push_back(id);
        },
        &walk);
    // Exact comparison: order, winding and coordinates must all match, with no tolerance.
    EXPECT_EQ(walk.vertices, grid.Triangles());
    EXPECT_EQ(walk.ids, (std::vector<int>{0, 0, 9, 9}));

    // Static because a lambda that captures nothing can still use them and converts to the plain
    // function pointer the API takes. They outlive the test, so the count is reset before use.
    static int calls, cellX, cellZ, attribute;
    calls = 0;
    TolvaxHeightFieldSetUserRayCastCallback(field, [](const TolvaxBody*, const TolvaxCollision* collision, float, int x, int z,
                                                      const float*, int id, void*) {
        EXPECT_EQ(collision, nullptr) << "no body, no collision";
        calls++, cellX = x, cellZ = z, attribute = id;
        return 0.0f;
    });
    // With 2 m cells, x = 3 and z = 1 is the centre of cell (1, 0). That point is on the diagonal
    // shared by both triangles, yet one call is expected.
    const float p0[3] = {3, 5, 1}, p1[3] = {3, -5, 1};
    EXPECT_LT(Cast(field, p0, p1), 1.0f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cellX, 1);
    EXPECT_EQ(cellZ, 0);
    EXPECT_EQ(attribute, 9);
}

TEST(HeightField, PairQueriesTakeOnlyValidThreadSlots)
{
    World world;
    Grid grid(5, 5, 0, 1.0f);
    Collision field(grid.Build(world));
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The box's bottom face is at 0.45 - 0.5 = -0.05, so it sinks 5 cm into the flat field near
    // its middle.
    const float boxMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0.45f, 2, 1};
    float points[3 * 8], normals[3 * 8], penetrations[8];
    long long attributes[8];
    for (const int slot : {0, 15})
    {
        const int count = TolvaxCollisionCollide(world, 8, field, identity, box, boxMatrix, points, normals, penetrations, attributes, slot);
        ASSERT_GT(count, 0) << slot;
        for (int i = 0; i < count; i++)
        {
            EXPECT_NEAR(points[3 * i + 1], 0.0f, 0.02f);
            EXPECT_NEAR(std::fabs(normals[3 * i + 1]), 1.0f, 1e-4f);
        }
    }
    // The first slot below and the first above 0 to 15, plus one far out; each yields no contacts.
    for (const int slot : {-1, 16, 1000})
        EXPECT_EQ(TolvaxCollisionCollide(world, 8, field, identity, box, boxMatrix, points, normals, penetrations, attributes, slot), 0)
            << slot;
}
