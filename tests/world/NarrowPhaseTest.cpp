/*
 * Exercises the narrow phase between hand-made body pairs in a real engine world, checking
 * normals, penetrations, point counts and cached state against values worked out from simple
 * geometry. The fixture builds bodies and contacts, and its run helper sends one contact through
 * the search and then through the merge, the refresh or the row reset, returning the entry for
 * inspection. Later tests enter by the services interface instead, filling a pair descriptor as a
 * shape would for one of its children. Bodies must be attached to a contact before it is run, and
 * a contact carries its separating normal, points and row count from one run to the next, so the
 * order of runs within a test matters.
 */
#include "collision/ktCollisionInstance.h"
#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "collision/ktContactPoint.h"
#include "collision/ktNarrowPhaseServices.h"
#include "world/ktNarrowPhase.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr float kStep = 1.0f / 60.0f;
// Taken off the geometric overlap in the expected penetrations: surfaces 0.05 deep in each other
// should report 0.05 - 0.0078125 = 0.0421875.
constexpr float kSkin = 1.0f / 128.0f;

ktMatrix At(float x, float y, float z)
{
    ktMatrix m = ktIdentityMatrix();
    m.mPosit = ktVector(x, y, z, 1.0f);
    return m;
}

enum class Shape
{
    kBox,
    kSphere,
    kHull,
    kNull
};

const char* Name(Shape shape)
{
    // Indexed by the enum's value, so the names must stay in the order of the Shape enumerators.
    static const char* kNames[] = {"box", "sphere", "hull", "null"};
    return kNames[int(shape)];
}

/// An engine world whose bodies are paired by hand: a contact between two bodies goes through the
/// narrow phase exactly as the step's contact wave sends it.
class NarrowPhase : public ::testing::Test
{
protected:
    // The world is placed through mAllocator, which therefore has to be declared before mWorld so
    // that it is constructed first and destroyed last.
    NarrowPhase() : mWorld(new (&mAllocator) ktWorld(&mAllocator)) {}
    ~NarrowPhase() override
    {
        // The world must go before the byte count is read, because its own memory comes from the
        // same allocator. The check then makes every test in the fixture a leak test as well.
        delete mWorld;
        EXPECT_EQ(mAllocator.GetBytesInUse(), 0);
    }

    /// A shape of half size 1 (a cube of side 2, a unit sphere, a hull of the cube's corners).
    ktCollisionInstance* CreateShape(Shape shape)
    {
        switch (shape)
        {
        case Shape::kBox:
            return mWorld->CreateBox(2.0f, 2.0f, 2.0f, 0, ktIdentityMatrix());
        case Shape::kSphere:
            return mWorld->CreateSphere(1.0f, 0, ktIdentityMatrix());
        case Shape::kHull:
        {
            std::vector<float> corners;
            // Bit k of i picks the sign along axis k, so the eight values of i give the eight
            // corners: i = 5 (binary 101) becomes (1, -1, 1).
            for (int i = 0; i < 8; i++)
                for (int k = 0; k < 3; k++)
                    corners.push_back((i >> k) & 1 ? 1.0f : -1.0f);
            return mWorld->CreateConvexHull(8, corners.data(), 12, 0.0f, 0, ktIdentityMatrix());
        }
        case Shape::kNull:
            break;
        }
        return mWorld->CreateNull();
    }
    ktBody* AddBody(Shape shape, const ktMatrix& matrix)
    {
        ktCollisionInstance* instance = CreateShape(shape);
        ktBody* body = mWorld->CreateBody(instance, matrix);
        // Gives up the reference held since creation. The body keeps the instance in use, and
        // tests reach it later through GetCollision().
        instance->Release();
        return body;
    }
    ktContact* Pair(ktBody* body0, ktBody* body1)
    {
        auto* contact = static_cast<ktContact*>(mWorld->CreateContact(body0, body1));
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The && keeps a null contact from being attached.
        EXPECT_TRUE(contact && mWorld->AttachConstraint(contact, body0, body1));
        return contact;
    }
    /// The contact wave's work on one entry: the narrow phase, then the merge or the refresh.
    ktCollectorEntry Run(ktContact* contact)
    {
        // The entry starts with values the tests don't expect, such as a count of -7 and flags of
        // 9, so a field that CalculateContacts leaves unwritten shows up as a failure instead of
        // passing as zero.
        ktCollectorEntry entry{contact, nullptr, -1.0f, -7, 9, 9, 9};
        ktNarrowPhase::CalculateContacts(*mWorld, entry, kStep, 0);
        // New points are merged into the contact, and a reused entry, which brings none, has its
        // kept points refreshed. With neither, the row count drops to 0 so that old rows don't
        // linger. A trigger hit without reuse changes nothing here.
        if (entry.mPointCount > 0 && !entry.mTriggerHit)
            ktNarrowPhase::ProcessNewContacts(entry, kStep, 0);
        else if (entry.mReused)
            ktNarrowPhase::ProcessCachedContacts(entry, kStep, 0);
        else if (!entry.mTriggerHit)
            contact->SetMaxRowCount(0);
        return entry;
    }
    // Returns the node pointers in list order, so that comparing two results shows whether the
    // nodes themselves were kept, not just equal values.
    static std::vector<ktContactPointNode*> Nodes(const ktContact* contact)
    {
        std::vector<ktContactPointNode*> nodes;
        for (ktContactPointNode* node = contact->GetFirst(); node; node = node->GetNext())
            nodes.push_back(node);
        return nodes;
    }

