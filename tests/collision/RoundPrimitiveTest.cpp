/*
 * Checks six round shapes against an independent description of the same solids, so the library's
 * answers are never compared with its own geometry. Cases() supplies the descriptions and the
 * RoundShape suite runs each of its tests on each of them: supports against a sampled surface, ray
 * hits against a bisected entry, volume, the serialized record, and damaged records. Random input
 * comes from generators with fixed seeds, so a failure repeats. Two plain tests at the end cover
 * very long rays and a very small wheel.
 */
#include "tests/support/HostHandles.h"

#include "collision/ktCollisionInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
const float kPi = 3.14159265f;

/// One round shape as a host sees it, with an independent description of its solid: the
/// boundary of its cross-section in the (x, rho >= 0) half-plane, an inside test, and the volume
/// in closed form.
struct RoundCase
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and needs each name to be unique.
    std::string name;
    int type;
    std::function<TolvaxCollision*(const TolvaxWorld*)> create;
    // Points as (x, rho), swept about the x axis by the support test. Corners are enough for
    // straight parts, because a linear function over a segment is largest at an end.
    std::vector<std::pair<float, float>> profile;
    // A positive slack lets points slightly outside pass, and a negative one demands some depth
    // inside.
    std::function<bool(float x, float rho, float slack)> inside;
    float volume;
    // The sizes in the order of the info record and of the serialized stream, with unused places
    // zero.
    float record[4];
};

// Both ends are included, so this returns steps + 1 points. Angles start at the positive x axis:
// Arc(1, 1, 0, pi / 2, 200) runs from (2, 0) to (1, 1).
std::vector<std::pair<float, float>> Arc(float cx, float radius, float from, float to, int steps)
{
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i <= steps; i++)
    {
        const float a = from + (to - from) * float(i) / float(steps);
        points.emplace_back(cx + radius * std::cos(a), radius * std::sin(a));
    }
    return points;
}

