/*
 * Supplies the box, the empty mass results and the kind mask shared by polygon shapes that have no
 * volume. SetBoundingBox stores a local box as half size and centre, and CalculateAABB later turns
 * that pair into a box around the placed shape.
 */
#include "collision/ktCollisionStaticMesh.h"

#include <cmath>

ktCollisionMesh::ktCollisionMesh(ktMemoryAllocator* inAllocator, int32_t inTypeId) : ktCollision(inAllocator, 0, inTypeId)
{
    // Assigned, not or-ed in, so whatever mask the base constructor left is replaced.
    mKindMask = kKindMesh;
}

void ktCollisionMesh::SetBoundingBox(const ktVector& inMin, const ktVector& inMax)
{
    const ktVector half = (inMax - inMin) * 0.5f;
    const ktVector centre = (inMax + inMin) * 0.5f;
    mBoxHalfSize = ktVector(half.x, half.y, half.z, 0.0f);
    mBoxCentre = ktVector(centre.x, centre.y, centre.z, 0.0f);
}

void ktCollisionMesh::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    const ktVector centre = inMatrix.TransformVector(ktVector(mBoxCentre.x, mBoxCentre.y, mBoxCentre.z, 1.0f));
    ktVector extent(0.0f, 0.0f, 0.0f, 0.0f);
    // Absolute axis components keep the box enclosing under rotation: half sizes (2, 1, 1) turned
    // 90 degrees about z give extents (1, 2, 1).
    for (int axis = 0; axis < 3; axis++)
        extent[axis] = std::fabs(inMatrix.mFront[axis]) * mBoxHalfSize.x + std::fabs(inMatrix.mUp[axis]) * mBoxHalfSize.y +
                       std::fabs(inMatrix.mRight[axis]) * mBoxHalfSize.z;
    outMin = ktVector(centre.x - extent.x, centre.y - extent.y, centre.z - extent.z, mBoxCentre.w);
    outMax = ktVector(centre.x + extent.x, centre.y + extent.y, centre.z + extent.z, mBoxCentre.w);
}

float ktCollisionMesh::IntegrateMassProperties(const ktMatrix&, ktVector& outInertia, ktVector& outCrossInertia, ktVector& outCentre) const
{
    // A zero volume goes with zero integrals.
    outInertia = outCrossInertia = outCentre = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    return 0.0f;
}

ktMatrix ktCollisionMesh::CalculateInertialMatrix(const ktVector&, const ktMatrix&) const
{
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    return ktMatrix(zero, zero, zero, zero);
}
