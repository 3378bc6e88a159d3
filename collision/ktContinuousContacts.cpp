#include "collision/ktContinuousContacts.h"

#include "collision/ktCollisionConvex.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktConvexClosestPoints.h"
#include "collision/ktConvexContacts.h"
#include "core/ktQuaternion.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Turns smaller than this over the sweep leave the rotation out.
constexpr float kMinTurn = 1.0e-7f;

/// The sweep of one pair: both instances' placements at the start and the motions that carry them.
class PairSweep
{
public:
    PairSweep(ktContactPairDescriptor& pair, const ktBodyMotion& first, const ktBodyMotion& second,
              ktContinuousContacts::PoseContacts contacts, void* context)
        : mPair(pair), mFirst(first), mSecond(second), mSaved(pair.mRelativeMatrix),
          mFirstGlobal(pair.mFirstInstance->GetGlobalMatrix()), mSecondGlobal(pair.mSecondInstance->GetGlobalMatrix()),
          mContacts(contacts), mContext(context), mThinnest(std::min(InnerRadius(*pair.mFirstInstance), InnerRadius(*pair.mSecondInstance)))
    {
    }

    /// The instance's inner radius, scaled by its smallest scale.
    static float InnerRadius(const ktCollisionInstance& instance)
    {
        const ktVector scale = instance.GetScale();
        const float smallest = std::min({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z)});
        return std::max(instance.GetChild()->GetInnerRadius() * smallest, 0.0f);
    }

    /// How deep the pair may be pressed together to find its contacts: the travel left in the step
    /// at the closing speed, the depth to which the step itself would press the pair, so that a
    /// landing face finds every part of it that reaches the other shape within the step, and not
    /// the sliver a skin covers; at least the skin, and no deeper than the thinner shape's inner
    /// radius, past which the deepest point could be pushed out on the far side.
    float PressDepth(float closing, float timeLeft) const
    {
        const float travel = closing * timeLeft;
        return std::max(ktContinuousContacts::kOvershoot, std::min(travel, mThinnest));
    }

    /// The discrete contacts at the pose the relative matrix holds.
    int MakeContacts() { return mContacts ? mContacts(mPair, mContext) : ktConvexContacts::CalculateContacts(mPair); }

    /// Puts the relative matrix at time t of the sweep (the saved one at 0, so a pair touching at
    /// the start gets exactly its discrete contacts).
    void MoveTo(float t)
    {
        if (!(t > 0.0f))
        {
            mPair.mRelativeMatrix = mSaved;
            return;
        }
        const ktMatrix first = mFirstGlobal.Multiply(ktContinuousContacts::MotionMatrix(mFirst, t));
        const ktMatrix second = mSecondGlobal.Multiply(ktContinuousContacts::MotionMatrix(mSecond, t));
        mPair.mRelativeMatrix = first.Multiply(second.Inverse());
    }

    /// The world direction of a direction of the second instance's frame at time t.
    ktVector SecondDirectionAt(const ktVector& direction, float t) const
    {
        return ktDirection(ktContinuousContacts::MotionMatrix(mSecond, t).RotateVector(mSecondGlobal.RotateVector(direction)));
    }

    /// The contact routines place their points with the second instance's matrix at the start:
    /// they are carried to where the second shape is at time t, then back by the first body's
    /// travel, so that they read at the start of the step as the first body sees them.
    void CarryBack(int count, float t) const
    {
        if (!(t > 0.0f))
            return;
        const ktMatrix motion = ktContinuousContacts::MotionMatrix(mSecond, t);
        const ktVector back = ktContinuousContacts::Travel(mFirst, t);
        for (int i = 0; i < count; i++)
        {
            ktContactPoint& point = mPair.mPoints[i];
            const float w = point.mPosition.w;
            const ktVector p = motion.TransformVector(ktVector(point.mPosition.x, point.mPosition.y, point.mPosition.z, 1.0f)) - back;
            point.mPosition = ktVector(p.x, p.y, p.z, w);
            const ktVector n = motion.RotateVector(ktDirection(point.mNormal));
            point.mNormal = ktVector(n.x, n.y, n.z, point.mNormal.w);
        }
    }

    /// The discrete contacts at time t, carried back, with the given time of impact. Ahead in the
    /// step the depth they were made with is that of the pose pressed together, while at the start
    /// the shapes are apart: read there, as their positions are, they carry no penetration, or the
    /// solver would push apart bodies that do not touch.
    int ContactsAt(float t, float impact)
    {
        MoveTo(t);
        const int count = MakeContacts();
        return Ahead(count, t, impact);
    }

    /// The contacts of an impact ahead. The pose pressed a skin past first touch gives the normal;
    /// the points come from the pose pressed as deep as the step would press the pair, when that
    /// pose gives any, so that a landing face finds every part of it that reaches the other shape
    /// within the step and not only the sliver within the skin.
    int ContactsAhead(float t, float impact, float closing, float step)
    {
        MoveTo(t);
        const int count = MakeContacts();
        const float deep = impact + PressDepth(closing, step - impact) / closing;
        if (count < 1 || !(deep > t))
            return Ahead(count, t, impact);
        const ktVector normal = mPair.mPoints[0].mNormal;
        MoveTo(deep);
        const int found = MakeContacts();
        if (found < 1)
            return ContactsAt(t, impact);
        // The points lie half way through the overlap the press made: half the travel after the
        // impact back, they lie where the surfaces meet at the impact.
        const ktVector pressed = ktContinuousContacts::Travel(mFirst, deep) - ktContinuousContacts::Travel(mSecond, deep) -
                                 ktContinuousContacts::Travel(mFirst, impact) + ktContinuousContacts::Travel(mSecond, impact);
        MovePointsBack(found, pressed * 0.5f);
        for (int i = 0; i < found; i++)
            mPair.mPoints[i].mNormal = normal;
        return Ahead(found, impact, impact);
    }

    /// Moves the first count points back by the offset (x, y and z; w as it is).
    void MovePointsBack(int count, const ktVector& offset)
    {
        for (int i = 0; i < count; i++)
            mPair.mPoints[i].mPosition -= offset;
    }

    /// Contacts made at time t, carried back, with the time of impact.
    int Ahead(int count, float t, float impact)
    {
        CarryBack(count, t);
        if (t > 0.0f)
            for (int i = 0; i < count; i++)
                mPair.mPoints[i].mPenetration = 0.0f;
        return Finish(count, impact);
    }

    /// The contacts of a pair that touches at the start. Shapes that barely touch are cut through a
    /// sliver in which the smallest tilt decides which corners are in: a face landing flat would
    /// get the points of one side only and be tipped over by them. A pair that is closing has its
    /// points made with the first shape pressed along the contact normal as deep as the step
    /// would press it, as an impact ahead has, and read back at the start with the depth they
    /// have there; should that pose give none, the contacts at the start stand.
    int ContactsAtStart(const ktVector& velocity, const ktVector& acceleration, float step)
    {
        MoveTo(0.0f);
        const int count = MakeContacts();
        if (count < 1 || (mPair.mFlags & ktContactPairDescriptor::kTestOnly))
            return Finish(count, 0.0f);
        float deepest = 0.0f;
        for (int i = 0; i < count; i++)
            deepest = std::max(deepest, mPair.mPoints[i].mPenetration);
        // The contact normal points from the first shape toward the second.
        const ktVector n = ktDirection(mPair.mPoints[0].mNormal);
        const float closing = std::min(velocity.Dot(n), (velocity + acceleration * step).Dot(n));
        if (!(closing > ktContinuousContacts::kMinClosingSpeed))
            return Finish(count, 0.0f);
        const float press = PressDepth(closing, step) - deepest;
        if (!(press > 0.0f))
            return Finish(count, 0.0f);
        ktMatrix pressed = mFirstGlobal;
        const ktVector shift = n * press;
        pressed.mPosit += shift;
        mPair.mRelativeMatrix = pressed.Multiply(mSecondGlobal.Inverse());
        const int found = MakeContacts();
        if (found < 1)
        {
            MoveTo(0.0f);
            return Finish(MakeContacts(), 0.0f);
        }
        // The points lie between the surfaces, which at the start are half the press further back.
        MovePointsBack(found, shift * 0.5f);
        for (int i = 0; i < found; i++)
            mPair.mPoints[i].mPenetration = std::max(mPair.mPoints[i].mPenetration - press, 0.0f);
        return Finish(found, 0.0f);
    }

    /// One point on the second shape's surface (its unscaled space) without penetration, at the
    /// time the skins are known to touch at the earliest: the rounds ran out before the gap
    /// closed, or the pose pressed together gave no contacts, and the pair is stopped there rather
    /// than let through. An earlier time would stop the bodies while a gap still lies between them.
    int ContactBeforeTouch(float impact, const ktVector& surface, const ktVector& normal)
    {
        if (mPair.mFlags & ktContactPairDescriptor::kTestOnly)
            return Finish(0, impact);
        ktContactPoint& point = mPair.mPoints[0];
        point = ktContactPoint{};
        point.mPosition = surface;
        point.mNormal = ktDirection(-normal);
        ktConvexContacts::MoveToWorld(mPair, 1);
        CarryBack(1, impact);
        return Finish(1, impact);
    }

    /// Restores the relative matrix; the time becomes t when there are points.
    int Finish(int count, float t)
    {
        mPair.mRelativeMatrix = mSaved;
        if (count > 0)
            mPair.mTime = t;
        return count;
    }