std::vector<std::pair<float, float>> Join(std::vector<std::pair<float, float>> a, const std::vector<std::pair<float, float>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// The hull of two balls is the union of the balls between them: ternary search on the blend.
bool InsideBallHull(float x, float rho, float c0, float r0, float c1, float r1, float slack)
{
    // Signed distance to the ball at blend t, where 0 is the second ball and 1 the first. Distance
    // to a centre moving on a line is convex and the radius is linear in t, so there is a single
    // valley and a ternary search cannot settle on a wrong one.
    auto excess = [&](float t) {
        const float c = c1 + (c0 - c1) * t, r = r1 + (r0 - r1) * t;
        return std::sqrt((x - c) * (x - c) + rho * rho) - r;
    };
    float lo = 0.0f, hi = 1.0f;
    // Each round keeps two thirds of the interval, and (2/3)^60 is about 3e-11, far below float
    // resolution.
    for (int i = 0; i < 60; i++)
    {
        // If the first probe is lower, the minimum cannot lie beyond the second, so hi moves to b;
        // otherwise lo moves to a. The conditional on the left of the assignment picks which bound
        // is overwritten.
        const float a = lo + (hi - lo) / 3.0f, b = hi - (hi - lo) / 3.0f;
        (excess(a) < excess(b) ? hi : lo) = excess(a) < excess(b) ? b : a;
    }
    return excess((lo + hi) * 0.5f) <= slack;
}

std::vector<RoundCase> Cases()
{
    std::vector<RoundCase> cases;
    // Capsule r = 1, straight part 2: 4/3 pi + 2 pi.
    cases.push_back({"Capsule", 1, [](const TolvaxWorld* w) { return TolvaxCreateCapsule(w, 1.0f, 2.0f, 0, nullptr); },
                     Join(Arc(1.0f, 1.0f, 0.0f, kPi / 2, 200), Arc(-1.0f, 1.0f, kPi / 2, kPi, 200)),
                     [](float x, float rho, float slack) { return InsideBallHull(x, rho, 1, 1, -1, 1, slack); },
                     4.0f / 3.0f * kPi + 2.0f * kPi, {1, 2, 0, 0}});
    {
        // Tapered capsule r0 = 1 at +1, r1 = 0.6 at -1: two caps and the cone between them.
        const float r0 = 1.0f, r1 = 0.6f, h = 1.0f, s = (r1 - r0) / (2 * h), c = std::sqrt(1 - s * s);
        // The side touches the balls off their centres by radius times s. With s = -0.2 that is
        // -0.2 and -0.12, so the touching circles lie at x = 0.8 and -1.12.
        const float x0 = r0 * s, x1 = r1 * s;
        // A cap of height k on a ball of radius r has volume pi k^2 (3r - k) / 3. The heights are
        // 1 + 0.2 = 1.2 and 0.6 - 0.12 = 0.48.
        const float caps = kPi * (r0 - x0) * (r0 - x0) * (2 * r0 + x0) / 3 + kPi * (r1 + x1) * (r1 + x1) * (2 * r1 - x1) / 3;
        // Between the touching circles lies a frustum of length 2 - 0.2 + 0.12 = 1.92, with end
        // radii r0 c and r1 c.
        const float length = 2 * h + x0 - x1, p0 = r0 * c, p1 = r1 * c;
        // The arcs are full half circles, parts of which lie inside the hull. That does no harm,
        // since interior points cannot raise the maximum the support test looks for.
        cases.push_back({"TaperedCapsule", 3, [](const TolvaxWorld* w) { return TolvaxCreateTaperedCapsule(w, 1.0f, 0.6f, 2.0f, 0, nullptr); },
                         Join(Arc(1.0f, 1.0f, 0.0f, kPi, 300), Arc(-1.0f, 0.6f, 0.0f, kPi, 300)),
                         [](float x, float rho, float slack) { return InsideBallHull(x, rho, 1, 1, -1, 0.6f, slack); },
                         caps + kPi * length * (p0 * p0 + p0 * p1 + p1 * p1) / 3, {1, 0.6f, 2, 0}});
    }
    cases.push_back({"Cylinder", 4, [](const TolvaxWorld* w) { return TolvaxCreateCylinder(w, 1.0f, 2.0f, 0, nullptr); },
                     {{-1, 0}, {-1, 1}, {1, 1}, {1, 0}},
                     [](float x, float rho, float slack) { return std::fabs(x) <= 1 + slack && rho <= 1 + slack; }, 2 * kPi,
                     {1, 2, 0, 0}});
    cases.push_back({"TaperedCylinder", 5, [](const TolvaxWorld* w) { return TolvaxCreateTaperedCylinder(w, 1.0f, 0.5f, 2.0f, 0, nullptr); },
                     {{-1, 0}, {-1, 0.5f}, {1, 1}, {1, 0}},
                     [](float x, float rho, float slack) {
                         // The radius limit grows from 0.5 at x = -1 to 1 at x = 1, so the first
                         // radius is the one at positive x.
                         return std::fabs(x) <= 1 + slack && rho <= 0.5f + (x + 1) * 0.25f + slack;
                     },
                     kPi * 2 / 3 * (1 + 0.5f + 0.25f), {1, 0.5f, 2, 0}});
    // The base of radius 1 is at x = -1 and the apex at x = +1, where the limit (1 - x) / 2
    // reaches zero.
    cases.push_back({"Cone", 7, [](const TolvaxWorld* w) { return TolvaxCreateCone(w, 1.0f, 2.0f, 0, nullptr); },
                     {{-1, 0}, {-1, 1}, {1, 0}},
                     [](float x, float rho, float slack) { return std::fabs(x) <= 1 + slack && rho <= (1 - x) * 0.5f + slack; },
                     kPi * 2 / 3, {1, 2, 0, 0}});
    {
        // Chamfer cylinder r = 2, thickness 1: the flat-faced core disc and the outer half torus.
        const float r = 2.0f, h = 0.5f;
        // The volume is the disc, pi * 4 * 1, plus a half disc of radius 0.5 swept about the axis.
        // By Pappus its area pi h^2 / 2 travels 2 pi times its centroid's distance, r + 4h / (3
        // pi) = 2.212, and the sum is 18.025.
        cases.push_back({"ChamferCylinder", 2, [](const TolvaxWorld* w) { return TolvaxCreateChamferCylinder(w, 2.0f, 1.0f, 0, nullptr); },
                         Join({{-0.5f, 0}, {0.5f, 0}}, [] {
                             std::vector<std::pair<float, float>> rim;
                             for (int i = 0; i <= 300; i++)
                             {
                                 // The angle carries the rim from (-0.5, 2) through its outermost
                                 // point (0, 2.5) to (0.5, 2).
                                 const float u = kPi * float(i) / 300.0f;
                                 rim.emplace_back(-0.5f * std::cos(u), 2.0f + 0.5f * std::sin(u));
                             }
                             return rim;
                         }()),
                         [](float x, float rho, float slack) {
                             // Without this early exit the test on rho below would accept points
                             // at any distance along the axis.
                             if (std::fabs(x) > 0.5f + slack)
                                 return false;
                             return rho <= 2 + slack || (rho - 2) * (rho - 2) + x * x <= (0.5f + slack) * (0.5f + slack);
                         },
                         kPi * r * r * 2 * h + 2 * kPi * (r + 4 * h / (3 * kPi)) * kPi * h * h / 2, {2, 1, 0, 0}});
    }
    return cases;
}

float Dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The solids are symmetric about x, so a point is reduced to its x and its distance from the axis
// before the test.
bool Inside(const RoundCase& shape, const float* p, float slack)
{
    return shape.inside(p[0], std::sqrt(p[1] * p[1] + p[2] * p[2]), slack);
}

// Holds no state: each test builds its own world and shape from the parameter, so tests cannot
// affect one another.
class RoundShape : public ::testing::TestWithParam<RoundCase>
{
};
}