    ktMemoryAllocator mAllocator;
    ktWorld* mWorld;
};
}

TEST_F(NarrowPhase, NormalsPointFromBody1TowardBody0WhicheverShapeDrives)
{
    // Body 0 sits on body 1, their surfaces 0.05 deep in each other. The shape-pair table makes
    // the sphere drive against anything and leaves box and hull pairs to body 0's shape, so both
    // orders of each mixed pair are covered.
    struct Case
    {
        Shape top, bottom;
        int count;
    } cases[] = {
        {Shape::kBox, Shape::kBox, 4},       {Shape::kSphere, Shape::kBox, 1},  {Shape::kBox, Shape::kSphere, 1},
        {Shape::kHull, Shape::kBox, 4},      {Shape::kBox, Shape::kHull, 4},    {Shape::kSphere, Shape::kHull, 1},
        {Shape::kHull, Shape::kSphere, 1},   {Shape::kSphere, Shape::kSphere, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Name(c.top)) + " on " + Name(c.bottom));
        // The top shape reaches down to 1.95 - 1 = 0.95 and the bottom one up to 1, which gives
        // the overlap of 0.05 and puts the expected contact height midway, at 0.975.
        ktBody* top = AddBody(c.top, At(0.0f, 1.95f, 0.0f));
        ktBody* bottom = AddBody(c.bottom, At(0.0f, 0.0f, 0.0f));
        ktContact* contact = Pair(top, bottom);
        const ktCollectorEntry entry = Run(contact);
        // Fatal, since the loop below indexes mPoints by this count.
        ASSERT_EQ(entry.mPointCount, c.count);
        EXPECT_EQ(entry.mTime, 0.0f) << "points found at the start of the step";
        EXPECT_EQ(entry.mTriggerHit, 0);
        EXPECT_EQ(entry.mReserved, 0);
        EXPECT_EQ(entry.mReused, 0);
        EXPECT_EQ(contact->GetBody0(), top) << "a convex body 0 keeps its place";
        for (int i = 0; i < entry.mPointCount; i++)
        {
            const ktContactPoint& p = entry.mPoints[i];
            EXPECT_NEAR(p.mNormal.x, 0.0f, 1e-4f);
            EXPECT_NEAR(p.mNormal.y, 1.0f, 1e-4f);
            EXPECT_NEAR(p.mNormal.z, 0.0f, 1e-4f);
            EXPECT_NEAR(p.mPosition.y, 0.975f, 2e-3f);
            EXPECT_NEAR(p.mPenetration, 0.05f - kSkin, 2e-3f);
            EXPECT_EQ(p.mBody[0], top);
            EXPECT_EQ(p.mBody[1], bottom);
            EXPECT_EQ(p.mInstance[0], top->GetCollision());
            EXPECT_EQ(p.mInstance[1], bottom->GetCollision());
        }
        EXPECT_EQ(contact->GetCount(), c.count);
        // Three rows are reserved for each point, so a four-point box pair needs 12.
        EXPECT_EQ(contact->GetMaxRowCount(), 3 * c.count);
        // Removing the bodies takes their contact along, and the next case can use the same two
        // places.
        mWorld->DestroyBody(top);
        mWorld->DestroyBody(bottom);
    }
}

