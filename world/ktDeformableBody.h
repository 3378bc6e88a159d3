#pragma once

#include "world/ktBody.h"

class ktCollisionDeformableMesh;

/// The body that carries a deformable mesh: it keeps a rigid body's state for the host's forces,
/// pose and velocity, and hands its mass, velocity, pose and each step's motion to the shape,
/// whose particles it integrates in the force wave. It never joins an island and never sleeps.
class ktDeformableBody : public ktBody
{
public:
    ktDeformableBody();
    /// Lets go of the mesh it drove.
    ~ktDeformableBody() override;

    /// Takes the instance's deformable mesh to drive; false, with nothing changed, when another
    /// body drives that mesh already (two bodies would integrate the same particles).
    bool SetCollision(const ktCollisionInstance* instance) override;
    /// Moves the particles rigidly to the pose (turning them by the change of rotation), then the
    /// body; nothing when the body's collision is no deformable mesh.
    void SetMatrixAndCollision(const ktMatrix& matrix) override;
    void SetVelocity(const ktVector& velocity) override;
    /// The rigid body's mass matrix; the mass is then shared out over the particles.
    void SetMassMatrix(float mass, float ixx, float iyy, float izz) override;
    bool IsAtRest() const override { return false; }
    bool IsDeformableBody() const override { return true; }
    /// The host's force callback, then one step of the particles under that force, after which the
    /// body sits at the particles' centre and moves with it.
    void GatherExternalForces(float timestep, int threadIndex) override;

    /// The deformable mesh of the body's collision when the body drives it, else null.
    ktCollisionDeformableMesh* GetMesh() const;

private:
    void DropMesh();

    // A reference of the body's own, so the mesh outlives the instance and the body can let it go.
    ktCollisionDeformableMesh* mMesh = nullptr;
};
