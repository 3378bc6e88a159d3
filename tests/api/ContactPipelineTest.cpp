/*
 * Checks contacts from end to end through the C API: bodies are dropped on a floor or on another
 * box, the world is stepped, and callbacks on the default material pair record what they are told.
 * The fixture gives the material the address of one observer as user data; the callbacks get it
 * back from the material, and the tests read it after stepping. Tests that run several cases reset
 * the observer before the next drop, because dropping a body also tells the observer which body to
 * look from. The last two tests also call the collision queries directly and compare the answers
 * with the step's points or with worked geometry.
 */
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace host;

// How much less than the geometric overlap the queries are expected to report: boxes 0.05 deep in
// each other read as 0.05 - 0.0078125 = 0.0421875.
constexpr float kSkin = 1.0f / 128.0f;

/// One contact point as a contact callback sees it from the dynamic body.
struct SeenPoint
{
    // Used only for identity, to tell a kept contact node from a new one; the tests never reach
    // the contact through it after the callback.
    void* handle;
    float position[3];
    float normal[3];
};

/// What the host's material callbacks saw, reached through the pair's user data.
struct Observer
{
    // Must be set before a step makes contacts, since OnContact asks for positions and normals as
    // seen from this body.
    const TolvaxBody* body = nullptr;
    int acceptPairs = 1;
    int overlapCalls = 0;
    int contactCalls = 0;
    // Replaced as a whole by each callback that has points, so it describes one contact joint at
    // its latest call.
    std::vector<SeenPoint> lastPoints;
    // Filled by the first callback with points after a reset and then left alone, so later steps
    // cannot overwrite what the starting pose gave.
    std::vector<SeenPoint> firstPoints;
};

/// A host world under gravity along y with a static floor whose top face is y = 0, and the
/// default material's callbacks reporting to an observer.
class ContactPipeline : public ::testing::Test
{
protected:
    ContactPipeline() : mFloor(AddFloor(mWorld, 10.0f, 1.0f))
    {
        TolvaxMaterialSetCollisionCallback(mWorld, 0, 0, &mObserver, OnBoxOverlap, OnContact);
    }

    /// A body of mass 1 on the collision at the position, kept awake and pulled down by gravity.
    const TolvaxBody* Drop(TolvaxCollision* collision, float x, float y, float z)
    {
        const TolvaxBody* body = host::Drop(mWorld, collision, x, y, z, 1.0f, 0.4f);
        // The body keeps the shape in use, so the caller's reference is given up here: a collision
        // passed to this method must not be used by the caller afterwards.
        TolvaxDestroyCollision(collision);
        TolvaxBodySetAutoSleep(body, 0);
        mObserver.body = body;
        return body;
    }

    // Declared before the floor because members are initialised in this order, and the floor is
    // created in the world.
    World mWorld;
    const TolvaxBody* mFloor;
    Observer mObserver;

private:
    static Observer& ObserverOf(const TolvaxMaterial* material)
    {
        return *static_cast<Observer*>(TolvaxMaterialGetMaterialPairUserData(material));
    }
    static int OnBoxOverlap(const TolvaxMaterial* material, const TolvaxBody*, const TolvaxBody*, int)
    {
        Observer& observer = ObserverOf(material);
        observer.overlapCalls++;
        return observer.acceptPairs;
    }
    static void OnContact(const TolvaxJoint* contact, float, int)
    {
        void* first = TolvaxContactJointGetFirstContact(contact);
        // A joint without points leaves before the counter goes up, so contactCalls counts only
        // callbacks that had points. The observer is found through the first point's material, so
        // it cannot be reached without one.
        if (!first)
            return;
        Observer& observer = ObserverOf(TolvaxContactGetMaterial(first));
        observer.contactCalls++;
        observer.lastPoints.clear();
        for (void* point = first; point; point = TolvaxContactJointGetNextContact(contact, point))
        {
            SeenPoint seen{};
            seen.handle = point;
            const TolvaxMaterial* material = TolvaxContactGetMaterial(point);
            TolvaxMaterialGetContactPositionAndNormal(material, observer.body, seen.position, seen.normal);
            observer.lastPoints.push_back(seen);
        }
        if (observer.firstPoints.empty())
            observer.firstPoints = observer.lastPoints;
    }
};

