#include "JointHost.h"

#include "core/ktMatrix.h"
#include "core/ktQuaternion.h"
#include "world/ktConstraint.h"
#include "world/ktRowDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDegree = kPi / 180.0f;

/// Builds the joint's rows as the dynamics pass does and returns their count.
int BuildRows(const TolvaxJoint* joint, ktRowDescriptor& descriptor)
{
    ktConstraint* constraint = ktConstraint::FromHandle(joint);
    descriptor.Reset(constraint->GetMaxRowCount(), nullptr, 0, 1.0f / 60.0f);
    return constraint->BuildRows(descriptor);
}

/// The angle between the body's hanging direction from the pivot and straight down.
float SwingAngle(const TolvaxBody* body, const float* pivot)
{
    float p[3];
    Position(body, p);
    const float dx = p[0] - pivot[0], dy = p[1] - pivot[1], dz = p[2] - pivot[2];
    return std::acos(std::fmin(1.0f, -dy / std::sqrt(dx * dx + dy * dy + dz * dz)));
}

/// Measures the period of a pendulum swinging in the xy plane about x = 0 from the times its
/// body crosses x = 0 going the same way, over the given number of periods.
class PeriodMeter
{
public:
    /// Feeds the body's x after each step of length h; true once the periods are counted.
    bool Feed(float x, float h)
    {
        mTime += h;
        if (mLastX < 0.0f && x >= 0.0f)
        {
            const double crossing = mTime - h * double(x) / double(x - mLastX);
            if (mFirst < 0.0)
                mFirst = crossing;
            else
                mCount++;
            mLast = crossing;
        }
        mLastX = x;
        return mCount >= kPeriods;
    }
    double Period() const { return mCount > 0 ? (mLast - mFirst) / mCount : 0.0; }

    static constexpr int kPeriods = 10;

private:
    double mTime = 0.0;
    double mFirst = -1.0;
    double mLast = 0.0;
    float mLastX = 0.0f;
    int mCount = 0;
};

class Joints : public JointHost
{
protected:
    /// A sphere of radius 0.05 and mass 1 hanging L = 1 below a pivot at (0, 2, 0), released
    /// from 10 degrees in the xy plane.
    const TolvaxBody* AddPendulumBob()
    {
        const float angle = 10.0f * kDegree;
        return AddBody(kLength * std::sin(angle), kPivot[1] - kLength * std::cos(angle), 0.0f, 1.0f, -1.0f, kRadius);
    }
    /// Steps until ten periods were counted (at most 60 s) and returns the measured period.
    double SwingPeriod(const TolvaxBody* bob)
    {
        PeriodMeter meter;
        for (int i = 0; i < 3600; i++)
        {
            Step();
            float p[3];
            Position(bob, p);
            if (meter.Feed(p[0], kStep))
                break;
        }
        return meter.Period();
    }
    static double ExpectedPeriod()
    {
        const double g = 10.0, L = kLength, r = kRadius;
        return 2.0 * std::numbers::pi * std::sqrt((L * L + 0.4 * r * r) / (g * L));
    }

    static constexpr float kLength = 1.0f;
    static constexpr float kRadius = 0.05f;
    static constexpr float kPivot[3] = {0.0f, 2.0f, 0.0f};
    const float kPinZ[3] = {0.0f, 0.0f, 1.0f};
    ktRowDescriptor mDescriptor;
};
}

// ---- what every joint shares ----------------------------------------------------------------

