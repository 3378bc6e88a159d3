/*
 * Exposes rigid bodies to the host as plain C calls, turning each opaque handle into the engine's
 * ktBody and passing the request on. Arguments arrive as raw floats, are wrapped in ktVector or
 * ktMatrix on the way in, and are written back through the caller's pointers on the way out. Body
 * state stays in the engine; nothing is cached here. Calls that change a body's shape or its scale
 * also place the body again, so that its box follows. Impulses and velocity integration are
 * skipped for bodies without inverse mass. Handles and float pointers are used without a null
 * test, so the host must pass real ones.
 */
#include "tolvax.h"

#include "api/ktHandles.h"

namespace
{
/// The host's matrix with its last column forced to (0, 0, 0, 1), as every placed body needs.
ktMatrix BodyMatrix(const float* matrix)
{
    // Works on a local copy, so the host's own array keeps whatever it had in the last column.
    ktMatrix m(matrix);
    m.ForceAffine();
    return m;
}

// Writes w first and then x, y, z, because the engine keeps the mass in w while the host's
// argument lists begin with it. A vector with x = 2, y = 3, z = 4 and w = 10 comes out as 10, 2,
// 3, 4. The four pointers are written without a test, so none may be null.
void Store4(const ktVector& v, float* out0, float* out1, float* out2, float* out3)
{
    *out0 = v.w;
    *out1 = v.x;
    *out2 = v.y;
    *out3 = v.z;
}
}

// ---- creation and identity --------------------------------------------------------------------

TOLVAX_API TolvaxBody* TolvaxCreateBody(const TolvaxWorld* world, const TolvaxCollision* collision, const float* matrix)
{
    // The matrix is read before the world sees the call, so it must point to a complete matrix
    // even for a body placed at the origin.
    return ToHandle(ToWorld(world)->CreateBody(ToInstance(collision), BodyMatrix(matrix)));
}

TOLVAX_API void TolvaxDestroyBody(const TolvaxWorld* world, const TolvaxBody* body)
{
    // Destruction goes through the world, which may put it off, so the host should not count on
    // the body being gone when this returns.
    ToWorld(world)->DestroyBodyOrDefer(ToBody(body));
}

TOLVAX_API int TolvaxBodyGetID(const TolvaxBody* body)
{
    return ToBody(body)->GetId();
}

TOLVAX_API TolvaxWorld* TolvaxBodyGetWorld(const TolvaxBody* body)
{
    return ToHandle(ToBody(body)->GetWorld());
}

TOLVAX_API void TolvaxBodySetUserData(const TolvaxBody* body, void* userData)
{
    // The pointer is opaque to this layer, which neither reads nor frees what it points to; its
    // lifetime is the host's concern.
    ToBody(body)->SetUserData(userData);
}

TOLVAX_API void* TolvaxBodyGetUserData(const TolvaxBody* body)
{
    return ToBody(body)->GetUserData();
}

TOLVAX_API void TolvaxBodySetTransformCallback(const TolvaxBody* body, TolvaxSetTransformCallback callback)
{
    // The callback is handed on unchecked. A host that wants to replace one for a while can read
    // the old one with the matching getter first and set it again afterwards.
    ToBody(body)->SetTransformCallback(callback);
}

TOLVAX_API TolvaxSetTransformCallback TolvaxBodyGetTransformCallback(const TolvaxBody* body)
{
    return ToBody(body)->GetTransformCallback();
}

TOLVAX_API void TolvaxBodySetForceAndTorqueCallback(const TolvaxBody* body, TolvaxApplyForceAndTorqueCallback callback)
{
    ToBody(body)->SetForceAndTorqueCallback(callback);
}

TOLVAX_API TolvaxApplyForceAndTorqueCallback TolvaxBodyGetForceAndTorqueCallback(const TolvaxBody* body)
{
    return ToBody(body)->GetForceAndTorqueCallback();
}

TOLVAX_API void TolvaxBodySetDestructorCallback(const TolvaxBody* body, TolvaxBodyDestructorCallback callback)
{
    ToBody(body)->SetDestructorCallback(callback);
}

TOLVAX_API TolvaxBodyDestructorCallback TolvaxBodyGetDestructorCallback(const TolvaxBody* body)
{
    return ToBody(body)->GetDestructorCallback();
}

// ---- mass and placement ---------------------------------------------------------------------

TOLVAX_API void TolvaxBodySetMassMatrix___(const TolvaxBody* body, float mass, float Ixx, float Iyy, float Izz)
{
    ToBody(body)->SetMassMatrix(mass, Ixx, Iyy, Izz);
}

