/*
 * Takes one island through a dynamics step: its bodies are refreshed, its constraint rows built
 * and completed, the row forces solved, and the result turned into velocities before the bodies
 * move. StepIslandForm fixes that order, and each stage reads what the one before left in the
 * island's slices of the shared body, joint and row lists. Continuous islands leave this path at
 * once for a stepping routine of their own. A template flag picks scalar or SIMD arithmetic, and
 * the plainly named functions only choose the form. Joints name bodies by island index, where 0
 * stands for a body that cannot be moved.
 */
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
    // On entry mRegulariser holds the builder's softness; on exit it holds the force-proportional
    // term on the diagonal's own scale. With w = 0.01 and a diagonal of 4 it becomes 0.04, the
    // scaled diagonal is 4.04 and the inverse about 0.2475.
    const float w = ktIslandUpdate::kRegulariserFactor * row.mRegulariser;
    row.mRegulariser = diagonal * w;
    const float scaled = diagonal * (1.0f + w);
    // A NaN diagonal fails the first comparison; the finite test catches a product that overflowed
    // although the diagonal itself passed.
    const bool usable = diagonal > ktIslandUpdate::kMinDiagonal && std::isfinite(scaled) && scaled > 0.0f;
    row.mInvDiagonal = usable ? 1.0f / scaled : 0.0f;
    if (!usable)
    {
        // The warm-start force is cleared too, since GatherRowForces would otherwise still apply
        // it to the bodies and store it for the next step.
        row.mRegulariser = 0.0f;
        row.mForce = 0.0f;
    }
}

float WarmStart(const ktJacobianRow& row)
{
    // The output slot still holds what the last solve stored there. A row without a slot, or with
    // a non-finite value in it, starts from 0.
    const float force = row.mForceOutput ? *row.mForceOutput : 0.0f;
    return std::isfinite(force) ? force : 0.0f;
}

/// The motion a body of a row contributes: its inverse mass, inverse world inertia and external forces.
struct RowBody
{
    // These defaults describe an immovable body: with no inverse mass or inertia, its side of a
    // row adds no acceleration.
    float mInvMass = 0.0f;
    // Borrowed from the body, not copied, so a RowBody must not outlive the body or span a rebuild
    // of its inertia.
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
    StepIslandForm<false>(island, timestep, threadIndex);
}

void ktIslandUpdate::StepIslandSimd(ktIsland& island, float timestep, int threadIndex)
{
    StepIslandForm<true>(island, timestep, threadIndex);
}

template <bool Simd>
void ktIslandUpdate::StepIslandForm(ktIsland& island, float timestep, int threadIndex)
{
    if (island.mFlags & ktIsland::kContinuous)
    {
        // The continuous routine takes over the whole step, so none of the stages below may run
        // for such an island as well.
        StepContinuousIslandForm<Simd>(island, timestep, threadIndex);
        return;
    }
    // The order is fixed: the solve needs completed rows, and the integration needs the velocities
    // that the solve leaves on the bodies.
    const int firstRow = BuildIslandRowsForm<Simd>(island, timestep, threadIndex);
    SolveIslandForcesForm<Simd>(island, firstRow, kTolerance, timestep, threadIndex);
    IntegrateIsland(island, kTolerance, timestep, threadIndex, true);
}

int ktIslandUpdate::BuildIslandRows(ktIsland& island, float timestep, int threadIndex)
{
    return BuildIslandRowsForm<false>(island, timestep, threadIndex);
}

int ktIslandUpdate::BuildIslandRowsSimd(ktIsland& island, float timestep, int threadIndex)
{
    return BuildIslandRowsForm<true>(island, timestep, threadIndex);
}