TEST_F(NarrowPhase, ShapePairTableChoosesTheDrivingShape)
{
    // Body 0 hangs 2.5 above body 1, turned a quarter about z so that its x axis points up. A pair
    // keeps its separating normal in the driving shape's space, from that shape toward the other:
    // (-1, 0, 0) when body 0 drives, (0, 1, 0) when body 1 does. A sphere drives against anything;
    // otherwise the handling body 0 does.
    struct Case
    {
        Shape shape0, shape1;
        float x, y;
    } cases[] = {
        {Shape::kBox, Shape::kSphere, 0.0f, 1.0f},  {Shape::kSphere, Shape::kBox, -1.0f, 0.0f},
        {Shape::kHull, Shape::kSphere, 0.0f, 1.0f}, {Shape::kBox, Shape::kHull, -1.0f, 0.0f},
        {Shape::kHull, Shape::kBox, -1.0f, 0.0f},   {Shape::kBox, Shape::kBox, -1.0f, 0.0f},
    };
    ktMatrix turned = At(0.0f, 2.5f, 0.0f);
    // Body 0's x axis becomes world up and its y axis world -x. The world direction down to body
    // 1, (0, -1, 0), has dot products -1 and 0 with these axes, hence (-1, 0, 0) in body 0's
    // space. Without the turn, a normal wrongly kept in world space would look the same as one
    // kept in body 0's space.
    turned.mFront = ktVector(0.0f, 1.0f, 0.0f, 0.0f);
    turned.mUp = ktVector(-1.0f, 0.0f, 0.0f, 0.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Name(c.shape0)) + " against " + Name(c.shape1));
        ktBody* body0 = AddBody(c.shape0, turned);
        ktBody* body1 = AddBody(c.shape1, At(0.0f, 0.0f, 0.0f));
        ktContact* contact = Pair(body0, body1);
        // The shapes are 2.5 - 2 = 0.5 apart, so the run makes no points but still leaves the
        // separating normal behind in the contact.
        EXPECT_EQ(Run(contact).mPointCount, 0);
        const ktVector& normal = contact->GetSeparatingNormal();
        EXPECT_NEAR(normal.x, c.x, 1e-3f);
        EXPECT_NEAR(normal.y, c.y, 1e-3f);
        EXPECT_NEAR(normal.z, 0.0f, 1e-3f);
        mWorld->DestroyBody(body0);
        mWorld->DestroyBody(body1);
    }
}

TEST_F(NarrowPhase, PairsWithoutAHullOrApartLeaveADefinedEmptyEntry)
{
    ktBody* box = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
    ktBody* null = AddBody(Shape::kNull, At(0.0f, 0.5f, 0.0f));
    ktBody* far = AddBody(Shape::kBox, At(0.0f, 2.5f, 0.0f));
    // The null shape is tried as body 0 and as body 1, at a place where a real shape would overlap
    // the box. The third pair has hulls on both sides but a gap of 0.5.
    for (ktContact* contact : {Pair(null, box), Pair(box, null), Pair(far, box)})
    {
        const ktCollectorEntry entry = Run(contact);
        EXPECT_EQ(entry.mPointCount, 0);
        // An entry without points carries the whole step as its time, whereas points found at the
        // start of the step give 0.
        EXPECT_EQ(entry.mTime, kStep);
        EXPECT_EQ(entry.mTriggerHit, 0);
        EXPECT_EQ(entry.mReserved, 0);
        EXPECT_EQ(entry.mReused, 0);
        EXPECT_EQ(contact->GetCount(), 0);
    }
}