TEST_P(RoundShape, SupportIsTheFarthestPointOfTheSurfaceOnBothDevices)
{
    const RoundCase& shape = GetParam();
    World world;
    Collision collision(shape.create(world));
    ASSERT_NE(collision.Get(), nullptr);
    // The surface sampled every degree about the axis.
    std::vector<float> surface;
    // The step of one degree costs little: the farthest sample falls short by at most 2.5 * (1 -
    // cos 0.5 deg), about 1e-4, a tenth of the tolerance used below.
    for (const auto& [x, rho] : shape.profile)
        for (int k = 0; k < 360; k++)
        {
            const float a = float(k) * kPi / 180.0f;
            surface.insert(surface.end(), {x, rho * std::cos(a), rho * std::sin(a)});
        }
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    // The axis directions come first because they produce ties on flat faces and straight sides,
    // then one that leans just off the axis.
    std::vector<std::array<float, 3>> directions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0.99985f, 0.01732f, 0}};
    while (directions.size() < 1000)
    {
        // Three independent normal values, once normalized, give directions spread evenly over the
        // sphere.
        std::array<float, 3> d = {normal(random), normal(random), normal(random)};
        const float length = std::sqrt(Dot(d.data(), d.data()));
        directions.push_back({d[0] / length, d[1] / length, d[2] / length});
    }
    for (int device = 0; device < 2; device++)
    {
        TolvaxSetCurrentDevice(world, device);
        for (const auto& d : directions)
        {
            float best = -1e30f;
            for (size_t i = 0; i < surface.size(); i += 3)
                best = std::max(best, Dot(d.data(), &surface[i]));
            float s[3];
            TolvaxCollisionSupportVertex(collision, d.data(), s);
            // Reach is compared rather than position, because on a tie many points are equally
            // right. The inside test that follows rules out a point with the right reach that is
            // off the solid.
            EXPECT_NEAR(Dot(d.data(), s), best, 1e-3f) << shape.name << " device " << device << " d " << d[0] << " " << d[1] << " " << d[2];
            EXPECT_TRUE(Inside(shape, s, 1e-3f)) << shape.name << " " << s[0] << " " << s[1] << " " << s[2];
        }
    }
}