// Returns the island's first row relative to mRowBase. A repeated call within the step reuses the
// block claimed by the first one and builds the rows again in place.
template <bool Simd>
int ktIslandUpdate::BuildIslandRowsForm(ktIsland& island, float timestep, int threadIndex)
{
    ktBody** bodies = GetBodies(island);
    // Damping belongs to the step: an island built again within it (the continuous sub-steps)
    // has its block claimed already and is not damped again.
    const bool damp = island.mFirstRow == -1;
    for (int i = 1; i < island.mBodyCount; i++)
    {
        if constexpr (Simd)
        {
            if (damp)
                bodies[i]->ApplyDampingSimd();
            bodies[i]->UpdateGlobalInverseInertiaSimd();
        }
        else
        {
            if (damp)
                bodies[i]->ApplyDamping();
            // Must come before any row is completed, because CompleteJointRows and later
            // ApplyRowForcesForm read this matrix. Unlike damping it is refreshed on every build,
            // as the body may have turned since the last one.
            bodies[i]->UpdateGlobalInverseInertia();
        }
    }
    // An island without rows claims none: the counter's line would travel between the workers
    // for every body falling alone.
    if (island.mFirstRow == -1)
        island.mFirstRow = island.mRowCount > 0 ? mRowCounter.fetch_add(island.mRowCount, std::memory_order_relaxed) : 0;
    // The counter hands out disjoint blocks: if it stands at 12, an island reserving 8 rows gets
    // 12 to 19 and the next one starts at 20. An island without rows gets 0 rather than -1, which
    // also records that its damping is done.
    const int firstRow = island.mFirstRow;
    if (island.mJointCount == 0)
        return firstRow;
    // Each joint's rows are completed as soon as they are built. Building reads no other joint's
    // rows and changes no body's mass, inertia or external forces, so this is the same as completing
    // them all afterwards.
    if (island.mFlags & ktIsland::kWorldJointsFirst)
    {
        // The first pass builds the joints attached to the world and returns the next free row, a
        // multiple of 4; the second pass continues there with the others. If the only world joint
        // fills 5 rows, the second pass starts at row 8.
        const int next = BuildIslandJointRows(island, 0, firstRow, 0, timestep, threadIndex, bodies, Simd);
        BuildIslandJointRows(island, 1, firstRow, next, timestep, threadIndex, bodies, Simd);
    }
    else
        BuildIslandJointRows(island, -1, firstRow, 0, timestep, threadIndex, bodies, Simd);
    return firstRow;
}

// Turns rows as the builder left them into rows a solver can use. It may run only once per build,
// because it adds to mTargetAcceleration and replaces mRegulariser in place. d is 1 for a real
// step and 0 for an impulse solve, where it removes both the external forces and the warm start.
template <bool Simd>
void ktIslandUpdate::CompleteJointRows(const ktIslandJoint& joint, ktJacobianRow* rows, ktBody* const* bodies, float d)
{
    // Index 0 is the sentinel, so it is passed as null and that side of the row gets zero mass
    // terms.
    const RowBody b0(joint.mBody0 ? bodies[joint.mBody0] : nullptr);
    const RowBody b1(joint.mBody1 ? bodies[joint.mBody1] : nullptr);
    // Packing the external forces as body forces lets the same row function measure their effect
    // and, further down, the diagonal.
    const ktIslandBodyForce external0 = {b0.mForce, b0.mTorque, kZero, kZero};
    const ktIslandBodyForce external1 = {b1.mForce, b1.mTorque, kZero, kZero};
    for (int k = 0; k < joint.mRowCount; k++)
    {
        ktJacobianRow& row = rows[joint.mFirstRow + k];
        if constexpr (Simd)
        {
            row.mScaledLinear0 = ktVector(_mm_mul_ps(row.mLinear0.ToSimd(), _mm_set1_ps(b0.mInvMass)));
            row.mScaledAngular0 = b0.ScaleAngularSimd(row.mAngular0);
            row.mScaledLinear1 = ktVector(_mm_mul_ps(row.mLinear1.ToSimd(), _mm_set1_ps(b1.mInvMass)));
            row.mScaledAngular1 = b1.ScaleAngularSimd(row.mAngular1);
        }
        else
        {
            row.mScaledLinear0 = row.mLinear0 * b0.mInvMass;
            row.mScaledAngular0 = b0.ScaleAngular(row.mAngular0);
            row.mScaledLinear1 = row.mLinear1 * b1.mInvMass;
            row.mScaledAngular1 = b1.ScaleAngular(row.mAngular1);
        }
        // Needs the scaled vectors set just above. The external forces already cause some
        // acceleration along the row, so its negative is added to the target: if they give -10 and
        // the builder asked for 0, the constraint force has to supply 10.
        const float free = -d * ktRowAccelerationForm<Simd>(row, external0, external1);
        row.mFreeAcceleration = free;
        row.mTargetAcceleration += free;
        row.mForce = d * WarmStart(row);
        // J M^-1 J^T: the acceleration along the row that a unit force along it causes.
        const ktIslandBodyForce unit0 = {row.mLinear0, row.mAngular0, kZero, kZero};
        const ktIslandBodyForce unit1 = {row.mLinear1, row.mAngular1, kZero, kZero};
        CompleteRowDiagonal(row, ktRowAccelerationForm<Simd>(row, unit0, unit1));
    }
}

