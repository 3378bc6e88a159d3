/*
 * Collides a massless compound with another body by walking its tree in the scene's own space.
 * Each touched leaf is wrapped in a temporary instance that stands in for the scene in the pair,
 * and one running count carries the points from leaf to leaf.
 */
#include "collision/ktCollisionScene.h"

#include "collision/ktBoxPairTest.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktNarrowPhaseServices.h"
#include "collision/ktShapeCache.h"

ktCollisionScene::ktCollisionScene(ktMemoryAllocator* inAllocator, ktNarrowPhaseServices* inServices)
    : ktCollisionCompound(inAllocator, inServices)
{
    mKindMask = kKindMask;
    mTypeId = kTypeScene;
}

ktCollisionScene::ktCollisionScene(const ktCollisionScene& inSource) : ktCollisionCompound(inSource)
{
    mKindMask = kKindMask;
}

ktCollision* ktCollisionScene::ReadFromStream(ktShapeCache& ioCache, ktStreamReader& ioReader, const ktCollisionRootBlock&)
{
    return ReadShape<ktCollisionScene>(ioCache, ioReader, ioCache.GetShapeAllocator(), ioCache.GetNarrowPhaseServices());
}

bool ktCollisionScene::AcceptsChild(const ktCollision& inShape) const
{
    // The scene's own kind mask includes the compound bit, so this one test refuses compounds and
    // scenes alike.
    return !inShape.HasKind(kKindCompound);
}

void ktCollisionScene::UpdateMassProperties()
{
    mInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
}

ktCollision* ktCollisionScene::ShareOrClone()
{
    return CloneOf(*this);
}

int ktCollisionScene::CollidePair(ktContactPairDescriptor& ioPair, const ktNarrowPhaseServices& inServices) const
{
    const ktCollisionInstance* scene = ioPair.mFirstInstance;
    const ktCollisionInstance* other = ioPair.mSecondInstance;
    if (!GetRoot() || !other->GetChild())
        return 0;
    const bool otherIsCompound = other->GetChild()->HasKind(kKindCompound);
    const ktMatrix& sceneMatrix = scene->GetGlobalMatrix();
    // Takes the other body's space into the scene's: with no rotation, a scene at x = 10 and a
    // body at x = 12 give an offset of 2.
    const ktBoxPairTest test(other->GetGlobalMatrix() * sceneMatrix.Inverse());
    ktVector otherMin, otherMax;
    OtherBox(ioPair, inServices, *other, otherMin, otherMax);
    int count = 0;
    ForEachTouchingLeaf(test, scene->GetScale(), otherMin, otherMax, [&](const ktCompoundNode& inLeaf) {
        // A stack copy is placed so the leaf's own instance stays unchanged in this const walk; it
        // shares the leaf's shape by reference.
        ktCollisionInstance child(*inLeaf.mInstance, inLeaf.mInstance->GetChild());
        PlaceChild(child, *scene);
        ioPair.mFirstInstance = &child;
        if (otherIsCompound)
            count = static_cast<const ktCollisionCompound&>(*other->GetChild()).CollidePair(ioPair, inServices, count);
        else
            count = inServices.AddChildContacts(ioPair, count, kChildCallPoints);
        // The copy dies when this step ends, so its points must name the lasting leaf instance
        // before then.
        RenameInstance(ioPair, count, &child, inLeaf.mInstance);
        ioPair.mFirstInstance = scene;
    });
    return count;
}
