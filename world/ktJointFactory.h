#pragma once

#include "core/ktVector.h"

class ktBallJoint;
class ktBody;
class ktConstraint;
class ktCorkscrewJoint;
class ktHingeJoint;
class ktSliderJoint;
class ktUniversalJoint;
class ktUpVectorJoint;
class ktWorld;

/// The world's joint creators: each allocates a joint from the world's allocator, attaches it to
/// the child's body graph (a null parent means the world's sentinel body) and places its frames.
///
/// Every creator returns null, with nothing left behind, when memory runs out, when the child has
/// no graph row, when child and parent are the same body (a joint needs two bodies), when the
/// pivot is not finite, or when it is called from inside a step's passes.
class ktJointFactory
{
public:
    static ktBallJoint* CreateBallJoint(ktWorld& world, const ktVector& pivot, ktBody* child, ktBody* parent);
    static ktHingeJoint* CreateHingeJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin, ktBody* child, ktBody* parent);
    static ktSliderJoint* CreateSliderJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin, ktBody* child, ktBody* parent);
    static ktCorkscrewJoint* CreateCorkscrewJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin, ktBody* child,
                                                  ktBody* parent);
    static ktUniversalJoint* CreateUniversalJoint(ktWorld& world, const ktVector& pivot, const ktVector& pin0, const ktVector& pin1,
                                                  ktBody* child, ktBody* parent);
    /// Also null for a pin of zero or non-finite length, which has no direction to keep.
    static ktUpVectorJoint* CreateUpVectorJoint(ktWorld& world, const ktVector& pin, ktBody* body);

    /// Links a constructed joint to its bodies; on failure the joint is deleted and false returned.
    static bool Attach(ktConstraint* joint, ktBody* child, ktBody* parent);
    /// False while the passes of a step run: their workers walk the body graph's rows and allocate
    /// from the world's memory without locks, so a joint made from a callback there (a force,
    /// contact, motor or feedback callback) would change both under them. The listeners run
    /// outside the passes and may make joints.
    static bool CanCreate(const ktWorld& world);

private:
    /// A new joint of the kind, attached, then placed by inPlace (T&); null for a pivot (when the
    /// kind has one) that is not finite.
    template <class T, class Place>
    static T* CreateAttached(ktWorld& world, const ktVector* pivot, ktBody* child, ktBody* parent, Place&& inPlace);
};