TEST_P(RoundShape, RayCastsMeetTheSolidWhereItBegins)
{
    const RoundCase& shape = GetParam();
    World world;
    Collision collision(shape.create(world));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0;
    for (int n = 0; n < 300; n++)
    {
        // From a point on a sphere of radius 6 through a point of the solid, on to twice as far.
        float target[3], p0[3], p1[3];
        // Draws until the point is at least 0.05 within the limits. The half-width of 2.5 covers
        // the largest shape, and the depth keeps rays from merely grazing the surface.
        do
            for (float& c : target)
                c = unit(random) * 2.5f;
        while (!Inside(shape, target, -0.05f));
        float d[3] = {unit(random), unit(random), unit(random)};
        const float length = std::sqrt(Dot(d, d));
        for (int i = 0; i < 3; i++)
        {
            // The start is 6 from the target, beyond the reach of these solids, and the end
            // mirrors it through the target. The ray is 12 long and the target sits at t = 0.5.
            p0[i] = target[i] + 6.0f * d[i] / length;
            p1[i] = 2.0f * target[i] - p0[i];
        }
        // The true entry: the first sample inside, then bisection.
        float lo = 0.0f, hi = 0.5f;
        // Only the first half is searched, since t = 0.5 is known to be inside. A step is 0.00025
        // in t, or 0.003 in length.
        for (int i = 1; i <= 2000; i++)
        {
            const float t = 0.5f * float(i) / 2000.0f, p[3] = {p0[0] + (p1[0] - p0[0]) * t, p0[1] + (p1[1] - p0[1]) * t,
                                                              p0[2] + (p1[2] - p0[2]) * t};
            if (Inside(shape, p, 0.0f))
            {
                // The previous sample was outside and this one is inside, so the entry lies
                // between them, which is what the bisection needs.
                hi = t;
                lo = t - 0.5f / 2000.0f;
                break;
            }
        }
        for (int i = 0; i < 30; i++)
        {
            const float t = (lo + hi) * 0.5f, p[3] = {p0[0] + (p1[0] - p0[0]) * t, p0[1] + (p1[1] - p0[1]) * t,
                                                     p0[2] + (p1[2] - p0[2]) * t};
            (Inside(shape, p, 0.0f) ? hi : lo) = t;
        }
        float hitNormal[3];
        long long attribute = 0;
        const float t = TolvaxCollisionRayCast(collision, p0, p1, hitNormal, &attribute);
        ASSERT_LE(t, 1.0f) << shape.name << " ray " << n;
        // On a ray 12 long the tolerance allows 0.0024 in distance.
        EXPECT_NEAR(t, hi, 2e-4f) << shape.name << " ray " << n;
        // The normal faces the incoming ray.
        const float run[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        EXPECT_LT(Dot(hitNormal, run), 0.0f) << shape.name << " ray " << n;
        hits++;
    }
    EXPECT_EQ(hits, 300);
    // A segment that stops short, one that starts inside and one of zero length miss.
    const float far0[3] = {5, 0, 4}, far1[3] = {5, 0.1f, 4.5f}, in0[3] = {0, 0, 0}, in1[3] = {0.1f, 0.1f, 0.1f};
    float n[3];
    EXPECT_GT(TolvaxCollisionRayCast(collision, far0, far1, n, nullptr), 1.0f);
    EXPECT_GT(TolvaxCollisionRayCast(collision, in0, in1, n, nullptr), 1.0f);
    EXPECT_GT(TolvaxCollisionRayCast(collision, far0, far0, n, nullptr), 1.0f);
}

TEST_P(RoundShape, VolumeIsTheSolidsWithinTwoPercent)
{
    const RoundCase& shape = GetParam();
    World world;
    Collision collision(shape.create(world));
    // The tolerance is relative: for the cylinder it is 0.02 * 6.283 = 0.126.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(collision), shape.volume, 0.02f * shape.volume) << shape.name;
}

TEST_P(RoundShape, RecordRoundTripAndInfo)
{
    const RoundCase& shape = GetParam();
    World world;
    Collision collision(shape.create(world));
    EXPECT_EQ(TolvaxCollisionGetType(collision), shape.type);
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(collision, &info);
    EXPECT_EQ(info.collisionType, shape.type);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(info.parameters.floats[i], shape.record[i]) << shape.name << " " << i;

    ByteStream stream = Serialized(world, collision);
    // The stream has a fixed size of 300 bytes, and the shape's four floats start 24 bytes before
    // its end. A change to the record's layout must move the offset below.
    ASSERT_EQ(stream.bytes.size(), 300u);
    float record[4];
    std::memcpy(record, stream.bytes.data() + 276, sizeof(record));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(record[i], shape.record[i]) << shape.name << " " << i;
    Collision read(ReadBack(world, stream));
    ASSERT_NE(read.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(read), shape.type);
    // Writing the read-back collision again must give the same bytes, so nothing in the record is
    // lost or rounded on the way.
    EXPECT_EQ(Serialized(world, read).bytes, stream.bytes);
    // The read-back record shares the world's shape.
    EXPECT_EQ(reinterpret_cast<const ktCollisionInstance*>(read.Get())->GetChild(),
              reinterpret_cast<const ktCollisionInstance*>(collision.Get())->GetChild());
}

TEST_P(RoundShape, EveryTruncationAndRandomCorruptionFailsCleanly)
{
    const RoundCase& shape = GetParam();
    // Taken before the world exists and compared after the inner scope has destroyed the world and
    // its handles, so memory kept by a failed read shows up at the end.
    const int baseline = TolvaxGetMemoryUsed();
    {
        World world;
        Collision collision(shape.create(world));
        const ByteStream record = Serialized(world, collision);
        // Covers each proper prefix, from the empty stream to one byte short of complete. Each
        // must yield null rather than a partly filled shape.
        for (size_t cut = 0; cut < record.bytes.size(); cut++)
        {
            ByteStream truncated = Truncated(record, cut);
            EXPECT_EQ(ReadBack(world, truncated), nullptr) << cut;
        }
        std::mt19937 random(3);
        for (int i = 0; i < 10000; i++)
        {
            ByteStream corrupt = record;
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; f++)
            {
                const size_t at = random() % corrupt.bytes.size();
                // Half of the changes replace a byte and half flip a single bit. The single flips
                // give small errors in sizes and flags, which are more likely to pass a coarse
                // check than a random byte.
                corrupt.bytes[at] = (random() % 2) ? uint8_t(random()) : uint8_t(corrupt.bytes[at] ^ (1u << (random() % 8)));
            }
            Collision read(ReadBack(world, corrupt));
            // Refusal is a valid outcome. A read that succeeds must give a usable shape: the same
            // type, a full-length record and a finite, positive volume.
            if (!read.Get())
                continue;
            EXPECT_EQ(TolvaxCollisionGetType(read), shape.type);
            EXPECT_EQ(Serialized(world, read).bytes.size(), 300u);
            const float volume = TolvaxConvexCollisionCalculateVolume(read);
            EXPECT_TRUE(std::isfinite(volume) && volume > 0.0f);
        }
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline);
}

