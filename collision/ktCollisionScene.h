#pragma once

#include "collision/ktCollisionCompound.h"

/// Static level geometry: a compound whose children may be any shape but a compound or scene
/// (convex shapes, tree collisions, height fields, user meshes), without mass. A body that
/// carries a scene is static; contacts come from walking the scene's tree against the other
/// body's box and colliding each child it touches.
class ktCollisionScene : public ktCollisionCompound
{
public:
    static constexpr uint32_t kKindMask = kKindCompound | kKindScene;
    /// Points one child may add in a call; the buffer as a whole is the pair's.
    static constexpr int kChildCallPoints = 32;

    ktCollisionScene(ktMemoryAllocator* inAllocator, ktNarrowPhaseServices* inServices);
    ktCollisionScene(const ktCollisionScene& inSource);
    /// A scene read from its stream record, as a compound's; null when refused.
    static ktCollision* ReadFromStream(ktShapeCache& ioCache, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    bool AcceptsChild(const ktCollision& inShape) const override;
    /// A scene has no mass: inertia, cross inertia and centre (with the volume) are zero.
    void UpdateMassProperties() override;
    ktCollision* ShareOrClone() override;

    /// Contact points of the pair's second instance (a convex or compound body) against this
    /// scene, its first instance: each child whose box the other body's box touches is placed by
    /// the scene's matrix and collided through the narrow phase's child step (a compound body
    /// walks its own children against it). Normals point from the scene toward the other body.
    /// Returns the point count.
    int CollidePair(ktContactPairDescriptor& ioPair, const ktNarrowPhaseServices& inServices) const;
};
