#include "world/ktUserJointBase.h"

#include "world/ktBodyGraph.h"

ktUserJointBase::ktUserJointBase(ktBodyGraph* graph, ktBody* body0, ktBody* body1, int extraType)
{
    // Clearing first and setting after keeps the type id the clear would otherwise wipe.
    SetFlags(0);
    SetTypeId(kBilateral + extraType);
    SetMaxRowCount(6);
    SetUserData(nullptr);
    SetDestructorCallback(nullptr);
    graph->AttachConstraint(this, body0, body1);
}

void ktUserJointBase::GetInfo(ktJointInfoRecord& outInfo) const
{
    FillBaseInfo(outInfo);
}

void ktUserJointBase::SetSolver(int exactFlag, int32_t value)
{
    SetSolverRequest(value);
    SetFlagBit(kExactSolverBit, (exactFlag & 1) != 0);
}
