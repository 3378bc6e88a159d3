#pragma once

#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktConstraint.h"

/// The host's joint iteration over a body graph: every joint once, contacts left out.
class ktJointWalk
{
public:
    /// Calls inVisit (ktConstraint*) for every joint. A joint is met in its body 0's row, where it
    /// has exactly one edge, so no record of joints already seen is needed. The next edge is taken
    /// before the visit, so the visit may destroy the joint it is given (and no other).
    template <class Visit>
    static void ForEachJoint(const ktBodyGraph& graph, Visit&& inVisit)
    {
        const ktBodyGraphRow* first = graph.GetFirstRow();
        for (const ktBodyGraphRow* row = first ? first->GetNext() : nullptr; row; row = row->GetNext())
            for (ktBodyGraphEdge* edge = row->GetFirstEdge(); edge;)
            {
                ktBodyGraphEdge* next = edge->GetNext();
                ktConstraint* constraint = edge->GetConstraint();
                if (!constraint->IsContact() && constraint->GetEdge0() == edge)
                    inVisit(constraint);
                edge = next;
            }
    }
};