TEST_F(Joints, EveryKindStartsWithItsDefaultsAndBodies)
{
    const TolvaxBody* child = AddBody(0, 0, 0, 1, 1);
    const TolvaxBody* parent = AddBody(0, 2, 0, 1, 1);
    const float pivot[3] = {0, 1, 0}, pin0[3] = {1, 0, 0}, pin1[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    const struct
    {
        std::string name;
        TolvaxJoint* joint;
        bool toWorld;
        float stiffness;
    } table[] = {
        {"ball", TolvaxConstraintCreateBall(mWorld, pivot, child, parent), false, 0.9f},
        {"hinge", TolvaxConstraintCreateHinge(mWorld, pivot, pin0, child, parent), false, 0.9f},
        {"slider", TolvaxConstraintCreateSlider(mWorld, pivot, pin0, child, nullptr), true, 0.9f},
        {"corkscrew", TolvaxConstraintCreateCorkscrew(mWorld, pivot, pin0, child, parent), false, 0.9f},
        {"universal", TolvaxConstraintCreateUniversal(mWorld, pivot, pin0, pin1, child, parent), false, 0.9f},
        {"up-vector", TolvaxConstraintCreateUpVector(mWorld, up, child), true, 0.995f},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.joint, nullptr);
        EXPECT_EQ(TolvaxJointGetBody0(row.joint), child);
        EXPECT_EQ(TolvaxJointGetBody1(row.joint), row.toWorld ? nullptr : parent);
        EXPECT_NEAR(TolvaxJointGetStiffness(row.joint), row.stiffness, 1e-6f);
        EXPECT_EQ(TolvaxJointGetCollisionState(row.joint), 0);
        TolvaxJointSetCollisionState(row.joint, 1);
        EXPECT_EQ(TolvaxJointGetCollisionState(row.joint), 1);
        TolvaxJointSetStiffness(row.joint, 1.5f);
        EXPECT_FLOAT_EQ(TolvaxJointGetStiffness(row.joint), 1.0f);
        TolvaxJointSetStiffness(row.joint, -1.0f);
        EXPECT_FLOAT_EQ(TolvaxJointGetStiffness(row.joint), 0.0f);
        int tag;
        TolvaxJointSetUserData(row.joint, &tag);
        EXPECT_EQ(TolvaxJointGetUserData(row.joint), &tag);

        // The whole record is written, whatever the host left in it.
        TolvaxJointInfoRecord info;
        std::memset(&info, 0x5a, sizeof(info));
        TolvaxJointGetInfo(row.joint, &info);
        EXPECT_EQ(info.body0, child);
        EXPECT_EQ(info.body1, row.toWorld ? nullptr : parent);
        EXPECT_EQ(info.attachmentMatrix0[0], 1.0f);
        EXPECT_EQ(info.attachmentMatrix1[1], 0.0f);
        EXPECT_EQ(info.hostData0[0], 0.0f);
        EXPECT_STREQ(info.name, "");
    }
}

TEST_F(Joints, CreatorsRefuseWhatCannotBeAJoint)
{
    const TolvaxBody* body = AddBody(0, 0, 0, 1, 1);
    const float pivot[3] = {0, 0, 0}, pin[3] = {1, 0, 0}, zero[3] = {0, 0, 0};
    EXPECT_EQ(TolvaxConstraintCreateHinge(mWorld, pivot, pin, body, body), nullptr);
    EXPECT_EQ(TolvaxConstraintCreateBall(mWorld, pivot, nullptr, body), nullptr);
    EXPECT_EQ(TolvaxConstraintCreateUpVector(mWorld, zero, body), nullptr);
    // A zero pin has no direction; the joint takes the child's front axis instead.
    EXPECT_NE(TolvaxConstraintCreateHinge(mWorld, pivot, zero, body, nullptr), nullptr);
}

TEST_F(Joints, DestructorCallbackRunsOnceWhenTheBodyGoes)
{
    static int calls;
    calls = 0;
    const TolvaxBody* body = AddBody(0, 0, 0, 1, 1);
    const float pivot[3] = {0, 1, 0};
    TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, pivot, body, nullptr);
    TolvaxJointSetDestructor(ball, [](const TolvaxJoint*) { calls++; });
    TolvaxDestroyBody(mWorld, body);
    EXPECT_EQ(calls, 1);
}

