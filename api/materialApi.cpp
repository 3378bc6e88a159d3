/*
 * Lets a host tune how material groups meet and inspect contacts, as flat functions that turn
 * handles into engine objects, call the engine and turn the result back into a handle. Pair
 * functions start from a world and two group ids and set what the pair holds. Contact functions
 * start from one point's material instead: a host walks a body's contact joints, walks the points
 * of each joint, and asks TolvaxContactGetMaterial for the handle that the point functions take.
 * No state is kept here, so a walk is carried on by passing the previous joint, material or point
 * back in.
 */
#include "tolvax.h"

#include "api/ktHandles.h"

// Pair functions look the pair up and do nothing when either group does not exist. Contact point
// functions take the point's own material copy; values read from body 1's side are negated.

namespace
{
// The result may be null, so each caller tests it before use. The world gets no such test: ToWorld
// passes null through and it is dereferenced at once, so the handle must name a live world.
ktContactMaterial* FindPair(const TolvaxWorld* world, int id0, int id1)
{
    return ToWorld(world)->GetMaterial(id0, id1);
}

// Scales by the sign from GetSideSign before storing: a normal of (0, 1, 0) with sign -1 reaches
// the host as (0, -1, 0). The fourth component is dropped, so out needs room for three floats.
void StoreSided(const ktVector& v, float sign, float* out)
{
    (v * sign).Store3(out);
}
}

// ---- groups and pairs ----------------------------------------------------------------------------

TOLVAX_API int TolvaxMaterialGetDefaultGroupID(const TolvaxWorld* world)
{
    return ToWorld(world)->GetDefaultGroupID();
}

TOLVAX_API int TolvaxMaterialCreateGroupID(const TolvaxWorld* world)
{
    return ToWorld(world)->CreateMaterialGroupID();
}

TOLVAX_API void TolvaxMaterialDestroyAllGroupID(const TolvaxWorld* world)
{
    ToWorld(world)->DestroyAllMaterialGroups();
}

TOLVAX_API void TolvaxMaterialSetDefaultCollidable(const TolvaxWorld* world, int id0, int id1, int state)
{
    // Any non-zero state counts as collidable, so 2 and -1 act like 1.
    if (ktContactMaterial* pair = FindPair(world, id0, id1))
        pair->SetDefaultCollidable(state != 0);
}

TOLVAX_API void TolvaxMaterialSetSurfaceThickness(const TolvaxWorld* world, int id0, int id1, float thickness)
{
    if (ktContactMaterial* pair = FindPair(world, id0, id1))
        pair->SetSurfaceThickness(thickness);
}

TOLVAX_API void TolvaxMaterialSetDefaultFriction(const TolvaxWorld* world, int id0, int id1, float staticFriction,
                                                 float kineticFriction)
{
    if (ktContactMaterial* pair = FindPair(world, id0, id1))
        pair->SetDefaultFriction(staticFriction, kineticFriction);
}

TOLVAX_API void TolvaxMaterialSetDefaultElasticity(const TolvaxWorld* world, int id0, int id1, float elasticCoef)
{
    if (ktContactMaterial* pair = FindPair(world, id0, id1))
        pair->SetDefaultElasticity(elasticCoef);
}

TOLVAX_API void TolvaxMaterialSetDefaultSoftness(const TolvaxWorld* world, int id0, int id1, float softnessCoef)
{
    if (ktContactMaterial* pair = FindPair(world, id0, id1))
        pair->SetDefaultSoftness(softnessCoef);
}

TOLVAX_API void TolvaxMaterialSetCollisionCallback(const TolvaxWorld* world, int id0, int id1, void* userData,
                                                   TolvaxMaterialBoxOverlapCallback aabbOverlap,
                                                   TolvaxMaterialContactCallback contactProcess)
{
    // User data and both callbacks are handed over in one call, so a host that changes one passes
    // the other two again.
    if (ktContactMaterial* pair = FindPair(world, id0, id1))
        pair->SetCollisionCallback(userData, aabbOverlap, contactProcess);
}