private:
    ktContactPairDescriptor& mPair;
    const ktBodyMotion& mFirst;
    const ktBodyMotion& mSecond;
    const ktMatrix mSaved;
    const ktMatrix mFirstGlobal;
    const ktMatrix mSecondGlobal;
    const ktContinuousContacts::PoseContacts mContacts;
    void* const mContext;
    const float mThinnest;
};
}

ktMatrix ktContinuousContacts::MotionMatrix(const ktBodyMotion& inMotion, float t)
{
    const ktVector omega = ktDirection(inMotion.mOmega);
    const float speed = omega.Length();
    ktMatrix motion = ktIdentityMatrix();
    if (speed * t > kMinTurn && std::isfinite(speed * t))
        motion = ktMatrix(ktQuaternion(omega * (1.0f / speed), speed * t), ktVector(0.0f, 0.0f, 0.0f, 1.0f));
    // The body turns about its centre of mass, which travels with the linear velocity.
    const ktVector centre = ktDirection(inMotion.mCentre);
    const ktVector p = centre + Travel(inMotion, t) - motion.RotateVector(centre);
    motion.mPosit = ktVector(p.x, p.y, p.z, 1.0f);
    return motion;
}

ktVector ktContinuousContacts::Travel(const ktBodyMotion& inMotion, float t)
{
    return ktDirection(inMotion.mVelocity * t + inMotion.mAcceleration * (0.5f * t * t));
}

