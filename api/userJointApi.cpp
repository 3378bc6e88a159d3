/*
 * Lets the host define its own joint through callbacks and describe its constraint rows one at a
 * time. TolvaxConstraintCreateUserJoint makes the joint, the add calls append linear, angular or
 * general rows, and the set calls tune them. The set calls take no row index, so the row they
 * change follows from the joint's state: add a row first, then set its properties before adding
 * the next. Reading a force back does take an index.
 */
#include "tolvax.h"

#include "api/ktHandles.h"

#include <type_traits>

// The row calls act on a user joint only; any other handle gets no effect and 0.

static_assert(std::is_same_v<TolvaxJointFeedbackCallback, ktConstraintFeedbackCallback>,
              "the feedback callback is stored as the host gives it");

TOLVAX_API TolvaxJoint* TolvaxConstraintCreateUserJoint(const TolvaxWorld* world, int maxRows, TolvaxUserJointSubmitCallback submitConstraints,
                                                        TolvaxUserJointInfoCallback getInfo, const TolvaxBody* childBody,
                                                        const TolvaxBody* parentBody)
{
    // The world is passed by reference and must be valid. The joint is later released through
    // TolvaxDestroyJoint.
    return ToHandle(ktUserJoint::Create(*ToWorld(world), maxRows, submitConstraints, getInfo, ToBody(childBody), ToBody(parentBody)));
}

TOLVAX_API void TolvaxUserJointAddLinearRow(const TolvaxJoint* joint, const float* pivot0, const float* pivot1, const float* dir)
{
    // The pivots are points and get w = 1; dir is a direction and is built without it.
    if (ktUserJoint* user = ToUserJoint(joint))
        user->AddLinearRow(ktVector(pivot0, 1.0f), ktVector(pivot1, 1.0f), ktVector(dir));
}

TOLVAX_API void TolvaxUserJointAddAngularRow(const TolvaxJoint* joint, float relativeAngle, const float* pin)
{
    // The host gives the angle first, the engine takes the pin first.
    if (ktUserJoint* user = ToUserJoint(joint))
        user->AddAngularRow(ktVector(pin), relativeAngle);
}

TOLVAX_API void TolvaxUserJointAddGeneralRow(const TolvaxJoint* joint, const float* jacobian0, const float* jacobian1)
{
    // Both jacobians go on as bare pointers with no length, so the host must supply full arrays.
    if (ktUserJoint* user = ToUserJoint(joint))
        user->AddGeneralRow(jacobian0, jacobian1);
}

TOLVAX_API void TolvaxUserJointSetRowAcceleration(const TolvaxJoint* joint, float acceleration)
{
    if (ktUserJoint* user = ToUserJoint(joint))
        user->SetRowAcceleration(acceleration);
}

TOLVAX_API void TolvaxUserJointSetRowSpringDamperAcceleration(const TolvaxJoint* joint, float springK, float springD)
{
    // No timestep is passed, unlike in TolvaxCalculateSpringDamperAcceleration.
    if (ktUserJoint* user = ToUserJoint(joint))
        user->SetRowSpringDamperAcceleration(springK, springD);
}

TOLVAX_API void TolvaxUserJointSetRowMaximumFriction(const TolvaxJoint* joint, float friction)
{
    // Each friction bound is passed on alone and is not compared here with the other, so the host
    // keeps the two in order.
    if (ktUserJoint* user = ToUserJoint(joint))
        user->SetRowMaximumFriction(friction);
}

TOLVAX_API void TolvaxUserJointSetRowMinimumFriction(const TolvaxJoint* joint, float friction)
{
    if (ktUserJoint* user = ToUserJoint(joint))
        user->SetRowMinimumFriction(friction);
}

TOLVAX_API void TolvaxUserJointSetRowStiffness(const TolvaxJoint* joint, float stiffness)
{
    if (ktUserJoint* user = ToUserJoint(joint))
        user->SetRowStiffness(stiffness);
}

TOLVAX_API float TolvaxUserJointGetRowForce(const TolvaxJoint* joint, int row)
{
    const ktUserJoint* user = ToUserJoint(joint);
    // The 0 for a foreign joint looks the same as a row that carries no force.
    return user ? user->GetUserRowForce(row) : 0.0f;
}

TOLVAX_API void TolvaxUserJointSetSolver(const TolvaxJoint* joint, int solver, int maxContactsJoints)
{
    // The solver choice is reduced to 0 or 1, so 2 or -1 selects the same solver as 1;
    // maxContactsJoints goes through unchanged.
    if (ktUserJoint* user = ToUserJoint(joint))
        user->SetSolver(solver != 0 ? 1 : 0, maxContactsJoints);
}

TOLVAX_API void TolvaxUserJointSetFeedbackCollectorCallback(const TolvaxJoint* joint, TolvaxJointFeedbackCallback callback)
{
    // This goes through ToJoint, so it is not limited to user joints. There is no null test as in
    // the row calls, so the handle must be valid. The assert at the top is why no cast is needed.
    ToJoint(joint)->SetFeedbackCallback(callback);
}
