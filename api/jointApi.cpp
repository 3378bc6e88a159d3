/*
 * Turns the host's joint calls into calls on the engine's joint objects. Creation converts raw
 * float arrays to vectors and passes them to the joint factory, whose result goes back as an
 * opaque handle. Later calls turn the handle back into a constraint; the kind-specific ones then
 * narrow it through a FromConstraint lookup and fall back to zero or no effect when that yields
 * null. Hinge, slider, corkscrew and universal joints share the helpers in the unnamed namespace,
 * which read them as pin joints with numbered coordinates. No state is kept here, so the joint
 * itself holds whatever a setter stores.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "world/ktBallJoint.h"
#include "world/ktCorkscrewJoint.h"
#include "world/ktHingeJoint.h"
#include "world/ktJointFactory.h"
#include "world/ktJointWalk.h"
#include "world/ktSliderJoint.h"
#include "world/ktUniversalJoint.h"
#include "world/ktUpVectorJoint.h"

#include <cstddef>
#include <type_traits>

// Joint handles are ktConstraint pointers. The kind-specific calls check the joint's type id, so
// a handle of another kind (or a contact) gets no effect and 0 rather than a read of unrelated memory.

// The host's motor record and callbacks are the engine's under other names: the record has the
// same four floats, so a host callback is stored as the engine's callback type.
static_assert(std::is_standard_layout_v<ktJointMotorDesc> && sizeof(TolvaxJointMotorDesc) == sizeof(ktJointMotorDesc) &&
                  offsetof(TolvaxJointMotorDesc, acceleration) == offsetof(ktJointMotorDesc, mAcceleration) &&
                  offsetof(TolvaxJointMotorDesc, minFriction) == offsetof(ktJointMotorDesc, mMinFriction) &&
                  offsetof(TolvaxJointMotorDesc, maxFriction) == offsetof(ktJointMotorDesc, mMaxFriction) &&
                  offsetof(TolvaxJointMotorDesc, timestep) == offsetof(ktJointMotorDesc, mTimestep),
              "the host's motor record is the engine's");
// Because these types are identical, TolvaxJointSetDestructor and TolvaxBallSetUserCallback pass
// their callbacks on without a cast. The motor callbacks differ in their parameter types and need
// the converters below.
static_assert(std::is_same_v<TolvaxJointDestructorCallback, ktConstraintDestructorCallback> &&
                  std::is_same_v<TolvaxBallCallback, ktBallJointCallback>,
              "host callbacks the engine stores as they are");

namespace
{
// For positions only: the fourth component is 1, the usual homogeneous form of a point. Directions
// such as the pins use the one-argument ktVector constructor instead.
ktVector Point(const float* p)
{
    return ktVector(p, 1.0f);
}

// For joints with one motor record per callback, the hinge and the slider. The cast is sound only
// while the two record types keep the same layout, which the assertions above check field by
// field.
ktJointMotorCallback ToMotorCallback(unsigned (*callback)(const TolvaxJoint*, TolvaxJointMotorDesc*))
{
    return reinterpret_cast<ktJointMotorCallback>(callback);
}

// The host signature is the same as for a single motor, but the engine type is the pair callback
// that corkscrew and universal joints take. The parameter type cannot tell the two apart, so each
// caller must choose the right converter.
ktJointMotorPairCallback ToMotorPairCallback(unsigned (*callback)(const TolvaxJoint*, TolvaxJointMotorDesc*))
{
    return reinterpret_cast<ktJointMotorPairCallback>(callback);
}

/// Runs the stop query on the record, or answers 0 without a record.
template <class Query>
float Stop(const TolvaxJointMotorDesc* desc, Query&& query)
{
    // The query is called before this returns, so the callers' lambdas may capture their locals by
    // reference. The host's record is read in place, not copied.
    return desc ? query(*reinterpret_cast<const ktJointMotorDesc*>(desc)) : 0.0f;
}

/// The force a pin joint's rows put on its child, or zero for any other kind.
void StorePinJointForce(const TolvaxJoint* joint, float* force)
{
    // Store3 runs on both paths, so the host's three floats are overwritten even when the joint is
    // of another kind.
    const ktPinJoint* pin = ktPinJoint::FromConstraint(ToJoint(joint));
    (pin ? pin->GetJointForce() : ktVector(0.0f, 0.0f, 0.0f, 0.0f)).Store3(force);
}

// The first coordinate is whatever the joint kind makes of it: the exports below report it as the
// hinge angle, the slider position, the corkscrew angle and the first universal angle.
float Coordinate0(const TolvaxJoint* joint)
{
    const ktPinJoint* pin = ktPinJoint::FromConstraint(ToJoint(joint));
    return pin ? pin->GetJointCoordinate0() : 0.0f;
}

// Serves the two-coordinate kinds: the corkscrew's position along its pin and the universal
// joint's second angle.
float Coordinate1(const TolvaxJoint* joint)
{
    const ktPinJoint* pin = ktPinJoint::FromConstraint(ToJoint(joint));
    return pin ? pin->GetJointCoordinate1() : 0.0f;
}

// The angular rate that goes with an angle in coordinate 0, used for hinge, corkscrew and
// universal joints.
float Omega0(const TolvaxJoint* joint)
{
    const ktPinJoint* pin = ktPinJoint::FromConstraint(ToJoint(joint));
    return pin ? pin->GetJointOmega0() : 0.0f;
}

// The linear rate, kept apart from Omega0 because a corkscrew reports both.
float Veloc(const TolvaxJoint* joint)
{
    const ktPinJoint* pin = ktPinJoint::FromConstraint(ToJoint(joint));
    return pin ? pin->GetJointVeloc() : 0.0f;
}

// Shared by the hinge and slider setters. It goes by the joint's real kind and not by which export
// was called, so either setter reaches either kind; other kinds keep what they had.
void SetMotorCallback(const TolvaxJoint* joint, ktJointMotorCallback callback)
{
    if (ktHingeJoint* hinge = ktHingeJoint::FromConstraint(ToJoint(joint)))
        hinge->SetUserCallback(callback);
    else if (ktSliderJoint* slider = ktSliderJoint::FromConstraint(ToJoint(joint)))
        slider->SetUserCallback(callback);
}

// The counterpart of SetMotorCallback for joints with a pair of motors; the corkscrew is tried
// first, then the universal joint.
void SetMotorPairCallback(const TolvaxJoint* joint, ktJointMotorPairCallback callback)
{
    if (ktCorkscrewJoint* corkscrew = ktCorkscrewJoint::FromConstraint(ToJoint(joint)))
        corkscrew->SetUserCallback(callback);
    else if (ktUniversalJoint* universal = ktUniversalJoint::FromConstraint(ToJoint(joint)))
        universal->SetUserCallback(callback);
}

// Angular stop for the two pair-motor kinds. The record is tested before the kind, so a null
// record gives 0 whatever the joint is. A corkscrew answers with its only angular stop, a
// universal joint with the one for its first axis.
float CorkscrewOrUniversalStopAlpha(const TolvaxJoint* joint, const TolvaxJointMotorDesc* desc, float angle)
{
    return Stop(desc, [&](const ktJointMotorDesc& d) {
        if (const ktCorkscrewJoint* corkscrew = ktCorkscrewJoint::FromConstraint(ToJoint(joint)))
            return corkscrew->CalculateStopAlpha(angle, d);
        const ktUniversalJoint* universal = ktUniversalJoint::FromConstraint(ToJoint(joint));
        return universal ? universal->CalculateStopAlpha0(angle, d) : 0.0f;
    });
}
}

// ---- creation ---------------------------------------------------------------------------------

TOLVAX_API TolvaxJoint* TolvaxConstraintCreateBall(const TolvaxWorld* world, const float* pivotPoint, const TolvaxBody* childBody,
                                                   const TolvaxBody* parentBody)
{
    // The factory takes the child before the parent, and the exports keep that order. A ball joint
    // has a pivot but no pin; its cone axis is set later through TolvaxBallSetConeLimits.
    return ToHandle(ktJointFactory::CreateBallJoint(*ToWorld(world), Point(pivotPoint), ToBody(childBody),
                                                    ToBody(parentBody)));
}

TOLVAX_API TolvaxJoint* TolvaxConstraintCreateHinge(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir,
                                                    const TolvaxBody* childBody, const TolvaxBody* parentBody)
{
    return ToHandle(ktJointFactory::CreateHingeJoint(*ToWorld(world), Point(pivotPoint), ktVector(pinDir),
                                                     ToBody(childBody), ToBody(parentBody)));
}

TOLVAX_API TolvaxJoint* TolvaxConstraintCreateSlider(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir,
                                                     const TolvaxBody* childBody, const TolvaxBody* parentBody)
{
    return ToHandle(ktJointFactory::CreateSliderJoint(*ToWorld(world), Point(pivotPoint), ktVector(pinDir),
                                                      ToBody(childBody), ToBody(parentBody)));
}

TOLVAX_API TolvaxJoint* TolvaxConstraintCreateCorkscrew(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir,
                                                        const TolvaxBody* childBody, const TolvaxBody* parentBody)
{
    return ToHandle(ktJointFactory::CreateCorkscrewJoint(*ToWorld(world), Point(pivotPoint), ktVector(pinDir),
                                                         ToBody(childBody), ToBody(parentBody)));
}

TOLVAX_API TolvaxJoint* TolvaxConstraintCreateUniversal(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir0,
                                                        const float* pinDir1, const TolvaxBody* childBody,
                                                        const TolvaxBody* parentBody)
{
    // The two pins keep their order, which must match the numbering of the later calls: angle,
    // omega and stop 0 or 1.
    return ToHandle(ktJointFactory::CreateUniversalJoint(*ToWorld(world), Point(pivotPoint), ktVector(pinDir0),
                                                         ktVector(pinDir1), ToBody(childBody), ToBody(parentBody)));
}

// The only creation call without a pivot or a parent body: the joint is given one direction and
// one body.
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateUpVector(const TolvaxWorld* world, const float* pinDir, const TolvaxBody* body)
{
    return ToHandle(ktJointFactory::CreateUpVectorJoint(*ToWorld(world), ktVector(pinDir), ToBody(body)));
}

// ---- every joint ------------------------------------------------------------------------------

TOLVAX_API void TolvaxJointSetUserData(const TolvaxJoint* joint, void* userData)
{
    // This group calls the constraint directly without a kind lookup, since these operations exist
    // on the common base. The handle is const in the host's signature, yet setters change the
    // joint behind it.
    ToJoint(joint)->SetUserData(userData);
}

TOLVAX_API void* TolvaxJointGetUserData(const TolvaxJoint* joint)
{
    return ToJoint(joint)->GetUserData();
}

TOLVAX_API TolvaxBody* TolvaxJointGetBody0(const TolvaxJoint* joint)
{
    return ToHandle(ToJoint(joint)->GetBody0());
}

TOLVAX_API TolvaxBody* TolvaxJointGetBody1(const TolvaxJoint* joint)
{
    ktBody* body = ToJoint(joint)->GetBody1();
    // The world's sentinel body is internal, so a joint attached to it reports null as its second
    // body. Hosts must therefore expect null here and not treat it as a failed call.
    return (body && !body->IsSentinel()) ? ToHandle(body) : nullptr;
}

TOLVAX_API void TolvaxJointGetInfo(const TolvaxJoint* joint, TolvaxJointInfoRecord* info)
{
    // The engine writes straight into the host's record through the cast, so the record must exist
    // and the two info types must keep the same layout.
    ToJoint(joint)->GetInfo(*reinterpret_cast<ktJointInfoRecord*>(info));
}

TOLVAX_API void TolvaxJointSetCollisionState(const TolvaxJoint* joint, int state)
{
    // Any non-zero state counts as on, so 1, 2 and -1 mean the same; the getter answers only 0 or
    // 1.
    ToJoint(joint)->SetCollisionState(state != 0);
}

TOLVAX_API int TolvaxJointGetCollisionState(const TolvaxJoint* joint)
{
    return ToJoint(joint)->GetCollisionState() ? 1 : 0;
}

TOLVAX_API void TolvaxJointSetStiffness(const TolvaxJoint* joint, float stiffness)
{
    ToJoint(joint)->SetStiffness(stiffness);
}

TOLVAX_API float TolvaxJointGetStiffness(const TolvaxJoint* joint)
{
    return ToJoint(joint)->GetStiffness();
}

TOLVAX_API void TolvaxJointSetDestructor(const TolvaxJoint* joint, TolvaxJointDestructorCallback destructor)
{
    ToJoint(joint)->SetDestructorCallback(destructor);
}

TOLVAX_API void TolvaxWorldForEachJointDo(const TolvaxWorld* world, TolvaxJointIterator callback, void* userData)
{
    // Tested once up front, since the lambda calls the callback without checking it for each
    // joint.
    if (!callback)
        return;
    // The callback gets each joint as a handle, with userData passed through untouched. The lambda
    // captures by reference, which relies on the walk finishing before this call returns.
    ktJointWalk::ForEachJoint(*ToWorld(world), [&](ktConstraint* joint) { callback(ToHandle(joint), userData); });
}

// ---- ball -------------------------------------------------------------------------------------

TOLVAX_API void TolvaxBallSetConeLimits(const TolvaxJoint* ball, const float* pin, float maxConeAngle, float maxTwistAngle)
{
    // A handle of another kind is ignored silently: the function returns nothing, so the host gets
    // no sign that the limits were not applied.
    if (ktBallJoint* joint = ktBallJoint::FromConstraint(ToJoint(ball)))
        joint->SetConeLimits(ktVector(pin), maxConeAngle, maxTwistAngle);
}

TOLVAX_API void TolvaxBallSetUserCallback(const TolvaxJoint* ball, TolvaxBallCallback callback)
{
    if (ktBallJoint* joint = ktBallJoint::FromConstraint(ToJoint(ball)))
        joint->SetUserCallback(callback);
}

TOLVAX_API void TolvaxBallGetJointAngle(const TolvaxJoint* ball, float* angle)
{
    // The angle is a vector here, unlike the single float of the pin joints, so the ball calls
    // look up ktBallJoint themselves instead of using the Coordinate helpers. The fallback is a
    // zero vector, written out like a real result.
    const ktBallJoint* joint = ktBallJoint::FromConstraint(ToJoint(ball));
    (joint ? joint->GetJointAngle() : ktVector(0.0f, 0.0f, 0.0f, 0.0f)).Store3(angle);
}

TOLVAX_API void TolvaxBallGetJointOmega(const TolvaxJoint* ball, float* omega)
{
    const ktBallJoint* joint = ktBallJoint::FromConstraint(ToJoint(ball));
    (joint ? joint->GetJointOmega() : ktVector(0.0f, 0.0f, 0.0f, 0.0f)).Store3(omega);
}

TOLVAX_API void TolvaxBallGetJointForce(const TolvaxJoint* ball, float* force)
{
    // The ball has its own lookup because StorePinJointForce answers only for pin joints.
    const ktBallJoint* joint = ktBallJoint::FromConstraint(ToJoint(ball));
    (joint ? joint->GetJointForce() : ktVector(0.0f, 0.0f, 0.0f, 0.0f)).Store3(force);
}

// ---- hinge ------------------------------------------------------------------------------------

TOLVAX_API void TolvaxHingeSetUserCallback(const TolvaxJoint* hinge, TolvaxHingeCallback callback)
{
    SetMotorCallback(hinge, ToMotorCallback(callback));
}

TOLVAX_API float TolvaxHingeGetJointAngle(const TolvaxJoint* hinge)
{
    // No hinge check is made here: the helper accepts any pin joint, so a slider handle would
    // return its position instead of 0.
    return Coordinate0(hinge);
}

TOLVAX_API float TolvaxHingeGetJointOmega(const TolvaxJoint* hinge)
{
    return Omega0(hinge);
}

TOLVAX_API float TolvaxHingeCalculateStopAlpha(const TolvaxJoint* hinge, const TolvaxJointMotorDesc* desc, float angle)
{
    const ktHingeJoint* joint = ktHingeJoint::FromConstraint(ToJoint(hinge));
    // Two conditions lead to 0: a joint that is not a hinge, decided here, and a missing record,
    // decided in Stop. A result of 0 can therefore also mean that nothing was computed.
    return joint ? Stop(desc, [&](const ktJointMotorDesc& d) { return joint->CalculateStopAlpha(angle, d); }) : 0.0f;
}

TOLVAX_API void TolvaxHingeGetJointForce(const TolvaxJoint* hinge, float* force)
{
    StorePinJointForce(hinge, force);
}

// ---- slider -----------------------------------------------------------------------------------

TOLVAX_API void TolvaxSliderSetUserCallback(const TolvaxJoint* slider, TolvaxSliderCallback callback)
{
    SetMotorCallback(slider, ToMotorCallback(callback));
}

TOLVAX_API float TolvaxSliderGetJointPosit(const TolvaxJoint* slider)
{
    return Coordinate0(slider);
}

TOLVAX_API float TolvaxSliderGetJointVeloc(const TolvaxJoint* slider)
{
    return Veloc(slider);
}

TOLVAX_API float TolvaxSliderCalculateStopAccel(const TolvaxJoint* slider, const TolvaxJointMotorDesc* desc, float position)
{
    const ktSliderJoint* joint = ktSliderJoint::FromConstraint(ToJoint(slider));
    // Unlike the position getter, this asks for a slider exactly, because CalculateStopAccel needs
    // the concrete type; a hinge handle gives 0.
    return joint ? Stop(desc, [&](const ktJointMotorDesc& d) { return joint->CalculateStopAccel(position, d); }) : 0.0f;
}

TOLVAX_API void TolvaxSliderGetJointForce(const TolvaxJoint* slider, float* force)
{
    StorePinJointForce(slider, force);
}

// ---- corkscrew --------------------------------------------------------------------------------

TOLVAX_API void TolvaxCorkscrewSetUserCallback(const TolvaxJoint* corkscrew, TolvaxCorkscrewCallback callback)
{
    SetMotorPairCallback(corkscrew, ToMotorPairCallback(callback));
}

TOLVAX_API float TolvaxCorkscrewGetJointPosit(const TolvaxJoint* corkscrew)
{
    // Note the swapped numbering: a corkscrew's angle is coordinate 0 and its position is
    // coordinate 1, whereas a slider's position is coordinate 0.
    return Coordinate1(corkscrew);
}

TOLVAX_API float TolvaxCorkscrewGetJointAngle(const TolvaxJoint* corkscrew)
{
    return Coordinate0(corkscrew);
}

TOLVAX_API float TolvaxCorkscrewGetJointVeloc(const TolvaxJoint* corkscrew)
{
    return Veloc(corkscrew);
}

TOLVAX_API float TolvaxCorkscrewGetJointOmega(const TolvaxJoint* corkscrew)
{
    return Omega0(corkscrew);
}

TOLVAX_API float TolvaxCorkscrewCalculateStopAlpha(const TolvaxJoint* corkscrew, const TolvaxJointMotorDesc* desc, float angle)
{
    return CorkscrewOrUniversalStopAlpha(corkscrew, desc, angle);
}

TOLVAX_API float TolvaxCorkscrewCalculateStopAccel(const TolvaxJoint* corkscrew, const TolvaxJointMotorDesc* desc, float position)
{
    const ktCorkscrewJoint* joint = ktCorkscrewJoint::FromConstraint(ToJoint(corkscrew));
    // The linear stop belongs to the corkscrew alone, so there is no universal branch as in the
    // angular stop, and a universal handle gives 0.
    return joint ? Stop(desc, [&](const ktJointMotorDesc& d) { return joint->CalculateStopAccel(position, d); }) : 0.0f;
}

TOLVAX_API void TolvaxCorkscrewGetJointForce(const TolvaxJoint* corkscrew, float* force)
{
    StorePinJointForce(corkscrew, force);
}

// ---- universal --------------------------------------------------------------------------------

TOLVAX_API void TolvaxUniversalSetUserCallback(const TolvaxJoint* universal, TolvaxUniversalCallback callback)
{
    SetMotorPairCallback(universal, ToMotorPairCallback(callback));
}

TOLVAX_API float TolvaxUniversalGetJointAngle0(const TolvaxJoint* universal)
{
    return Coordinate0(universal);
}

TOLVAX_API float TolvaxUniversalGetJointAngle1(const TolvaxJoint* universal)
{
    return Coordinate1(universal);
}

TOLVAX_API float TolvaxUniversalGetJointOmega0(const TolvaxJoint* universal)
{
    return Omega0(universal);
}

TOLVAX_API float TolvaxUniversalGetJointOmega1(const TolvaxJoint* universal)
{
    // Written out here because this is the one export that reads the second angular rate; it
    // follows the same pattern as Omega0.
    const ktPinJoint* pin = ktPinJoint::FromConstraint(ToJoint(universal));
    return pin ? pin->GetJointOmega1() : 0.0f;
}

TOLVAX_API float TolvaxUniversalCalculateStopAlpha0(const TolvaxJoint* universal, const TolvaxJointMotorDesc* desc, float angle)
{
    // Shares the corkscrew's helper, so a corkscrew handle is answered with its own angular stop.
    return CorkscrewOrUniversalStopAlpha(universal, desc, angle);
}

TOLVAX_API float TolvaxUniversalCalculateStopAlpha1(const TolvaxJoint* universal, const TolvaxJointMotorDesc* desc, float angle)
{
    const ktUniversalJoint* joint = ktUniversalJoint::FromConstraint(ToJoint(universal));
    // The second axis exists only on the universal joint, so here a corkscrew handle gives 0,
    // although the call for axis 0 would answer it.
    return joint ? Stop(desc, [&](const ktJointMotorDesc& d) { return joint->CalculateStopAlpha1(angle, d); }) : 0.0f;
}

TOLVAX_API void TolvaxUniversalGetJointForce(const TolvaxJoint* universal, float* force)
{
    StorePinJointForce(universal, force);
}

// ---- up-vector --------------------------------------------------------------------------------

TOLVAX_API void TolvaxUpVectorGetPin(const TolvaxJoint* upVector, float* pin)
{
    // A zero pin marks a handle of another kind, since a zero vector has no direction.
    const ktUpVectorJoint* joint = ktUpVectorJoint::FromConstraint(ToJoint(upVector));
    (joint ? joint->GetPin() : ktVector(0.0f, 0.0f, 0.0f, 0.0f)).Store3(pin);
}

TOLVAX_API void TolvaxUpVectorSetPin(const TolvaxJoint* upVector, const float* pin)
{
    // Replaces the direction given at creation, taken from the host's floats in the same way as
    // there.
    if (ktUpVectorJoint* joint = ktUpVectorJoint::FromConstraint(ToJoint(upVector)))
        joint->SetPin(ktVector(pin));
}
