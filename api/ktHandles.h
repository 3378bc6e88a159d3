#pragma once

#include "tolvax.h"

#include "api/ktApiWorld.h"
#include "collision/ktCollisionInstance.h"
#include "mesh/ktMesh.h"
#include "world/ktBody.h"
#include "world/ktConstraint.h"
#include "world/ktContact.h"
#include "world/ktContactMaterial.h"
#include "world/ktIsland.h"
#include "world/ktUserJoint.h"

#include <cassert>
#include <type_traits>
#include <typeinfo>

// Every handle a host holds is the address of the engine object it names, so converting is a
// cast. Debug builds check the kind of the object at each conversion, so a host that passes a
// joint where a body is wanted stops at the call that did it rather than somewhere in a step.

static_assert(sizeof(ktCollisionInstance) == 208 && sizeof(ktContactMaterial) == 208,
              "the kind words fill padding; they must not grow an instance or a material");

/// Whether the object a non-null handle points to is a T. Polymorphic objects answer by their
/// dynamic type; collision instances and contact materials carry a kind word instead, as adding a
/// vtable would change their size. A non-polymorphic object passed as a polymorphic kind has no
/// vtable to read, so that mistake faults on the read instead of failing the check.
template <class T>
bool ktHandleHolds(const void* handle)
{
    if constexpr (std::is_polymorphic_v<T>)
    {
        const std::type_info& dynamicType = typeid(*static_cast<const T*>(handle));
        if (dynamicType == typeid(T))
            return true;
#if defined(__GLIBCXX__)
        // The runtime's own catch test: would a thrown object of the dynamic type be caught as a T?
        void* object = const_cast<void*>(handle);
        return typeid(T).__do_catch(&dynamicType, &object, 1);
#else
        return true;    // no derivation test to call on other runtimes: pass rather than reject a derived kind
#endif
    }
    else
    {
        return static_cast<const T*>(handle)->HasHandleKind();
    }
}

/// The engine object behind a host handle; null stays null (the callee decides what null means).
template <class T>
T* ktFromHandle(const void* handle)
{
    assert((!handle || ktHandleHolds<T>(handle)) && "the handle names an object of another kind");
    return static_cast<T*>(const_cast<void*>(handle));
}

// ---- host to engine ------------------------------------------------------------------------

inline ktApiWorld* ToWorld(const TolvaxWorld* world)
{
    return ktFromHandle<ktApiWorld>(world);
}

inline ktBody* ToBody(const TolvaxBody* body)
{
    return ktFromHandle<ktBody>(body);
}

inline ktConstraint* ToJoint(const TolvaxJoint* joint)
{
    return ktFromHandle<ktConstraint>(joint);
}

/// The contact behind a joint handle, or null when the joint is no contact.
inline ktContact* ToContact(const TolvaxJoint* joint)
{
    return ktContact::FromConstraint(ToJoint(joint));
}

/// The user joint behind a joint handle, or null when the joint is of another kind.
inline ktUserJoint* ToUserJoint(const TolvaxJoint* joint)
{
    return ktUserJoint::FromConstraint(ToJoint(joint));
}

inline ktCollisionInstance* ToInstance(const TolvaxCollision* collision)
{
    return ktFromHandle<ktCollisionInstance>(collision);
}

inline ktContactMaterial* ToMaterial(const TolvaxMaterial* material)
{
    return ktFromHandle<ktContactMaterial>(material);
}

/// Handles are trusted; walking a mesh writes visit marks into it even through a const handle.
inline ktMesh* ToMesh(const TolvaxMesh* mesh)
{
    return ktFromHandle<ktMesh>(mesh);
}

/// A contact point handle from a contact joint's point walk.
inline ktContactPointNode* ToContactPoint(const void* contact)
{
    return ktFromHandle<ktContactPointNode>(contact);
}

// The records below are plain structs handed out for the length of one callback or one handle
// walk; they carry no kind, and no other kind of handle travels as the same void*.

/// A vertex, point, edge or face handle of a mesh.
inline ktEdge* ToEdge(const void* handle)
{
    return static_cast<ktEdge*>(const_cast<void*>(handle));
}

/// The island handle an island-update event receives.
inline const ktIslandHandle* ToIsland(const void* island)
{
    return static_cast<const ktIslandHandle*>(island);
}

/// The material walk handle a mesh hands out between BeginHandle and EndHandle.
inline ktMeshMaterialHandle* ToMaterialHandle(void* handle)
{
    return static_cast<ktMeshMaterialHandle*>(handle);
}

// ---- engine to host: null stays null ---------------------------------------------------------

inline TolvaxWorld* ToHandle(const ktWorld* world)
{
    return world ? const_cast<TolvaxWorld*>(world->GetHandle()) : nullptr;
}

inline TolvaxBody* ToHandle(const ktBody* body)
{
    return body ? const_cast<TolvaxBody*>(body->GetHandle()) : nullptr;
}

inline TolvaxJoint* ToHandle(const ktConstraint* joint)
{
    return joint ? const_cast<TolvaxJoint*>(joint->GetHandle()) : nullptr;
}

inline TolvaxCollision* ToHandle(const ktCollisionInstance* instance)
{
    return reinterpret_cast<TolvaxCollision*>(const_cast<ktCollisionInstance*>(instance));
}

inline TolvaxMaterial* ToHandle(const ktContactMaterial* material)
{
    return material ? const_cast<TolvaxMaterial*>(material->GetHandle()) : nullptr;
}

inline TolvaxMesh* ToHandle(const ktMesh* mesh)
{
    return reinterpret_cast<TolvaxMesh*>(const_cast<ktMesh*>(mesh));
}