// Equality bit for bit and in order: a point that moved by the last bit counts as different, and
// so does the same set in another order.
bool SamePoints(const std::vector<SeenPoint>& a, const std::vector<SeenPoint>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].handle != b[i].handle || std::memcmp(a[i].position, b[i].position, sizeof(a[i].position)) != 0 ||
            std::memcmp(a[i].normal, b[i].normal, sizeof(a[i].normal)) != 0)
            return false;
    return true;
}
}

// Each shape starts with its lowest point 1 m above the floor (centre at 1.5, half height 0.5) and
// must end nearly still with its centre at the half height.
TEST_F(ContactPipeline, ShapesDroppedOnTheFloorComeToRestOnIt)
{
    // Continuous bodies get their contacts from the pose at the start of each step as well.
    struct Case
    {
        // Labels the trace and also picks the shape below, where a name other than box or sphere
        // gives the hull.
        const char* name;
        float halfHeight;
        unsigned continuous;
    } cases[] = {{"box", 0.5f, 0}, {"sphere", 0.5f, 0}, {"hull", 0.5f, 0}, {"box", 0.5f, 1}, {"sphere", 0.5f, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.name << (c.continuous ? ", continuous" : ""));
        TolvaxCollision* collision = nullptr;
        if (std::string(c.name) == "box")
            collision = TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr);
        else if (std::string(c.name) == "sphere")
            collision = TolvaxCreateSphere(mWorld, 0.5f, 0, nullptr);
        else
        {
            float corners[8][3];
            // Bit k of i picks the sign on axis k, which visits every corner once: i = 5, binary
            // 101, gives (0.5, -0.5, 0.5).
            for (int i = 0; i < 8; i++)
                for (int k = 0; k < 3; k++)
                    corners[i][k] = (i >> k) & 1 ? 0.5f : -0.5f;
            // The 12 is the stride in bytes from one corner to the next, three floats of 4 bytes.
            collision = TolvaxCreateConvexHull(mWorld, 8, &corners[0][0], 12, 0.0f, 0, nullptr);
        }
        const TolvaxBody* body = Drop(collision, 0.0f, 1.5f, 0.0f);
        TolvaxBodySetContinuousCollisionMode(body, c.continuous);
        RunSteps(mWorld, 150);
        EXPECT_NEAR(Height(body), c.halfHeight, 0.02f);
        float velocity[3];
        TolvaxBodyGetVelocity(body, velocity);
        EXPECT_NEAR(velocity[1], 0.0f, 0.05f);
        EXPECT_GT(mObserver.contactCalls, 0);
        TolvaxDestroyBody(mWorld, body);
        // Assigning keeps the observer's address, which the material still holds, and clears the
        // counter so that the next case must make contacts of its own.
        mObserver = Observer();
    }
}

TEST_F(ContactPipeline, RestingBoxKeepsItsContactWhileTheCallbackStillRuns)
{
    const TolvaxBody* box = Drop(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr), 0.0f, 1.0f, 0.0f);
    RunSteps(mWorld, 240);
    ASSERT_NEAR(Height(box), 0.5f, 0.02f);
    // Checked before the loop, which would pass without testing anything on an empty list.
    ASSERT_EQ(mObserver.lastPoints.size(), 4u);
    for (const SeenPoint& p : mObserver.lastPoints)
        EXPECT_NEAR(p.normal[1], 1.0f, 1e-4f) << "from the floor toward the box";

    // At rest the narrow phase keeps the points it has, and the callback is still told every
    // step. The resting box creeps by about 1e-5 a step, so its points are made again only when
    // the creep passes the reuse tolerance of 1e-3, and then on the same nodes.
    int remade = 0;
    for (int i = 0; i < 30; i++)
    {
        // A copy, because the callback clears and refills lastPoints during the step below.
        const std::vector<SeenPoint> before = mObserver.lastPoints;
        const int calls = mObserver.contactCalls;
        RunSteps(mWorld, 1);
        EXPECT_EQ(mObserver.contactCalls, calls + 1);
        // Stops the test on a change of size, since the loop below indexes both lists up to the
        // old one.
        ASSERT_EQ(mObserver.lastPoints.size(), before.size());
        for (size_t k = 0; k < before.size(); k++)
            EXPECT_EQ(mObserver.lastPoints[k].handle, before[k].handle) << "no new node";
        remade += SamePoints(before, mObserver.lastPoints) ? 0 : 1;
    }
    // Thirty steps of 1e-5 creep add up to 3e-4, well under the tolerance of 1e-3, so one crossing
    // is the most to expect and the bound leaves room for one more.
    EXPECT_LE(remade, 2);
}

