/*
 * Checks the material functions of the C API by calling them through handles and reading the
 * engine records behind those handles. The first group of tests works on the records a world keeps
 * per pair of groups: their creation, walk order, value limits, lookup and keys. The ContactPoints
 * fixture then builds one contact by hand, without a simulation step, so that the per-point
 * getters and setters can be checked against known geometry. Pair values are the source and point
 * values are copies of them, which a refresh of the contact overwrites.
 */
#include "api/ktApiWorld.h"
#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactMaterial.h"
#include "world/ktHingeJoint.h"
#include "tests/support/HostHandles.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Gives the engine world behind a handle, for what the tests need beyond the C API: direct pair
// lookup and the allocator for contacts.
ktApiWorld* Engine(const TolvaxWorld* world)
{
    return ktApiWorld::FromHandle(world);
}

// Dereferences without a null check, so the handle must come from a walk or another call known to
// have found a record.
const ktContactMaterial& Record(const TolvaxMaterial* material)
{
    return *ktContactMaterial::FromHandle(material);
}

// The cap of 100 turns a walk that never ends into a wrong record count, which fails the test
// instead of hanging it.
std::vector<const TolvaxMaterial*> WalkMaterials(const TolvaxWorld* world)
{
    std::vector<const TolvaxMaterial*> records;
    for (const TolvaxMaterial* m = TolvaxWorldGetFirstMaterial(world); m && records.size() < 100; m = TolvaxWorldGetNextMaterial(world, m))
        records.push_back(m);
    return records;
}

// Flags of 7 are the collidable bit (1) and the friction bits of both tangent directions (6). The
// floats are compared exactly because defaults are stored as these very literals, with no
// arithmetic in between.
void ExpectDefaults(const ktContactMaterial& m)
{
    EXPECT_EQ(m.mFlags, 7u);
    EXPECT_EQ(m.mSoftness, 0.1f);
    EXPECT_EQ(m.mElasticity, 0.4f);
    EXPECT_EQ(m.mStaticFriction[0], 0.9f);
    EXPECT_EQ(m.mStaticFriction[1], 0.9f);
    EXPECT_EQ(m.mKineticFriction[0], 0.5f);
    EXPECT_EQ(m.mKineticFriction[1], 0.5f);
    EXPECT_EQ(m.mSurfaceThickness, 0.0f);
    EXPECT_EQ(m.mUserData, nullptr);
    EXPECT_EQ(m.mBoxOverlapCallback, nullptr);
    EXPECT_EQ(m.mContactCallback, nullptr);
}

// A result other than 0 lets the pair collide. Its address also serves as a recognisable value
// when a record's callback is checked.
int AcceptAll(const TolvaxMaterial*, const TolvaxBody*, const TolvaxBody*, int)
{
    return 1;
}

// Group 0 exists without being created, so a new world already holds the pair (0, 0).
TEST(MaterialApi, FreshWorldHasTheDefaultPairAlone)
{
    World world;
    EXPECT_EQ(TolvaxMaterialGetDefaultGroupID(world), 0);
    const std::vector<const TolvaxMaterial*> records = WalkMaterials(world);
    ASSERT_EQ(records.size(), 1u);
    ExpectDefaults(Record(records[0]));
}

// With n groups there are n(n+1)/2 pairs: 3 for groups 0 and 1, then 6 once group 2 exists.
// Distinct user data pointers mark the pairs, so that the walk order can be read back.
TEST(MaterialApi, NewGroupAddsItsPairsInKeyOrder)
{
    World world;
    int tag = 0;
    EXPECT_EQ(TolvaxMaterialCreateGroupID(world), 1);
    TolvaxMaterialSetCollisionCallback(world, 0, 1, &world, AcceptAll, nullptr);
    TolvaxMaterialSetCollisionCallback(world, 1, 1, &tag, nullptr, nullptr);
    std::vector<const TolvaxMaterial*> records = WalkMaterials(world);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(Record(records[0]).mUserData, nullptr);           // (0, 0)
    EXPECT_EQ(Record(records[1]).mUserData, &world);            // (0, 1)
    EXPECT_EQ(Record(records[1]).mBoxOverlapCallback, AcceptAll);
    EXPECT_EQ(Record(records[2]).mUserData, &tag);      // (1, 1)
    EXPECT_EQ(TolvaxMaterialGetUserData(world, 1, 0), &world);  // either order names one pair

    EXPECT_EQ(TolvaxMaterialCreateGroupID(world), 2);
    EXPECT_EQ(WalkMaterials(world).size(), 6u);
    EXPECT_EQ(TolvaxMaterialGetUserData(world, 0, 1), &world);  // existing pairs keep their records

    // Destroying the groups spares group 0 and its pair. A lookup of (0, 1) then finds no user
    // data, and numbering starts again at 1.
    TolvaxMaterialDestroyAllGroupID(world);
    records = WalkMaterials(world);
    ASSERT_EQ(records.size(), 1u);
    ExpectDefaults(Record(records[0]));
    EXPECT_EQ(TolvaxMaterialGetUserData(world, 0, 1), nullptr);
    EXPECT_EQ(TolvaxMaterialCreateGroupID(world), 1);
}