TEST_F(NarrowPhase, UnmovedBodiesKeepTheirPointsAndAnyMotionRemakesThem)
{
    ktBody* box = AddBody(Shape::kBox, At(0.0f, 1.95f, 0.0f));
    ktBody* floor = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
    ktContact* contact = Pair(box, floor);
    ASSERT_EQ(Run(contact).mPointCount, 4);
    // Node addresses and copies of the positions are taken now, because the later runs work on the
    // same list.
    const std::vector<ktContactPointNode*> nodes = Nodes(contact);
    std::vector<ktVector> positions;
    for (const ktContactPointNode* node : nodes)
        positions.push_back(node->GetValue().mPosition);

    // Nothing moved: the points are kept as they are, values refreshed from the pair.
    contact->GetMaterial()->mSoftness = 0.3f;
    const ktCollectorEntry kept = Run(contact);
    EXPECT_EQ(kept.mReused, 1);
    EXPECT_EQ(kept.mPointCount, 0);
    EXPECT_EQ(Nodes(contact), nodes);
    for (size_t i = 0; i < nodes.size(); i++)
    {
        // Compared byte for byte: a recomputed position could come out nearly equal, a kept one is
        // identical.
        EXPECT_EQ(std::memcmp(&nodes[i]->GetValue().mPosition, &positions[i], sizeof(ktVector)), 0);
        EXPECT_EQ(nodes[i]->GetValue().mSoftness, 0.3f);
    }
    EXPECT_EQ(contact->GetMaxRowCount(), 12);

    // A contact left without rows is searched again even though nothing moved.
    contact->SetMaxRowCount(0);
    EXPECT_EQ(Run(contact).mPointCount, 4);

    // A move of 0.01 is far beyond the reuse tolerance: new points, on the same nodes.
    box->SetMatrix(At(0.0f, 1.94f, 0.0f));
    const ktCollectorEntry moved = Run(contact);
    EXPECT_EQ(moved.mReused, 0);
    ASSERT_EQ(moved.mPointCount, 4);
    EXPECT_NEAR(moved.mPoints[0].mPenetration, 0.06f - kSkin, 1e-3f);
    EXPECT_EQ(Nodes(contact).size(), 4u);
    for (ktContactPointNode* node : Nodes(contact))
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end()) << "no new node";
}

TEST_F(NarrowPhase, CachedSeparatingNormalNeverHidesAnOverlap)
{
    ktBody* box = AddBody(Shape::kBox, At(0.0f, 2.5f, 0.0f));
    ktBody* floor = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
    ktContact* contact = Pair(box, floor);
    // Checked before the first run, because running the narrow phase clears the new-pair state
    // even when it finds no points.
    ASSERT_TRUE(contact->IsNewPair());
    EXPECT_EQ(Run(contact).mPointCount, 0);
    EXPECT_FALSE(contact->IsNewPair());
    // The box drives: the normal is kept in its space, from it toward the floor.
    const ktVector normal = contact->GetSeparatingNormal();
    EXPECT_NEAR(normal.y, -1.0f, 1e-4f);

    // Next step the boxes overlap: the cached normal no longer separates them.
    box->SetMatrix(At(0.0f, 1.95f, 0.0f));
    EXPECT_EQ(Run(contact).mPointCount, 4);

    // A cached normal that is simply wrong proves nothing either.
    box->SetMatrix(At(0.3f, 1.9f, 0.0f));
    contact->RemoveAllPoints();
    // GetSeparatingNormal returns a reference into the contact, so this assignment overwrites the
    // cached value that the next run starts from.
    contact->GetSeparatingNormal() = ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Run(contact).mPointCount, 4);
}

TEST_F(NarrowPhase, SurfaceThicknessJoinsShapesJustApartAndDeepensOverlaps)
{
    struct Case
    {
        // A negative gap is an overlap. The thickness 1/256 is 0.00390625, so a gap of 0.002 is
        // bridged and one of 0.01 is not. In the bridged case 0.0039 - 0.002 - 0.0078 is below
        // zero, and the expected penetration is 0 rather than a negative number. In the second
        // case the thickness adds to the depth: 0.0039 + 0.05 - 0.0078 = 0.0461.
        float gap, thickness;
        int count;
        float penetration;
    } cases[] = {
        {-0.05f, 0.0f, 4, 0.05f - kSkin},
        {-0.05f, 1.0f / 256.0f, 4, 1.0f / 256.0f + 0.05f - kSkin},
        {0.002f, 1.0f / 256.0f, 4, 0.0f},
        {0.01f, 1.0f / 256.0f, 0, 0.0f},
        {0.002f, 0.0f, 0, 0.0f},
    };
    ktBody* floor = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "gap " << c.gap << " thickness " << c.thickness);
        ktBody* box = AddBody(Shape::kBox, At(0.0f, 2.0f + c.gap, 0.0f));
        ktContact* contact = Pair(box, floor);
        // Has to be set before the run, and for every case, since each case makes a new contact.
        contact->GetMaterial()->mSurfaceThickness = c.thickness;
        const ktCollectorEntry entry = Run(contact);
        ASSERT_EQ(entry.mPointCount, c.count);
        for (int i = 0; i < entry.mPointCount; i++)
            EXPECT_NEAR(entry.mPoints[i].mPenetration, c.penetration, 1e-4f);
        mWorld->DestroyBody(box);
    }
}