TOLVAX_API void TolvaxBodySetMassProperties(const TolvaxBody* body, float mass, const TolvaxCollision* collision)
{
    // The shape used for the calculation is the one passed in, not one looked up on the body, so a
    // host may derive the inertia from a different shape than the body collides with.
    ToBody(body)->SetMassProperties(mass, ToInstance(collision));
}

TOLVAX_API void TolvaxBodyGetMassMatrix(const TolvaxBody* body, float* mass, float* Ixx, float* Iyy, float* Izz)
{
    // The mass sits in w and the inertias in x, y, z, so the one comparison on w decides all four
    // outputs. A w of 10 is reported as stored with its inertias; a w of 1.0e15 gives 0 for all
    // four.
    const ktVector& m = ToBody(body)->GetMassMatrix();
    // A static body reports zeros rather than its stand-in mass.
    Store4(m.w > 5.0e14f ? ktVector(0.0f, 0.0f, 0.0f, 0.0f) : m, mass, Ixx, Iyy, Izz);
}

// Same output order as TolvaxBodyGetMassMatrix, inverse mass first, but with no threshold to
// apply.
TOLVAX_API void TolvaxBodyGetInvMass(const TolvaxBody* body, float* invMass, float* invIxx, float* invIyy, float* invIzz)
{
    // The stored inverse, which is what the solver uses: 0 for a static body.
    Store4(ToBody(body)->GetInvMassMatrix(), invMass, invIxx, invIyy, invIzz);
}

TOLVAX_API void TolvaxBodyGetInertiaMatrix(const TolvaxBody* body, float* inertiaMatrix)
{
    // Copies a whole matrix, so the buffer must be as large as the one for TolvaxBodyGetMatrix;
    // three floats for the diagonal are not enough.
    ToBody(body)->GetGlobalInertiaMatrix().Copy(inertiaMatrix);
}

TOLVAX_API void TolvaxBodyGetInvInertiaMatrix(const TolvaxBody* body, float* invInertiaMatrix)
{
    ToBody(body)->GetInverseWorldInertia().Copy(invInertiaMatrix);
}

TOLVAX_API void TolvaxBodySetCentreOfMass___(const TolvaxBody* body, const float* com)
{
    ToBody(body)->SetCentreOfMass(ktVector(com));
}

TOLVAX_API void TolvaxBodyGetCentreOfMass(const TolvaxBody* body, float* com)
{
    ToBody(body)->GetLocalCentreOfMass().Store3(com);
}

TOLVAX_API void TolvaxBodySetMatrix(const TolvaxBody* body, const float* matrix)
{
    // Goes through BodyMatrix like creation does, so a body moved later keeps the same rule for
    // its last column.
    ToBody(body)->SetMatrix(BodyMatrix(matrix));
}

TOLVAX_API void TolvaxBodySetMatrixRecursive(const TolvaxBody* body, const float* matrix)
{
    // The body is needed twice, first to find the world that does the work and then as the
    // starting point of the move, since the host passes no world here.
    ktBody* engineBody = ToBody(body);
    engineBody->GetWorld()->SetBodyMatrixRecursive(engineBody, BodyMatrix(matrix));
}

TOLVAX_API void TolvaxBodyGetMatrix(const TolvaxBody* body, float* matrix)
{
    ToBody(body)->GetMatrix().Copy(matrix);
}

TOLVAX_API void TolvaxBodyGetRotation(const TolvaxBody* body, float* rotation)
{
    // The host's order is w, x, y, z, so an unrotated body yields 1, 0, 0, 0. Code that reads the
    // array as x, y, z, w would get a wrong rotation.
    const ktQuaternion& q = ToBody(body)->GetRotation();
    rotation[0] = q.w;
    rotation[1] = q.x;
    rotation[2] = q.y;
    rotation[3] = q.z;
}

TOLVAX_API void TolvaxBodySetCollision(const TolvaxBody* body, const TolvaxCollision* collision)
{
    // A new shape is placed at once: until the next step found the body awake, queries would
    // meet the old box and the new shape wherever the host's handle had put it.
    ktBody* engineBody = ToBody(body);
    // The result decides whether the body is placed again: when SetCollision answers false, the
    // existing placement is left as it is.
    if (engineBody->SetCollision(ToInstance(collision)))
        engineBody->PlaceAgain();
}

TOLVAX_API TolvaxCollision* TolvaxBodyGetCollision(const TolvaxBody* body)
{
    return ToHandle(ToBody(body)->GetCollision());
}