TEST(MaterialApi, PairValueRules)
{
    World world;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The reference stays bound to the live record, so each setter's effect shows through it
    // without another lookup.
    const ktContactMaterial& pair = *Engine(world)->GetMaterial(0, 0);
    // One setter call and what it must leave behind: field points into the live record, and stored
    // is the value after limiting.
    struct Case
    {
        void (*set)(const TolvaxWorld*, int, int, float);
        float value;
        const float* field;
        float stored;
    };
    // The order matters, as a setter that ignored its value would leave the previous case's
    // result. NaN follows a case that stored 2, so it must really be replaced by the lower limit
    // 0.01; a stored NaN would fail too, since it equals nothing.
    const Case cases[] = {
        {TolvaxMaterialSetSurfaceThickness, 1.0f, &pair.mSurfaceThickness, 1.0f / 256.0f},
        {TolvaxMaterialSetSurfaceThickness, -1.0f, &pair.mSurfaceThickness, 0.0f},
        {TolvaxMaterialSetSurfaceThickness, 0.002f, &pair.mSurfaceThickness, 0.002f},
        {TolvaxMaterialSetDefaultElasticity, 0.0f, &pair.mElasticity, 0.01f},
        {TolvaxMaterialSetDefaultElasticity, 3.0f, &pair.mElasticity, 2.0f},
        {TolvaxMaterialSetDefaultElasticity, nan, &pair.mElasticity, 0.01f},
        {TolvaxMaterialSetDefaultSoftness, 0.9f, &pair.mSoftness, 0.9f},
        {TolvaxMaterialSetDefaultSoftness, 5.0f, &pair.mSoftness, 1.0f},
        {TolvaxMaterialSetDefaultSoftness, -1.0f, &pair.mSoftness, 0.01f},
    };
    for (const Case& c : cases)
    {
        c.set(world, 0, 0, c.value);
        EXPECT_EQ(*c.field, c.stored) << c.value;
    }

    // Turning collision off clears bit 1 alone, 7 to 6, and leaves the friction bits. The 5 stands
    // for any non-zero value and brings the flags back to 7.
    TolvaxMaterialSetDefaultCollidable(world, 0, 0, 0);
    EXPECT_EQ(pair.mFlags, 6u);
    TolvaxMaterialSetDefaultCollidable(world, 0, 0, 5);
    EXPECT_EQ(pair.mFlags, 7u);
}

TEST(MaterialApi, DefaultFrictionOffKeepsTheCoefficientsAndComesBackOn)
{
    World world;
    const ktContactMaterial& pair = *Engine(world)->GetMaterial(0, 0);
    // The switch-off is decided before static friction is raised to kinetic; otherwise 0.005 would
    // become 0.3 and friction would stay on. Both direction bits go, while the coefficients keep
    // their defaults.
    TolvaxMaterialSetDefaultFriction(world, 0, 0, 0.005f, 0.3f);
    EXPECT_EQ(pair.mFlags, ktContactMaterial::kCollidable);
    EXPECT_EQ(pair.mStaticFriction[0], 0.9f);
    EXPECT_EQ(pair.mKineticFriction[1], 0.5f);

    TolvaxMaterialSetDefaultFriction(world, 0, 0, -0.6f, -0.8f);   // signs dropped; static raised to kinetic
    EXPECT_EQ(pair.mFlags, 7u);
    EXPECT_EQ(pair.mStaticFriction[0], 0.8f);
    EXPECT_EQ(pair.mStaticFriction[1], 0.8f);
    EXPECT_EQ(pair.mKineticFriction[0], 0.8f);
    EXPECT_EQ(pair.mKineticFriction[1], 0.8f);

    // Limits at both ends: static 5 is cut to 2, and kinetic 0 is lifted to 0.01.
    TolvaxMaterialSetDefaultFriction(world, 0, 0, 5.0f, 0.0f);
    EXPECT_EQ(pair.mStaticFriction[0], 2.0f);
    EXPECT_EQ(pair.mKineticFriction[0], 0.01f);
}