TEST_F(Joints, ForEachJointDoMeetsEveryJointOnce)
{
    // Two overlapping bodies joined by a hinge that lets them collide, a third hinged to the world
    // and balled to the first.
    const TolvaxBody* a = AddBody(0, 0, 0, 1, -1.0f, 0.5f);
    const TolvaxBody* b = AddBody(0.9f, 0, 0, 1, -1.0f, 0.5f);
    const TolvaxBody* c = AddBody(5, 0, 0, 1);
    const float pivot[3] = {0.45f, 0, 0};
    TolvaxJointSetCollisionState(TolvaxConstraintCreateHinge(mWorld, pivot, kPinZ, a, b), 1);
    TolvaxConstraintCreateHinge(mWorld, pivot, kPinZ, c, nullptr);
    TolvaxConstraintCreateBall(mWorld, pivot, c, a);
    mGravity = 0.0f;
    Run(0.1f);

    std::vector<const TolvaxJoint*> seen;
    TolvaxWorldForEachJointDo(
        mWorld, [](const TolvaxJoint* joint, void* userData) { static_cast<std::vector<const TolvaxJoint*>*>(userData)->push_back(joint); },
        &seen);
    EXPECT_EQ(seen.size(), 3u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());

    // The callback may destroy the joint it is given.
    TolvaxWorldForEachJointDo(mWorld, [](const TolvaxJoint* joint, void* userData) {
        TolvaxDestroyJoint(static_cast<const TolvaxWorld*>(userData), joint);
    }, mWorld);
    seen.clear();
    TolvaxWorldForEachJointDo(
        mWorld, [](const TolvaxJoint* joint, void* userData) { static_cast<std::vector<const TolvaxJoint*>*>(userData)->push_back(joint); },
        &seen);
    EXPECT_TRUE(seen.empty());
    TolvaxWorldForEachJointDo(mWorld, nullptr, nullptr);
}

// ---- kind-specific calls ----------------------------------------------------------------------

TEST_F(Joints, RowCountsOfEachKind)
{
    const TolvaxBody* child = AddBody(0, 0, 0, 1, 1);
    const TolvaxBody* parent = AddBody(0, 2, 0, 1, 1);
    const float pivot[3] = {0, 1, 0}, pin0[3] = {1, 0, 0}, pin1[3] = {0, 0, 1};
    EXPECT_EQ(BuildRows(TolvaxConstraintCreateBall(mWorld, pivot, child, parent), mDescriptor), 3);
    EXPECT_EQ(BuildRows(TolvaxConstraintCreateHinge(mWorld, pivot, pin0, child, parent), mDescriptor), 5);
    EXPECT_EQ(BuildRows(TolvaxConstraintCreateSlider(mWorld, pivot, pin0, child, parent), mDescriptor), 5);
    EXPECT_EQ(BuildRows(TolvaxConstraintCreateCorkscrew(mWorld, pivot, pin0, child, parent), mDescriptor), 4);
    EXPECT_EQ(BuildRows(TolvaxConstraintCreateUniversal(mWorld, pivot, pin0, pin1, child, parent), mDescriptor), 4);

    // Both limits of a ball violated: the twist row and the two cone rows join the pivot's three.
    TolvaxJoint* limited = TolvaxConstraintCreateBall(mWorld, pivot, child, parent);
    const float down[3] = {0, -1, 0};
    TolvaxBallSetConeLimits(limited, down, 20.0f * kDegree, 10.0f * kDegree);
    // Twisted 40 degrees about the pin, then swung 30 degrees away from it.
    const float t = 0.5f * 40.0f * kDegree, w = 0.5f * 30.0f * kDegree;
    const ktMatrix twist(ktQuaternion(std::cos(t), 0.0f, std::sin(t), 0.0f), ktVector(0, 0, 0, 1));
    const ktMatrix swing(ktQuaternion(std::cos(w), 0.0f, 0.0f, std::sin(w)), ktVector(0, 0, 0, 1));
    float m[16];
    (twist * swing).Copy(m);
    TolvaxBodySetMatrix(child, m);
    EXPECT_EQ(BuildRows(limited, mDescriptor), 6);
    EXPECT_EQ(mDescriptor.mBound[3].mLower, 0.0f);
    EXPECT_EQ(mDescriptor.mBound[5].mLower, 0.0f);
}

