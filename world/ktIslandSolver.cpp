#include "world/ktIslandUpdate.h"

#include "world/ktBody.h"
#include "world/ktConstraint.h"
#include "world/ktSolverRowMath.h"
#include "world/ktWorld.h"

#include <cmath>

namespace
{
const ktVector kZero(0.0f, 0.0f, 0.0f, 0.0f);

/// The inverse of the row's diagonal with its soft term; 0 drops a row without a usable diagonal,
/// so no infinity reaches the forces or, through the force outputs, the next step's warm start.
void CompleteRowDiagonal(ktJacobianRow& row, float diagonal)
{
    const float w = ktIslandUpdate::kRegulariserFactor * row.mRegulariser;
    row.mRegulariser = diagonal * w;
    const float scaled = diagonal * (1.0f + w);
    const bool usable = diagonal > ktIslandUpdate::kMinDiagonal && std::isfinite(scaled) && scaled > 0.0f;
    row.mInvDiagonal = usable ? 1.0f / scaled : 0.0f;
    if (!usable)
    {
        row.mRegulariser = 0.0f;
        row.mForce = 0.0f;
    }
}

float WarmStart(const ktJacobianRow& row)
{
    const float force = row.mForceOutput ? *row.mForceOutput : 0.0f;
    return std::isfinite(force) ? force : 0.0f;
}

/// The motion a body of a row contributes: its inverse mass, inverse world inertia and external forces.
struct RowBody
{
    float mInvMass = 0.0f;
    const ktMatrix* mInvInertia = nullptr;
    ktVector mForce = kZero;
    ktVector mTorque = kZero;

    explicit RowBody(const ktBody* body)
    {
        if (!body)
            return;
        mInvMass = body->GetInvMass();
        mInvInertia = &body->GetInverseWorldInertia();
        mForce = body->GetForceAcc();
        mTorque = body->GetTorqueAcc();
    }
    ktVector ScaleAngular(const ktVector& angular) const
    {
        if (!mInvInertia)
            return kZero;
        const ktVector v = mInvInertia->RotateVector(angular);
        return ktVector(v.x, v.y, v.z, 0.0f);
    }
    ktVector ScaleAngularSimd(const ktVector& angular) const
    {
        if (!mInvInertia)
            return kZero;
        const ktVector v = mInvInertia->RotateVectorSimd(angular);
        return ktVector(_mm_and_ps(v.ToSimd(), ktSimdXyzMask.Load()));
    }
};
}

void ktIslandUpdate::StepIsland(ktIsland& island, float timestep, int threadIndex)
{
    // Continuous-collision islands take the ordinary step until the continuous loop is built.
    const int firstRow = BuildIslandRows(island, threadIndex, timestep);
    SolveIslandForces(island, firstRow, threadIndex, timestep, kTolerance);
    IntegrateIsland(island, kTolerance, timestep, threadIndex, true);
}

void ktIslandUpdate::StepIslandSimd(ktIsland& island, float timestep, int threadIndex)
{
    const int firstRow = BuildIslandRowsSimd(island, threadIndex, timestep);
    SolveIslandForcesSimd(island, firstRow, threadIndex, timestep, kTolerance);
    IntegrateIsland(island, kTolerance, timestep, threadIndex, true);
}

int ktIslandUpdate::ClaimAndBuildRows(ktIsland& island, int threadIndex, float timestep, bool simd)
{
    ktBody** bodies = GetBodies(island);
    for (int i = 1; i < island.mBodyCount; i++)
    {
        if (simd)
        {
            bodies[i]->ApplyDampingSimd();
            bodies[i]->UpdateGlobalInverseInertiaSimd();
        }
        else
        {
            bodies[i]->ApplyDamping();
            bodies[i]->UpdateGlobalInverseInertia();
        }
    }
    if (island.mFirstRow == -1)
        island.mFirstRow = mRowCounter.fetch_add(island.mRowCount, std::memory_order_relaxed);
    const int firstRow = island.mFirstRow;
    if (island.mJointCount == 0)
        return firstRow;
    if (island.mFlags & ktIsland::kWorldJointsFirst)
    {
        const int next = BuildIslandJointRows(island, threadIndex, 0, firstRow, 0, timestep);
        BuildIslandJointRows(island, threadIndex, 1, firstRow, next, timestep);
    }
    else
        BuildIslandJointRows(island, threadIndex, -1, firstRow, 0, timestep);
    return firstRow;
}

