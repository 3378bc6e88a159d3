#include "tests/support/HostHandles.h"
#include "tests/support/HostWorld.h"
#include "tests/support/MeshFloors.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// Hosts sliding bodies over triangulated terrain: the seams between its faces must not show.
namespace
{
using namespace host;

struct Slide
{
    float speed;         // horizontal speed at the end
    float upward;        // the fastest the box ever moved up
    float lowestUp;      // the smallest y of its up axis: how far it tipped
};

/// A 1 m box, or a ball of radius 0.5, set down on the frictionless floor of a world of its own
/// and, once settled, pushed along a slant across the cells at 15 m/s for 40 steps: in continuous
/// mode, fast enough to be swept.
Slide SlideAcross(const TolvaxWorld* world, bool ball, bool continuous)
{
    const int group = TolvaxMaterialGetDefaultGroupID(world);
    TolvaxMaterialSetDefaultFriction(world, group, group, 0.0f, 0.0f);
    Collision shape(ball ? TolvaxCreateSphere(world, 0.5f, 0, nullptr) : TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
    const TolvaxBody* box = Drop(world, shape, -4.3f, 0.5f, -3.1f);
    TolvaxBodySetAutoSleep(box, 0);
    TolvaxBodySetContinuousCollisionMode(box, continuous ? 1u : 0u);
    RunSteps(world, 20);
    const float velocity[3] = {14.0f, 0.0f, 6.0f};
    TolvaxBodySetVelocity(box, velocity);
    Slide slide{0.0f, 0.0f, 1.0f};
    for (int n = 0; n < 40; n++)
    {
        TolvaxUpdate(world, kStep);
        float v[3], m[16];
        TolvaxBodyGetVelocity(box, v);
        TolvaxBodyGetMatrix(box, m);
        slide.upward = std::max(slide.upward, v[1]);
        slide.lowestUp = std::min(slide.lowestUp, m[5]);
        slide.speed = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    }
    return slide;
}

/// A roof: faces sloping down at 30 degrees on both sides of a crest along z at x = 0.
float Roof(float x, float) { return -0.57735027f * std::fabs(x); }

/// The two kinds of terrain over 8 x 8 cells of the given heights, and a box and a ball to set on them.
struct Terrains
{
    World world;
    Collision cube{TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr)};
    Collision ball{TolvaxCreateSphere(world, 0.5f, 0, nullptr)};
    Collision tree, field;
    const Placement treeAt{0.0f, 0.0f, 0.0f}, fieldAt = FieldCorner(8);
    struct Kind
    {
        const char* name;
        const TolvaxCollision* shape;
        const float* matrix;
    };
    Kind kinds[2];

    explicit Terrains(Elevation height)
        : tree(TreeGrid(world, 8, height)), field(FieldGrid(world, 8, height)),
          kinds{{"tree collision", tree, treeAt.m}, {"height field", field, fieldAt.m}}
    {
    }
};
}

TEST(MeshSeams, BodiesSlideOverTriangulatedFloorsAsOverAPlainOne)
{
    for (const bool ball : {false, true})
        for (const bool continuous : {false, true})
        {
            World plain;
            AddFloor(plain, 40.0f, 1.0f);
            const Slide reference = SlideAcross(plain, ball, continuous);
            ASSERT_GT(reference.speed, 0.9f * std::sqrt(232.0f)) << "only damping slows it on a plain floor";
            for (const MeshFloor kind : {MeshFloor::kTree, MeshFloor::kHeightField})
            {
                SCOPED_TRACE(::testing::Message() << (ball ? "ball" : "box") << (continuous ? " in continuous mode" : "") << " on the "
                                                  << Name(kind));
                World world;
                AddMeshFloor(world, kind, 20);
                const Slide slide = SlideAcross(world, ball, continuous);
                EXPECT_NEAR(slide.speed, reference.speed, 0.02f * reference.speed) << "the seams take no speed";
                EXPECT_LT(slide.upward, 0.05f) << "and give no kick up";
                if (!ball)
                {
                    EXPECT_GT(slide.lowestUp, 0.999f) << "nor tip it";
                }
            }
        }
}

