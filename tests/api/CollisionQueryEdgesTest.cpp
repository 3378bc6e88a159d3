#include "tests/support/HostHandles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Pair queries on the awkward placements a host reaches: shapes sharing a centre, and shapes whose
// nearest part is not the one their axis puts nearest.
namespace
{
struct Vec
{
    float x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Normalized(Vec a) { return a * (1.0f / Length(a)); }
Vec Load(const float* v) { return {v[0], v[1], v[2]}; }

/// A host matrix with the given front and up rows (unit and at right angles) at a position.
struct Frame
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Frame() = default;
    Frame(Vec front, Vec up, Vec position)
    {
        const Vec right = Cross(front, up);
        const Vec rows[4] = {front, up, right, position};
        for (int r = 0; r < 4; r++)
        {
            m[4 * r] = rows[r].x;
            m[4 * r + 1] = rows[r].y;
            m[4 * r + 2] = rows[r].z;
        }
    }
};

/// A frame turned well away from the identity about a slanted axis, at a position.
Frame Turned(Vec position)
{
    const Vec front = Normalized({0.36f, 0.48f, -0.8f});
    const Vec up = Normalized(Cross({0.0f, 0.0f, 1.0f}, front));
    return Frame(front, up, position);
}

struct Contacts
{
    float positions[3 * 16];
    float normals[3 * 16];
    float penetrations[16];
    int count = 0;

    Contacts(const World& world, const TolvaxCollision* a, const Frame& matrixA, const TolvaxCollision* b, const Frame& matrixB)
    {
        count = TolvaxCollisionCollide(world, 16, a, matrixA.m, b, matrixB.m, positions, normals, penetrations, nullptr, 0);
    }
    Vec Normal(int i) const { return Load(&normals[3 * i]); }
};

using Maker = std::function<TolvaxCollision*(const World&)>;
}

TEST(CollisionQueryEdges, ShapesSharingACentreCollideWhateverTheirTurn)
{
    // The difference of two shapes about one centre is symmetric about the origin: the search
    // must not take a stall on the symmetry for a separation.
    const struct
    {
        const char* name;
        Maker a, b;
    } cases[] = {
        {"unequal spheres", [](const World& w) { return TolvaxCreateSphere(w, 1.514f, 0, nullptr); },
         [](const World& w) { return TolvaxCreateSphere(w, 1.2535f, 0, nullptr); }},
        {"equal spheres", [](const World& w) { return TolvaxCreateSphere(w, 0.5f, 0, nullptr); },
         [](const World& w) { return TolvaxCreateSphere(w, 0.5f, 0, nullptr); }},
        {"sphere and box", [](const World& w) { return TolvaxCreateSphere(w, 0.7f, 0, nullptr); },
         [](const World& w) { return TolvaxCreateBox(w, 1, 2, 3, 0, nullptr); }},
        {"capsules", [](const World& w) { return TolvaxCreateCapsule(w, 0.5f, 1.0f, 0, nullptr); },
         [](const World& w) { return TolvaxCreateCapsule(w, 0.3f, 2.0f, 0, nullptr); }},
        {"cylinder and cone", [](const World& w) { return TolvaxCreateCylinder(w, 0.5f, 1.0f, 0, nullptr); },
         [](const World& w) { return TolvaxCreateCone(w, 0.6f, 1.5f, 0, nullptr); }},
    };
    World world;
    const Vec centre = {-3.75f, -3.6f, -1.87f};
    const Frame plain({1, 0, 0}, {0, 1, 0}, centre);
    const Frame turned = Turned(centre);
    for (const auto& c : cases)
    {
        Collision a(c.a(world)), b(c.b(world));
        for (const Frame* fa : {&plain, &turned})
            for (const Frame* fb : {&plain, &turned})
                for (int order = 0; order < 2; order++)
                {
                    const Contacts contacts = order ? Contacts(world, b, *fb, a, *fa) : Contacts(world, a, *fa, b, *fb);
                    const std::string where =
                        std::string(c.name) + (fa == &turned ? " A turned" : "") + (fb == &turned ? " B turned" : "") + (order ? " swapped" : "");
                    ASSERT_GT(contacts.count, 0) << where;
                    for (int i = 0; i < contacts.count; i++)
                    {
                        EXPECT_NEAR(Length(contacts.Normal(i)), 1.0f, 1e-3f) << where;
                        EXPECT_GE(contacts.penetrations[i], 0.0f) << where;
                    }
                }
    }
}