TOLVAX_API void* TolvaxMaterialGetUserData(const TolvaxWorld* world, int id0, int id1)
{
    // A null result has two meanings: the pair does not exist, or its user data is null.
    const ktContactMaterial* pair = FindPair(world, id0, id1);
    return pair ? pair->mUserData : nullptr;
}

TOLVAX_API TolvaxMaterial* TolvaxWorldGetFirstMaterial(const TolvaxWorld* world)
{
    return ToHandle(ToWorld(world)->GetFirstMaterial());
}

TOLVAX_API TolvaxMaterial* TolvaxWorldGetNextMaterial(const TolvaxWorld* world, const TolvaxMaterial* material)
{
    // When the engine has no further material the null result passes through ToHandle unchanged,
    // which gives the host its loop end.
    return ToHandle(ToWorld(world)->GetNextMaterial(ToMaterial(material)));
}

// ---- contact points ------------------------------------------------------------------------------

TOLVAX_API void* TolvaxMaterialGetMaterialPairUserData(const TolvaxMaterial* material)
{
    // Unlike the lookup by ids, this reads straight through the handle, so material must not be
    // null. The same holds for the other functions of this section.
    return ToMaterial(material)->mUserData;
}

TOLVAX_API unsigned TolvaxMaterialGetContactFaceAttribute(const TolvaxMaterial* material)
{
    return unsigned(ToMaterial(material)->mFaceAttribute);
}

TOLVAX_API float TolvaxMaterialGetContactNormalSpeed(const TolvaxMaterial* material)
{
    return ToMaterial(material)->GetNormalSpeed();
}

TOLVAX_API float TolvaxMaterialGetContactTangentSpeed(const TolvaxMaterial* material, int index)
{
    return ToMaterial(material)->GetTangentSpeed(index);
}

TOLVAX_API void TolvaxMaterialGetContactPositionAndNormal(const TolvaxMaterial* material, const TolvaxBody* body, float* position,
                                                          float* normal)
{
    const ktContactMaterial* point = ToMaterial(material);
    // The position is the same seen from either body, so only the normal takes the side sign.
    point->mPosition.Store3(position);
    StoreSided(point->mNormal, point->GetSideSign(ToBody(body)), normal);
}

TOLVAX_API void TolvaxMaterialGetContactForce(const TolvaxMaterial* material, const TolvaxBody* body, float* force)
{
    const ktContactMaterial* point = ToMaterial(material);
    StoreSided(point->GetForce(), point->GetSideSign(ToBody(body)), force);
}

TOLVAX_API void TolvaxMaterialGetContactTangentDirections(const TolvaxMaterial* material, const TolvaxBody* body, float* dir0,
                                                          float* dir1)
{
    const ktContactMaterial* point = ToMaterial(material);
    // One sign serves both tangents, and the normal flips with it too. Negating all three axes
    // mirrors the frame: if it is right-handed for body 0, it reads as left-handed for body 1,
    // which matters to a host that builds a rotation from it.
    const float sign = point->GetSideSign(ToBody(body));
    StoreSided(point->mTangent0, sign, dir0);
    StoreSided(point->mTangent1, sign, dir1);
}

TOLVAX_API TolvaxCollision* TolvaxMaterialGetBodyCollidingShape(const TolvaxMaterial* material, const TolvaxBody* body)
{
    const ktCollisionInstance* instance = ToMaterial(material)->GetCollidingInstance(ToBody(body));
    return ToHandle(instance);
}

TOLVAX_API void TolvaxMaterialSetContactSoftness(const TolvaxMaterial* material, float softness)
{
    ToMaterial(material)->SetContactSoftness(softness);
}

TOLVAX_API void TolvaxMaterialSetContactElasticity(const TolvaxMaterial* material, float restitution)
{
    ToMaterial(material)->SetContactElasticity(restitution);
}

TOLVAX_API void TolvaxMaterialSetContactFrictionState(const TolvaxMaterial* material, int state, int index)
{
    ToMaterial(material)->SetContactFrictionState(state != 0, index);
}