TEST(MaterialApi, PairFunctionsOnUnknownGroupsDoNothing)
{
    World world;
    TolvaxMaterialCreateGroupID(world);
    // Groups 0 and 1 exist here. The ids from 65536 up would pass for known ones if cut to 16
    // bits: 65536 becomes 0 and 65537 becomes 1, so (1, 65537) would reach the pair (1, 1). They
    // have to be refused before a key is made.
    const int unknown[][2] = {{0, 2}, {2, 2}, {-1, 0}, {0, 65536}, {65536, 65537}, {1, 65537}};
    for (const auto& ids : unknown)
    {
        // The values passed differ from the defaults, so a write that reached a record would show
        // in the final check.
        TolvaxMaterialSetDefaultCollidable(world, ids[0], ids[1], 0);
        TolvaxMaterialSetSurfaceThickness(world, ids[0], ids[1], 0.003f);
        TolvaxMaterialSetDefaultFriction(world, ids[0], ids[1], 0.0f, 0.0f);
        TolvaxMaterialSetDefaultElasticity(world, ids[0], ids[1], 1.5f);
        TolvaxMaterialSetDefaultSoftness(world, ids[0], ids[1], 0.5f);
        TolvaxMaterialSetCollisionCallback(world, ids[0], ids[1], &world, AcceptAll, nullptr);
        EXPECT_EQ(TolvaxMaterialGetUserData(world, ids[0], ids[1]), nullptr);
    }
    // Still the three pairs of two groups: the calls neither changed a record nor added one.
    const std::vector<const TolvaxMaterial*> records = WalkMaterials(world);
    ASSERT_EQ(records.size(), 3u);
    for (const TolvaxMaterial* m : records)
        ExpectDefaults(Record(m));
}

// Returning 0 refuses the pair.
int RejectAll(const TolvaxMaterial*, const TolvaxBody*, const TolvaxBody*, int)
{
    return 0;
}

// Unlike the setters, which ignore unknown groups, a contact must have some material, so its
// lookup falls back to the pair (0, 0).
TEST(MaterialApi, ContactsOfUnknownGroupsUseTheDefaultPair)
{
    World world;
    TolvaxMaterialCreateGroupID(world);
    const ktApiWorld& engine = *Engine(world);
    EXPECT_EQ(engine.GetContactMaterial(1, 0), engine.GetMaterial(0, 1));
    EXPECT_EQ(engine.GetContactMaterial(1, 7), engine.GetMaterial(0, 0));
    EXPECT_EQ(engine.GetContactMaterial(-1, 1), engine.GetMaterial(0, 0));

    // Bodies without a world or shape are enough, because both callbacks ignore their arguments.
    ktBody a, b;
    TolvaxMaterialSetCollisionCallback(world, 0, 1, nullptr, RejectAll, nullptr);
    EXPECT_FALSE(engine.GetMaterial(0, 1)->AcceptsPair(&a, &b, 0));
    TolvaxMaterialSetCollisionCallback(world, 0, 1, nullptr, AcceptAll, nullptr);
    EXPECT_TRUE(engine.GetMaterial(0, 1)->AcceptsPair(&a, &b, 0));
    // AcceptAll is still installed, yet the pair is refused: a cleared collidable flag outweighs
    // the callback. Naming the groups as (1, 0) reaches the same record.
    TolvaxMaterialSetDefaultCollidable(world, 1, 0, 0);
    EXPECT_FALSE(engine.GetMaterial(0, 1)->AcceptsPair(&a, &b, 0));
}