TEST_F(ContactPipeline, BoxOverlapCallbackDecidesWhetherThePairGetsPoints)
{
    for (int accept : {0, 1})
    {
        SCOPED_TRACE(::testing::Message() << "callback returns " << accept);
        // The reset comes first: after Drop it would wipe the body just recorded, and after the
        // next line it would put acceptPairs back to 1.
        mObserver = Observer();
        mObserver.acceptPairs = accept;
        const TolvaxBody* box = Drop(TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr), 0.0f, 0.6f, 0.0f);
        RunSteps(mWorld, 60);
        // Shows that the pair did reach the callback, so that missing contacts in the refused case
        // come from its answer and not from boxes that never met.
        EXPECT_GT(mObserver.overlapCalls, 0);
        if (accept)
        {
            EXPECT_GT(mObserver.contactCalls, 0);
            EXPECT_NEAR(Height(box), 0.5f, 0.02f);
        }
        else
        {
            EXPECT_EQ(mObserver.contactCalls, 0);
            EXPECT_LT(Height(box), -1.0f) << "fell through the floor";
            // A refused pair may still have a joint, as long as it is empty; having no joint at
            // all passes too.
            for (const TolvaxJoint* joint = TolvaxBodyGetFirstContactJoint(box); joint;
                 joint = TolvaxBodyGetNextContactJoint(box, joint))
                EXPECT_EQ(TolvaxContactJointGetContactCount(joint), 0);
        }
        TolvaxDestroyBody(mWorld, box);
    }
}

TEST_F(ContactPipeline, StepAndCollideAgreeOnBoxesFaceToFace)
{
    // Two boxes of half size 1, the upper one 0.05 deep in the lower: the step's points (with the
    // pair's surface thickness) and the pair query's (with the defaults) are the corners of the
    // overlap square, 0.025 below the upper box's bottom face.
    for (float thickness : {0.0f, 1.0f / 256.0f})
    {
        SCOPED_TRACE(::testing::Message() << "thickness " << thickness);
        TolvaxMaterialSetSurfaceThickness(mWorld, 0, 0, thickness);
        // Empties firstPoints, which would otherwise keep the points of the previous thickness.
        mObserver = Observer();
        TolvaxCollision* cube = TolvaxCreateBox(mWorld, 2.0f, 2.0f, 2.0f, 0, nullptr);
        // Taken before Drop gives up the cube, so that the query has a reference of its own to use
        // and release.
        TolvaxCollision* query = TolvaxCollisionCreateInstance(cube);
        const TolvaxBody* lower = TolvaxCreateBody(mWorld, cube, Placement(20.0f, 1.0f, 0.0f).m);
        const TolvaxBody* upper = Drop(cube, 20.0f, 2.95f, 0.0f);
        RunSteps(mWorld, 1);
        ASSERT_EQ(mObserver.firstPoints.size(), 4u);

        float positions[3 * 4], normals[3 * 4], penetrations[4];
        long long attributes[4];
        // The same poses the bodies were created at, so the query and the step's first points
        // describe the same geometry.
        const Placement a(20.0f, 1.0f, 0.0f), b(20.0f, 2.95f, 0.0f);
        ASSERT_EQ(TolvaxCollisionCollide(mWorld, 4, query, a.m, query, b.m, positions, normals, penetrations, attributes, 0), 4);
        for (int i = 0; i < 4; i++)
        {
            // The same depth, 0.0421875, is expected in both passes: the query is given shapes and
            // not bodies, and the thickness is set on the material pair.
            EXPECT_NEAR(penetrations[i], std::max(0.0f, 0.05f - kSkin), 1e-4f);
            EXPECT_NEAR(normals[3 * i + 1], 1.0f, 1e-5f) << "from A toward B";
            const SeenPoint* match = nullptr;
            // Points are paired by x and z because the two lists may be ordered differently; the
            // corners lie 2 apart, so a tolerance of 1e-3 cannot confuse them.
            for (const SeenPoint& p : mObserver.firstPoints)
                if (std::fabs(p.position[0] - positions[3 * i]) < 1e-3f && std::fabs(p.position[2] - positions[3 * i + 2]) < 1e-3f)
                    match = &p;
            ASSERT_NE(match, nullptr) << "corner " << i;
            EXPECT_NEAR(std::fabs(match->position[0] - 20.0f), 1.0f, 1e-3f);
            EXPECT_NEAR(std::fabs(match->position[2]), 1.0f, 1e-3f);
            EXPECT_NEAR(match->position[1], positions[3 * i + 1], 1e-3f);
            EXPECT_NEAR(match->normal[1], 1.0f, 1e-4f);
        }
        TolvaxDestroyCollision(query);
        TolvaxDestroyBody(mWorld, upper);
        TolvaxDestroyBody(mWorld, lower);
    }
}