INSTANTIATE_TEST_SUITE_P(Primitives, RoundShape, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RoundCase>& param) { return param.param.name; });

TEST(RoundShapeRays, TwentyKilometreRaysMeetAUnitCylinderWhereTheyEnter)
{
    World world;
    Collision cylinder(TolvaxCreateCylinder(world, 1.0f, 2.0f, 0, nullptr));
    const float rays[][6] = {{0.3f, 9000, 4000, 0.2f, -9000, -4000}, {0.5f, -3000, 9500, -0.4f, 3000, -9500}, {0.1f, 700, -9800, 0.1f, -700, 9800}};
    for (const auto& ray : rays)
    {
        const float p0[3] = {ray[0], ray[1], ray[2]}, p1[3] = {ray[3], ray[4], ray[5]};
        // The side's entry in double: the crossing of the circle of radius 1 in the y-z plane.
        const double y0 = p0[1], z0 = p0[2], dy = double(p1[1]) - y0, dz = double(p1[2]) - z0;
        const double a = dy * dy + dz * dz, b = 2 * (y0 * dy + z0 * dz), c = y0 * y0 + z0 * z0 - 1;
        // The smaller root is the entry, and the larger one is where the ray leaves the circle.
        const double entry = (-b - std::sqrt(b * b - 4 * a * c)) / (2 * a);
        float normal[3];
        const float t = TolvaxCollisionRayCast(cylinder, p0, p1, normal, nullptr);
        ASSERT_LE(t, 1.0f) << ray[1];
        // Dividing by the ray's length in the y-z plane turns a millimetre into a fraction: 0.001
        // / 19698 is about 5e-8, while floats just below 0.5 are 3e-8 apart. There is room for
        // hardly more than one rounding step.
        EXPECT_NEAR(double(t), entry, 1e-3 / std::sqrt(a)) << "within a millimetre along the ray " << ray[1];
        // The rays cross the axis region well within the cylinder's length, so they hit the side,
        // whose normal has no x part.
        EXPECT_NEAR(normal[0], 0.0f, 1e-5f);
        EXPECT_LT(normal[1] * dy + normal[2] * dz, 0.0);
    }
}