TEST(MaterialApi, PairKeysOfBoundedGroupsNeverCollide)
{
    // The ids sit at the edges of the byte and 16-bit ranges, where packing two ids into 32 bits
    // would first overlap.
    const int ids[] = {0, 1, 2, 255, 256, 65534, 65535};
    std::vector<uint32_t> keys;
    // Pairs with a > b are left out since they repeat a key by design. Seven ids leave 28 keys.
    for (int a : ids)
        for (int b : ids)
            if (a <= b)
                keys.push_back(ktMaterialTree::MakeKey(a, b));
    for (size_t i = 0; i < keys.size(); i++)
        for (size_t j = i + 1; j < keys.size(); j++)
            EXPECT_NE(keys[i], keys[j]);
    EXPECT_EQ(ktMaterialTree::MakeKey(5, 2), ktMaterialTree::MakeKey(2, 5));
    // The larger id takes the upper 16 bits: 1 * 65536 + 0. This gives the walk its order (0, 0),
    // (0, 1), (1, 1), with keys 0, 65536 and 65537.
    EXPECT_EQ(ktMaterialTree::MakeKey(0, 1), 65536u);
}

/// A contact between two bodies of an engine world with one point, as a contact callback sees it.
class ContactPoints : public ::testing::Test
{
protected:
    ContactPoints()
    {
        // Body 1 sits at (0, 2, 0) without rotation. The point at (1, 1, 0) lies halfway up
        // between the bodies, with its normal pointing towards body 1.
        mBody1.SetMatrixAndRotation(ktMatrix(ktVector(1, 0, 0, 0), ktVector(0, 1, 0, 0), ktVector(0, 0, 1, 0), ktVector(0, 2, 0, 1)));
        // Placed in memory from the world's allocator, so the world has to outlive the contact.
        mContact = new (Engine(mWorld)->GetAllocator()) ktContact(Engine(mWorld), Engine(mWorld)->GetMaterial(0, 0));
        mContact->SetBodies(&mBody0, &mBody1);
        ktContactMaterial& p = mContact->AddPoint(0)->GetValue();
        p.CopyPairValues(*mContact->GetMaterial());
        p.mPosition = ktVector(1.0f, 1.0f, 0.0f, 1.0f);
        p.mNormal = ktVector(0.0f, 1.0f, 0.0f, 0.0f);
        p.mBody0 = &mBody0;
        p.mBody1 = &mBody1;
        p.mFaceAttribute = 17;
        // Needs the normal set above. For +y it gives tangent 0 along +z and tangent 1 along +x,
        // on which the expected numbers of the tests rest.
        ktContactMaterial::BuildFixedTangents(p.mNormal, p.mTangent0, p.mTangent1);
        // From here on the point is reached as a callback would reach it, through API handles.
        mPoint = TolvaxContactJointGetFirstContact(Joint());
        mMaterial = TolvaxContactGetMaterial(mPoint);
    }
    // The destructor body runs before the members are destroyed, so the world and both bodies
    // still exist while the contact goes.
    ~ContactPoints() override { delete mContact; }

    const TolvaxJoint* Joint() const { return mContact->GetHandle(); }
    const TolvaxBody* Body0() const { return mBody0.GetHandle(); }
    const TolvaxBody* Body1() const { return mBody1.GetHandle(); }

    // Declared before the bodies, hence built first and destroyed last.
    World mWorld;
    ktBody mBody0;
    ktBody mBody1;
    ktContact* mContact;
    // Both handles lead into mContact and do not own anything; once the point is removed they must
    // not be used to read it.
    void* mPoint;
    TolvaxMaterial* mMaterial;
};