// The parallel solver completes its joints' rows the same way.
template void ktIslandUpdate::CompleteJointRows<false>(const ktIslandJoint&, ktJacobianRow*, ktBody* const*, float);
template void ktIslandUpdate::CompleteJointRows<true>(const ktIslandJoint&, ktJacobianRow*, ktBody* const*, float);

void ktIslandUpdate::SolveIslandForces(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveIslandForcesForm<false>(island, firstRow, tolerance, timestep, threadIndex);
}

void ktIslandUpdate::SolveIslandForcesSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveIslandForcesForm<true>(island, firstRow, tolerance, timestep, threadIndex);
}

// Picks the solver by joint count first, then by solver model, with kExact overriding the model.
// With no joints there is nothing to solve, but the external forces must still reach the
// velocities, so the forces are applied with a threshold of 0.
template <bool Simd>
void ktIslandUpdate::SolveIslandForcesForm(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    // The solvers' forms live in their own files, so they are reached through the device's entry.
    if (island.mJointCount == 0)
        ApplyRowForcesForm<Simd>(island, firstRow, 0.0f, timestep, threadIndex);
    else if (island.mJointCount == 1)
    {
        if constexpr (Simd)
            SolveSingleJointSimd(island, firstRow, tolerance, timestep, threadIndex);
        else
            SolveSingleJoint(island, firstRow, tolerance, timestep, threadIndex);
        // The single-joint solvers leave their result in the rows; this call carries it to the
        // bodies. The exact and iterative branches have no such call here.
        ApplyRowForcesForm<Simd>(island, firstRow, tolerance * kSingleJointThresholdFactor, timestep, threadIndex);
    }
    else if (mWorld->GetSolverModel() == 0 || (island.mFlags & ktIsland::kExact))
    {
        if constexpr (Simd)
            SolveExactSimd(island, firstRow, tolerance, timestep, threadIndex);
        else
            SolveExact(island, firstRow, tolerance, timestep, threadIndex);
    }
    else
    {
        if constexpr (Simd)
            SolveIterativeSimd(island, firstRow, tolerance, timestep, threadIndex);
        else
            SolveIterative(island, firstRow, tolerance, timestep, threadIndex);
    }
}

// Rebuilds the island's body forces from zero by summing each row's force on both of its bodies.
// With storeForces set it also saves the row forces to their output slots, from which WarmStart
// reads them on the next build. outFeedback reports whether any joint has a feedback callback.
template <bool Simd>
void ktIslandUpdate::GatherRowForces(const ktIsland& island, const ktJacobianRow* rows, bool storeForces, bool& outFeedback) const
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
            // No test for static bodies is needed: their share lands in entry 0, which
            // ApplyRowForcesForm skips by starting its loop at 1.
            ktAddRowForceForm<Simd>(row, row.mForce, forces[joint.mBody0], forces[joint.mBody1]);
        }
    }
}