TEST(RoundShapeRays, ACentimetreChamferCylinderIsHitThroughItsCentreWithTheNormalFacingTheRay)
{
    World world;
    Collision wheel(TolvaxCreateChamferCylinder(world, 0.01f, 0.01f, 0, nullptr));
    // Near the surface the support-driven cast's distance search met rounding in its tiny
    // simplex and answered with a farther feature: a miss, or a normal pointing along the ray.
    const float rays[][6] = {{0.00609896891f, 0.106156439f, 0.169084385f, -0.00609896891f, -0.106156439f, -0.169084385f},
                             {0.151212484f, -0.286619842f, -0.196094811f, -0.151212469f, 0.286619812f, 0.196094781f}};
    for (const auto& ray : rays)
    {
        const float p0[3] = {ray[0], ray[1], ray[2]}, p1[3] = {ray[3], ray[4], ray[5]};
        const float run[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float normal[3];
        const float t = TolvaxCollisionRayCast(wheel, p0, p1, normal, nullptr);
        ASSERT_LE(t, 1.0f) << ray[0];
        EXPECT_LT(Dot(normal, run), 0.0f) << ray[0];
        // The hit lies on the wheel: half its thickness, 0.005, from its core circle of radius 0.01.
        const float hit[3] = {p0[0] + t * run[0], p0[1] + t * run[1], p0[2] + t * run[2]};
        // Radial distance beyond the core circle, held at zero within it. For a hit on a flat face
        // the distance is then |x| alone, and on the rim it combines both parts.
        const float outward = std::max(std::sqrt(hit[1] * hit[1] + hit[2] * hit[2]) - 0.01f, 0.0f);
        // The tolerance is 2 percent of the half thickness, tight enough to tell this surface from
        // a farther feature of so small a shape.
        EXPECT_NEAR(std::sqrt(hit[0] * hit[0] + outward * outward), 0.005f, 1e-4f) << ray[0];
    }
}