// The position is the same for both bodies, while the normal, the tangents and the force change
// sign for body 1.
TEST_F(ContactPoints, ValuesSeenFromEitherBody)
{
    ASSERT_NE(mMaterial, nullptr);
    float position[3], normal[3];
    TolvaxMaterialGetContactPositionAndNormal(mMaterial, Body0(), position, normal);
    EXPECT_EQ(position[0], 1.0f);
    EXPECT_EQ(normal[1], 1.0f);
    TolvaxMaterialGetContactPositionAndNormal(mMaterial, Body1(), position, normal);
    EXPECT_EQ(position[1], 1.0f);
    EXPECT_EQ(normal[1], -1.0f);

    float dir0[3], dir1[3];
    TolvaxMaterialGetContactTangentDirections(mMaterial, Body1(), dir0, dir1);
    EXPECT_EQ(dir0[2], -1.0f);
    EXPECT_EQ(dir1[0], -1.0f);

    // No solver has run, so the force values are written by hand: 2 along the normal +y and 0.5
    // along tangent 0, +z.
    ktContactMaterial& p = *ktContactMaterial::FromHandle(mMaterial);
    p.mNormalValue = 2.0f;
    p.mTangentValue[0] = 0.5f;
    float force[3];
    TolvaxMaterialGetContactForce(mMaterial, Body0(), force);
    EXPECT_EQ(force[1], 2.0f);
    EXPECT_EQ(force[2], 0.5f);
    TolvaxMaterialGetContactForce(mMaterial, Body1(), force);
    EXPECT_EQ(force[1], -2.0f);

    EXPECT_EQ(TolvaxMaterialGetContactFaceAttribute(mMaterial), 17u);
    // Body 1 was never given a shape, so there is none to report.
    EXPECT_EQ(TolvaxMaterialGetBodyCollidingShape(mMaterial, Body1()), nullptr);
}

TEST_F(ContactPoints, SpeedsAtThePointUseTheBodyOrigins)
{
    // Body 0 turns about z through its origin: at (1, 1, 0) it moves with (-1, 1, 0).
    mBody0.SetOmega(ktVector(0.0f, 0.0f, 1.0f, 0.0f));
    mBody1.SetVelocity(ktVector(0.0f, 3.0f, 2.0f, 0.0f));
    // Normal speed is body 1 minus body 0 along +y: 3 - 1 = 2.
    EXPECT_FLOAT_EQ(TolvaxMaterialGetContactNormalSpeed(mMaterial), 3.0f - 1.0f);
    // Tangent speeds are taken the other way round, body 0 minus body 1: 0 - 2 along +z, and -1 -
    // 0 along +x.
    EXPECT_FLOAT_EQ(TolvaxMaterialGetContactTangentSpeed(mMaterial, 0), -2.0f);   // tangent 0 is +z
    EXPECT_FLOAT_EQ(TolvaxMaterialGetContactTangentSpeed(mMaterial, 1), -1.0f);   // tangent 1 is +x
}

TEST_F(ContactPoints, PointEditsFollowTheRules)
{
    const ktContactMaterial& p = *ktContactMaterial::FromHandle(mMaterial);
    // A point's softness stops at 0.7, whereas the pair's default may go up to 1.
    TolvaxMaterialSetContactSoftness(mMaterial, 0.9f);
    EXPECT_EQ(p.mSoftness, 0.7f);
    TolvaxMaterialSetContactElasticity(mMaterial, 0.0f);
    EXPECT_EQ(p.mElasticity, 0.01f);
    // Static is raised to kinetic in direction 1 only; direction 0 keeps its 0.9.
    TolvaxMaterialSetContactFrictionCoef(mMaterial, 0.2f, 0.6f, 1);
    EXPECT_EQ(p.mStaticFriction[1], 0.6f);
    EXPECT_EQ(p.mKineticFriction[1], 0.6f);
    EXPECT_EQ(p.mStaticFriction[0], 0.9f);
    // A negative coefficient is limited to 0.01 here, unlike in the pair setter, which drops the
    // sign.
    TolvaxMaterialSetContactFrictionCoef(mMaterial, 9.0f, -1.0f, 0);
    EXPECT_EQ(p.mStaticFriction[0], 2.0f);
    EXPECT_EQ(p.mKineticFriction[0], 0.01f);
    TolvaxMaterialSetContactFrictionState(mMaterial, 0, 1);
    EXPECT_EQ(p.mFlags, ktContactMaterial::kCollidable | ktContactMaterial::kFriction0);
    // These are the fields the contact force is read from. The flags mark them as given values,
    // and tangent 0, which was not set, stays unmarked.
    TolvaxMaterialSetContactNormalAcceleration(mMaterial, 4.0f);
    TolvaxMaterialSetContactTangentAcceleration(mMaterial, 1.0f, 1);
    EXPECT_EQ(p.mNormalValue, 4.0f);
    EXPECT_EQ(p.mTangentValue[1], 1.0f);
    EXPECT_TRUE(p.mFlags & ktContactMaterial::kNormalValueGiven);
    EXPECT_TRUE(p.mFlags & ktContactMaterial::kTangent1ValueGiven);
    EXPECT_FALSE(p.mFlags & ktContactMaterial::kTangent0ValueGiven);

    const float direction[3] = {1.0f, 0.0f, 0.0f};
    // Tangent 1 becomes normal x direction and tangent 0 follows the requested direction.
    TolvaxMaterialContactRotateTangentDirections(mMaterial, direction);
    EXPECT_FLOAT_EQ(p.mTangent1.z, -1.0f);   // normal (0, 1, 0) x (1, 0, 0)
    EXPECT_FLOAT_EQ(p.mTangent0.x, 1.0f);
    const float down[3] = {0.0f, -2.0f, 0.0f};
    // The vector is also scaled to length 1, from 2. The tangents are rebuilt from the new normal,
    // so tangent 0 is +z again and the rotation above is lost.
    TolvaxMaterialSetContactNormalDirection(mMaterial, down);
    EXPECT_EQ(p.mNormal.y, 1.0f);   // turned to the side of the current normal
    EXPECT_EQ(p.mTangent0.z, 1.0f);

    // The next refresh of the contact copies the pair's values again: the edits lasted one step.
    mContact->ProcessCachedContacts(1.0f / 60.0f, 0);
    EXPECT_EQ(p.mSoftness, 0.1f);
    EXPECT_EQ(p.mElasticity, 0.4f);
    // The marks for given accelerations are gone too, not just the edited coefficients.
    EXPECT_EQ(p.mFlags, 7u);
}