TEST(CollisionQueryEdges, RoundShapesMeetATiltedWallWithTheirNearestPart)
{
    // Each shape faces a large box whose face leans so that the part of the shape nearest to the
    // wall is not the one its axis or its core alone would put nearest. The support functions are
    // the shapes' exact ones; the wall's face has the outward normal m and lies at m.x = k.
    const auto rho = [](Vec d) { return std::sqrt(d.y * d.y + d.z * d.z); };
    const struct
    {
        const char* name;
        Maker make;
        std::function<float(Vec)> support;
        float lean;
    } cases[] = {
        // Radius 0.2 at x = +1, radius 1 at x = -1: the small end's centre is nearer, the large sphere reaches closer.
        {"tapered capsule", [](const World& w) { return TolvaxCreateTaperedCapsule(w, 0.2f, 1.0f, 2.0f, 0, nullptr); },
         [](Vec d) { return std::max(d.x + 0.2f, -d.x + 1.0f); }, -0.2f},
        {"tapered capsule, steeper wall", [](const World& w) { return TolvaxCreateTaperedCapsule(w, 0.2f, 1.0f, 2.0f, 0, nullptr); },
         [](Vec d) { return std::max(d.x + 0.2f, -d.x + 1.0f); }, -0.35f},
        // A wheel of core radius 0.87 and rounding radius 0.8 whose flat face (x = +0.8) faces the wall.
        {"chamfer cylinder, face on", [](const World& w) { return TolvaxCreateChamferCylinder(w, 0.87f, 1.6f, 0, nullptr); },
         [rho](Vec d) { return 0.87f * rho(d) + 0.8f; }, 0.0f},
        {"chamfer cylinder, leaning", [](const World& w) { return TolvaxCreateChamferCylinder(w, 0.87f, 1.6f, 0, nullptr); },
         [rho](Vec d) { return 0.87f * rho(d) + 0.8f; }, 0.05f},
        // A frustum of radius 0.15 at x = +0.5 and 0.95 at x = -0.5, its slanted side toward the wall.
        {"tapered cylinder, side on", [](const World& w) { return TolvaxCreateTaperedCylinder(w, 0.15f, 0.95f, 1.0f, 0, nullptr); },
         [rho](Vec d) { return std::max(0.5f * d.x + 0.15f * rho(d), -0.5f * d.x + 0.95f * rho(d)); }, 0.0f},
    };
    World world;
    Collision wall(TolvaxCreateBox(world, 40, 40, 40, 0, nullptr));
    const Frame atOrigin;
    for (const auto& c : cases)
    {
        Collision shape(c.make(world));
        // The wall faces the shape from -y for the capsule, from +x for the wheel's face and from
        // along the frustum's side normal for the frustum.
        Vec m;
        if (std::string(c.name).rfind("chamfer", 0) == 0)
            m = Normalized({-1.0f, c.lean, 0.0f});
        else if (std::string(c.name).rfind("tapered cylinder", 0) == 0)
            m = Normalized({-(0.95f - 0.15f), -1.0f, 0.0f});
        else
            m = {c.lean, -std::sqrt(1.0f - c.lean * c.lean), 0.0f};
        const Vec along = {-m.y, m.x, 0.0f};
        const float reach = -c.support(m * -1.0f);
        for (float gap : {0.5f, 0.05f, -0.1f})
        {
            const Frame wallFrame(along * -1.0f, m, m * (reach - gap) - m * 20.0f);
            const std::string where = std::string(c.name) + " gap " + std::to_string(gap);
            for (int order = 0; order < 2; order++)
            {
                const TolvaxCollision* a = order ? wall.Get() : shape.Get();
                const TolvaxCollision* b = order ? shape.Get() : wall.Get();
                const Frame& fa = order ? wallFrame : atOrigin;
                const Frame& fb = order ? atOrigin : wallFrame;
                // From A toward B: the wall's normal points from the wall to the shape.
                const Vec expectedNormal = order ? m : m * -1.0f;
                const std::string what = where + (order ? ", wall first" : ", shape first");
                float pa[3], pb[3], normal[3];
                const int apart = TolvaxCollisionClosestPoint(world, a, fa.m, b, fb.m, pa, pb, normal, 0);
                const Contacts contacts(world, a, fa, b, fb);
                if (gap > 0.0f)
                {
                    ASSERT_EQ(apart, 1) << what;
                    EXPECT_NEAR(Length(Load(pb) - Load(pa)), gap, 2e-3f) << what;
                    EXPECT_GT(Dot(Load(normal), expectedNormal), 0.999f) << what;
                    EXPECT_GT(Dot(Normalized(Load(pb) - Load(pa)), expectedNormal), 0.999f) << what;
                    EXPECT_EQ(contacts.count, 0) << what;
                    continue;
                }
                EXPECT_EQ(apart, 0) << what;
                ASSERT_GT(contacts.count, 0) << what;
                for (int i = 0; i < contacts.count; i++)
                {
                    EXPECT_GT(Dot(contacts.Normal(i), expectedNormal), 0.999f) << what;
                    EXPECT_NEAR(contacts.penetrations[i], -gap - 1.0f / 128.0f, 2e-3f) << what;
                }
            }
        }
    }
}

