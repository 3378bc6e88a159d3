#include "world/ktIslandUpdate.h"

#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "world/ktWorld.h"

#include <algorithm>

namespace
{
int RoundUpToFour(int count) { return (count + 3) & ~3; }

ktContact* AsContact(const ktIslandJoint& joint) { return ktContact::FromConstraint(joint.mConstraint); }
}

// An island with a continuous body is stepped from impact to impact. Contacts that touch now
// (time of impact 0) act in every sub-step; contacts ahead in time end the sub-step at the
// earliest of them and are left out of it, so the bodies fly free up to that impact, where the
// contacts are made again and the impact is resolved by the next sub-step. An impact very close
// ahead is resolved at once by an impulse solve at the present pose.
template <bool Simd>
void ktIslandUpdate::StepContinuousIslandForm(ktIsland& island, float timestep, int threadIndex)
{
    ktIslandJoint* joints = GetJoints(island);
    ktBody** bodies = GetBodies(island);
    float remaining = timestep;
    for (int substep = 0; remaining > 0.0f; substep++)
    {
        // Time the sub-step limit would leave over is not dropped: the last sub-step takes it all,
        // with every contact acting.
        const bool last = substep == kMaxContinuousSubsteps - 1 || remaining <= kContinuousRestFraction * timestep;
        float t = remaining;
        if (!last)
            for (int j = 0; j < island.mJointCount; j++)
                if (const ktContact* contact = AsContact(joints[j]))
                {
                    const float impact = contact->GetTimeOfImpact();
                    if (contact->GetMaxRowCount() > 0 && impact > 0.0f && impact < t)
                        t = impact;
                }
        // Contacts whose impact lies beyond the sub-step sit it out: a flight leaves out every
        // impact ahead, an impulse solve the ones not close enough to be resolved with it.
        const bool impactAhead = t < remaining;
        const bool impulses = impactAhead && t <= kZeroStepFraction * timestep;
        if (impactAhead)
        {
            const float reach = impulses ? kZeroStepFraction * timestep : 0.0f;
            for (int j = 0; j < island.mJointCount; j++)
                if (ktContact* contact = AsContact(joints[j]))
                    if (contact->GetTimeOfImpact() > reach)
                        contact->SetMaxRowCount(0);
        }
        if (impulses)
            t = 0.0f;
        ReserveSubstepRows(island);

        const int firstRow = Simd ? BuildIslandRowsSimd(island, t, threadIndex) : BuildIslandRows(island, t, threadIndex);
        if constexpr (Simd)
            SolveIslandForcesSimd(island, firstRow, kTolerance, t, threadIndex);
        else
            SolveIslandForces(island, firstRow, kTolerance, t, threadIndex);
        if (t > 0.0f)
        {
            IntegrateIsland(island, kTolerance, t, threadIndex, true);
            remaining = last ? 0.0f : remaining - t;
        }
        // The solvers leave their own values in the accumulators; after the last sub-step they are
        // the step's result, before it the next sub-step needs the host's forces back.
        if (!(remaining > 0.0f))
        {
            SpreadLastSubstep(island, t / timestep);
            break;
        }
        for (int i = 1; i < island.mBodyCount; i++)
        {
            ktBody* body = bodies[i];
            body->SetForceAccumulators(body->GetReferenceForce(), body->GetReferenceTorque());
            body->PredictVelocities(remaining);
        }
        RegenerateContacts(island, timestep, remaining, threadIndex);
    }
}

// The last sub-step's solve leaves forces and accelerations that held over its own time: the
// contacts' stored forces, which the next step starts its solve from, and the bodies' accelerations
// and net forces, from which it predicts their motion. A short last sub-step, such as the rest of
// a step after a late impact, leaves what an impact takes over a sliver of time: taken for the
// whole next step, the warm start alone would throw the bodies apart. Spread over the step, they
// read as a solve of the whole step would have left them: the same change of velocity, over the
// step's time.
void ktIslandUpdate::SpreadLastSubstep(const ktIsland& island, float share)
{
    if (!(share < 1.0f))
        return;
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        ktContact* contact = AsContact(joints[j]);
        if (!contact || contact->GetMaxRowCount() == 0)
            continue;
        for (ktContactPointNode* node = contact->GetFirst(); node; node = node->GetNext())
        {
            ktContactMaterial& point = node->GetValue();
            // Values the host gave are targets, not forces the solve stored.
            if (!(point.mFlags & ktContactMaterial::kNormalValueGiven))
                point.mNormalValue *= share;
            if (!(point.mFlags & ktContactMaterial::kTangent0ValueGiven))
                point.mTangentValue[0] *= share;
            if (!(point.mFlags & ktContactMaterial::kTangent1ValueGiven))
                point.mTangentValue[1] *= share;
        }
    }
    ktBody** bodies = GetBodies(island);
    for (int i = 1; i < island.mBodyCount; i++)
    {
        ktBody* body = bodies[i];
        body->SetForceAccumulators(body->GetForceAcc() * share, body->GetTorqueAcc() * share);
        body->SetNetForce(body->GetNetForce() * share);
        body->SetNetTorque(body->GetNetTorque() * share);
    }
}

template void ktIslandUpdate::StepContinuousIslandForm<false>(ktIsland&, float, int);
template void ktIslandUpdate::StepContinuousIslandForm<true>(ktIsland&, float, int);

void ktIslandUpdate::RegenerateContacts(const ktIsland& island, float timestep, float remaining, int threadIndex)
{
    const ktIslandJoint* joints = GetJoints(island);
    for (int j = 0; j < island.mJointCount; j++)
    {
        ktContact* contact = AsContact(joints[j]);
        if (!contact)
            continue;
        // A contact without rows is never reused: its points were made for velocities the
        // sub-step has changed.
        contact->SetMaxRowCount(0);
        ktCollectorEntry entry{contact, nullptr, remaining, 0, 0, 0, 0};
        mWorld->CalculateContacts(entry, remaining, threadIndex);
        if (entry.mPointCount > 0 && !entry.mTriggerHit)
            mWorld->ProcessNewContacts(entry, remaining, threadIndex);
        else
            contact->SetTimeOfImpact(timestep);
    }
}

void ktIslandUpdate::ReserveSubstepRows(const ktIsland& island)
{
    // The block holds every joint's rows at collection, each raised to a multiple of four, and the
    // continuous reserve. A build leaves its count in the joint's entry, which caps the next build;
    // each sub-step gives the joints their reservation back and shares what is left among the
    // contacts, which may come back from a sub-step with more points than they had.
    ktIslandJoint* joints = GetJoints(island);
    int budget = island.mRowCount;
    for (int j = 0; j < island.mJointCount; j++)
        if (!AsContact(joints[j]))
        {
            joints[j].mRowCount = RoundUpToFour(joints[j].mConstraint->GetMaxRowCount());
            budget -= joints[j].mRowCount;
        }
    for (int j = 0; j < island.mJointCount; j++)
        if (ktContact* contact = AsContact(joints[j]))
        {
            // Contacts build only the points whose rows all fit, so the rows stay within the cap.
            const int rows = std::min(contact->GetMaxRowCount(), std::max(budget, 0));
            contact->SetMaxRowCount(rows);
            joints[j].mRowCount = rows;
            budget -= RoundUpToFour(rows);
        }
}