TEST_F(Joints, MotorCallbacksAddTheRowsTheyAskFor)
{
    static unsigned answer;
    static TolvaxJointMotorDesc seen[2];
    const TolvaxBody* child = AddBody(0, 0, 0, 1, 1);
    const float pivot[3] = {0, 0, 0}, pin0[3] = {1, 0, 0}, pin1[3] = {0, 1, 0};
    TolvaxJoint* hinge = TolvaxConstraintCreateHinge(mWorld, pivot, pin0, child, nullptr);
    TolvaxJoint* slider = TolvaxConstraintCreateSlider(mWorld, pivot, pin0, child, nullptr);
    TolvaxJoint* corkscrew = TolvaxConstraintCreateCorkscrew(mWorld, pivot, pin0, child, nullptr);
    TolvaxJoint* universal = TolvaxConstraintCreateUniversal(mWorld, pivot, pin0, pin1, child, nullptr);
    const TolvaxHingeCallback one = [](const TolvaxJoint*, TolvaxJointMotorDesc* desc) -> unsigned {
        seen[0] = *desc;
        desc->acceleration = 4.0f;
        desc->maxFriction = 2.0f;
        return answer;
    };
    const TolvaxCorkscrewCallback two = [](const TolvaxJoint*, TolvaxJointMotorDesc* descs) -> unsigned {
        seen[0] = descs[0];
        seen[1] = descs[1];
        descs[1].acceleration = 7.0f;
        return answer;
    };
    TolvaxHingeSetUserCallback(hinge, one);
    TolvaxSliderSetUserCallback(slider, one);
    TolvaxCorkscrewSetUserCallback(corkscrew, two);
    TolvaxUniversalSetUserCallback(universal, two);
    // Each kind's setter refuses the others: a hinge keeps its callback.
    TolvaxCorkscrewSetUserCallback(hinge, two);

    answer = 0;
    EXPECT_EQ(BuildRows(hinge, mDescriptor), 5);
    EXPECT_FLOAT_EQ(seen[0].timestep, 1.0f / 60.0f);
    EXPECT_EQ(seen[0].minFriction, -1e15f);
    answer = 1;
    EXPECT_EQ(BuildRows(hinge, mDescriptor), 6);
    EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[5], 4.0f);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[5].mUpper, 2.0f);
    EXPECT_EQ(BuildRows(slider, mDescriptor), 6);
    answer = 2;
    EXPECT_EQ(BuildRows(corkscrew, mDescriptor), 5);
    EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[4], 7.0f);
    EXPECT_EQ(mDescriptor.mJacobian[4].mLinear0.LengthSquared(), 0.0f);
    answer = 3;
    EXPECT_EQ(BuildRows(universal, mDescriptor), 6);
    EXPECT_FLOAT_EQ(seen[1].timestep, 1.0f / 60.0f);
}

TEST_F(Joints, ConeLimitsAreOnOnlyAboveOneDegree)
{
    const TolvaxBody* body = AddBody(0, 0, 0, 1, 1);
    const float pivot[3] = {0, 1, 0}, zero[3] = {0, 0, 0};
    TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, pivot, body, nullptr);
    TolvaxBallSetConeLimits(ball, zero, 0.5f * kDegree, 0.5f * kDegree);
    EXPECT_EQ(BuildRows(ball, mDescriptor), 3);
    TolvaxBallSetConeLimits(ball, zero, 30.0f * kDegree, 0.0f);
    // Swung 40 degrees from the pin (which a zero pin makes x): the cone's two rows appear.
    const float m[16] = {std::cos(0.7f), std::sin(0.7f), 0, 0, -std::sin(0.7f), std::cos(0.7f), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TolvaxBodySetMatrix(body, m);
    EXPECT_EQ(BuildRows(ball, mDescriptor), 5);
}

TEST_F(Joints, HingeStopAlphaAtRest)
{
    const TolvaxBody* body = AddBody(0, 0, 0, 1, 1);
    const float pivot[3] = {0, 1, 0};
    TolvaxJoint* hinge = TolvaxConstraintCreateHinge(mWorld, pivot, kPinZ, body, nullptr);
    BuildRows(hinge, mDescriptor);
    const TolvaxJointMotorDesc desc = {0.0f, -1e15f, 1e15f, 1.0f / 60.0f};
    EXPECT_NEAR(TolvaxHingeCalculateStopAlpha(hinge, &desc, 0.1f), 160.0f, 1e-3f);
    EXPECT_NEAR(TolvaxHingeCalculateStopAlpha(hinge, &desc, -0.1f), -10.0f, 1e-4f);
    // A zero-length step takes no speed out, and never divides by it.
    const TolvaxJointMotorDesc still = {0.0f, -1e15f, 1e15f, 0.0f};
    EXPECT_TRUE(std::isfinite(TolvaxHingeCalculateStopAlpha(hinge, &still, 0.1f)));
    // The slider's helper asked of a hinge is not the hinge's.
    EXPECT_EQ(TolvaxSliderCalculateStopAccel(hinge, &desc, 0.1f), 0.0f);
}

