/*
 * Checks how an opaque host handle is recognised as one of the library's own types, and how it is
 * converted. The fixture builds one small scene, steps it until contact data exists, and keeps the
 * raw handles; the two table tests then ask ktHandleHolds about each handle, for right and wrong
 * types alike. The last two tests cover the edges: null going through the conversions, and a
 * handle of the wrong kind handed to the public API.
 */
#include "api/ktHandles.h"
#include "tests/support/HostWorld.h"

#include <gtest/gtest.h>

namespace
{
using namespace host;

/// A box resting on a floor and a ball hung from it: every kind of handle a host meets, namely
/// the world, bodies, a ball joint, a contact joint and its point, collisions, materials and a mesh.
class Handles : public ::testing::Test
{
protected:
    Handles()
    {
        mFloor = AddFloor(mWorld, 10.0f, 1.0f);
        mBox = Drop(mWorld, mCube, 0.0f, 0.5f, 0.0f, 1.0f, 0.2f);
        const TolvaxBody* ball = Drop(mWorld, mCube, 0.0f, 0.5f, 2.0f, 1.0f, 0.2f);
        const float pivot[3] = {0.0f, 0.5f, 1.0f};
        mBall = TolvaxConstraintCreateBall(mWorld, pivot, ball, mBox);
        // Contacts come out of stepping, so the contact joint and its point can only be fetched
        // afterwards.
        RunSteps(mWorld, 10);
        mContact = TolvaxBodyGetFirstContactJoint(mFloor);
        mPoint = mContact ? TolvaxContactJointGetFirstContact(mContact) : nullptr;
    }

    // Declared first because mCube and mMesh are created from it in their initialisers; members
    // are destroyed in reverse, so the world also goes last.
    World mWorld;
    Collision mCube{TolvaxCreateBox(mWorld, 1.0f, 1.0f, 1.0f, 0, nullptr)};
    const TolvaxBody* mFloor = nullptr;
    const TolvaxBody* mBox = nullptr;
    const TolvaxJoint* mBall = nullptr;
    const TolvaxJoint* mContact = nullptr;
    const void* mPoint = nullptr;
    Mesh mMesh{TolvaxMeshCreate(mWorld)};
};

TEST_F(Handles, ObjectsWithAVtableAreKnownByTheirDynamicType)
{
    // A missing contact joint leaves mPoint null too, so this one check covers both contact rows.
    ASSERT_NE(mPoint, nullptr);
    struct Row
    {
        const char* name;
        const void* handle;
        // One flag per queried type; just one is true in a row, so each handle also proves four
        // refusals.
        bool world, body, joint, mesh, point;
    };
    const Row rows[] = {
        {"world", static_cast<const TolvaxWorld*>(mWorld), true, false, false, false, false},
        {"body", mBox, false, true, false, false, false},
        {"ball joint", mBall, false, false, true, false, false},
        {"contact joint", mContact, false, false, true, false, false},
        {"mesh", static_cast<TolvaxMesh*>(mMesh), false, false, false, true, false},
        {"contact point", mPoint, false, false, false, false, true},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(ktHandleHolds<ktApiWorld>(row.handle), row.world) << row.name;
        EXPECT_EQ(ktHandleHolds<ktBody>(row.handle), row.body) << row.name;
        EXPECT_EQ(ktHandleHolds<ktConstraint>(row.handle), row.joint) << row.name;
        EXPECT_EQ(ktHandleHolds<ktMesh>(row.handle), row.mesh) << row.name;
        EXPECT_EQ(ktHandleHolds<ktContactPointNode>(row.handle), row.point) << row.name;
    }
}

TEST_F(Handles, CollisionsAndMaterialsAreKnownByTheirKindWord)
{
    ASSERT_NE(mPoint, nullptr);
    // Only objects at least as large as an instance or a material are read for the kind word.
    struct Row
    {
        const char* name;
        const void* handle;
        // The last five rows expect false twice: an object known by its vtable must match neither.
        bool instance, material;
    };
    const Row rows[] = {
        {"collision", mCube.Get(), true, false},
        {"copied collision", TolvaxBodyGetCollision(mBox), true, false},
        {"pair material", TolvaxWorldGetFirstMaterial(mWorld), false, true},
        {"point material", TolvaxContactGetMaterial(mPoint), false, true},
        {"world", static_cast<const TolvaxWorld*>(mWorld), false, false},
        {"body", mBox, false, false},
        {"ball joint", mBall, false, false},
        {"contact joint", mContact, false, false},
        {"contact point", mPoint, false, false},
    };
    for (const Row& row : rows)
    {
        ASSERT_NE(row.handle, nullptr) << row.name;
        EXPECT_EQ(ktHandleHolds<ktCollisionInstance>(row.handle), row.instance) << row.name;
        EXPECT_EQ(ktHandleHolds<ktContactMaterial>(row.handle), row.material) << row.name;
    }
}

TEST_F(Handles, NullPassesEveryConversion)
{
    EXPECT_EQ(ToBody(nullptr), nullptr);
    EXPECT_EQ(ToJoint(nullptr), nullptr);
    EXPECT_EQ(ToContact(nullptr), nullptr);
    EXPECT_EQ(ToInstance(nullptr), nullptr);
    EXPECT_EQ(ToMaterial(nullptr), nullptr);
    EXPECT_EQ(ToHandle(static_cast<const ktBody*>(nullptr)), nullptr);
    EXPECT_EQ(ToHandle(static_cast<const ktConstraint*>(nullptr)), nullptr);
}

TEST_F(Handles, AJointPassedAsABodyStopsAtTheCallInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "handle kinds are checked in debug builds only";
#else
    // This style runs the test again in a fresh process instead of carrying on in a fork, which
    // matters with the world's threads about.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched against what the dying process prints to stderr, so a crash for another
    // reason fails the test.
    EXPECT_DEATH(TolvaxBodySetUserData(reinterpret_cast<const TolvaxBody*>(mBall), nullptr), "another kind");
    EXPECT_DEATH(TolvaxDestroyCollision(reinterpret_cast<const TolvaxCollision*>(mBox)), "another kind");
    EXPECT_DEATH(TolvaxJointGetUserData(reinterpret_cast<const TolvaxJoint*>(mBox)), "another kind");
#endif
}
}
