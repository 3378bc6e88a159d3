#pragma once

#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>

using host::Position;

/// A host with a world of bodies under gravity along y (the world's user data), undamped and
/// kept awake so that joint readings come from every step.
class JointHost : public ::testing::Test
{
protected:
    static constexpr float kStep = host::kStep;

    JointHost() : mWorld(TolvaxCreate()) { TolvaxWorldSetUserData(mWorld, &mGravity); }
    ~JointHost() override { TolvaxDestroy(mWorld); }

    /// A sphere of the radius at the position; movable with a mass above 0, with the inertias
    /// given (a uniform sphere's when inertia is negative).
    const TolvaxBody* AddBody(float x, float y, float z, float mass, float inertia = -1.0f, float radius = 0.05f)
    {
        TolvaxCollision* sphere = TolvaxCreateSphere(mWorld, radius, 0, nullptr);
        const TolvaxBody* body = TolvaxCreateBody(mWorld, sphere, host::Placement(x, y, z).m);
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
    void Run(float seconds) { host::RunSeconds(mWorld, seconds); }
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