int ktIslandUpdate::BuildIslandRows(ktIsland& island, int threadIndex, float timestep)
{
    const int firstRow = ClaimAndBuildRows(island, threadIndex, timestep, false);
    const float d = timestep > 0.0f ? 1.0f : 0.0f;
    ktBody** bodies = GetBodies(island);
    ktJacobianRow* rows = mRowBase + firstRow;
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        const ktIslandJoint& joint = joints[j];
        const RowBody b0(joint.mBody0 ? bodies[joint.mBody0] : nullptr);
        const RowBody b1(joint.mBody1 ? bodies[joint.mBody1] : nullptr);
        for (int k = 0; k < joint.mRowCount; k++)
        {
            ktJacobianRow& row = rows[joint.mFirstRow + k];
            row.mScaledLinear0 = row.mLinear0 * b0.mInvMass;
            row.mScaledAngular0 = b0.ScaleAngular(row.mAngular0);
            row.mScaledLinear1 = row.mLinear1 * b1.mInvMass;
            row.mScaledAngular1 = b1.ScaleAngular(row.mAngular1);
            const float free = -d * (row.mScaledLinear0.Dot(b0.mForce) + row.mScaledAngular0.Dot(b0.mTorque) +
                                     row.mScaledLinear1.Dot(b1.mForce) + row.mScaledAngular1.Dot(b1.mTorque));
            row.mFreeAcceleration = free;
            row.mTargetAcceleration += free;
            row.mForce = d * WarmStart(row);
            const float diagonal = row.mLinear0.Dot(row.mScaledLinear0) + row.mAngular0.Dot(row.mScaledAngular0) +
                                   row.mLinear1.Dot(row.mScaledLinear1) + row.mAngular1.Dot(row.mScaledAngular1);
            CompleteRowDiagonal(row, diagonal);
        }
    }
    return firstRow;
}

int ktIslandUpdate::BuildIslandRowsSimd(ktIsland& island, int threadIndex, float timestep)
{
    const int firstRow = ClaimAndBuildRows(island, threadIndex, timestep, true);
    ktBody** bodies = GetBodies(island);
    ktJacobianRow* rows = mRowBase + firstRow;
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        const ktIslandJoint& joint = joints[j];
        const RowBody b0(joint.mBody0 ? bodies[joint.mBody0] : nullptr);
        const RowBody b1(joint.mBody1 ? bodies[joint.mBody1] : nullptr);
        const ktIslandBodyForce external0 = {b0.mForce, b0.mTorque, kZero, kZero};
        const ktIslandBodyForce external1 = {b1.mForce, b1.mTorque, kZero, kZero};
        for (int k = 0; k < joint.mRowCount; k++)
        {
            ktJacobianRow& row = rows[joint.mFirstRow + k];
            row.mScaledLinear0 = ktVector(_mm_mul_ps(row.mLinear0.ToSimd(), _mm_set1_ps(b0.mInvMass)));
            row.mScaledAngular0 = b0.ScaleAngularSimd(row.mAngular0);
            row.mScaledLinear1 = ktVector(_mm_mul_ps(row.mLinear1.ToSimd(), _mm_set1_ps(b1.mInvMass)));
            row.mScaledAngular1 = b1.ScaleAngularSimd(row.mAngular1);
            const float free = -ktRowAccelerationSimd(row, external0, external1);
            row.mFreeAcceleration = free;
            row.mTargetAcceleration += free;
            row.mForce = WarmStart(row);
            __m128 diagonal = _mm_mul_ps(row.mLinear0.ToSimd(), row.mScaledLinear0.ToSimd());
            diagonal = _mm_add_ps(diagonal, _mm_mul_ps(row.mAngular0.ToSimd(), row.mScaledAngular0.ToSimd()));
            diagonal = _mm_add_ps(diagonal, _mm_mul_ps(row.mLinear1.ToSimd(), row.mScaledLinear1.ToSimd()));
            diagonal = _mm_add_ps(diagonal, _mm_mul_ps(row.mAngular1.ToSimd(), row.mScaledAngular1.ToSimd()));
            CompleteRowDiagonal(row, _mm_cvtss_f32(ktSimdSum4(diagonal)));
        }
    }
    return firstRow;
}

void ktIslandUpdate::SolveIslandForces(ktIsland& island, int firstRow, int threadIndex, float timestep, float tolerance)
{
    if (island.mJointCount == 0)
        ApplyRowForces(island, firstRow, threadIndex, timestep, 0.0f);
    else if (island.mJointCount == 1)
    {
        SolveSingleJoint(island, firstRow, threadIndex, timestep, tolerance);
        ApplyRowForces(island, firstRow, threadIndex, timestep, tolerance * kSingleJointThresholdFactor);
    }
    else
    {
        // Islands that would take the exact solver (solver model 0, or island flag kExact) take
        // the iterative solver until the exact solver is built.
        SolveIterative(island, firstRow, threadIndex, timestep, tolerance);
    }
}