float ktContinuousContacts::Reach(const ktCollisionInstance& inInstance, const ktVector& inCentre)
{
    const ktVector c = inInstance.GetScaledBoxCentre();
    const ktVector boxCentre = inInstance.GetGlobalMatrix().TransformVector(ktVector(c.x, c.y, c.z, 1.0f));
    return ktDirection(boxCentre - inCentre).Length() + inInstance.GetChild()->GetOuterRadius() * inInstance.GetMaxScale();
}

int ktContinuousContacts::CalculateContinuousContacts(ktContactPairDescriptor& ioPair, const ktBodyMotion& inFirst,
                                                      const ktBodyMotion& inSecond, PoseContacts inContacts, void* ioContext)
{
    const float step = ioPair.mTime;
    const ktVector velocity = ktDirection(inFirst.mVelocity - inSecond.mVelocity);
    const ktVector acceleration = ktDirection(inFirst.mAcceleration - inSecond.mAcceleration);
    if (!(step > 0.0f) || !std::isfinite(step) || ioPair.mCapacity < 1 || !ktIsFiniteXyz(velocity) || !ktIsFiniteXyz(acceleration) ||
        !ktIsFiniteXyz(inFirst.mOmega) || !ktIsFiniteXyz(inSecond.mOmega))
        return inContacts ? inContacts(ioPair, ioContext) : ktConvexContacts::CalculateContacts(ioPair);
    const ktCollisionInstance& second = *ioPair.mSecondInstance;
    const ktCollisionConvex* shape = static_cast<const ktCollisionConvex*>(second.GetChild());
    // A point of a turning body moves along any direction no faster than its spin times its reach.
    const float spin = ktDirection(inFirst.mOmega).Length() * Reach(*ioPair.mFirstInstance, inFirst.mCentre) +
                       ktDirection(inSecond.mOmega).Length() * Reach(second, inSecond.mCentre);
    PairSweep sweep(ioPair, inFirst, inSecond, inContacts, ioContext);
    // t is the pose searched; impact the time at which the skins are known to touch at the
    // earliest, which is what the pair reports, while its points come from the pose pressed a
    // little further.
    float t = 0.0f;
    float impact = 0.0f;
    // The surface point and normal of the last pose known apart: where the pair is stopped should
    // the contact routines find nothing at the pose pressed together.
    ktVector apartSurface, apartNormal;
    float lastClosing = 0.0f;
    auto touchAt = [&](int round) {
        if (round == 0)
            return sweep.ContactsAtStart(velocity, acceleration, step);
        const int count = sweep.ContactsAhead(t, impact, lastClosing, step);
        if (count > 0)
            return count;
        return sweep.ContactBeforeTouch(impact, apartSurface, apartNormal);
    };
    for (int round = 0;; round++)
    {
        ktVector onSecond, onFirst, normal;
        // Overlap: at the start the shapes already touch; later only the overshoot gets here.
        if (!ktConvexClosestPoints::FindClosestPoints(ioPair, onSecond, onFirst, normal))
            return touchAt(round);
        const ktVector surface = shape->SupportPointNear(onSecond, normal);
        // The search runs in the second shape's unscaled space: its separating plane, carried into
        // the instance's frame, has the normal n / scale, and distances along it shrink by that length.
        const ktVector planeNormal = ktDirection(normal.MultiplyComponents(second.GetInverseScale()));
        const float length = planeNormal.Length();
        const float gap = (onFirst - surface).Dot(normal) / length;
        if (!(gap > 0.0f) || gap < ioPair.mDistanceLimit)
            return touchAt(round);
        // The relative velocity changes linearly over the rest of the step, so its fastest
        // approach is at one end.
        const ktVector n = sweep.SecondDirectionAt(planeNormal * (1.0f / length), t);
        const float closing = spin - std::min((velocity + acceleration * t).Dot(n), (velocity + acceleration * step).Dot(n));
        if (!(closing > kMinClosingSpeed))
            return sweep.Finish(0, t);
        impact = t + gap / closing;
        if (!(impact < step))
            return sweep.Finish(0, t);
        if (round == kRounds)
            return sweep.ContactBeforeTouch(impact, surface, normal);
        apartSurface = surface;
        apartNormal = normal;
        lastClosing = closing;
        t = impact + kOvershoot / closing;
        sweep.MoveTo(t);
    }
}
