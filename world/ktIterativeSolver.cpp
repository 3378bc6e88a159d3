#include "world/ktIslandUpdate.h"

#include "world/ktBody.h"
#include "world/ktConstraint.h"
#include "world/ktSolverRowMath.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <cmath>

namespace
{
const ktVector kZero(0.0f, 0.0f, 0.0f, 0.0f);

int PassCount(const ktWorld* world)
{
    return ktIslandUpdate::IterativePassCount(world ? world->GetSolverModel() : 1);
}

/// R^T diag(I) R applied to the vector: the body's world inertia.
ktVector WorldInertiaTimes(const ktBody* body, const ktVector& v)
{
    const ktMatrix& matrix = body->GetMatrix();
    const ktVector local = matrix.UnrotateVector(v);
    const ktVector& mass = body->GetMassMatrix();
    const ktVector scaled(local.x * mass.x, local.y * mass.y, local.z * mass.z, 0.0f);
    return matrix.RotateVector(scaled);
}

ktVector WorldInertiaTimesSimd(const ktBody* body, const ktVector& v)
{
    const ktMatrix& matrix = body->GetMatrix();
    const ktVector local = matrix.UnrotateVectorSimd(v);
    const ktVector scaled(_mm_and_ps(_mm_mul_ps(local.ToSimd(), body->GetMassMatrix().ToSimd()), ktSimdXyzMask.Load()));
    return matrix.RotateVectorSimd(scaled);
}
}

void ktIslandUpdate::SolveIterative(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveIterativeForm<false>(island, firstRow, tolerance, timestep, threadIndex);
}

void ktIslandUpdate::SolveIterativeSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveIterativeForm<true>(island, firstRow, tolerance, timestep, threadIndex);
}

template <bool Simd>
void ktIslandUpdate::SolveIterativeForm(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    const float h = timestep * 0.25f;
    const float invStep = timestep > 0.0f ? 1.0f / timestep : 0.0f;
    const int passes = PassCount(mWorld);
    ktJacobianRow* rows = mRowBase + firstRow;
    ktIslandBodyForce* forces = GetBodyForces(island);
    ktBody** bodies = GetBodies(island);
    const ktIslandJoint* joints = GetJoints(island);

    bool feedback = false;
    GatherRowForces<Simd>(island, rows, false, feedback);
    for (int i = 1; i < island.mBodyCount; i++)
    {
        forces[i].mStartVelocity = bodies[i]->GetVelocity();
        forces[i].mStartOmega = bodies[i]->GetOmega();
    }

    for (int substep = 0; substep < kSubsteps; substep++)
    {
        for (int j = 0; j < island.mJointCount; j++)
        {
            const ktRowUpdateParams params = {joints[j].mRowCount, h, 4.0f * invStep, substep ? 1.0f : 0.0f,
                                              rows + joints[j].mFirstRow};
            if constexpr (Simd)
                joints[j].mConstraint->UpdateRowAccelerationsSimd(params);
            else
                joints[j].mConstraint->UpdateRowAccelerations(params);
        }
        float largest = 2.0f * tolerance;
        for (int pass = 0; pass < passes && largest > tolerance; pass++)
        {
            largest = 0.0f;
            for (int j = 0; j < island.mJointCount; j++)
            {
                const ktIslandJoint& joint = joints[j];
                ktIslandBodyForce f0 = forces[joint.mBody0];
                ktIslandBodyForce f1 = forces[joint.mBody1];
                // A clamped row counts as residual 0, so a pass that clamps every row ends the
                // sub-step; so does a dropped row, which no pass can move.
                for (int k = 0; k < joint.mRowCount; k++)
                    largest = std::max(largest, std::fabs(ktRelaxRowForm<Simd>(rows[joint.mFirstRow + k], rows, f0, f1)));
                forces[joint.mBody0] = f0;
                forces[joint.mBody1] = f1;
            }
        }
        for (int i = 1; i < island.mBodyCount; i++)
            IntegrateSubstepForm<Simd>(bodies[i], forces[i], h);
    }
    if (h == 0.0f)
        return;

    for (int j = 0; j < island.mJointCount; j++)
        for (int k = 0; k < joints[j].mRowCount; k++)
        {
            const ktJacobianRow& row = rows[joints[j].mFirstRow + k];
            if (row.mForceOutput)
                *row.mForceOutput = row.mForce;
        }
    const float tolerance2 = tolerance * tolerance;
    for (int i = 1; i < island.mBodyCount; i++)
        SetFinalAccelerationsForm<Simd>(bodies[i], forces[i], invStep, tolerance2);
    if (feedback)
        RunFeedbackCallbacks(island, timestep, threadIndex);
}

template <bool Simd>
void ktIslandUpdate::IntegrateSubstepForm(ktBody* body, const ktIslandBodyForce& record, float h)
{
    const ktMatrix& invInertia = body->GetInverseWorldInertia();
    // A zero step is an impulse solve: the constraint forces change the velocities directly.
    const ktVector force = h == 0.0f ? record.mForce : record.mForce + body->GetForceAcc();
    const ktVector torque = h == 0.0f ? record.mTorque : record.mTorque + body->GetTorqueAcc();
    const float scale = h == 0.0f ? 1.0f : h;
    if constexpr (Simd)
    {
        body->SetVelocity(body->GetVelocity().AddSimd(force.MultiplyScalarSimd(scale * body->GetInvMass())));
        body->SetOmega(body->GetOmega().AddSimd(invInertia.RotateVectorSimd(torque).MultiplyScalarSimd(scale)));
    }
    else
    {
        body->SetVelocity(body->GetVelocity() + force * (scale * body->GetInvMass()));
        body->SetOmega(body->GetOmega() + invInertia.RotateVector(torque) * scale);
    }
}

template <bool Simd>
void ktIslandUpdate::SetFinalAccelerationsForm(ktBody* body, const ktIslandBodyForce& record, float invStep, float tolerance2)
{
    ktVector a = (body->GetVelocity() - record.mStartVelocity) * invStep;
    ktVector alpha = (body->GetOmega() - record.mStartOmega) * invStep;
    a.w = alpha.w = 0.0f;
    if constexpr (Simd)
    {
        // The net values come from the accelerations before the zero test.
        body->SetNetForce(a.MultiplyScalarSimd(body->GetMassMatrix().w));
        body->SetNetTorque(WorldInertiaTimesSimd(body, alpha));
        if (!ktAnyComponentAbove(a, tolerance2))
            a = kZero;
        if (!ktAnyComponentAbove(alpha, tolerance2))
            alpha = kZero;
    }
    else
    {
        if (a.LengthSquared() < tolerance2)
            a = kZero;
        if (alpha.LengthSquared() < tolerance2)
            alpha = kZero;
        body->SetNetForce(a * body->GetMassMatrix().w);
        body->SetNetTorque(WorldInertiaTimes(body, alpha));
    }
    body->SetForceAccumulators(a, alpha);
}

// The parallel solver runs the same body updates over its pooled bodies.
template void ktIslandUpdate::IntegrateSubstepForm<false>(ktBody*, const ktIslandBodyForce&, float);
template void ktIslandUpdate::IntegrateSubstepForm<true>(ktBody*, const ktIslandBodyForce&, float);
template void ktIslandUpdate::SetFinalAccelerationsForm<false>(ktBody*, const ktIslandBodyForce&, float, float);
template void ktIslandUpdate::SetFinalAccelerationsForm<true>(ktBody*, const ktIslandBodyForce&, float, float);