TEST_F(Joints, CoordinateGettersServeTheirKindsAndAnswerZeroForOthers)
{
    const TolvaxBody* child = AddBody(0, 0, 0, 1, 1);
    const TolvaxBody* parent = AddBody(0, 0, 0, 1, 1);
    const float pivot[3] = {0, 0, 0}, pin[3] = {0, 0, 2};
    TolvaxJoint* slider = TolvaxConstraintCreateSlider(mWorld, pivot, pin, child, parent);
    TolvaxJoint* corkscrew = TolvaxConstraintCreateCorkscrew(mWorld, pivot, pin, child, parent);
    TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, pivot, child, parent);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
    TolvaxBodySetMatrix(child, moved);
    BuildRows(slider, mDescriptor);
    BuildRows(corkscrew, mDescriptor);
    EXPECT_NEAR(TolvaxSliderGetJointPosit(slider), 2.0f, 1e-5f);
    EXPECT_NEAR(TolvaxCorkscrewGetJointPosit(corkscrew), 2.0f, 1e-5f);
    // One function for the aliased names: the slider's position is its first coordinate.
    EXPECT_EQ(TolvaxHingeGetJointAngle(slider), TolvaxSliderGetJointPosit(slider));
    EXPECT_EQ(TolvaxUniversalGetJointAngle1(corkscrew), TolvaxCorkscrewGetJointPosit(corkscrew));

    const float velocity[3] = {0, 0, 3};
    TolvaxBodySetVelocity(child, velocity);
    EXPECT_NEAR(TolvaxSliderGetJointVeloc(slider), 3.0f, 1e-5f);
    EXPECT_NEAR(TolvaxCorkscrewGetJointVeloc(corkscrew), 3.0f, 1e-5f);

    EXPECT_EQ(TolvaxHingeGetJointAngle(ball), 0.0f);
    EXPECT_EQ(TolvaxSliderGetJointVeloc(ball), 0.0f);
    float force[3] = {1, 1, 1};
    TolvaxHingeGetJointForce(ball, force);
    EXPECT_EQ(force[0], 0.0f);
    float upPin[3] = {1, 1, 1};
    TolvaxUpVectorGetPin(ball, upPin);
    EXPECT_EQ(upPin[1], 0.0f);
}

TEST_F(Joints, UpVectorPinIsNormalisedAndZeroIsRefused)
{
    const TolvaxBody* body = AddBody(0, 0, 0, 1, 1);
    const float up[3] = {0, 1, 0};
    TolvaxJoint* joint = TolvaxConstraintCreateUpVector(mWorld, up, body);
    const float tilted[3] = {0, 2, 2}, zero[3] = {0, 0, 0};
    TolvaxUpVectorSetPin(joint, tilted);
    float pin[3];
    TolvaxUpVectorGetPin(joint, pin);
    EXPECT_NEAR(pin[0], 0.0f, 1e-6f);
    EXPECT_NEAR(pin[1], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(pin[2], std::sqrt(0.5f), 1e-6f);
    TolvaxUpVectorSetPin(joint, zero);
    TolvaxUpVectorGetPin(joint, pin);
    EXPECT_NEAR(pin[1], std::sqrt(0.5f), 1e-6f);
}

// ---- joints holding bodies in steps ---------------------------------------------------------

TEST_F(Joints, BallPendulumKeepsItsPeriodOnBothDevices)
{
    for (int device = 0; device < 2; device++)
    {
        SCOPED_TRACE(device == 0 ? "x87" : "simd");
        if (device == 1 && !UseSimd())
            break;
        const TolvaxBody* bob = AddPendulumBob();
        TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, kPivot, bob, nullptr);
        ASSERT_NE(ball, nullptr);
        EXPECT_NEAR(SwingPeriod(bob), ExpectedPeriod(), 0.01 * ExpectedPeriod());
        TolvaxDestroyBody(mWorld, bob);
    }
}

TEST_F(Joints, HangingBallCarriesTheWeight)
{
    const TolvaxBody* bob = AddBody(0.0f, kPivot[1] - kLength, 0.0f, 1.0f, -1.0f, kRadius);
    TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, kPivot, bob, nullptr);
    Run(2.0f);
    float force[3];
    TolvaxBallGetJointForce(ball, force);
    EXPECT_NEAR(force[1], 10.0f, 0.2f);
    EXPECT_NEAR(std::hypot(force[0], force[2]), 0.0f, 0.2f);
}