void ktIslandUpdate::SolveIslandForcesSimd(ktIsland& island, int firstRow, int threadIndex, float timestep, float tolerance)
{
    if (island.mJointCount == 0)
        ApplyRowForcesSimd(island, firstRow, threadIndex, timestep, 0.0f);
    else if (island.mJointCount == 1)
    {
        SolveSingleJointSimd(island, firstRow, threadIndex, timestep, tolerance);
        ApplyRowForcesSimd(island, firstRow, threadIndex, timestep, tolerance * kSingleJointThresholdFactor);
    }
    else
        SolveIterativeSimd(island, firstRow, threadIndex, timestep, tolerance);   // the exact solver's stand-in too
}

void ktIslandUpdate::GatherRowForces(const ktIsland& island, const ktJacobianRow* rows, bool storeForces, bool simd,
                                     bool& outFeedback) const
{
    ktIslandBodyForce* forces = GetBodyForces(island);
    for (int i = 0; i < island.mBodyCount; i++)
        forces[i] = ktZeroBodyForce();
    outFeedback = false;
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        const ktIslandJoint& joint = joints[j];
        outFeedback = outFeedback || joint.mConstraint->GetFeedbackCallback() != nullptr;
        for (int k = 0; k < joint.mRowCount; k++)
        {
            const ktJacobianRow& row = rows[joint.mFirstRow + k];
            if (storeForces && row.mForceOutput)
                *row.mForceOutput = row.mForce;
            if (simd)
                ktAddRowForceSimd(row, row.mForce, forces[joint.mBody0], forces[joint.mBody1]);
            else
                ktAddRowForce(row, row.mForce, forces[joint.mBody0], forces[joint.mBody1]);
        }
    }
}

void ktIslandUpdate::RunFeedbackCallbacks(const ktIsland& island, float timestep, int threadIndex) const
{
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        const ktConstraint* constraint = joints[j].mConstraint;
        if (ktConstraintFeedbackCallback callback = constraint->GetFeedbackCallback())
            callback(constraint->GetHandle(), timestep, threadIndex);
    }
}

void ktIslandUpdate::ApplyRowForces(ktIsland& island, int firstRow, int threadIndex, float timestep, float zeroThreshold)
{
    ApplyRowForcesForm<false>(island, firstRow, threadIndex, timestep, zeroThreshold);
}

void ktIslandUpdate::ApplyRowForcesSimd(ktIsland& island, int firstRow, int threadIndex, float timestep, float zeroThreshold)
{
    ApplyRowForcesForm<true>(island, firstRow, threadIndex, timestep, zeroThreshold);
}

template <bool Simd>
void ktIslandUpdate::ApplyRowForcesForm(ktIsland& island, int firstRow, int threadIndex, float timestep, float zeroThreshold)
{
    bool feedback = false;
    GatherRowForces(island, mRowBase + firstRow, true, Simd, feedback);
    const ktIslandBodyForce* forces = GetBodyForces(island);
    ktBody** bodies = GetBodies(island);
    // A zero step is an impulse solve: the forces act as impulses and no accumulator changes.
    const bool impulses = timestep <= 0.0f;
    const float threshold2 = zeroThreshold * zeroThreshold;
    for (int i = 1; i < island.mBodyCount; i++)
    {
        ktBody* body = bodies[i];
        const ktMatrix& invInertia = body->GetInverseWorldInertia();
        ktVector force = impulses ? forces[i].mForce : body->GetForceAcc() + forces[i].mForce;
        ktVector torque = impulses ? forces[i].mTorque : body->GetTorqueAcc() + forces[i].mTorque;
        ktVector a = Simd ? force.MultiplyScalarSimd(body->GetInvMass()) : force * body->GetInvMass();
        ktVector alpha = Simd ? invInertia.RotateVectorSimd(torque) : invInertia.RotateVector(torque);
        const float scale = impulses ? 1.0f : timestep;
        if (!impulses)
        {
            if (Simd ? !ktAnyComponentAbove(a, threshold2) : threshold2 > a.LengthSquared())
                force = a = kZero;
            if (Simd ? !ktAnyComponentAbove(alpha, threshold2) : threshold2 > alpha.LengthSquared())
                torque = alpha = kZero;
            // The scalar path leaves the forces in the accumulators, the SIMD path the accelerations;
            // the net values hold the forces on both.
            if (Simd)
                body->SetForceAccumulators(a, alpha);
            else
                body->SetForceAccumulators(force, torque);
            body->SetNetForce(force);
            body->SetNetTorque(torque);
        }
        if constexpr (Simd)
        {
            body->SetVelocity(body->GetVelocity().AddSimd(a.MultiplyScalarSimd(scale)));
            body->SetOmega(body->GetOmega().AddSimd(alpha.MultiplyScalarSimd(scale)));
        }
        else
        {
            body->SetVelocity(body->GetVelocity() + a * scale);
            body->SetOmega(body->GetOmega() + alpha * scale);
        }
    }
    if (feedback && !impulses)
        RunFeedbackCallbacks(island, timestep, threadIndex);
}