TEST_F(NarrowPhase, TriggerVolumesReportTheOverlapWithoutPoints)
{
    ktBody* floor = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
    for (float height : {1.95f, 2.5f})
    {
        ktBody* box = AddBody(Shape::kBox, At(0.0f, height, 0.0f));
        // The flag sits on the collision instance, and AddBody gives each body its own, so the
        // floor stays an ordinary shape.
        box->GetCollision()->SetTriggerVolume(true);
        ktContact* contact = Pair(box, floor);
        const ktCollectorEntry entry = Run(contact);
        EXPECT_EQ(entry.mPointCount, 0);
        // Two half sizes of 1 touch at a height of 2, so 1.95 must report a hit and 2.5 must not.
        EXPECT_EQ(entry.mTriggerHit, height < 2.0f ? 1 : 0) << "height " << height;
        EXPECT_EQ(contact->GetCount(), 0);
        mWorld->DestroyBody(box);
    }
}

TEST_F(NarrowPhase, SwappedBodiesTakeTheirGraphEdgesAlong)
{
    ktBody* a = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
    ktBody* b = AddBody(Shape::kBox, At(0.0f, 5.0f, 0.0f));
    ktContact* contact = Pair(a, b);
    ktNarrowPhase::SwapBodies(*contact);
    ASSERT_EQ(contact->GetBody0(), b);
    ASSERT_EQ(contact->GetBody1(), a);
    // Each body has just this one contact, so the first edge in its row must be the one the
    // contact now holds for it. Swapping the bodies without their edges would leave each edge in
    // the other body's row.
    EXPECT_EQ(contact->GetEdge0(), b->GetGraphRow()->GetFirstEdge());
    EXPECT_EQ(contact->GetEdge1(), a->GetGraphRow()->GetFirstEdge());
    EXPECT_EQ(contact->GetEdgeOf(b)->GetOtherBody(), a);
    EXPECT_EQ(contact->GetEdgeOf(a)->GetOtherBody(), b);
    // Destroying a body through its row still finds and removes the contact.
    mWorld->DestroyBody(a);
    EXPECT_EQ(mWorld->GetContactCount(), 0);
}

// ---- the narrow phase as shapes reach it -----------------------------------------------------

namespace
{
/// The descriptor a compound fills for one child: the handling (convex) body and its instance
/// second, the other body and its instance first.
ktContactPairDescriptor ChildPair(ktContact* contact, ktContactPoint* points, int capacity)
{
    // The descriptor borrows the contact, the buffer and the normal, so all of them must outlive
    // it. The distance limit is copied at this point, so a later change of the material's
    // thickness wouldn't reach the pair.
    ktContactPairDescriptor pair;
    pair.mContact = contact;
    pair.mSecondBody = contact->GetBody0();
    pair.mFirstBody = contact->GetBody1();
    pair.mSecondInstance = contact->GetBody0()->GetCollision();
    pair.mFirstInstance = contact->GetBody1()->GetCollision();
    pair.mPoints = points;
    pair.mCapacity = capacity;
    pair.mTime = kStep;
    pair.mDistanceLimit = contact->GetMaterial()->mSurfaceThickness;
    // Points at the contact's own cached normal, so a child search can share it with the contact.
    pair.mSeparatingNormal = &contact->GetSeparatingNormal();
    return pair;
}

/// Points spread 10 apart on a grid, far from each other and from the test boxes' points.
std::vector<ktContactPoint> SpreadPoints(int count)
{
    // The buffer has kMaxPoints entries whatever the count, leaving room for points to be appended
    // after the spread ones. Index 13, for example, lands at x = 60, y = 10, while the test boxes
    // stay within 1 of the origin in x.
    std::vector<ktContactPoint> points(ktNarrowPhase::kMaxPoints);
    for (int i = 0; i < count; i++)
        points[i].mPosition = ktVector(float(i % 12) * 10.0f + 50.0f, float(i / 12) * 10.0f, 0.0f, 1.0f);
    return points;
}
}

