/*
 * Converts between matrices and Euler angles and computes a spring-damper acceleration, using only
 * the arguments, with no world and no kept state.
 */
#include "tolvax.h"

#include "core/ktMatrix.h"
#include "core/ktSpringDamper.h"

TOLVAX_API void TolvaxGetEulerAngle(const float* matrix, float* angles)
{
    ktMatrix(matrix).GetEulerAngles().Store3(angles);
}

TOLVAX_API void TolvaxSetEulerAngle(const float* angles, float* matrix)
{
    ktMatrix::FromEulerAngles(ktVector(angles)).Copy(matrix);
}

TOLVAX_API float TolvaxCalculateSpringDamperAcceleration(float timestep, float ks, float x, float kd, float s)
{
    return ktSpringDamperAcceleration(timestep, ks, x, kd, s);
}