TOLVAX_API void TolvaxBodySetCollisionScale(const TolvaxBody* body, float scaleX, float scaleY, float scaleZ)
{
    ktBody* engineBody = ToBody(body);
    // A body may have no shape; there is then nothing to scale and no box to refresh.
    if (!engineBody->GetCollision())
        return;
    // The scale has to be set before PlaceAgain, which would otherwise place the shape at its old
    // size.
    engineBody->GetCollision()->SetScale(scaleX, scaleY, scaleZ);
    engineBody->PlaceAgain();
}

TOLVAX_API void TolvaxBodyGetAABB(const TolvaxBody* body, float* p0, float* p1)
{
    // These are the corners from the last placement, which is why the calls that swap or scale the
    // shape place the body again.
    ToBody(body)->GetBoxMin().Store3(p0);
    ToBody(body)->GetBoxMax().Store3(p1);
}

// ---- motion and forces ----------------------------------------------------------------------

TOLVAX_API void TolvaxBodySetVelocity(const TolvaxBody* body, const float* velocity)
{
    ToBody(body)->SetVelocity(ktVector(velocity));
}

TOLVAX_API void TolvaxBodyGetVelocity(const TolvaxBody* body, float* velocity)
{
    ToBody(body)->GetVelocity().Store3(velocity);
}

TOLVAX_API void TolvaxBodySetOmega(const TolvaxBody* body, const float* omega)
{
    ToBody(body)->SetOmega(ktVector(omega));
}

TOLVAX_API void TolvaxBodyGetOmega(const TolvaxBody* body, float* omega)
{
    ToBody(body)->GetOmega().Store3(omega);
}

TOLVAX_API void TolvaxBodySetForce(const TolvaxBody* body, const float* force)
{
    ToBody(body)->SetForce(ktVector(force));
}

TOLVAX_API void TolvaxBodyAddForce(const TolvaxBody* body, const float* force)
{
    ToBody(body)->AddForce(ktVector(force));
}

TOLVAX_API void TolvaxBodySetTorque(const TolvaxBody* body, const float* torque)
{
    ToBody(body)->SetTorque(ktVector(torque));
}

TOLVAX_API void TolvaxBodyAddTorque(const TolvaxBody* body, const float* torque)
{
    ToBody(body)->AddTorque(ktVector(torque));
}

TOLVAX_API void TolvaxBodyGetForce(const TolvaxBody* body, float* force)
{
    ToBody(body)->GetNetForce().Store3(force);
}

TOLVAX_API void TolvaxBodyGetTorque(const TolvaxBody* body, float* torque)
{
    ToBody(body)->GetNetTorque().Store3(torque);
}

TOLVAX_API void TolvaxBodyGetForceAcc(const TolvaxBody* body, float* force)
{
    // Reads the accumulator rather than the net force returned by TolvaxBodyGetForce, so the two
    // calls need not agree.
    ToBody(body)->GetForceAcc().Store3(force);
}

TOLVAX_API void TolvaxBodyGetTorqueAcc(const TolvaxBody* body, float* torque)
{
    ToBody(body)->GetTorqueAcc().Store3(torque);
}

TOLVAX_API void TolvaxBodyCalculateInverseDynamicsForce(const TolvaxBody* body, float timestep, const float* desiredVeloc,
                                                        float* forceOut)
{
    // The engine takes the desired velocity first and the time step second, the reverse of the
    // exported order.
    ToBody(body)->CalculateInverseDynamicsForce(ktVector(desiredVeloc), timestep).Store3(forceOut);
}

TOLVAX_API void TolvaxBodyAddBuoyancyForce(const TolvaxBody* body, float fluidDensity, float fluidLinearViscosity,
                                           float fluidAngularViscosity, const float* gravityVector,
                                           TolvaxGetBuoyancyPlane buoyancyPlane, void* context)
{
    // The plane callback and its context go to the engine untouched; the context means something
    // to the host's callback alone.
    ToBody(body)->AddBuoyancyForce(fluidDensity, fluidLinearViscosity, fluidAngularViscosity, ktVector(gravityVector),
                                   buoyancyPlane, context);
}

TOLVAX_API void TolvaxBodyAddImpulse(const TolvaxBody* body, const float* pointDeltaVeloc, const float* pointPosit)
{
    ktBody* engineBody = ToBody(body);
    // A static body has an inverse mass of 0 and is left alone. The point gets a w of 1 because it
    // is a position, whereas the velocity change is a direction.
    if (engineBody->GetInvMass() > 0.0f)
        engineBody->AddImpulse(ktVector(pointDeltaVeloc), ktVector(pointPosit, 1.0f));
}