TEST_F(NarrowPhase, ChildPairThroughTheServicesGetsTheContactsOfTheWorldsDispatch)
{
    // Each pair twice, in the same place: once through the world's dispatch as the contact wave
    // runs it, once as a shape hands a child pair over. Both start from fresh contacts.
    struct Case
    {
        Shape top, bottom;
        float x, y;
    } cases[] = {
        {Shape::kBox, Shape::kBox, 0.3f, 1.95f},    {Shape::kSphere, Shape::kBox, 0.2f, 1.9f},
        {Shape::kBox, Shape::kSphere, -0.4f, 1.97f}, {Shape::kHull, Shape::kSphere, 0.0f, 1.93f},
        {Shape::kBox, Shape::kHull, 0.5f, 1.9f},     {Shape::kHull, Shape::kBox, 1.5f, 1.92f},
    };
    // The world itself implements the services, and calling through this type takes the route a
    // shape takes.
    ktNarrowPhaseServices& services = *mWorld;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Name(c.top)) + " on " + Name(c.bottom));
        // Two contacts are needed because a run leaves its normal in the contact, and the second
        // search would otherwise start from the first one's result. Bodies of earlier cases stay
        // in the same places, but only pairs made by hand are run, so they don't interfere.
        ktContact* stepContact = Pair(AddBody(c.top, At(c.x, c.y, 0.0f)), AddBody(c.bottom, At(0.0f, 0.0f, 0.0f)));
        ktContact* childContact = Pair(AddBody(c.top, At(c.x, c.y, 0.0f)), AddBody(c.bottom, At(0.0f, 0.0f, 0.0f)));

        ktCollectorEntry entry{stepContact, nullptr, -1.0f, -7, 9, 9, 9};
        ktNarrowPhase::CalculateContacts(*mWorld, entry, kStep, 0);
        ASSERT_GT(entry.mPointCount, 0);
        // Copied before the second search, so the comparison doesn't depend on what that search
        // does to the storage behind mPoints.
        const std::vector<ktContactPoint> expected(entry.mPoints, entry.mPoints + entry.mPointCount);

        std::vector<ktContactPoint> points(ktNarrowPhase::kMaxPoints);
        ktContactPairDescriptor pair = ChildPair(childContact, points.data(), ktNarrowPhase::kMaxPoints);
        // Takes the number of points already in the buffer and the most this call may add, and
        // returns the new total. Starting from 0, the total is the child's own count.
        const int count = services.AddChildContacts(pair, 0, ktNarrowPhase::kMaxPoints);
        ASSERT_EQ(count, int(expected.size()));
        EXPECT_EQ(pair.mPoints, points.data()) << "the descriptor's buffer is restored";
        EXPECT_EQ(pair.mCapacity, ktNarrowPhase::kMaxPoints);
        for (int i = 0; i < count; i++)
        {
            const ktContactPoint& p = points[i];
            const ktContactPoint& e = expected[i];
            for (int k = 0; k < 3; k++)
            {
                // Exact equality is intended: in the same place both routes must do the same
                // arithmetic, not merely agree within a tolerance.
                EXPECT_EQ(p.mPosition[k], e.mPosition[k]) << i;
                EXPECT_EQ(p.mNormal[k], e.mNormal[k]) << i;
            }
            EXPECT_EQ(p.mPenetration, e.mPenetration) << i;
            // The descriptor's second body becomes the point's body 0, the same order as in the
            // contact.
            EXPECT_EQ(p.mBody[0], childContact->GetBody0());
            EXPECT_EQ(p.mBody[1], childContact->GetBody1());
            EXPECT_EQ(p.mInstance[0], childContact->GetBody0()->GetCollision());
            EXPECT_EQ(p.mInstance[1], childContact->GetBody1()->GetCollision());
        }
    }
}

