/*
 * Builds and edits shapes made of several child shapes, for both compounds and scenes, behind C
 * handles. Most scene calls forward to their compound twins, because ToCompound accepts a scene as
 * well; creating a scene and adding to it have their own code. Children are addressed by opaque
 * node handles, which ToNode checks against the compound before use, or by index. After a round of
 * edits the host calls the matching EndAddRemove, which is where the compound finishes them. A
 * wrong kind of shape or a foreign node makes an edit do nothing and an add return null.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "collision/ktCollisionCompound.h"
#include "collision/ktCollisionScene.h"
#include "collision/ktShapeCache.h"
#include "mesh/ktMesh.h"

namespace
{
using MapNode = ktCollisionCompound::MapNode;

/// The compound (or scene) the handle holds, or null for any other shape.
ktCollisionCompound* ToCompound(const TolvaxCollision* collision)
{
    // A null handle is accepted, so the exports can pass on what the host gave them without
    // testing it first.
    ktCollision* shape = collision ? ToInstance(collision)->GetChild() : nullptr;
    return shape && shape->HasKind(kKindCompound) ? static_cast<ktCollisionCompound*>(shape) : nullptr;
}

/// The compound's own node behind the handle: a node of another compound is refused rather than
/// unlinked from the wrong tree.
MapNode* ToNode(const ktCollisionCompound* compound, const void* node)
{
    const MapNode* mapNode = static_cast<const MapNode*>(node);
    // The compound is tested first, so a handle that was no compound ends here as null. The
    // const_cast is needed because the host passes nodes as const void pointers, while editing
    // requires a mutable one.
    return compound && compound->OwnsNode(mapNode) ? const_cast<MapNode*>(mapNode) : nullptr;
}

// Both removal calls end here. Only convex children are removed; a scene can also hold other
// kinds, and those stay where they are.
void RemoveConvexNode(ktCollisionCompound* compound, MapNode* node)
{
    const ktCollisionInstance* child = ktCollisionCompound::GetCollisionFromNode(node);
    if (child && child->GetChild()->HasKind(kKindConvex))
        compound->RemoveSubCollision(node);
}
}

TOLVAX_API TolvaxCollision* TolvaxCreateCompoundCollision(const TolvaxWorld* world, int shapeID)
{
    ktApiWorld* engineWorld = ToWorld(world);
    // The same world is kept under two types: the constructor below takes the world itself, while
    // allocation and adoption go through its cache base.
    ktShapeCache* cache = engineWorld;
    ktMemoryAllocator* allocator = cache->GetShapeAllocator();
    // The shape is allocated from the cache's allocator and given that allocator for its own use.
    // It is adopted uncached because a compound is edited in place, and sharing it by content
    // would let one host edit change another's shape.
    return ToHandle(cache->AdoptUncachedShape(new (allocator) ktCollisionCompound(allocator, engineWorld), shapeID));
}

TOLVAX_API TolvaxCollision* TolvaxCreateCompoundCollisionFromMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, float reserved,
                                                                  int shapeID, int subShapeID)
{
    (void)reserved;
    if (!mesh)
        return nullptr;
    ktShapeCache* cache = ToWorld(world);
    return ToHandle(ToMesh(mesh)->CreateCompoundCollision(*cache, shapeID, subShapeID));
}

TOLVAX_API TolvaxCollision* TolvaxCreateSceneCollision(const TolvaxWorld* world, int shapeID)
{
    ktApiWorld* engineWorld = ToWorld(world);
    ktShapeCache* cache = engineWorld;
    ktMemoryAllocator* allocator = cache->GetShapeAllocator();
    // Differs from the compound version in the class created, which is what later lets the scene
    // accept children that are not convex.
    return ToHandle(cache->AdoptUncachedShape(new (allocator) ktCollisionScene(allocator, engineWorld), shapeID));
}

TOLVAX_API void TolvaxCompoundCollisionBeginAddRemove(const TolvaxCollision* compoundCollision)
{
    // Edits need no preparation; the call stays for hosts that bracket their edits.
    (void)ToCompound(compoundCollision);
}

TOLVAX_API void TolvaxSceneCollisionBeginAddRemove(const TolvaxCollision* sceneCollision)
{
    TolvaxCompoundCollisionBeginAddRemove(sceneCollision);
}

TOLVAX_API void* TolvaxCompoundCollisionAddSubCollision(const TolvaxCollision* compoundCollision, const TolvaxCollision* convexCollision)
{
    ktCollisionCompound* compound = ToCompound(compoundCollision);
    const ktCollisionInstance* instance = convexCollision ? ToInstance(convexCollision) : nullptr;
    // Tests run from the outside in, so each one may rely on those before it. A compound takes
    // convex children alone; a nested compound or a mesh gets null back.
    if (!compound || !instance || !instance->GetChild() || !instance->GetChild()->HasKind(kKindConvex))
        return nullptr;
    return compound->AddSubCollision(*instance);
}

TOLVAX_API void* TolvaxSceneCollisionAddSubCollision(const TolvaxCollision* sceneCollision, const TolvaxCollision* collision)
{
    ktCollisionCompound* scene = ToCompound(sceneCollision);
    const ktCollisionInstance* instance = collision ? ToInstance(collision) : nullptr;
    // ToCompound also lets plain compounds through, so the scene kind is tested separately. The
    // child may be of any kind, unlike in TolvaxCompoundCollisionAddSubCollision.
    if (!scene || !scene->HasKind(kKindScene) || !instance || !instance->GetChild())
        return nullptr;
    return scene->AddSubCollision(*instance);
}

TOLVAX_API void TolvaxCompoundCollisionRemoveSubCollision(const TolvaxCollision* compoundCollision, const void* collisionNode)
{
    ktCollisionCompound* compound = ToCompound(compoundCollision);
    if (MapNode* node = ToNode(compound, collisionNode))
        RemoveConvexNode(compound, node);
}

TOLVAX_API void TolvaxCompoundCollisionRemoveSubCollisionByIndex(const TolvaxCollision* compoundCollision, int nodeIndex)
{
    ktCollisionCompound* compound = ToCompound(compoundCollision);
    // The node comes from the compound's own lookup, so the ownership test used for host handles
    // is not needed. An index without a node removes nothing.
    if (MapNode* node = compound ? compound->GetNodeByIndex(nodeIndex) : nullptr)
        RemoveConvexNode(compound, node);
}

TOLVAX_API void TolvaxCompoundCollisionSetSubCollisionMatrix(const TolvaxCollision* compoundCollision, const void* collisionNode,
                                                             const float* matrix)
{
    ktCollisionCompound* compound = ToCompound(compoundCollision);
    MapNode* node = ToNode(compound, collisionNode);
    // A node that is not null implies a compound that is not null, since ToNode refuses nodes
    // without one. A null matrix leaves the child where it was.
    if (node && matrix)
        compound->SetSubCollisionMatrix(node, ktMatrix(matrix));
}

TOLVAX_API void TolvaxSceneCollisionSetSubCollisionMatrix(const TolvaxCollision* sceneCollision, const void* collisionNode,
                                                          const float* matrix)
{
    TolvaxCompoundCollisionSetSubCollisionMatrix(sceneCollision, collisionNode, matrix);
}

TOLVAX_API void TolvaxCompoundCollisionEndAddRemove(const TolvaxCollision* compoundCollision)
{
    // Unlike the Begin call, this one does work, so hosts must not leave it out after adding,
    // removing or moving children.
    if (ktCollisionCompound* compound = ToCompound(compoundCollision))
        compound->EndAddRemove();
}

TOLVAX_API void TolvaxSceneCollisionEndAddRemove(const TolvaxCollision* sceneCollision)
{
    TolvaxCompoundCollisionEndAddRemove(sceneCollision);
}

TOLVAX_API void* TolvaxCompoundCollisionGetFirstNode(const TolvaxCollision* compoundCollision)
{
    const ktCollisionCompound* compound = ToCompound(compoundCollision);
    return compound ? compound->GetFirstNode() : nullptr;
}

TOLVAX_API void* TolvaxSceneCollisionGetFirstNode(const TolvaxCollision* sceneCollision)
{
    return TolvaxCompoundCollisionGetFirstNode(sceneCollision);
}

TOLVAX_API void* TolvaxCompoundCollisionGetNextNode(const TolvaxCollision* compoundCollision, const void* collisionNode)
{
    // A refused or null node arrives here as null, so GetNextNode must go on accepting null. The
    // host's loop starts at the first node and ends when this returns null.
    return ktCollisionCompound::GetNextNode(ToNode(ToCompound(compoundCollision), collisionNode));
}

TOLVAX_API void* TolvaxSceneCollisionGetNextNode(const TolvaxCollision* sceneCollision, const void* collisionNode)
{
    return TolvaxCompoundCollisionGetNextNode(sceneCollision, collisionNode);
}

TOLVAX_API void* TolvaxCompoundCollisionGetNodeByIndex(const TolvaxCollision* compoundCollision, int index)
{
    const ktCollisionCompound* compound = ToCompound(compoundCollision);
    return compound ? compound->GetNodeByIndex(index) : nullptr;
}

TOLVAX_API int TolvaxCompoundCollisionGetNodeIndex(const TolvaxCollision* compoundCollision, const void* collisionNode)
{
    // GetNodeIndex likewise receives null for a node of another compound and has to cope with it.
    return ktCollisionCompound::GetNodeIndex(ToNode(ToCompound(compoundCollision), collisionNode));
}

TOLVAX_API TolvaxCollision* TolvaxCompoundCollisionGetCollisionFromNode(const TolvaxCollision* compoundCollision,
                                                                         const void* collisionNode)
{
    // The same holds for GetCollisionFromNode and for ToHandle, which both see null when the node
    // is refused.
    return ToHandle(ktCollisionCompound::GetCollisionFromNode(ToNode(ToCompound(compoundCollision), collisionNode)));
}

TOLVAX_API TolvaxCollision* TolvaxSceneCollisionGetCollisionFromNode(const TolvaxCollision* sceneCollision, const void* collisionNode)
{
    return TolvaxCompoundCollisionGetCollisionFromNode(sceneCollision, collisionNode);
}