TOLVAX_API void TolvaxBodyApplyImpulsePair(const TolvaxBody* body, const float* linearImpulse, const float* angularImpulse)
{
    ktBody* engineBody = ToBody(body);
    if (engineBody->GetInvMass() > 0.0f)
        engineBody->ApplyImpulsePair(ktVector(linearImpulse), ktVector(angularImpulse));
}

TOLVAX_API void TolvaxBodyApplyImpulseArray(const TolvaxBody* body, int impuleCount, int strideInBytes, const float* impulseArray,
                                            const float* pointArray)
{
    ktBody* engineBody = ToBody(body);
    // One stride serves both arrays, so impulses and points must be laid out with the same
    // spacing. The count is passed on as given.
    if (engineBody->GetInvMass() > 0.0f)
        engineBody->ApplyImpulseArray(impuleCount, strideInBytes, impulseArray, pointArray);
}

TOLVAX_API void TolvaxBodyIntegrateVelocity(const TolvaxBody* body, float timestep)
{
    ktBody* engineBody = ToBody(body);
    // Static bodies are skipped here as well, so a host may loop over its bodies without sorting
    // them first.
    if (engineBody->GetInvMass() > 0.0f)
        engineBody->IntegrateVelocity(timestep);
}

TOLVAX_API void TolvaxBodySetLinearDamping(const TolvaxBody* body, float linearDamp)
{
    ToBody(body)->SetLinearDamping(linearDamp);
}

TOLVAX_API float TolvaxBodyGetLinearDamping(const TolvaxBody* body)
{
    return ToBody(body)->GetLinearDamping();
}

TOLVAX_API void TolvaxBodySetAngularDamping(const TolvaxBody* body, const float* angularDamp)
{
    // Angular damping takes three components, while linear damping is a single number for the
    // whole body.
    ToBody(body)->SetAngularDamping(ktVector(angularDamp));
}

TOLVAX_API void TolvaxBodyGetAngularDamping(const TolvaxBody* body, float* angularDamp)
{
    ToBody(body)->GetAngularDamping().Store3(angularDamp);
}

// ---- state flags ------------------------------------------------------------------------------

TOLVAX_API void TolvaxBodySetMaterialGroupID(const TolvaxBody* body, int id)
{
    ToBody(body)->SetMaterialGroupID(id);
}

TOLVAX_API int TolvaxBodyGetMaterialGroupID(const TolvaxBody* body)
{
    return ToBody(body)->GetMaterialGroupID();
}

TOLVAX_API void TolvaxBodySetContinuousCollisionMode(const TolvaxBody* body, unsigned state)
{
    // Any nonzero state switches the mode on, so 1 and 2 have the same effect.
    ToBody(body)->SetContinuousCollisionMode(state != 0);
}

TOLVAX_API int TolvaxBodyGetContinuousCollisionMode(const TolvaxBody* body)
{
    // Reduces the flag to 1 or 0, so the host does not depend on which bit the engine uses. The
    // other flag getters below do the same.
    return ToBody(body)->HasFlags(ktBody::kContinuous) ? 1 : 0;
}

TOLVAX_API void TolvaxBodySetJointRecursiveCollision(const TolvaxBody* body, unsigned state)
{
    ToBody(body)->SetJointRecursiveCollision(state != 0);
}

TOLVAX_API int TolvaxBodyGetJointRecursiveCollision(const TolvaxBody* body)
{
    return ToBody(body)->HasFlags(ktBody::kJointRecursiveCollision) ? 1 : 0;
}

TOLVAX_API void TolvaxBodySetFreezeState(const TolvaxBody* body, int state)
{
    ToBody(body)->SetFreezeState(state != 0);
}

TOLVAX_API int TolvaxBodyGetFreezeState(const TolvaxBody* body)
{
    return ToBody(body)->HasFlags(ktBody::kFrozen) ? 1 : 0;
}

TOLVAX_API void TolvaxBodySetAutoSleep(const TolvaxBody* body, int state)
{
    ToBody(body)->SetAutoSleep(state != 0);
}

TOLVAX_API int TolvaxBodyGetAutoSleep(const TolvaxBody* body)
{
    return ToBody(body)->HasFlags(ktBody::kAutoSleep) ? 1 : 0;
}

TOLVAX_API int TolvaxBodyGetSleepState(const TolvaxBody* body)
{
    return ToBody(body)->HasFlags(ktBody::kSleeping) ? 1 : 0;
}
