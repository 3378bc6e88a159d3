#include "world/ktDeformableBody.h"

#include "collision/ktCollisionDeformableMesh.h"
#include "collision/ktCollisionInstance.h"
#include "world/ktWorld.h"

namespace
{
ktCollisionDeformableMesh* DeformableMeshOf(const ktCollisionInstance* instance)
{
    ktCollision* shape = instance ? instance->GetChild() : nullptr;
    return shape && shape->HasKind(kKindDeformableMesh) ? static_cast<ktCollisionDeformableMesh*>(shape) : nullptr;
}
}

ktDeformableBody::ktDeformableBody()
{
    AddFlags(kDeformable);
}

ktDeformableBody::~ktDeformableBody()
{
    DropMesh();
}

void ktDeformableBody::DropMesh()
{
    if (!mMesh)
        return;
    mMesh->SetCarrier(nullptr);
    mMesh->Release();
    mMesh = nullptr;
}

ktCollisionDeformableMesh* ktDeformableBody::GetMesh() const
{
    return mMesh && DeformableMeshOf(GetCollision()) == mMesh ? mMesh : nullptr;
}

bool ktDeformableBody::SetCollision(const ktCollisionInstance* instance)
{
    ktCollisionDeformableMesh* mesh = DeformableMeshOf(instance);
    if (mesh && mesh->GetCarrier() && mesh->GetCarrier() != this)
        return false;
    if (!ktBody::SetCollision(instance))
        return false;
    if (mesh != mMesh)
    {
        DropMesh();
        if (mesh)
        {
            mesh->AddReference();
            mesh->SetCarrier(this);
            mMesh = mesh;
        }
    }
    return true;
}

void ktDeformableBody::SetMatrixAndCollision(const ktMatrix& matrix)
{
    ktCollisionDeformableMesh* mesh = GetMesh();
    if (!mesh)
        return;
    // The particles already carry the body's current rotation: only the change turns them, so
    // setting the same pose twice leaves them where the first call put them.
    mesh->SetMatrix(GetMatrix().Transpose() * matrix);
    ktBody::SetMatrixAndCollision(matrix);
}

void ktDeformableBody::SetVelocity(const ktVector& velocity)
{
    ktBody::SetVelocity(velocity);
    // The rigid body refuses a velocity that is not finite; the particles refuse it with it.
    if (ktCollisionDeformableMesh* mesh = GetMesh(); mesh && GetVelocity() == velocity)
        mesh->SetParticleVelocity(velocity);
}

void ktDeformableBody::SetMassMatrix(float mass, float ixx, float iyy, float izz)
{
    ktBody::SetMassMatrix(mass, ixx, iyy, izz);
    // The mass the body settled on, so a negative or static mass never reaches the particles.
    if (ktCollisionDeformableMesh* mesh = GetMesh())
        mesh->SetTotalMass(GetMassMatrix().w);
}

void ktDeformableBody::GatherExternalForces(float timestep, int threadIndex)
{
    // Stamped ahead of the island pass, like a body it has already placed.
    if (GetWorld())
        SetIslandStamp(GetWorld()->GetIslandStamp() + 2);
    ktCollisionDeformableMesh* mesh = GetMesh();
    if (!mesh)
        return;
    ktBody::GatherExternalForces(timestep, threadIndex);
    const ktVector before = mesh->GetParticles().mCentre;
    const ktVector after = mesh->IntegrateParticles(GetForceAcc() * GetInvMass(), timestep);
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    ktBody::SetVelocity(timestep > 0.0f ? ktDirection((after - before) * (1.0f / timestep)) : zero);
    MoveOriginTo(after);
    mesh->RefitToParticles();
    // The host's transform callback, and the collision placed at the new pose.
    CommitTransform(timestep, threadIndex);
}