TEST_F(ContactPipeline, CollideContinueAnswersFromTheStartOfTheStep)
{
    TolvaxCollision* cube = TolvaxCreateBox(mWorld, 2.0f, 2.0f, 2.0f, 0, nullptr);
    // The top of A is at 1.0. The bottom of B is at 0.95 in the first pose, an overlap of 0.05,
    // and at 1.5 in the second, a gap of 0.5 that its upward motion only widens.
    const Placement a(0.0f, 0.0f, 0.0f), overlapping(0.0f, 1.95f, 0.0f), apart(0.0f, 2.5f, 0.0f);
    const float still[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 5.0f, 0.0f};
    float positions[3 * 128], normals[3 * 128], penetrations[128], toi;

    // Overlapping shapes: the discrete points, found at time 0.
    const int count = TolvaxCollisionCollideContinue(mWorld, 128, kStep, cube, a.m, still, still, cube, overlapping.m, up, still, &toi,
                                                     positions, normals, penetrations, 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(toi, 0.0f);
    for (int i = 0; i < count; i++)
    {
        EXPECT_NEAR(penetrations[i], 0.05f - kSkin, 1e-4f);
        EXPECT_NEAR(normals[3 * i + 1], 1.0f, 1e-5f);
        // Midway between the top of A at 1.0 and the bottom of B at 0.95.
        EXPECT_NEAR(positions[3 * i + 1], 0.975f, 1e-4f);
    }

    // Shapes moving apart never meet: the time of impact stays the whole step.
    toi = -1.0f;
    EXPECT_EQ(TolvaxCollisionCollideContinue(mWorld, 128, kStep, cube, a.m, still, still, cube, apart.m, up, still, &toi, positions,
                                             normals, penetrations, 0),
              0);
    EXPECT_EQ(toi, kStep);

    // The host's maximum and thread slot are respected.
    struct Case
    {
        // A maximum of zero or less gives nothing, 1 and 2 cut the four points short, and 200
        // still gives just the four there are. Thread slots 16 and -1 are refused and read as no
        // hit.
        int maxSize, threadIndex, expected;
    } cases[] = {{0, 0, 0}, {-3, 0, 0}, {1, 0, 1}, {2, 0, 2}, {200, 0, 4}, {128, 16, 0}, {128, -1, 0}};
    for (const Case& c : cases)
    {
        float canary[3 * 5];
        std::fill(std::begin(canary), std::end(canary), 7.0f);
        // Only the small maximums write into the guarded array; the others use the large one.
        float* out = c.maxSize > 0 && c.maxSize < 5 ? canary : positions;
        // A time the query is not expected to answer with, so the check on toi shows that the call
        // wrote it even when it returns no points.
        toi = -1.0f;
        EXPECT_EQ(TolvaxCollisionCollideContinue(mWorld, c.maxSize, kStep, cube, a.m, still, still, cube, overlapping.m, up, still, &toi,
                                                 out, normals, penetrations, c.threadIndex),
                  c.expected)
            << "max " << c.maxSize << " thread " << c.threadIndex;
        EXPECT_EQ(toi, c.expected ? 0.0f : kStep);
        if (out == canary)
        {
            // The first float after the allowed points: index 3 for a maximum of 1, index 6 for 2.
            EXPECT_EQ(canary[3 * c.maxSize], 7.0f) << "nothing past the host's maximum";
        }
    }
    TolvaxDestroyCollision(cube);
}