TEST_F(Joints, ConeLimitHoldsTheSwingWithinThirtyDegrees)
{
    for (int device = 0; device < 2; device++)
    {
        SCOPED_TRACE(device == 0 ? "x87" : "simd");
        if (device == 1 && !UseSimd())
            break;
        // The pendulum's bob, hanging still, pushed hard enough to swing out to 60 degrees
        // without the limit, turning with the swing.
        const TolvaxBody* bob = AddBody(0.0f, kPivot[1] - kLength, 0.0f, 1.0f, -1.0f, kRadius);
        TolvaxJoint* ball = TolvaxConstraintCreateBall(mWorld, kPivot, bob, nullptr);
        const float down[3] = {0, -1, 0};
        TolvaxBallSetConeLimits(ball, down, 30.0f * kDegree, 0.0f);
        const float speed = std::sqrt(2.0f * 10.0f * kLength * (1.0f - std::cos(60.0f * kDegree)));
        const float velocity[3] = {speed, 0, 0}, omega[3] = {0, 0, speed / kLength};
        TolvaxBodySetVelocity(bob, velocity);
        TolvaxBodySetOmega(bob, omega);
        float widest = 0.0f;
        for (int i = 0; i < 240; i++)
        {
            Step();
            widest = std::fmax(widest, SwingAngle(bob, kPivot));
            if (i == 5)
            {
                // The readings follow the swing about z: the angle as the step's row build found
                // it, the relative spin now.
                float angle[3], jointOmega[3], bodyOmega[3];
                TolvaxBallGetJointAngle(ball, angle);
                TolvaxBallGetJointOmega(ball, jointOmega);
                TolvaxBodyGetOmega(bob, bodyOmega);
                EXPECT_NEAR(std::hypot(angle[0], angle[1], angle[2]), SwingAngle(bob, kPivot), 3.0f * kDegree);
                EXPECT_NEAR(std::hypot(jointOmega[0], jointOmega[1], jointOmega[2]), std::fabs(bodyOmega[2]), 1e-4f);
            }
        }
        EXPECT_GT(widest, 28.0f * kDegree);
        EXPECT_LT(widest, 31.0f * kDegree);
        TolvaxDestroyBody(mWorld, bob);
    }
}