TEST_F(NarrowPhase, ChildPointsKeepToTheCallLimitTheBufferAndTheThinningRule)
{
    // The box pair makes 4 points. A child's points go after those already found, within the call
    // limit and the buffer's room; once the total passes 96 the buffer is thinned to 16.
    struct Case
    {
        // 92 + 4 = 96 stays whole, while 93 + 4 = 97 is thinned to 16. With 126 before, only 2
        // fit, but 128 is still over 96. A full buffer of 128 gains nothing and is thinned all the
        // same. With 10 before and a capacity of 12, just 2 of the 4 points are taken, and a call
        // limit of 0 takes none.
        int before, callLimit, capacity, total;
    } cases[] = {
        {0, 2, 128, 2},     {0, 128, 128, 4},    {90, 128, 128, 94},  {92, 128, 128, 96}, {93, 128, 128, 16},
        {126, 128, 128, 16}, {128, 128, 128, 16}, {10, 128, 12, 12},   {0, 0, 128, 0},
    };
    ktNarrowPhaseServices& services = *mWorld;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.before) + " before, limit " + std::to_string(c.callLimit) + ", capacity " +
                     std::to_string(c.capacity));
        ktBody* top = AddBody(Shape::kBox, At(0.0f, 1.95f, 0.0f));
        ktBody* bottom = AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f));
        std::vector<ktContactPoint> points = SpreadPoints(c.before);
        // A separate copy, because the call works on the original buffer and may thin it.
        const std::vector<ktContactPoint> spread = points;
        ktContactPairDescriptor pair = ChildPair(Pair(top, bottom), points.data(), c.capacity);
        const int total = services.AddChildContacts(pair, c.before, c.callLimit);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(pair.mCapacity, c.capacity);
        // A thinned total of 16 is below the 93 or more points that led to it, so this test tells
        // the two outcomes apart. After thinning, positions in the buffer no longer match the
        // order of arrival.
        if (total >= c.before)   // not thinned
        {
            for (int i = 0; i < c.before; i++)
                EXPECT_EQ(points[i].mPosition.x, spread[i].mPosition.x) << "earlier points stay in place";
            // The spread points have heights that are multiples of 10, so a height of 0.975 can
            // only belong to the boxes.
            for (int i = c.before; i < total; i++)
                EXPECT_NEAR(points[i].mPosition.y, 0.975f, 2e-3f) << "the boxes' point " << i;
        }
        mWorld->DestroyBody(top);
        mWorld->DestroyBody(bottom);
    }
}

TEST_F(NarrowPhase, ChildPairWithoutAPairRoutineMakesNoPoints)
{
    // A convex against a shape without a hull gets nothing, as the world's dispatch gives it.
    ktContact* contact = Pair(AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f)), AddBody(Shape::kNull, At(0.0f, 0.5f, 0.0f)));
    std::vector<ktContactPoint> points(ktNarrowPhase::kMaxPoints);
    ktContactPairDescriptor pair = ChildPair(contact, points.data(), ktNarrowPhase::kMaxPoints);
    // Raised beforehand so that the last check proves the call clears it, not just that it was
    // never set.
    pair.mFlags = ktContactPairDescriptor::kIntersecting;
    ktNarrowPhaseServices& services = *mWorld;
    EXPECT_EQ(services.AddChildContacts(pair, 0, ktNarrowPhase::kMaxPoints), 0);
    EXPECT_EQ(pair.mFlags & ktContactPairDescriptor::kIntersecting, 0u);
}

namespace
{
struct ChildCall
{
    const TolvaxMaterial* material;
    const TolvaxBody* body0;
    const TolvaxBody* body1;
    int threadIndex;
    int calls;
};
// Global because the callback is a plain function without a user data argument, so it has no other
// place to record what it was given.
ChildCall gChildCall;

int RefuseChild(const TolvaxMaterial* material, const TolvaxBody* body0, const TolvaxBody* body1, int threadIndex)
{
    // The right side is built in full before the assignment, so calls + 1 uses the old count.
    // Returning 0 refuses the pair.
    gChildCall = {material, body0, body1, threadIndex, gChildCall.calls + 1};
    return 0;
}
}