// The iterative solver gathers its warm start in its own file.
template void ktIslandUpdate::GatherRowForces<false>(const ktIsland&, const ktJacobianRow*, bool, bool&) const;
template void ktIslandUpdate::GatherRowForces<true>(const ktIsland&, const ktJacobianRow*, bool, bool&) const;

void ktIslandUpdate::RunFeedbackCallbacks(const ktIsland& island, float timestep, int threadIndex) const
{
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        const ktConstraint* constraint = joints[j].mConstraint;
        // Runs on the worker that solved the island, so callbacks of different islands can run at
        // the same time; threadIndex tells them apart.
        if (ktConstraintFeedbackCallback callback = constraint->GetFeedbackCallback())
            callback(constraint->GetHandle(), timestep, threadIndex);
    }
}

void ktIslandUpdate::ApplyRowForces(ktIsland& island, int firstRow, float zeroThreshold, float timestep, int threadIndex)
{
    ApplyRowForcesForm<false>(island, firstRow, zeroThreshold, timestep, threadIndex);
}

void ktIslandUpdate::ApplyRowForcesSimd(ktIsland& island, int firstRow, float zeroThreshold, float timestep, int threadIndex)
{
    ApplyRowForcesForm<true>(island, firstRow, zeroThreshold, timestep, threadIndex);
}

// Converts solved row forces into velocity changes. Positions stay as they are here;
// IntegrateIsland moves the bodies afterwards.
template <bool Simd>
void ktIslandUpdate::ApplyRowForcesForm(ktIsland& island, int firstRow, float zeroThreshold, float timestep, int threadIndex)
{
    bool feedback = false;
    GatherRowForces<Simd>(island, mRowBase + firstRow, true, feedback);
    const ktIslandBodyForce* forces = GetBodyForces(island);
    ktBody** bodies = GetBodies(island);
    // A zero step is an impulse solve: the forces act as impulses and no accumulator changes.
    const bool impulses = timestep <= 0.0f;
    // Squared once so that the scalar test needs no square root: a threshold of 0.01 becomes
    // 0.0001, and an acceleration of length 0.005, squared 0.000025, counts as zero.
    const float threshold2 = zeroThreshold * zeroThreshold;
    for (int i = 1; i < island.mBodyCount; i++)
    {
        ktBody* body = bodies[i];
        const ktMatrix& invInertia = body->GetInverseWorldInertia();
        ktVector force = impulses ? forces[i].mForce : body->GetForceAcc() + forces[i].mForce;
        ktVector torque = impulses ? forces[i].mTorque : body->GetTorqueAcc() + forces[i].mTorque;
        ktVector a = Simd ? force.MultiplyScalarSimd(body->GetInvMass()) : force * body->GetInvMass();
        ktVector alpha = Simd ? invInertia.RotateVectorSimd(torque) : invInertia.RotateVector(torque);
        // An impulse changes velocity directly, a force only over the step. With mass 2, an
        // impulse of 6 adds 3 to the velocity, while a force of 6 over a step of 0.01 adds 0.03.
        const float scale = impulses ? 1.0f : timestep;
        if (!impulses)
        {
            if (Simd ? !ktAnyComponentAbove(a, threshold2) : threshold2 > a.LengthSquared())
                force = a = kZero;
            if (Simd ? !ktAnyComponentAbove(alpha, threshold2) : threshold2 > alpha.LengthSquared())
                torque = alpha = kZero;
            // The scalar path leaves the forces in the accumulators, the SIMD path the accelerations;
            // the net values hold the forces on both.
            if constexpr (Simd)
                body->SetForceAccumulators(a, alpha);
            else
                body->SetForceAccumulators(force, torque);
            // Set after the threshold test, so a body treated as unaccelerated also reports no net
            // force. The value covers external and constraint forces together.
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
    // Waits until the loop has ended, so a callback finds the new velocities and net forces on all
    // the island's bodies. An impulse solve calls none.
    if (feedback && !impulses)
        RunFeedbackCallbacks(island, timestep, threadIndex);
}
