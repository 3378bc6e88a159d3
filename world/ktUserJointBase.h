#pragma once

#include "world/ktBilateralJoint.h"

class ktBodyGraph;

/// A joint whose rows come from outside the engine: type id 7 plus an extra type, attached to
/// the graph at construction.
class ktUserJointBase : public ktBilateralJoint
{
public:
    /// Attaches itself to the graph; IsAttached reports whether that succeeded.
    ktUserJointBase(ktBodyGraph* graph, ktBody* body0, ktBody* body1, int extraType);

    bool IsAttached() const { return GetEdge0() != nullptr; }
    void GetInfo(ktJointInfoRecord& outInfo) const override;
    /// Stores the value and asks for the exact solver when bit 0 of the flag is set.
    void SetSolver(int exactFlag, int32_t value);
};