TOLVAX_API void TolvaxMaterialSetContactFrictionCoef(const TolvaxMaterial* material, float staticFrictionCoef,
                                                     float kineticFrictionCoef, int index)
{
    ToMaterial(material)->SetContactFrictionCoef(staticFrictionCoef, kineticFrictionCoef, index);
}

TOLVAX_API void TolvaxMaterialSetContactNormalAcceleration(const TolvaxMaterial* material, float accel)
{
    ToMaterial(material)->SetContactNormalAcceleration(accel);
}

TOLVAX_API void TolvaxMaterialSetContactTangentAcceleration(const TolvaxMaterial* material, float accel, int index)
{
    ToMaterial(material)->SetContactTangentAcceleration(accel, index);
}

TOLVAX_API void TolvaxMaterialSetContactNormalDirection(const TolvaxMaterial* material, const float* directionVector)
{
    // Exactly three floats are read, and w is set to 0 because this is a direction and not a
    // position. The length is passed on as given.
    ToMaterial(material)->SetContactNormalDirection(ktVector(directionVector[0], directionVector[1], directionVector[2], 0.0f));
}

TOLVAX_API void TolvaxMaterialContactRotateTangentDirections(const TolvaxMaterial* material, const float* directionVector)
{
    ToMaterial(material)->RotateTangentDirections(ktVector(directionVector[0], directionVector[1], directionVector[2], 0.0f));
}

// ---- joints and contacts of a body ---------------------------------------------------------------

TOLVAX_API TolvaxJoint* TolvaxBodyGetFirstJoint(const TolvaxBody* body)
{
    return ToHandle(ToBody(body)->GetFirstJoint());
}

TOLVAX_API TolvaxJoint* TolvaxBodyGetNextJoint(const TolvaxBody* body, const TolvaxJoint* joint)
{
    // The current joint is read to find its successor, so a host that destroys joints while
    // walking must fetch the next one first.
    return ToHandle(ToBody(body)->GetNextJoint(ToJoint(joint)));
}

TOLVAX_API TolvaxJoint* TolvaxBodyGetFirstContactJoint(const TolvaxBody* body)
{
    return ToHandle(ToBody(body)->GetFirstContactJoint());
}

TOLVAX_API TolvaxJoint* TolvaxBodyGetNextContactJoint(const TolvaxBody* body, const TolvaxJoint* contactJoint)
{
    return ToHandle(ToBody(body)->GetNextContactJoint(ToJoint(contactJoint)));
}

TOLVAX_API int TolvaxContactJointGetContactCount(const TolvaxJoint* contactJoint)
{
    // A joint of another kind yields null here and reports 0 points, so a host may ask this of a
    // joint from the general walk without checking its kind.
    const ktContact* contact = ToContact(contactJoint);
    return contact ? contact->GetCount() : 0;
}

TOLVAX_API void* TolvaxContactJointGetFirstContact(const TolvaxJoint* contactJoint)
{
    const ktContact* contact = ToContact(contactJoint);
    return contact ? contact->GetFirst() : nullptr;
}

TOLVAX_API void* TolvaxContactJointGetNextContact(const TolvaxJoint* contactJoint, void* contact)
{
    const ktContact* joint = ToContact(contactJoint);
    // The tests run left to right, so the count is read only from a real contact, and once that
    // count is 0 the walk ends without touching the point. While points remain, the handle itself
    // is followed, so fetch the next point before removing the current one.
    return (joint && joint->GetCount() > 0 && contact) ? ToContactPoint(contact)->GetNext() : nullptr;
}

TOLVAX_API void TolvaxContactJointRemoveContact(const TolvaxJoint* contactJoint, void* contact)
{
    // Hosts call this from contact callbacks on any worker: the host's thread index is unknown
    // here, and the world lock does not depend on it.
    if (ktContact* joint = ToContact(contactJoint))
        joint->RemovePoint(ToContactPoint(contact), 0);
}

TOLVAX_API TolvaxMaterial* TolvaxContactGetMaterial(const void* contact)
{
    // The handle is the address of the point's own material, not a copy made for the host, so it
    // must not outlive the point.
    return contact ? ToHandle(&ToContactPoint(contact)->GetValue()) : nullptr;
}
