#pragma once

#include "tolvax.h"

#include <gtest/gtest.h>

#include <cmath>

/// The body's position from its matrix.
inline void BodyPosition(const TolvaxBody* body, float* out)
{
    float m[16];
    TolvaxBodyGetMatrix(body, m);
    out[0] = m[12];
    out[1] = m[13];
    out[2] = m[14];
}

/// A host with a world of bodies under gravity along y (the world's user data), undamped and
/// kept awake so that joint readings come from every step.
class JointHost : public ::testing::Test
{
protected:
    static constexpr float kStep = 1.0f / 60.0f;

    JointHost() : mWorld(TolvaxCreate()) { TolvaxWorldSetUserData(mWorld, &mGravity); }
    ~JointHost() override { TolvaxDestroy(mWorld); }

    /// A sphere of the radius at the position; movable with a mass above 0, with the inertias
    /// given (a uniform sphere's when inertia is negative).
    const TolvaxBody* AddBody(float x, float y, float z, float mass, float inertia = -1.0f, float radius = 0.05f)
    {
        TolvaxCollision* sphere = TolvaxCreateSphere(mWorld, radius, 0, nullptr);
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        const TolvaxBody* body = TolvaxCreateBody(mWorld, sphere, matrix);
        TolvaxDestroyCollision(sphere);
        if (mass > 0.0f)
        {
            const float i = inertia < 0.0f ? 0.4f * mass * radius * radius : inertia;
            TolvaxBodySetMassMatrix___(body, mass, i, i, i);
        }
        const float none[3] = {0.0f, 0.0f, 0.0f};
        TolvaxBodySetLinearDamping(body, 0.0f);
        TolvaxBodySetAngularDamping(body, none);
        TolvaxBodySetAutoSleep(body, 0);
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
        return body;
    }
    void Step() { TolvaxUpdate(mWorld, kStep); }
    void Run(float seconds)
    {
        for (int i = 0, n = int(std::lround(seconds / kStep)); i < n; i++)
            Step();
    }
    /// Switches to the "simd" device; false when the processor does not offer it.
    bool UseSimd()
    {
        if (TolvaxEnumrateDevices(mWorld) < 2)
            return false;
        TolvaxSetCurrentDevice(mWorld, 1);
        return TolvaxGetCurrentDevice(mWorld) == 1;
    }

    TolvaxWorld* mWorld;
    float mGravity = -10.0f;

private:
    static void ApplyGravity(const TolvaxBody* body, float, int)
    {
        const float g = *static_cast<const float*>(TolvaxWorldGetUserData(TolvaxBodyGetWorld(body)));
        float mass, ixx, iyy, izz;
        TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
        const float weight[3] = {0.0f, g * mass, 0.0f};
        TolvaxBodySetForce(body, weight);
    }
};
