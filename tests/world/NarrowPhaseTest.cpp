#include "collision/ktCollisionInstance.h"
#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "collision/ktContactPoint.h"
#include "world/ktNarrowPhase.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr float kStep = 1.0f / 60.0f;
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
    static const char* kNames[] = {"box", "sphere", "hull", "null"};
    return kNames[int(shape)];
}

/// An engine world whose bodies are paired by hand: a contact between two bodies goes through the
/// narrow phase exactly as the step's contact wave sends it.
class NarrowPhase : public ::testing::Test
{
protected:
    NarrowPhase() : mWorld(new (&mAllocator) ktWorld(&mAllocator)) {}
    ~NarrowPhase() override
    {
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
        instance->Release();
        return body;
    }
    ktContact* Pair(ktBody* body0, ktBody* body1)
    {
        auto* contact = static_cast<ktContact*>(mWorld->CreateContact(body0, body1));
        EXPECT_TRUE(contact && mWorld->AttachConstraint(contact, body0, body1));
        return contact;
    }
    /// The contact wave's work on one entry: the narrow phase, then the merge or the refresh.
    ktCollectorEntry Run(ktContact* contact)
    {
        ktCollectorEntry entry{contact, nullptr, -1.0f, -7, 9, 9, 9};
        ktNarrowPhase::CalculateContacts(*mWorld, entry, kStep, 0);
        if (entry.mPointCount > 0 && !entry.mTriggerHit)
            ktNarrowPhase::ProcessNewContacts(entry, kStep, 0);
        else if (entry.mReused)
            ktNarrowPhase::ProcessCachedContacts(entry, kStep, 0);
        else if (!entry.mTriggerHit)
            contact->SetMaxRowCount(0);
        return entry;
    }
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
        ktBody* top = AddBody(c.top, At(0.0f, 1.95f, 0.0f));
        ktBody* bottom = AddBody(c.bottom, At(0.0f, 0.0f, 0.0f));
        ktContact* contact = Pair(top, bottom);
        const ktCollectorEntry entry = Run(contact);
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
        EXPECT_EQ(contact->GetMaxRowCount(), 3 * c.count);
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
    turned.mFront = ktVector(0.0f, 1.0f, 0.0f, 0.0f);
    turned.mUp = ktVector(-1.0f, 0.0f, 0.0f, 0.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Name(c.shape0)) + " against " + Name(c.shape1));
        ktBody* body0 = AddBody(c.shape0, turned);
        ktBody* body1 = AddBody(c.shape1, At(0.0f, 0.0f, 0.0f));
        ktContact* contact = Pair(body0, body1);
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
    for (ktContact* contact : {Pair(null, box), Pair(box, null), Pair(far, box)})
    {
        const ktCollectorEntry entry = Run(contact);
        EXPECT_EQ(entry.mPointCount, 0);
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
    contact->GetSeparatingNormal() = ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Run(contact).mPointCount, 4);
}

TEST_F(NarrowPhase, SurfaceThicknessJoinsShapesJustApartAndDeepensOverlaps)
{
    struct Case
    {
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
        box->GetCollision()->SetTriggerVolume(true);
        ktContact* contact = Pair(box, floor);
        const ktCollectorEntry entry = Run(contact);
        EXPECT_EQ(entry.mPointCount, 0);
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
    EXPECT_EQ(contact->GetEdge0(), b->GetGraphRow()->GetFirstEdge());
    EXPECT_EQ(contact->GetEdge1(), a->GetGraphRow()->GetFirstEdge());
    EXPECT_EQ(contact->GetEdgeOf(b)->GetOtherBody(), a);
    EXPECT_EQ(contact->GetEdgeOf(a)->GetOtherBody(), b);
    // Destroying a body through its row still finds and removes the contact.
    mWorld->DestroyBody(a);
    EXPECT_EQ(mWorld->GetContactCount(), 0);
}