TEST_F(NarrowPhase, ChildPairsAskThePairMaterialsChildCallback)
{
    ktContact* contact = Pair(AddBody(Shape::kBox, At(0.0f, 1.95f, 0.0f)), AddBody(Shape::kBox, At(0.0f, 0.0f, 0.0f)));
    std::vector<ktContactPoint> points(ktNarrowPhase::kMaxPoints);
    ktContactPairDescriptor pair = ChildPair(contact, points.data(), ktNarrowPhase::kMaxPoints);
    // A value other than the default the other tests rely on, so the callback's thread index can
    // be traced back to the descriptor.
    pair.mThreadIndex = 3;
    ktNarrowPhaseServices& services = *mWorld;
    EXPECT_TRUE(services.AcceptChildPair(pair)) << "no callback";

    ktContactMaterial* material = contact->GetMaterial();
    material->mCompoundChildCallback = RefuseChild;
    // Reset so that the count checked below covers this one call.
    gChildCall = {};
    EXPECT_FALSE(services.AcceptChildPair(pair));
    EXPECT_EQ(gChildCall.calls, 1);
    EXPECT_EQ(gChildCall.material, material->GetHandle());
    EXPECT_EQ(gChildCall.body0, pair.mSecondBody->GetHandle()) << "the compound's body first";
    EXPECT_EQ(gChildCall.body1, pair.mFirstBody->GetHandle());
    EXPECT_EQ(gChildCall.threadIndex, 3);
    // Removed again so that nothing later in the fixture, its teardown included, reaches
    // RefuseChild through this material.
    material->mCompoundChildCallback = nullptr;
}

TEST_F(NarrowPhase, ThreadPointsGrowKeepTheirContentsAndBelongToOneThread)
{
    ktNarrowPhaseServices& services = *mWorld;
    ktVector* first = services.GetThreadPoints(0, 100);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 100; i++)
        first[i] = ktVector(float(i), 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(services.GetThreadPoints(0, 50), first) << "room enough: the same buffer";

    // 15 is the highest thread index that gets a buffer; 16 is refused below.
    ktVector* other = services.GetThreadPoints(15, 100);
    ASSERT_NE(other, nullptr);
    other[0] = ktVector(-1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(first[0].x, 0.0f) << "each thread has its own";

    // Growing may move the buffer, so first isn't used after this call. The contents must come
    // along, and writing element 4999 checks that the last requested place is usable.
    ktVector* grown = services.GetThreadPoints(0, 5000);
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(grown[i].x, float(i));
    grown[4999] = ktVector(1.0f, 2.0f, 3.0f, 4.0f);

    // An index outside 0 to 15, or a count of zero or less, yields null rather than a buffer.
    EXPECT_EQ(services.GetThreadPoints(16, 1), nullptr);
    EXPECT_EQ(services.GetThreadPoints(-1, 1), nullptr);
    EXPECT_EQ(services.GetThreadPoints(1, 0), nullptr);
    EXPECT_EQ(services.GetThreadPoints(1, -5), nullptr);
}

TEST_F(NarrowPhase, WorkersAndHostThreadsHaveSeparatePoints)
{
    // A host query on slot k while a step runs must not write into worker k's points.
    ASSERT_TRUE(mWorld->SetThreadsCount(2));
    struct Seen
    {
        ktWorld* world;
        // Atomic because worker threads write here while the host owns the object. The slots start
        // null, which later marks a worker that ran no job.
        std::atomic<ktVector*> points[2];
    } seen{mWorld, {}};
    // More jobs than workers, since which worker takes a job isn't fixed. One of them may still
    // get none, so the end of the test asks for at least one comparison, not two.
    for (int job = 0; job < 8; job++)
        mWorld->DispatchThreadJob(
            [](void* userData, int threadIndex) {
                // The lambda captures nothing, so that it can be passed as a plain function, and
                // everything it needs arrives through userData.
                Seen& s = *static_cast<Seen*>(userData);
                if (threadIndex >= 0 && threadIndex < 2)
                    s.points[threadIndex] = static_cast<ktNarrowPhaseServices&>(*s.world).GetThreadPoints(threadIndex, 10);
            },
            &seen);
    // Must come before the slots are read, and before the function can return, because the jobs
    // hold the address of the local seen.
    mWorld->SyncThreadJobs();
    ktNarrowPhaseServices& services = *mWorld;
    int checked = 0;
    for (int i = 0; i < 2; i++)
        if (ktVector* worker = seen.points[i].load())
        {
            // The host asks with the worker's own index and must still get a different buffer, so
            // the choice depends on the calling thread as well as on the index.
            EXPECT_NE(services.GetThreadPoints(i, 10), worker) << i;
            checked++;
        }
    EXPECT_GT(checked, 0);
}
