/*
 * Builds joints through one shared path: a creation check, allocation from the world's allocator,
 * linking into the body graph, then a placement callback that differs per joint kind. The public
 * creators supply only that callback and the pivot to be tested. Placement comes last, so it runs
 * on a joint that already has its bodies. The up-vector joint is the exception, since its
 * placement can fail and the finished link must then be undone.
 */
#include "world/ktJointFactory.h"

#include "world/ktBallJoint.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktCorkscrewJoint.h"
#include "world/ktHingeJoint.h"
#include "world/ktSliderJoint.h"
#include "world/ktUniversalJoint.h"
#include "world/ktUpVectorJoint.h"
#include "world/ktWorld.h"

// Takes ownership of the joint on failure: the caller must not touch or delete it after false.
bool ktJointFactory::Attach(ktConstraint* joint, ktBody* child, ktBody* parent)
{
    ktBodyGraph* graph = child ? child->GetGraph() : nullptr;
    // A joint from a body to itself would give the solver one body on both ends of every row.
    const bool usable = joint && graph && child != parent && (!parent || parent->GetGraph() == graph);
    // The graph is reached only when usable holds, so a null child stops here through its null
    // graph. A null parent passes, but a parent from another graph does not.
    if (!usable || !graph->AttachConstraint(joint, child, parent))
    {
        // The joint is null here when its allocation failed, and deleting null does nothing.
        delete joint;
        return false;
    }
    return true;
}

bool ktJointFactory::CanCreate(const ktWorld& world)
{
    return world.GetInUpdateDepth() == 0;
}

template <class T, class Place>
T* ktJointFactory::CreateAttached(ktWorld& world, const ktVector* pivot, ktBody* child, ktBody* parent, Place&& inPlace)
{
    // A pivot that is not finite would give both frames a non-finite origin, and every row and
    // force of the joint's island would follow.
    if (!CanCreate(world) || (pivot && !ktIsFiniteXyz(*pivot)))
        return nullptr;
    // Nothing is allocated before the checks above pass, so a refused call leaves the allocator
    // alone.
    T* joint = new (world.GetAllocator()) T();
    // Attach has already deleted the joint when it fails, so returning null leaks nothing.
    if (!Attach(joint, child, parent))
        return nullptr;
    inPlace(*joint);
    return joint;
}

ktBallJoint* ktJointFactory::CreateBallJoint(ktWorld& world, const ktVector& pivot, ktBody* child, ktBody* parent)
{
    return CreateAttached<ktBallJoint>(world, &pivot, child, parent, [&](ktBallJoint& joint) { joint.InitPivot(pivot); });
}

ktHingeJoint* ktJointFactory::CreateHingeJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin, ktBody* child,
                                               ktBody* parent)
{
    return CreateAttached<ktHingeJoint>(world, &pivot, child, parent,
                                        [&](ktHingeJoint& joint) { joint.PlaceFrames(pivot, pin); });
}

ktSliderJoint* ktJointFactory::CreateSliderJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin, ktBody* child,
                                                 ktBody* parent)
{
    return CreateAttached<ktSliderJoint>(world, &pivot, child, parent,
                                         [&](ktSliderJoint& joint) { joint.PlaceFrames(pivot, pin); });
}

ktCorkscrewJoint* ktJointFactory::CreateCorkscrewJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin, ktBody* child,
                                                       ktBody* parent)
{
    return CreateAttached<ktCorkscrewJoint>(world, &pivot, child, parent,
                                            [&](ktCorkscrewJoint& joint) { joint.PlaceFrames(pivot, pin); });
}

ktUniversalJoint* ktJointFactory::CreateUniversalJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin0,
                                                       const ktVector& pin1, ktBody* child, ktBody* parent)
{
    return CreateAttached<ktUniversalJoint>(world, &pivot, child, parent,
                                            [&](ktUniversalJoint& joint) { joint.PlaceFramesTwoPins(pivot, pin0, pin1); });
}

ktUpVectorJoint* ktJointFactory::CreateUpVectorJoint(ktWorld& world, const ktVector& pin, ktBody* body)
{
    // Carries InitPin's result out of the callback, whose return value CreateAttached ignores.
    bool usable = false;
    ktUpVectorJoint* joint =
        CreateAttached<ktUpVectorJoint>(world, nullptr, body, nullptr,
                                        [&](ktUpVectorJoint& upVector) { usable = upVector.InitPin(pin); });
    // A null joint skips this block and is returned as null below.
    if (joint && !usable)
    {
        // The graph is reached through the joint's own body, so this must come before the delete.
        joint->GetBody0()->GetGraph()->DetachConstraint(joint);
        delete joint;
        return nullptr;
    }
    return joint;
}