TEST_F(Joints, ConeStopsHoldInChainsOfLightLinks)
{
    // Links of mass 1 and inertia 0.01, 1 apart along x, the first balled to the world at the origin,
    // each further one to the link before at that link's centre; every joint's cone of 30 degrees is
    // about x. Released level, the chain falls 90 degrees from hanging, so every stop takes hard hits.
    for (int device = 0; device < 2; device++)
        for (int links : {2, 3})
        {
            SCOPED_TRACE(std::string(device == 0 ? "x87, " : "simd, ") + std::to_string(links) + " links");
            if (device == 1 && !UseSimd())
                return;
            const float pin[3] = {1, 0, 0};
            std::vector<const TolvaxBody*> chain;
            for (int i = 0; i < links; i++)
            {
                const float pivot[3] = {float(i), 0, 0};
                chain.push_back(AddBody(float(i + 1), 0, 0, 1.0f, 0.01f));
                TolvaxBallSetConeLimits(TolvaxConstraintCreateBall(mWorld, pivot, chain[i], i ? chain[i - 1] : nullptr), pin,
                                        30.0f * kDegree, 0.0f);
            }
            // The cone is the angle between the two bodies' x axes, the joints' pins.
            std::vector<float> widest(links, 0.0f);
            float worstGap = 0.0f;
            for (int n = 0; n < 600; n++)
            {
                Step();
                float parent[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                for (int i = 0; i < links; i++)
                {
                    float m[16];
                    TolvaxBodyGetMatrix(chain[i], m);
                    const float cosine = m[0] * parent[0] + m[1] * parent[1] + m[2] * parent[2];
                    widest[i] = std::fmax(widest[i], std::acos(std::fmin(1.0f, cosine)));
                    // The pivot sits one unit behind the body's centre along its x axis.
                    worstGap = std::fmax(worstGap, std::hypot(m[12] - m[0] - parent[12], m[13] - m[1] - parent[13], m[14] - m[2] - parent[14]));
                    std::memcpy(parent, m, sizeof(m));
                }
            }
            for (int i = 0; i < links; i++)
            {
                EXPECT_GT(widest[i], 29.0f * kDegree) << "joint " << i << " swings out to its stop";
                EXPECT_LT(widest[i], 31.0f * kDegree) << "joint " << i;
            }
            EXPECT_LT(worstGap, 0.05f) << "the pivots hold while the stops push";
            for (const TolvaxBody* body : chain)
                TolvaxDestroyBody(mWorld, body);
        }
}

TEST_F(Joints, TenLinkChainHangsWithTheSameForcesUnderTheExactAndIterativeSolvers)
{
    // Ten bodies of mass 1 hanging straight down 1 apart from the world, balled at their tops; each
    // joint carries the weight below it, under the exact solver (model 0) as under model 16.
    for (int device = 0; device < 2; device++)
    {
        SCOPED_TRACE(device == 0 ? "x87" : "simd");
        if (device == 1 && !UseSimd())
            return;
        float carried[2][10];
        const int models[2] = {0, 16};
        for (int s = 0; s < 2; s++)
        {
            TolvaxSetSolverModel(mWorld, models[s]);
            std::vector<const TolvaxBody*> chain;
            std::vector<TolvaxJoint*> joints;
            for (int i = 0; i < 10; i++)
            {
                const float pivot[3] = {0, -float(i), 0};
                chain.push_back(AddBody(0, -float(i + 1), 0, 1.0f, 0.1f));
                joints.push_back(TolvaxConstraintCreateBall(mWorld, pivot, chain[i], i ? chain[i - 1] : nullptr));
            }
            Run(5.0f);
            for (int i = 0; i < 10; i++)
            {
                float force[3];
                TolvaxBallGetJointForce(joints[i], force);
                carried[s][i] = force[1];
                EXPECT_NEAR(force[1], 10.0f * float(10 - i), 0.01f * 10.0f * float(10 - i)) << "model " << models[s] << ", joint " << i;
            }
            for (const TolvaxBody* body : chain)
                TolvaxDestroyBody(mWorld, body);
        }
        for (int i = 0; i < 10; i++)
            EXPECT_NEAR(carried[0][i], carried[1][i], 0.01f * carried[1][i]) << "joint " << i;
    }
}

TEST_F(Joints, HingeChainSettlesCarryingTheWeightBelowEachHinge)
{
    // Bodies of mass 1 at y = -1, -2, -3, each hinged about z to the one above (the first to the world).
    const TolvaxBody* bodies[3];
    TolvaxJoint* hinges[3];
    for (int i = 0; i < 3; i++)
    {
        bodies[i] = AddBody(0.0f, -1.0f - float(i), 0.0f, 1.0f, 0.1f);
        const float pivot[3] = {0.0f, -0.5f - float(i), 0.0f};
        hinges[i] = TolvaxConstraintCreateHinge(mWorld, pivot, kPinZ, bodies[i], i ? bodies[i - 1] : nullptr);
    }
    const float push[3] = {0.3f, 0, 0};
    TolvaxBodySetVelocity(bodies[2], push);
    for (const TolvaxBody* body : bodies)
        TolvaxBodySetLinearDamping(body, 0.5f);
    Run(20.0f);
    for (int i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        float v[3], force[3];
        TolvaxBodyGetVelocity(bodies[i], v);
        EXPECT_LT(std::hypot(v[0], v[1], v[2]), 0.01f);
        TolvaxHingeGetJointForce(hinges[i], force);
        const float carried = 10.0f * float(3 - i);
        EXPECT_NEAR(force[1], carried, 0.03f * carried);
        EXPECT_NEAR(force[0], 0.0f, 0.03f * carried);
    }
}

TEST_F(Joints, MotorizedHingeReachesItsTargetSpeed)
{
    static float target;
    target = 3.0f;
    const TolvaxBody* wheel = AddBody(0, 0, 0, 1, 0.5f);
    const float pivot[3] = {0, 0, 0};
    TolvaxJoint* hinge = TolvaxConstraintCreateHinge(mWorld, pivot, kPinZ, wheel, nullptr);
    TolvaxHingeSetUserCallback(hinge, [](const TolvaxJoint* joint, TolvaxJointMotorDesc* desc) -> unsigned {
        desc->acceleration = (target - TolvaxHingeGetJointOmega(joint)) / desc->timestep;
        return 1;
    });
    Run(1.0f);
    EXPECT_NEAR(TolvaxHingeGetJointOmega(hinge), target, 0.02f * target);
    float omega[3];
    TolvaxBodyGetOmega(wheel, omega);
    EXPECT_NEAR(omega[2], target, 0.02f * target);
    // The hinge angle read back after a step follows the turn.
    const float before = TolvaxHingeGetJointAngle(hinge);
    Step();
    EXPECT_NEAR(std::remainder(TolvaxHingeGetJointAngle(hinge) - before, 2.0f * kPi), target * kStep, 0.1f * target * kStep);
}

TEST_F(Joints, HugeMotorTargetsWithBoundedForceTurnAtTheBound)
{
    // A motor asking for far more than its bound lets it give: the row pushes at the bound. Targets
    // near the float range once squared past it in the single-joint and exact solvers, which then
    // gave NaN forces and left the bodies where they were, and turned into infinities elsewhere.
    static float target;
    for (const float acceleration : {1.0e20f, -3.0e38f})
        for (const int joints : {1, 2})
        {
            World world;
            TolvaxSetSolverModel(world, 0);
            Collision box(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
            const TolvaxBody* wheel = TolvaxCreateBody(world, box, host::Placement(0.0f, 0.0f, 0.0f).m);
            TolvaxBodySetMassProperties(wheel, 1.0f, box);
            const float pivot[3] = {0.0f, 0.0f, 0.0f};
            TolvaxJoint* hinge = TolvaxConstraintCreateHinge(world, pivot, kPinZ, wheel, nullptr);
            target = acceleration;
            TolvaxHingeSetUserCallback(hinge, [](const TolvaxJoint*, TolvaxJointMotorDesc* desc) -> unsigned {
                desc->acceleration = target;
                desc->minFriction = -100.0f;
                desc->maxFriction = 100.0f;
                return 1;
            });
            if (joints == 2)
            {
                const TolvaxBody* bob = TolvaxCreateBody(world, box, host::Placement(2.0f, 0.0f, 0.0f).m);
                TolvaxBodySetMassProperties(bob, 1.0f, box);
                const float end[3] = {1.0f, 0.0f, 0.0f};
                TolvaxConstraintCreateBall(world, end, bob, wheel);
            }
            host::RunSteps(world, 5);
            float force[3], omega[3];
            TolvaxHingeGetJointForce(hinge, force);
            TolvaxBodyGetOmega(wheel, omega);
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(std::isfinite(force[i])) << acceleration << ", " << joints << " joints";
            EXPECT_GT(std::fabs(omega[2]), 1.0f) << acceleration << ", " << joints << " joints";
            EXPECT_LT(std::fabs(omega[2]), 100.0f) << acceleration << ", " << joints << " joints";
        }
}

TEST_F(Joints, UpVectorKeepsABodyUprightAndRightsAnUpsideDownOne)
{
    mGravity = 0.0f;
    const float up[3] = {0, 1, 0};
    const TolvaxBody* pushed = AddBody(0, 0, 0, 1, 1.0f / 6.0f);
    TolvaxConstraintCreateUpVector(mWorld, up, pushed);
    const TolvaxBody* flipped = AddBody(5, 0, 0, 1, 1.0f / 6.0f);
    TolvaxConstraintCreateUpVector(mWorld, up, flipped);
    // Upside down, turned 180 degrees about x.
    const float upsideDown[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 5, 0, 0, 1};
    TolvaxBodySetMatrix(flipped, upsideDown);

    float widestTilt = 0.0f;
    for (int i = 0; i < 120; i++)
    {
        // A sideways push high on the body, every step for the first second.
        if (i < 60)
        {
            const float dv[3] = {0.05f, 0, 0}, point[3] = {0, 0.5f, 0};
            TolvaxBodyAddImpulse(pushed, dv, point);
        }
        Step();
        float m[16];
        TolvaxBodyGetMatrix(pushed, m);
        widestTilt = std::fmax(widestTilt, std::acos(std::fmin(1.0f, m[5])));
    }
    EXPECT_LT(widestTilt, 3.0f * kDegree);
    float m[16];
    TolvaxBodyGetMatrix(flipped, m);
    EXPECT_GT(m[5], std::cos(2.0f * kDegree));
}