TEST_F(ContactPoints, ContactJointWalkAndRemoval)
{
    EXPECT_EQ(TolvaxContactJointGetContactCount(Joint()), 1);
    EXPECT_EQ(TolvaxContactJointGetNextContact(Joint(), mPoint), nullptr);
    // The pointer AddPoint returns is the same one the API uses as a contact handle.
    void* second = mContact->AddPoint(0);
    EXPECT_EQ(TolvaxContactJointGetNextContact(Joint(), mPoint), second);
    EXPECT_EQ(TolvaxContactJointGetContactCount(Joint()), 2);

    // A point's material is no pair of the world: a material walk handed one ends.
    EXPECT_EQ(TolvaxWorldGetNextMaterial(mWorld, mMaterial), nullptr);

    // A second contact in the same world. Its point is valid but belongs to another joint, so
    // removing it through the first joint must leave the count at 2.
    ktContact other(Engine(mWorld), Engine(mWorld)->GetMaterial(0, 0));
    void* foreign = other.AddPoint(0);
    TolvaxContactJointRemoveContact(Joint(), foreign);
    EXPECT_EQ(TolvaxContactJointGetContactCount(Joint()), 2);
    TolvaxContactJointRemoveContact(Joint(), mPoint);
    EXPECT_EQ(TolvaxContactJointGetContactCount(Joint()), 1);
    // Removing the head of the list makes the second point the first.
    EXPECT_EQ(TolvaxContactJointGetFirstContact(Joint()), second);
    TolvaxContactJointRemoveContact(Joint(), second);
    EXPECT_EQ(TolvaxContactJointGetFirstContact(Joint()), nullptr);
    EXPECT_EQ(TolvaxContactJointGetNextContact(Joint(), foreign), nullptr);
    EXPECT_EQ(TolvaxContactGetMaterial(nullptr), nullptr);

    // The world lock is free again after every removal.
    TolvaxWorldCriticalSectionLock(mWorld, 0);
    TolvaxWorldCriticalSectionUnlock(mWorld);
}

// The functions take any joint, so they must tell its kind before treating it as a contact. The
// address of dummy is no point, and following it as one would read unrelated memory.
TEST(ContactJoints, AJointThatIsNoContactHasNoPoints)
{
    ktHingeJoint hinge;
    EXPECT_EQ(TolvaxContactJointGetContactCount(hinge.GetHandle()), 0);
    EXPECT_EQ(TolvaxContactJointGetFirstContact(hinge.GetHandle()), nullptr);
    int dummy = 0;
    EXPECT_EQ(TolvaxContactJointGetNextContact(hinge.GetHandle(), &dummy), nullptr);
    // There is no result to compare; the call has only to return without touching the joint or
    // dummy.
    TolvaxContactJointRemoveContact(hinge.GetHandle(), &dummy);
}
}
