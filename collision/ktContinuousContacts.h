#pragma once

#include "core/ktMatrix.h"

class ktCollisionInstance;
class ktContactPairDescriptor;

/// How a body carries its shape through a step: its velocity changing at a constant linear
/// acceleration (the external forces), and a constant angular velocity about its centre of mass
/// (all world space).
struct ktBodyMotion
{
    ktVector mVelocity;
    ktVector mAcceleration;
    ktVector mOmega;
    ktVector mCentre;
};

/// Contacts of a convex pair at the moment, within the coming step, at which the shapes first come
/// within a thin skin of each other, found by conservative advancement: each round moves both
/// shapes on by the gap over a bound on the closing speed (linear along the closest-point normal
/// plus each body's spin times its reach), which cannot carry one shape through the other.
class ktContinuousContacts
{
public:
    /// Rounds of advancement before the pose reached is reported as a contact without closing.
    static constexpr int kRounds = 8;
    /// Each advance carries the shapes this far past first touch, so the next search sees touching
    /// skins rather than converging on them.
    static constexpr float kOvershoot = 1.0f / 128.0f;
    /// Closing speeds at or below this count as not approaching.
    static constexpr float kMinClosingSpeed = 1.0e-6f;

    /// The discrete contacts of the pair at the pose its relative matrix holds.
    using PoseContacts = int (*)(ktContactPairDescriptor& ioPair, void* ioContext);

    /// The pair's contacts (world space, at most its capacity) and their time: shapes that touch at
    /// the start get the discrete contacts with time 0 (a closing pair, those of the pose pressed as
    /// deep as the step would press it, at their depth at the start); shapes that close within the
    /// descriptor's time get the contacts of the impact (the normal at first touch, the points of
    /// the pose the step presses them to), moved back by the first body's travel up to the
    /// impact, and the descriptor's time becomes the time of impact.
    /// 0, with the descriptor's time and relative matrix unchanged, when the shapes do not meet
    /// within it. The contacts of a pose come from inContacts when given (a mesh face makes its
    /// own), else from the convex pair entry.
    static int CalculateContinuousContacts(ktContactPairDescriptor& ioPair, const ktBodyMotion& inFirst, const ktBodyMotion& inSecond,
                                           PoseContacts inContacts = nullptr, void* ioContext = nullptr);
    /// The rigid motion that carries world points over time t.
    static ktMatrix MotionMatrix(const ktBodyMotion& inMotion, float t);
    /// How far the centre of mass travels over time t.
    static ktVector Travel(const ktBodyMotion& inMotion, float t);
    /// The farthest any point of the instance lies from the centre: how far a turn about it can
    /// carry a point, per radian turned.
    static float Reach(const ktCollisionInstance& inInstance, const ktVector& inCentre);
};