TEST(MeshSeams, BodiesJustOverASeamArePushedOnlyUp)
{
    // Bodies sunk 0.01 into a level floor just beside a cell edge: the faces on the far side of
    // the edge touch them at the edge, and must push them straight up all the same, not across.
    const Terrains floors(Level);
    const TolvaxCollision *cube = floors.cube, *ball = floors.ball;
    // The box's side has just crossed the edge; the sphere's centre lies just beyond it.
    const struct
    {
        const char* name;
        const TolvaxCollision* shape;
        float x, z;
    } poses[] = {{"box across x = 0", cube, -0.497f, 0.3f},     {"box back across x = 0", cube, 0.497f, 0.3f},
                 {"box across z = 0", cube, 0.3f, -0.497f},     {"box across both", cube, -0.498f, 0.496f},
                 {"sphere beyond x = 0", ball, 0.03f, 0.3f},    {"sphere beyond z = 1", ball, 0.3f, 1.02f},
                 {"sphere beyond a corner", ball, 0.02f, 0.02f}, {"sphere beside a diagonal", ball, 0.33f, 0.29f}};
    for (const auto& terrain : floors.kinds)
        for (const auto& pose : poses)
        {
            SCOPED_TRACE(::testing::Message() << terrain.name << ", " << pose.name);
            const Placement at(pose.x, 0.49f, pose.z);
            float points[3 * 16], normals[3 * 16], depths[16];
            const int count =
                TolvaxCollisionCollide(floors.world, 16, terrain.shape, terrain.matrix, pose.shape, at.m, points, normals, depths, nullptr, 0);
            ASSERT_GT(count, 0);
            for (int i = 0; i < count; i++)
                EXPECT_GT(normals[3 * i + 1], 0.99999f) << "point " << i;
        }
}

TEST(MeshSeams, BoxOnARidgeKeepsTheNormalsTheCrestAllows)
{
    // Both kinds of terrain with their crest on a cell edge: 30 degree faces on either side.
    const float slope = 30.0f * 3.14159265f / 180.0f;
    const float cosine = std::cos(slope), sine = std::sin(slope);
    // A box lying level across the crest rests on it with its own bottom face: the crest's normals
    // span from one face's normal to the other's and level lies between. A box lying on the
    // right face and reaching over the crest touches the left face's crest with the right face's
    // normal, its far end of that cone.
    const float level[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.49f, 0.3f, 1};
    const float cx = 0.2f, drop = 0.49f;
    const float tilted[16] = {cosine, -sine, 0, 0, sine, cosine, 0, 0, 0, 0, 1, 0, cx + drop * sine, -0.57735027f * cx + drop * cosine, 0.3f, 1};
    const struct
    {
        const char* name;
        const float* pose;
        float normal[3];
    } cases[] = {{"level across the crest", level, {0.0f, 1.0f, 0.0f}}, {"lying on the right face", tilted, {sine, cosine, 0.0f}}};
    const Terrains roofs(Roof);
    for (const auto& terrain : roofs.kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << terrain.name << ", " << c.name);
            float points[3 * 16], normals[3 * 16], depths[16];
            const int count =
                TolvaxCollisionCollide(roofs.world, 16, terrain.shape, terrain.matrix, roofs.cube, c.pose, points, normals, depths, nullptr, 0);
            ASSERT_GT(count, 0);
            for (int i = 0; i < count; i++)
            {
                const float dot = normals[3 * i] * c.normal[0] + normals[3 * i + 1] * c.normal[1] + normals[3 * i + 2] * c.normal[2];
                EXPECT_GT(dot, 0.9995f) << "point " << i << " normal (" << normals[3 * i] << ", " << normals[3 * i + 1] << ", "
                                        << normals[3 * i + 2] << ")";
                EXPECT_LT(depths[i], 0.02f);
            }
        }
}