TEST(CollisionQueryEdges, RoundShapesWhoseCutsMissEachOtherStillTouch)
{
    // The two mid-plane cuts of this deep overlap lie side by side; the shapes overlap by 0.416
    // along the polytope's normal all the same.
    World world;
    Collision capsule(TolvaxCreateTaperedCapsule(world, 0.3975f, 0.8769f, 1.4698f, 0, nullptr));
    Collision frustum(TolvaxCreateTaperedCylinder(world, 0.1485f, 0.9557f, 0.2651f, 0, nullptr));
    Frame capsuleFrame, frustumFrame;
    const float capsuleRows[16] = {-0.98495f, -0.15640f, -0.07350f, 0, 0.08511f, -0.06888f, -0.99399f, 0,
                                   0.15040f, -0.98529f, 0.08116f, 0, 2.36398f, 1.67515f, 0.27372f, 1};
    const float frustumRows[16] = {0.16760f, -0.92970f, 0.32798f, 0, 0.81331f, -0.05763f, -0.57897f, 0,
                                   0.55717f, 0.36379f, 0.74647f, 0, 2.26212f, 2.07788f, 1.42178f, 1};
    std::copy(capsuleRows, capsuleRows + 16, capsuleFrame.m);
    std::copy(frustumRows, frustumRows + 16, frustumFrame.m);
    for (int order = 0; order < 2; order++)
    {
        const Contacts contacts = order ? Contacts(world, frustum, frustumFrame, capsule, capsuleFrame)
                                        : Contacts(world, capsule, capsuleFrame, frustum, frustumFrame);
        ASSERT_GT(contacts.count, 0) << "order " << order;
        EXPECT_NEAR(contacts.penetrations[0], 0.416f - 1.0f / 128.0f, 0.01f) << "order " << order;
        EXPECT_NEAR(Length(contacts.Normal(0)), 1.0f, 1e-3f) << "order " << order;
    }
}

TEST(CollisionQueryEdges, ACapsuleBesideAFrustumMeetsItOverTheMiddleOfItsAxis)
{
    // The nearest point of the capsule's axis lies inside it, where the search's normal runs
    // across the axis only to within its tolerance: the surface point is found over that axis
    // point, not at an end of the capsule. The gap, by support functions, is 0.0418.
    World world;
    const float capsuleOffset[16] = {0.588346f, 0.807252f, -0.046828f, 0, -0.196777f, 0.086764f, -0.976602f, 0,
                                     -0.784301f, 0.583794f, 0.209896f, 0, 0.673202f, -0.874426f, 0.210131f, 1};
    const float frustumOffset[16] = {-0.216722f, -0.970611f, -0.104621f, 0, -0.777707f, 0.106877f, 0.619475f, 0,
                                     -0.590087f, 0.215618f, -0.778014f, 0, -0.885417f, 0.421214f, 0.201880f, 1};
    Collision capsule(TolvaxCreateCapsule(world, 0.220558f, 0.267695f, 0, capsuleOffset));
    Collision frustum(TolvaxCreateTaperedCylinder(world, 1.72247f, 0.646940f, 2.846907f, 0, frustumOffset));
    ASSERT_TRUE(capsule.Get() && frustum.Get());
    Frame capsuleFrame, frustumFrame;
    const float capsuleRows[16] = {0.112156f, 0.991585f, 0.064655f, 0, 0.438444f, -0.107771f, 0.892274f, 0,
                                   0.891733f, -0.071726f, -0.446842f, 0, 0.976862f, 0.851742f, 0.832073f, 1};
    const float frustumRows[16] = {-0.109618f, 0.679531f, 0.725411f, 0, -0.952951f, -0.279349f, 0.117679f, 0,
                                   0.282610f, -0.678381f, 0.678182f, 0, 2.773596f, 1.965935f, 0.282324f, 1};
    std::copy(capsuleRows, capsuleRows + 16, capsuleFrame.m);
    std::copy(frustumRows, frustumRows + 16, frustumFrame.m);
    float pa[3], pb[3], normal[3];
    ASSERT_EQ(TolvaxCollisionClosestPoint(world, capsule, capsuleFrame.m, frustum, frustumFrame.m, pa, pb, normal, 0), 1);
    const Vec between = Load(pb) - Load(pa);
    EXPECT_NEAR(Length(between), 0.0418f, 2e-3f);
    EXPECT_GT(Dot(Normalized(between), Load(normal)), 0.999f);
}
