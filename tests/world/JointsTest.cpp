/*
 * Builds the constraint rows of each joint kind and checks them by arithmetic, without running a
 * solver. The fixture poses a child and a parent body, a Make method attaches and places a joint,
 * and Build fills the shared descriptor and refreshes the joint's coordinates. The tests then
 * multiply the rows' jacobians with known motions to see what is held, free or driven. The
 * descriptor keeps the latest Build alone, so rows must be checked before the next one. Motor
 * callbacks exchange their data through a global that the fixture resets for every test.
 */
#include "GraphFixture.h"

#include "core/ktQuaternion.h"
#include "world/ktBallJoint.h"
#include "world/ktCorkscrewJoint.h"
#include "world/ktHingeJoint.h"
#include "world/ktSliderJoint.h"
#include "world/ktUniversalJoint.h"
#include "world/ktUpVectorJoint.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr float kStep = 1.0f / 60.0f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDegree = kPi / 180.0f;

ktVector Unit(float x, float y, float z) { return ktVector(x, y, z, 0.0f).Normalize(); }

/// The velocities of both bodies, as the rows' jacobians see them.
struct Motion
{
    ktVector mVelocity0{};
    ktVector mOmega0{};
    ktVector mVelocity1{};
    ktVector mOmega1{};
};

/// Body 0 turning at unit rate about the axis through the point, body 1 still.
Motion TurnBody0(const ktBody* body0, const ktVector& axis, const ktVector& point)
{
    // The jacobians work on the velocity of the centre of mass, so a turn gives it axis cross
    // lever, the lever running from the point to the centre. With the axis along z and the centre
    // 2 units along x from the point, it moves at 2 along y.
    Motion m;
    m.mOmega0 = axis;
    m.mVelocity0 = axis.Cross(body0->GetGlobalCentreOfMass() - point);
    m.mVelocity0.w = 0.0f;
    return m;
}

Motion SlideBody0(const ktVector& direction)
{
    Motion m;
    m.mVelocity0 = direction;
    return m;
}

/// J . V of one row for the motion.
float RowRate(const ktRowDescriptor& descriptor, int row, const Motion& m)
{
    // Zero means that the row does not resist the motion. The sign tells the direction: a row that
    // can only push with a positive force helps motions with a positive rate.
    const ktJacobianPair& j = descriptor.mJacobian[row];
    return j.mLinear0.Dot(m.mVelocity0) + j.mAngular0.Dot(m.mOmega0) + j.mLinear1.Dot(m.mVelocity1) + j.mAngular1.Dot(m.mOmega1);
}

/// The number of independent body 0 jacobians among the rows (Gram-Schmidt in six dimensions).
int Body0Rank(const ktRowDescriptor& descriptor, int count)
{
    std::vector<std::vector<double>> basis;
    for (int row = 0; row < count; row++)
    {
        const ktJacobianPair& j = descriptor.mJacobian[row];
        std::vector<double> v = {j.mLinear0.x, j.mLinear0.y, j.mLinear0.z, j.mAngular0.x, j.mAngular0.y, j.mAngular0.z};
        // Squared length before anything is taken out, which makes the test below relative: a row
        // counts as new if more than a millionth of it is left, that is a thousandth of its
        // length. After (1, 0, 0, ...), the row (2, 0, 0, ...) has a scale of 4 and nothing left.
        double scale = 0.0;
        for (double e : v)
            scale += e * e;
        for (const std::vector<double>& b : basis)
        {
            // The dot product uses what earlier basis vectors have left of the row, not the row as
            // it came, which keeps rounding errors from building up.
            double dot = 0.0;
            for (int k = 0; k < 6; k++)
                dot += v[k] * b[k];
            for (int k = 0; k < 6; k++)
                v[k] -= dot * b[k];
        }
        double length2 = 0.0;
        for (double e : v)
            length2 += e * e;
        if (length2 > 1.0e-6 * scale)
        {
            // The basis must hold unit vectors, or the dot products of later rows would not be
            // projections. The strict comparison above keeps a zero row, with 0 left of 0, from
            // getting here and dividing by zero.
            for (double& e : v)
                e /= std::sqrt(length2);
            basis.push_back(v);
        }
    }
    return int(basis.size());
}

bool RowsAreFinite(const ktRowDescriptor& descriptor, int count)
{
    for (int row = 0; row < count; row++)
    {
        const ktJacobianPair& j = descriptor.mJacobian[row];
        const float values[] = {j.mLinear0.x, j.mLinear0.y, j.mLinear0.z, j.mAngular0.x, j.mAngular0.y, j.mAngular0.z,
                                j.mLinear1.x, j.mLinear1.y, j.mLinear1.z, j.mAngular1.x, j.mAngular1.y, j.mAngular1.z,
                                descriptor.mTargetAcceleration[row], descriptor.mParamA[row], descriptor.mParamB[row],
                                descriptor.mSoftness[row], descriptor.mBound[row].mLower, descriptor.mBound[row].mUpper};
        for (float value : values)
            if (!std::isfinite(value))
                return false;
        const float norm = j.mLinear0.LengthSquared() + j.mAngular0.LengthSquared() + j.mLinear1.LengthSquared() +
                           j.mAngular1.LengthSquared();
        // Written as a negated "greater than" so that a NaN norm is refused too.
        if (!(norm > 1.0e-6f))
            return false;   // a zero row has a zero diagonal
    }
    return true;
}

/// A pose from Euler angles and a position.
ktMatrix Pose(float ax, float ay, float az, float px, float py, float pz)
{
    ktMatrix m = ktMatrix::FromEulerAngles(ktVector(ax, ay, az, 0.0f));
    m.mPosit = ktVector(px, py, pz, 1.0f);
    return m;
}

/// The rigid motion that turns by the angle about the axis through the point.
ktMatrix TurnAbout(const ktVector& point, const ktVector& axis, float angle)
{
    ktMatrix turn(ktQuaternion(axis, angle), ktVector(0.0f, 0.0f, 0.0f, 1.0f));
    // The turn alone would carry the point elsewhere, so the translation is the point minus its
    // turned self. Half a turn about z through (1, 0, 0) takes the point to (-1, 0, 0); the
    // translation (2, 0, 0) brings it back. The w of 0 makes this a rotation without the matrix's
    // own offset.
    const ktVector moved = turn.RotateVector(ktVector(point.x, point.y, point.z, 0.0f));
    turn.mPosit = ktVector(point.x - moved.x, point.y - moved.y, point.z - moved.z, 1.0f);
    return turn;
}

ktMatrix Shift(const ktVector& offset)
{
    ktMatrix shift = ktIdentityMatrix();
    shift.mPosit = ktVector(offset.x, offset.y, offset.z, 1.0f);
    return shift;
}

// Callback state: the callbacks are plain host functions, so what they see and give goes through here.
struct CallbackState
{
    unsigned mResult = 1;
    // The first record bounds the force on both sides, the second hands back the unbounded values
    // a record arrives with, so a pair test covers both cases. Accelerations of 3 and -4 tell the
    // two apart in the rows.
    ktJointMotorDesc mGive[2] = {{3.0f, -2.0f, 5.0f, 0.0f}, {-4.0f, -1.0e15f, 1.0e15f, 0.0f}};
    ktJointMotorDesc mSeen[2] = {};
    float mCoordinate = 0.0f;
    // Run inside the callback, so it shows the joint's coordinate at that moment and not after the
    // build. It may be left empty.
    std::function<float()> mReadCoordinate;
    int mCalls = 0;
};
CallbackState gCallback;

unsigned MotorCallback(const TolvaxJoint*, ktJointMotorDesc* desc)
{
    gCallback.mCalls++;
    // The record must be copied before it is overwritten below, or the test would see its own
    // values instead of those the joint passed in.
    gCallback.mSeen[0] = *desc;
    if (gCallback.mReadCoordinate)
        gCallback.mCoordinate = gCallback.mReadCoordinate();
    desc->mAcceleration = gCallback.mGive[0].mAcceleration;
    desc->mMinFriction = gCallback.mGive[0].mMinFriction;
    desc->mMaxFriction = gCallback.mGive[0].mMaxFriction;
    return gCallback.mResult;
}

unsigned MotorPairCallback(const TolvaxJoint*, ktJointMotorDesc* descs)
{
    gCallback.mCalls++;
    for (int i = 0; i < 2; i++)
    {
        // Both records are filled whatever the result will be, so a row that shows up for a clear
        // bit cannot be blamed on an empty record.
        gCallback.mSeen[i] = descs[i];
        descs[i].mAcceleration = gCallback.mGive[i].mAcceleration;
        descs[i].mMinFriction = gCallback.mGive[i].mMinFriction;
        descs[i].mMaxFriction = gCallback.mGive[i].mMaxFriction;
    }
    return gCallback.mResult;
}

class Joints : public GraphFixture
{
protected:
    Joints()
    {
        // Replaces the whole state, including a coordinate reader that may still capture a joint
        // of the test before.
        gCallback = CallbackState();
        mChild = AddDynamicBody();
        mParent = AddDynamicBody();
        // Both poses are oblique to the world axes and to each other, so a mixed-up axis or a
        // missing rotation changes the numbers instead of hiding behind zeros.
        mChild->SetMatrix(Pose(0.3f, -0.2f, 0.7f, 1.0f, 2.0f, 3.0f));
        mParent->SetMatrix(Pose(-0.5f, 0.1f, 0.2f, -2.0f, 0.5f, 1.0f));
    }

    /// A joint attached the way the world attaches it; a null parent means the sentinel.
    template <class T>
    T* Attach(ktBody* parent)
    {
        // The graph takes the joint over once it is attached: nothing here deletes it, and the
        // base fixture's destructor still expects the allocator to be empty at the end.
        T* joint = new (&mAllocator) T();
        EXPECT_TRUE(mGraph->AttachConstraint(joint, mChild, parent));
        return joint;
    }
    ktHingeJoint* MakeHinge() { return Place(Attach<ktHingeJoint>(mParent)); }
    ktSliderJoint* MakeSlider() { return Place(Attach<ktSliderJoint>(mParent)); }
    ktCorkscrewJoint* MakeCorkscrew() { return Place(Attach<ktCorkscrewJoint>(mParent)); }
    ktUniversalJoint* MakeUniversal()
    {
        ktUniversalJoint* joint = Attach<ktUniversalJoint>(mParent);
        joint->PlaceFramesTwoPins(mPivot, mPin, mPin1);
        return joint;
    }
    ktBallJoint* MakeBall()
    {
        ktBallJoint* joint = Attach<ktBallJoint>(mParent);
        joint->InitPivot(mPivot);
        return joint;
    }
    template <class T>
    T* Place(T* joint)
    {
        joint->PlaceFrames(mPivot, mPin);
        return joint;
    }

    int Build(ktConstraint* joint, float timestep = kStep)
    {
        // Has to come before BuildRows, since it sets the step length the rows are built for. The
        // returned count says how many rows of the descriptor are valid. As every build also
        // passes the check for finite rows, a test that compares nothing but the count still
        // catches a NaN.
        mDescriptor.Reset(joint->GetMaxRowCount(), nullptr, 0, timestep);
        const int count = joint->BuildRows(mDescriptor);
        EXPECT_TRUE(RowsAreFinite(mDescriptor, count));
        return count;
    }
    /// The largest |J . V| over the rows.
    float LargestRate(int count, const Motion& m) const
    {
        // fmax drops a NaN operand, so this cannot report a broken row; the check in Build does
        // that.
        float largest = 0.0f;
        for (int row = 0; row < count; row++)
            largest = std::fmax(largest, std::fabs(RowRate(mDescriptor, row, m)));
        return largest;
    }
    // Matrices compose from left to right here, as in local frame * body matrix, so a motion on
    // the right acts in world space after the pose. In a product of motions the left one happens
    // first.
    void MoveChild(const ktMatrix& motion) { mChild->SetMatrix(mChild->GetMatrix() * motion); }
    void MoveParent(const ktMatrix& motion) { mParent->SetMatrix(mParent->GetMatrix() * motion); }
    /// Pin 1 as the universal joint keeps it: its part across pin 0.
    ktVector CrossPin1() const { return (mPin1 - mPin * mPin1.Dot(mPin)).Normalize(); }

    ktBody* mChild;
    ktBody* mParent;
    // Lies off both bodies' centres, so that the linear rows have lever arms and a wrong angular
    // part shows.
    const ktVector mPivot{0.5f, 1.5f, 2.5f, 1.0f};
    const ktVector mPin = Unit(1.0f, 2.0f, -1.0f);
    // Deliberately not square to the first pin: before scaling, their dot product is 0.5 + 1 - 2 =
    // -0.5. Tests that need the axis the universal joint really turns about must use CrossPin1.
    const ktVector mPin1 = Unit(0.5f, 0.5f, 2.0f);
    ktRowDescriptor mDescriptor;
};
}

// ---- which motions the rows hold and which they leave free --------------------------------

TEST_F(Joints, RowsHoldEverythingButTheFreeMotions)
{
    const ktVector x(1.0f, 0.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f, 0.0f), z(0.0f, 0.0f, 1.0f, 0.0f);
    const struct
    {
        std::string name;
        // A function instead of a joint, so each kind is created in its own turn of the loop
        // below.
        std::function<ktConstraint*()> make;
        int rows;
        std::vector<Motion> free;
    } table[] = {
        {"ball", [&] { return MakeBall(); }, 3,
         {TurnBody0(mChild, x, mPivot), TurnBody0(mChild, y, mPivot), TurnBody0(mChild, z, mPivot)}},
        {"hinge", [&] { return MakeHinge(); }, 5, {TurnBody0(mChild, mPin, mPivot)}},
        {"slider", [&] { return MakeSlider(); }, 5, {SlideBody0(mPin)}},
        {"corkscrew", [&] { return MakeCorkscrew(); }, 4, {TurnBody0(mChild, mPin, mPivot), SlideBody0(mPin)}},
        {"universal", [&] { return MakeUniversal(); }, 4, {TurnBody0(mChild, mPin, mPivot), TurnBody0(mChild, CrossPin1(), mPivot)}},
    };
    // Both bodies carried along together: no joint may resist that.
    Motion rigid = TurnBody0(mChild, Unit(0.3f, -1.0f, 0.4f), ktVector(4.0f, -1.0f, 2.0f, 1.0f));
    rigid.mVelocity0 += ktVector(0.5f, 0.25f, -1.0f, 0.0f);
    rigid.mOmega1 = rigid.mOmega0;
    // In a rigid motion the second centre has the first one's velocity plus omega cross the vector
    // from the first centre to the second. Leaving out the second part would make the bodies shear
    // and every jointed pair resist.
    rigid.mVelocity1 = rigid.mVelocity0 + rigid.mOmega0.Cross(mParent->GetGlobalCentreOfMass() - mChild->GetGlobalCentreOfMass());
    for (const auto& kind : table)
    {
        ktConstraint* joint = kind.make();
        const int count = Build(joint);
        EXPECT_EQ(count, kind.rows) << kind.name;
        for (const Motion& m : kind.free)
            EXPECT_LT(LargestRate(count, m), 1.0e-3f) << kind.name;
        EXPECT_LT(LargestRate(count, rigid), 2.0e-3f) << kind.name;
        // Together with the rates above this settles the matter from both sides: the free motions
        // pass, and the rows are independent enough to hold the rest. For the hinge that is 6 - 1
        // = 5, for the corkscrew 6 - 2 = 4.
        EXPECT_EQ(Body0Rank(mDescriptor, count), 6 - int(kind.free.size())) << kind.name << ": every other motion is held";
        EXPECT_TRUE(joint->IsRegularJoint());
        // Room for the optional rows as well: a corkscrew's 4 rows and its 2 motors fill all 6.
        EXPECT_EQ(joint->GetMaxRowCount(), 6);
    }
}

TEST_F(Joints, UpVectorLeavesTheBodyFreeToMoveAndToTurnAboutThePin)
{
    auto* joint = Attach<ktUpVectorJoint>(nullptr);
    const ktVector pin = Unit(0.2f, 1.0f, 0.1f);
    ASSERT_TRUE(joint->InitPin(pin));
    EXPECT_EQ(joint->GetTypeId(), ktConstraint::kUpVector);
    EXPECT_EQ(joint->GetMaxRowCount(), 2);
    EXPECT_FALSE(joint->IsRegularJoint());
    EXPECT_NEAR(joint->GetStiffness(), 0.995f, 1e-6f);
    EXPECT_NEAR(joint->GetStiffnessCode(), 1.02f, 1e-6f);

    const int count = Build(joint);
    ASSERT_EQ(count, 2);
    // Turning about the centre of mass leaves it at rest, so the last motion below is pure spin
    // about the pin.
    const ktVector centre = mChild->GetGlobalCentreOfMass();
    for (const Motion& m : {SlideBody0(Unit(1.0f, 0.0f, 0.0f)), SlideBody0(Unit(0.0f, 1.0f, 0.0f)),
                            SlideBody0(Unit(0.0f, 0.0f, 1.0f)), TurnBody0(mChild, pin, centre)})
        EXPECT_LT(LargestRate(count, m), 1.0e-4f);
    EXPECT_EQ(Body0Rank(mDescriptor, count), 2);
    for (int row = 0; row < 2; row++)
    {
        EXPECT_FLOAT_EQ(mDescriptor.mParamB[row], 0.0f) << "aligned: no error";
        EXPECT_FLOAT_EQ(mDescriptor.mSoftness[row], joint->GetStiffnessCode());
    }
    const ktMatrix frame0 = joint->GetLocalFrame0() * mChild->GetMatrix();
    EXPECT_NEAR(std::fabs(mDescriptor.mJacobian[0].mAngular0.Dot(frame0.mUp)), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(mDescriptor.mJacobian[1].mAngular0.Dot(frame0.mRight)), 1.0f, 1e-5f);
}

// ---- coordinates -----------------------------------------------------------------------------

TEST_F(Joints, CoordinatesReadBackAfterKnownMotions)
{
    for (float angle : {0.3f, -1.2f, 2.5f})
    {
        // The last round left the child turned. The joints made next take the current pose as
        // their zero, so it has to be the same for each angle.
        mChild->SetMatrix(Pose(0.3f, -0.2f, 0.7f, 1.0f, 2.0f, 3.0f));
        ktHingeJoint* hinge = MakeHinge();
        ktBallJoint* ball = MakeBall();
        ktCorkscrewJoint* corkscrew = MakeCorkscrew();
        // The ball's pin points from the child to the pivot, so only a turn about that line is pure twist.
        const ktVector ballPin = (ball->GetLocalFrame0() * mChild->GetMatrix()).mFront;
        // Turn first, slide second. The slide runs along the pin and so leaves the angle alone,
        // which the hinge must confirm although its pivot is now pulled apart.
        MoveChild(TurnAbout(mPivot, mPin, angle) * Shift(mPin * 0.75f));
        Build(hinge);
        EXPECT_NEAR(hinge->GetJointAngle(), angle, 1e-4f);
        Build(corkscrew);
        EXPECT_NEAR(corkscrew->GetJointAngle(), angle, 1e-4f);
        EXPECT_NEAR(corkscrew->GetJointPosit(), 0.75f, 1e-4f);
        // Undoes the motion above in reverse order, the slide and then the turn, and goes on with
        // a turn about the ball's own pin. Seen from the start pose the child has made that last
        // turn alone.
        MoveChild(Shift(-mPin * 0.75f) * TurnAbout(mPivot, mPin, -angle) * TurnAbout(mPivot, ballPin, angle));
        Build(ball);
        EXPECT_NEAR(ball->GetJointAngle().x, angle, 1e-4f);
        EXPECT_NEAR(ball->GetJointAngle().y, 0.0f, 1e-4f);
        EXPECT_FLOAT_EQ(ball->GetJointAngle().w, 0.0f);
    }
}

TEST_F(Joints, SliderPositionIsTheOffsetAlongThePin)
{
    ktSliderJoint* slider = MakeSlider();
    Build(slider);
    EXPECT_NEAR(slider->GetJointPosit(), 0.0f, 1e-5f);
    MoveChild(Shift(mPin * 2.0f));
    Build(slider);
    EXPECT_NEAR(slider->GetJointPosit(), 2.0f, 1e-5f);
    // Moving across the pin changes the rows' errors, not the position.
    MoveChild(Shift(CrossPin1() * 0.5f));
    Build(slider);
    EXPECT_NEAR(slider->GetJointPosit(), 2.0f, 1e-5f);
    // The offset of 0.5 lies across the pin and is split over two axes. The sum of the two parts
    // is at least their combined length of 0.5, so 0.4 is passed however the axes are turned.
    EXPECT_GT(std::fabs(mDescriptor.mParamB[0]) + std::fabs(mDescriptor.mParamB[1]), 0.4f);
    // Takes the sideways 0.5 back and moves 3 down the pin: 2 - 3 = -1.
    MoveChild(Shift(CrossPin1() * -0.5f + mPin * -3.0f));
    Build(slider);
    EXPECT_NEAR(slider->GetJointPosit(), -1.0f, 1e-5f);
    for (int row = 0; row < 5; row++)
        EXPECT_NEAR(mDescriptor.mParamB[row], 0.0f, 1e-4f) << "on the pin line every row is satisfied";
}

TEST_F(Joints, UniversalAnglesFollowEachBodysTurnAboutItsPin)
{
    ktUniversalJoint* joint = MakeUniversal();
    Build(joint);
    EXPECT_NEAR(joint->GetJointAngle0(), 0.0f, 1e-5f);
    EXPECT_NEAR(joint->GetJointAngle1(), 0.0f, 1e-5f);
    MoveChild(TurnAbout(mPivot, mPin, 0.4f));
    Build(joint);
    EXPECT_NEAR(joint->GetJointAngle0(), 0.4f, 1e-4f);
    EXPECT_NEAR(joint->GetJointAngle1(), 0.0f, 1e-4f);
    // Pin 1 belongs to the parent, so turning the parent about it changes angle 1 and leaves the
    // pin itself in place. Angle 1 follows the parent's turn with its sign.
    MoveParent(TurnAbout(mPivot, CrossPin1(), -0.7f));
    Build(joint);
    EXPECT_NEAR(joint->GetJointAngle0(), 0.4f, 1e-4f);
    EXPECT_NEAR(joint->GetJointAngle1(), -0.7f, 1e-4f);
    for (int row = 0; row < 4; row++)
        EXPECT_NEAR(mDescriptor.mParamB[row], 0.0f, 1e-4f) << "turns about the pins break no row";
}

// ---- motor callbacks -----------------------------------------------------------------------

TEST_F(Joints, HingeMotorRowTurnsAboutThePinWithTheHostsAcceleration)
{
    ktHingeJoint* hinge = MakeHinge();
    hinge->SetUserCallback(MotorCallback);
    MoveChild(TurnAbout(mPivot, mPin, 0.6f));
    // Read from within the callback to prove the order of work: the hinge refreshes its angle
    // before it calls the host. The ball joint does it the other way round.
    gCallback.mReadCoordinate = [hinge] { return hinge->GetJointAngle(); };
    ASSERT_EQ(Build(hinge, 0.02f), 6);
    EXPECT_NEAR(gCallback.mCoordinate, 0.6f, 1e-4f) << "the callback sees this step's angle";
    EXPECT_FLOAT_EQ(gCallback.mSeen[0].mAcceleration, 0.0f);
    EXPECT_FLOAT_EQ(gCallback.mSeen[0].mMinFriction, -1.0e15f);
    EXPECT_FLOAT_EQ(gCallback.mSeen[0].mMaxFriction, 1.0e15f);
    EXPECT_FLOAT_EQ(gCallback.mSeen[0].mTimestep, 0.02f);

    // The hinge's own rows are 0 to 4, so the motor row is at 5.
    EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[5], 3.0f);
    EXPECT_EQ(mDescriptor.mFixedAcceleration[5], 1);
    EXPECT_EQ(hinge->GetRowMotorFlag(5), -1);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[5].mLower, -2.0f);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[5].mUpper, 5.0f);
    EXPECT_EQ(mDescriptor.mBound[5].mBoundRow, -1);
    // The solver writes the row's force through this pointer, so it must lead to the joint's slot
    // for the same row, where the force queries look for it.
    EXPECT_EQ(mDescriptor.mBound[5].mForceOutput, hinge->GetRowForceOutput(5));
    EXPECT_NEAR(RowRate(mDescriptor, 5, TurnBody0(mChild, mPin, mPivot)), 1.0f, 1e-5f) << "the motor drives the free turn";
    EXPECT_FLOAT_EQ(mDescriptor.mJacobian[5].mLinear0.LengthSquared(), 0.0f);

    // Bounds left as given keep the row unbounded; a zero result adds nothing, filled record or not.
    gCallback.mGive[0] = {1.0f, -1.0e15f, 1.0e15f, 0.0f};
    ASSERT_EQ(Build(hinge), 6);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[5].mLower, -1.0e15f);
    EXPECT_FLOAT_EQ(mDescriptor.mBound[5].mUpper, 1.0e15f);
    // The callback still fills in its record, so the missing sixth row is due to the result alone.
    gCallback.mResult = 0;
    EXPECT_EQ(Build(hinge), 5);
    // A host's NaN does not reach the solver.
    gCallback.mResult = 1;
    // The real check is inside Build, which fails on any row value that is not finite; the count
    // just shows that the motor row is still made.
    gCallback.mGive[0] = {NAN, NAN, NAN, 0.0f};
    EXPECT_EQ(Build(hinge), 6);
}

TEST_F(Joints, SliderMotorRowPushesAlongThePin)
{
    ktSliderJoint* slider = MakeSlider();
    slider->SetUserCallback(MotorCallback);
    ASSERT_EQ(Build(slider), 6);
    EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[5], 3.0f);
    EXPECT_NEAR(RowRate(mDescriptor, 5, SlideBody0(mPin)), 1.0f, 1e-5f);
    // The motor's line runs through the pivot along the pin, so a turn about the pin must not
    // register in the row.
    EXPECT_NEAR(RowRate(mDescriptor, 5, TurnBody0(mChild, mPin, mPivot)), 0.0f, 1e-4f);
}

TEST_F(Joints, PairCallbacksAddARowPerBit)
{
    const struct
    {
        unsigned result;
        int rows;
    } table[] = {{0, 4}, {1, 5}, {2, 5}, {3, 6}, {4, 4}};
    for (bool universal : {false, true})
    {
        ktPinJoint* joint;
        Motion first, second;
        if (universal)
        {
            ktUniversalJoint* u = MakeUniversal();
            u->SetUserCallback(MotorPairCallback);
            joint = u;
            // What each record drives depends on the kind: turns about pin 0 and pin 1 for the
            // universal joint, a slide along and a turn about the pin for the corkscrew.
            first = TurnBody0(mChild, mPin, mPivot);
            second = TurnBody0(mChild, CrossPin1(), mPivot);
        }
        else
        {
            ktCorkscrewJoint* c = MakeCorkscrew();
            c->SetUserCallback(MotorPairCallback);
            joint = c;
            first = SlideBody0(mPin);
            second = TurnBody0(mChild, mPin, mPivot);
        }
        for (const auto& row : table)
        {
            gCallback.mResult = row.result;
            ASSERT_EQ(Build(joint), row.rows) << universal << " " << row.result;
            EXPECT_FLOAT_EQ(gCallback.mSeen[1].mMaxFriction, 1.0e15f);
            EXPECT_FLOAT_EQ(gCallback.mSeen[1].mTimestep, kStep);
            // Motor rows follow the 4 fixed ones without gaps. With a result of 3 the second
            // record's row is at 5, with a result of 2 it moves up to 4, hence the running index.
            int index = 4;
            if (row.result & 1)
            {
                EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[index], 3.0f);
                EXPECT_FLOAT_EQ(mDescriptor.mBound[index].mUpper, 5.0f);
                EXPECT_NEAR(std::fabs(RowRate(mDescriptor, index, first)), 1.0f, 1e-5f) << universal;
                index++;
            }
            if (row.result & 2)
            {
                EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[index], -4.0f);
                EXPECT_FLOAT_EQ(mDescriptor.mBound[index].mLower, -1.0e15f) << "second record left unbounded";
                EXPECT_NEAR(std::fabs(RowRate(mDescriptor, index, second)), 1.0f, 1e-5f) << universal;
                EXPECT_FLOAT_EQ(mDescriptor.mJacobian[index].mLinear0.LengthSquared(), 0.0f) << "an angular row";
            }
        }
    }
}

// ---- stop helpers and queries ------------------------------------------------------------------

TEST_F(Joints, StopAccelerationsPullTowardTheTarget)
{
    ktHingeJoint* hinge = MakeHinge();
    ktSliderJoint* slider = MakeSlider();
    ktUniversalJoint* universal = MakeUniversal();
    MoveChild(TurnAbout(mPivot, mPin, 0.3f));
    // The stop helpers are given a target coordinate and compare it with the joint's current one,
    // which is refreshed by building the rows.
    Build(hinge);
    Build(slider);
    Build(universal);
    ktJointMotorDesc desc;
    desc.Reset(kStep);
    const float angle = hinge->GetJointAngle();
    // The hinge's spring is expected to be uneven: 0.1 rad upward gives 160, the same distance
    // downward -10, sixteen times less. The slider and the universal joint give 10 for 0.1.
    EXPECT_NEAR(hinge->CalculateStopAlpha(angle + 0.1f, desc), 160.0f, 1e-3f);
    EXPECT_NEAR(hinge->CalculateStopAlpha(angle - 0.1f, desc), -10.0f, 1e-3f);
    EXPECT_FLOAT_EQ(hinge->CalculateStopAlpha(angle, desc), 0.0f);
    EXPECT_NEAR(slider->CalculateStopAccel(slider->GetJointPosit() + 0.1f, desc), 10.0f, 1e-3f);
    // Angle 1 grows against the pin 1 speed, so its spring pulls the other way.
    EXPECT_NEAR(universal->CalculateStopAlpha1(universal->GetJointAngle1() + 0.1f, desc), -10.0f, 1e-3f);
    EXPECT_NEAR(universal->CalculateStopAlpha0(universal->GetJointAngle0() + 0.1f, desc), 10.0f, 1e-3f);

    // Moving away from the target: the speed is taken out within the step; moving toward it: not.
    mChild->SetOmega(mPin * -2.0f);
    EXPECT_NEAR(hinge->GetJointOmega(), -2.0f, 1e-5f);
    // The target lies above while the hinge turns down at 2 rad/s. On top of the spring's 160
    // comes that speed over the step with one percent extra, 2 * 60 * 1.01 = 121.2, which makes
    // 281.2.
    EXPECT_NEAR(hinge->CalculateStopAlpha(angle + 0.1f, desc), 160.0f + 2.0f * 60.0f * 1.01f, 1e-2f);
    EXPECT_NEAR(hinge->CalculateStopAlpha(angle - 0.1f, desc), -10.0f, 1e-3f);
    // A zero-length step keeps only the spring.
    desc.Reset(0.0f);
    // The hinge is still turning away at 2 rad/s, but one over a step of 0 has no finite value, so
    // the speed term has to be left out.
    EXPECT_NEAR(hinge->CalculateStopAlpha(angle + 0.1f, desc), 160.0f, 1e-3f);
    desc.Reset(NAN);
    EXPECT_TRUE(std::isfinite(hinge->CalculateStopAlpha(angle + 0.1f, desc)));
}

TEST_F(Joints, VelocityQueriesReadThePinRates)
{
    ktCorkscrewJoint* corkscrew = MakeCorkscrew();
    ktUniversalJoint* universal = MakeUniversal();
    ktBallJoint* ball = MakeBall();
    // No rows are built in this test, so the queries must work from the bodies' present
    // velocities. They give child minus parent along the axis: 2 - (-1) = 3 for the slide and 1.5
    // - 0 for the turn about the pin, while about pin 1 it is 0.5 - 2 = -1.5.
    mChild->SetOmega(mPin * 1.5f + CrossPin1() * 0.5f);
    mChild->SetVelocity(mPin * 2.0f + CrossPin1());
    mParent->SetOmega(CrossPin1() * 2.0f);
    mParent->SetVelocity(mPin * -1.0f);
    EXPECT_NEAR(corkscrew->GetJointOmega(), 1.5f, 1e-5f);
    EXPECT_NEAR(corkscrew->GetJointVeloc(), 3.0f, 1e-5f);
    EXPECT_NEAR(universal->GetJointOmega0(), 1.5f, 1e-5f);
    EXPECT_NEAR(universal->GetJointOmega1(), -1.5f, 1e-5f);
    const ktVector omega = ball->GetJointOmega();
    const ktMatrix frame0 = ball->GetLocalFrame0() * mChild->GetMatrix();
    const ktVector relative = mChild->GetOmega() - mParent->GetOmega();
    EXPECT_NEAR(omega.x, relative.Dot(frame0.mFront), 1e-5f);
    EXPECT_NEAR(omega.z, relative.Dot(frame0.mRight), 1e-5f);
    // The components are measured along three perpendicular unit axes, so the length has to
    // survive the change of frame.
    EXPECT_NEAR(omega.Length(), relative.Length(), 1e-5f);
}

TEST_F(Joints, ForceIsWhatThePivotRowsPutOnBody0)
{
    const std::function<ktConstraint*()> makers[] = {[&] { return MakeBall(); }, [&] { return MakeHinge(); },
                                                     [&] { return MakeSlider(); }, [&] { return MakeCorkscrew(); },
                                                     [&] { return MakeUniversal(); }};
    for (const auto& make : makers)
    {
        ktConstraint* joint = make();
        MoveChild(TurnAbout(mPivot, mPin, 0.2f));
        const int count = Build(joint);
        // What the solver does: write each row's force through its output.
        ktVector expected{};
        for (int row = 0; row < count; row++)
        {
            // Gives each row a force of its own, 1, 0.5, 2, -0.5 and 3 for rows 0 to 4, so that
            // swapped rows or a lost sign change the sum.
            const float force = 1.0f + 0.5f * float(row) * (row % 2 ? -1.0f : 1.0f);
            *mDescriptor.mBound[row].mForceOutput = force;
            expected += mDescriptor.mJacobian[row].mLinear0 * force;
        }
        // Null for the ball joint, which is not a pin joint; that picks the ball's own query on
        // the next line.
        ktPinJoint* pinJoint = ktPinJoint::FromConstraint(joint);
        const ktVector force = pinJoint ? pinJoint->GetJointForce() : ktBallJoint::FromConstraint(joint)->GetJointForce();
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(force[k], expected[k], 1e-4f) << joint->GetTypeId() << " axis " << k;
        EXPECT_FLOAT_EQ(force.w, 0.0f);
    }
}

TEST_F(Joints, KindChecksRefuseOtherConstraints)
{
    ktHingeJoint* hinge = MakeHinge();
    ktBallJoint* ball = MakeBall();
    // A joint on the same bilateral base but of none of the built-in kinds, to show that a shared
    // base does not pass for a pin joint.
    TestJoint* user = new (&mAllocator) TestJoint(mGraph, mChild, mParent, 1);
    EXPECT_EQ(ktPinJoint::FromConstraint(hinge), hinge);
    EXPECT_EQ(ktPinJoint::FromConstraint(ball), nullptr);
    EXPECT_EQ(ktPinJoint::FromConstraint(user), nullptr);
    EXPECT_EQ(ktPinJoint::FromConstraint(nullptr), nullptr);
    EXPECT_EQ(ktSliderJoint::FromConstraint(hinge), nullptr);
    EXPECT_EQ(ktBallJoint::FromConstraint(hinge), nullptr);
    EXPECT_EQ(ktUpVectorJoint::FromConstraint(ball), nullptr);
    EXPECT_EQ(hinge->GetTypeId(), ktConstraint::kHinge);
    EXPECT_EQ(MakeSlider()->GetTypeId(), ktConstraint::kSlider);
    EXPECT_EQ(MakeCorkscrew()->GetTypeId(), ktConstraint::kCorkscrew);
    EXPECT_EQ(MakeUniversal()->GetTypeId(), ktConstraint::kUniversal);
    EXPECT_EQ(ball->GetTypeId(), ktConstraint::kBall);
}

// ---- ball joint limits -----------------------------------------------------------------------

TEST_F(Joints, ConeLimitRequestsAreClampedAndSwitched)
{
    ktBallJoint* ball = MakeBall();
    EXPECT_EQ(ball->GetLimitFlags(), 0u) << "a new ball joint has its limits off";
    const struct
    {
        // The requests are in degrees here. The switch goes by the size asked for and the stored
        // angle is clamped apart from it: a twist of 2 turns its limit on but is stored as 5,
        // while 0.5 leaves it off. Signs are dropped, -30 becoming 30. The cone is kept within 5
        // and 175, the twist within 5 and just under 90, and NaN ends up as 5 and off.
        float cone, twist, storedCone, storedTwist;
        uint32_t flags;
    } table[] = {
        {0.5f, 0.5f, 5.0f, 5.0f, 0},
        {30.0f, 10.0f, 30.0f, 10.0f, ktBallJoint::kConeLimit | ktBallJoint::kTwistLimit},
        {-30.0f, 0.0f, 30.0f, 5.0f, ktBallJoint::kConeLimit},
        {200.0f, 2.0f, 175.0f, 5.0f, ktBallJoint::kConeLimit | ktBallJoint::kTwistLimit},
        {45.0f, 120.0f, 45.0f, 89.99994f, ktBallJoint::kConeLimit | ktBallJoint::kTwistLimit},
        {NAN, NAN, 5.0f, 5.0f, 0},
    };
    ball->EnableExtraLimit(1);
    for (const auto& row : table)
    {
        ball->SetConeLimits(mPin, row.cone * kDegree, row.twist * kDegree);
        EXPECT_EQ(ball->GetLimitFlags(), row.flags) << row.cone;
        EXPECT_EQ(ball->WantsExactSolver(), row.flags != 0) << "a joint with a stop asks for the exact solver";
        EXPECT_NEAR(ball->GetConeAngle(), row.storedCone * kDegree, 1e-5f) << row.cone;
        EXPECT_NEAR(ball->GetConeCosine(), std::cos(row.storedCone * kDegree), 1e-5f) << row.cone;
        EXPECT_NEAR(ball->GetTwistAngle(), row.storedTwist * kDegree, 1e-5f) << row.twist;
    }
    // The pin becomes frame 0's front in world space; frames still coincide; short pins keep a direction.
    for (const ktVector& pin : {ktVector(0.0f, 0.0f, 0.0f, 0.0f), ktVector(0.5f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, 3.0f, 0.0f, 0.0f),
                                ktVector(INFINITY, 0.0f, 0.0f, 0.0f), mPin})
    {
        ball->SetConeLimits(pin, 30.0f * kDegree, 0.0f);
        ktVector angles;
        ktMatrix frame0, frame1;
        ball->GetGlobalFrames(angles, frame0, frame1);
        // A pin that is infinite, or whose squared length is 0.001 or less, is replaced by the x
        // axis. One of length 0.5 has 0.25 and is merely normalised.
        const ktVector expected = (pin.LengthSquared() > 0.001f && std::isfinite(pin.x)) ? pin.Normalize() : ktVector(1.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_NEAR(frame0.mFront.Dot(expected), 1.0f, 1e-5f);
        EXPECT_NEAR(frame0.mFront.Dot(frame0.mUp), 0.0f, 1e-5f);
        EXPECT_NEAR(frame0.mPosit.x, mPivot.x, 1e-4f) << "the pivot stays";
        EXPECT_NEAR(angles.Length(), 0.0f, 1e-4f);
        EXPECT_EQ(Build(ball), 4) << "the cone's stop stands while the limit is on";
    }
    ball->EnableConeLimit(0);
    EXPECT_EQ(Build(ball), 3);
    EXPECT_FALSE(ball->WantsExactSolver());
}

TEST_F(Joints, LimitStopsStandWhileOnAndPushOnlyPastTheLimit)
{
    ktBallJoint* ball = MakeBall();
    ball->SetConeLimits(mPin, 30.0f * kDegree, 10.0f * kDegree);
    const ktVector across = CrossPin1();
    // Both stops stand whatever the pose; the cone adds its row across the swing once it is passed.
    const struct
    {
        // Rows 0 to 2 hold the pivot, row 3 is the twist stop and the last row the cone stop,
        // which makes 5. Beyond 30 degrees of swing the row across the swing takes index 4 and
        // pushes the cone stop to 5.
        float twist, swing;
        int rows;
    } table[] = {{5.0f, 0.0f, 5}, {0.0f, 25.0f, 5}, {20.0f, 0.0f, 5}, {-20.0f, 0.0f, 5}, {0.0f, 40.0f, 6},
                 {0.0f, -60.0f, 6}, {0.0f, 150.0f, 6}, {20.0f, 40.0f, 6}, {-15.0f, -35.0f, 6}};
    const ktMatrix start = mChild->GetMatrix();
    for (const auto& row : table)
    {
        // Starts from the stored pose each time, so the cases do not add up. The twist comes
        // first, while the child's pin is still on mPin, and the swing then tips the twisted body.
        mChild->SetMatrix(start * TurnAbout(mPivot, mPin, row.twist * kDegree) * TurnAbout(mPivot, across, row.swing * kDegree));
        const int count = Build(ball);
        ASSERT_EQ(count, row.rows) << row.twist << " " << row.swing;
        // At rest a stop pushes back (a positive target) only past its limit; short of it the
        // target is negative, so the push-only row stays at 0.
        EXPECT_FLOAT_EQ(mDescriptor.mBound[3].mLower, 0.0f);
        EXPECT_EQ(mDescriptor.mFixedAcceleration[3], 1);
        EXPECT_EQ(mDescriptor.mTargetAcceleration[3] > 0.0f, std::fabs(row.twist) > 10.0f) << row.twist;
        if (std::fabs(row.twist) > 10.0f)
        {
            // Untwisting body 0 about its pin is the way back.
            const ktVector pin0 = (ball->GetLocalFrame0() * mChild->GetMatrix()).mFront;
            const Motion back = TurnBody0(mChild, pin0 * (row.twist > 0.0f ? -1.0f : 1.0f), mPivot);
            EXPECT_GT(RowRate(mDescriptor, 3, back), 1.0f) << row.twist;
        }
        const int stop = count - 1;
        EXPECT_FLOAT_EQ(mDescriptor.mBound[stop].mLower, 0.0f);
        EXPECT_EQ(mDescriptor.mTargetAcceleration[stop] > 0.0f, row.rows == 6) << row.swing;
        if (row.rows == 6)
        {
            const ktVector f0 = (ball->GetLocalFrame0() * mChild->GetMatrix()).mFront;
            const ktVector f1 = (ball->GetLocalFrame1() * mParent->GetMatrix()).mFront;
            // Turning one vector about its cross product with another brings it toward the other,
            // so a turn about this axis closes the swing.
            const ktVector axis = f0.Cross(f1);
            const Motion back = TurnBody0(mChild, axis.Normalize(), mPivot);
            EXPECT_GT(RowRate(mDescriptor, stop, back), 1.0f) << row.swing;
            EXPECT_NEAR(RowRate(mDescriptor, stop - 1, back), 0.0f, 1e-3f);
            EXPECT_FLOAT_EQ(mDescriptor.mBound[stop - 1].mLower, -1.0e15f) << "the swing plane row is two-sided";
            // The angle by which the swing has passed the cone. A swing of 40 degrees gives 10, or
            // 0.1745 rad, and with the lever and the step of 1/60 s a target of 16 * 0.1745 *
            // 3600, about 10053.
            const float excess = std::acos(std::fmax(std::cos(std::fabs(row.swing) * kDegree), -0.9999f)) - ball->GetConeAngle();
            // At rest the stop takes the excess at the 16-unit lever back out within the step.
            const float target = 16.0f * excess / (kStep * kStep);
            // The tolerance grows with the target, as a fixed one would be too strict for single
            // precision at values in the tens of thousands.
            EXPECT_NEAR(mDescriptor.mTargetAcceleration[stop], target, 1e-4f * target);
        }
        // A zero-length sub-step has no time to close a gap in: only the stops past their limits
        // take part, and their acceleration, which scales with the inverse step, is 0 there.
        const int reached = 3 + (std::fabs(row.twist) > 10.0f ? 1 : 0) + (row.rows == 6 ? 2 : 0);
        // Counted anew for the zero step: a twist of 20 with a swing of 40 gives 3 + 1 + 2 = 6
        // rows, a twist of 5 alone just the 3 of the pivot.
        ASSERT_EQ(Build(ball, 0.0f), reached) << row.twist << " " << row.swing;
        for (int k = 3; k < reached; k++)
            if (mDescriptor.mFixedAcceleration[k])
            {
                EXPECT_FLOAT_EQ(mDescriptor.mTargetAcceleration[k], 0.0f);
            }
    }
}

TEST_F(Joints, ConeStopLetsTheSwingCloseTheGapAndNoMore)
{
    ktBallJoint* ball = MakeBall();
    ball->SetConeLimits(mPin, 30.0f * kDegree, 0.0f);
    const ktVector across = CrossPin1();
    // One degree, 0.01745 rad, is left to the limit. In a step of 1/60 s a rate of 0.5 covers
    // 0.0083 and stays inside, a rate of 2 covers 0.0333 and would pass it.
    MoveChild(TurnAbout(mPivot, across, 29.0f * kDegree));
    // Rates in rad/s about the swing axis: 0.5 stays short of the limit within the step, 2 passes it
    // and brings the row across the swing.
    const struct
    {
        float rate;
        int rows;
    } table[] = {{0.0f, 4}, {-2.0f, 4}, {0.5f, 4}, {2.0f, 5}};
    for (const auto& row : table)
    {
        const Motion turn = TurnBody0(mChild, across * row.rate, mPivot);
        // The centre of mass needs its share of the turn as well; with the spin alone the pivot
        // would be moving and the pivot rows would have an error to correct.
        mChild->SetVelocity(turn.mVelocity0);
        mChild->SetOmega(turn.mOmega0);
        ASSERT_EQ(Build(ball), row.rows) << row.rate;
        // The pivot keeps the joint's soft term unless the stop may push against it.
        EXPECT_FLOAT_EQ(mDescriptor.mSoftness[0], row.rows > 4 ? 0.0f : ball->GetStiffnessCode()) << row.rate;
        const int stop = row.rows - 1;
        EXPECT_FLOAT_EQ(mDescriptor.mSoftness[stop], 0.0f) << "a stop has no soft term";
        EXPECT_FLOAT_EQ(mDescriptor.mBound[stop].mLower, 0.0f);
        // The stop lets the swing reach the limit by the step's end and no further; an outward speed
        // is taken out a tenth harder.
        const float outward = -RowRate(mDescriptor, stop, turn);
        const float gap = 16.0f * (30.0f - 29.0f) * kDegree;
        const float boosted = outward > 0.001f ? 1.1f * outward : outward;
        // At rest the target is -(0.279 / kStep) / kStep, about -1005, and a row that can only
        // push stays idle. At 2 rad/s the lever of 16 gives 32, boosted 35.2, less 16.8 for the
        // gap; over the step that is about 1107 and the stop pushes.
        EXPECT_NEAR(mDescriptor.mTargetAcceleration[stop], (boosted - gap / kStep) / kStep, 0.1f) << row.rate;
    }
}

TEST_F(Joints, BallCallbackRunsBeforeTheRows)
{
    // A lambda passed as a plain function pointer cannot capture, so what it sees goes through
    // static locals. The joint must be stored before the build calls it.
    static float seenStep;
    static float seenAngle;
    static ktBallJoint* seenJoint;
    ktBallJoint* ball = MakeBall();
    seenJoint = ball;
    ball->SetUserCallback([](const TolvaxJoint* joint, float timestep) {
        seenStep = timestep;
        seenAngle = seenJoint->GetJointAngle().x;
        EXPECT_EQ(ktConstraint::FromHandle(joint), seenJoint);
    });
    // The ball's own front axis, fetched before the move, so that the turn is all twist and shows
    // up in the x angle alone.
    const ktVector pin0 = (ball->GetLocalFrame0() * mChild->GetMatrix()).mFront;
    MoveChild(TurnAbout(mPivot, pin0, 0.5f));
    Build(ball, 0.01f);
    EXPECT_FLOAT_EQ(seenStep, 0.01f);
    EXPECT_FLOAT_EQ(seenAngle, 0.0f) << "angles are refreshed after the callback";
    EXPECT_NEAR(ball->GetJointAngle().x, 0.5f, 1e-4f);
}

// ---- degenerate geometry ---------------------------------------------------------------------

TEST_F(Joints, ParallelUniversalPinsStillGiveRows)
{
    ktUniversalJoint* joint = Attach<ktUniversalJoint>(mParent);
    joint->PlaceFramesTwoPins(mPivot, mPin, mPin * -2.0f);
    EXPECT_EQ(Build(joint), 4);
    // Gimbal lock: body 0's pin turned onto body 1's.
    ktUniversalJoint* locked = MakeUniversal();
    const ktVector axis = mPin.Cross(CrossPin1());
    // A quarter turn about the cross product of the two pins carries pin 0 exactly onto pin 1. The
    // assertion below makes sure the pose really is degenerate before anything is concluded from
    // it.
    MoveChild(TurnAbout(mPivot, axis, 0.5f * kPi));
    const ktVector pin0 = (locked->GetLocalFrame0() * mChild->GetMatrix()).mFront;
    ASSERT_NEAR(std::fabs(pin0.Dot(CrossPin1())), 1.0f, 1e-5f);
    locked->SetUserCallback(MotorPairCallback);
    gCallback.mResult = 3;
    EXPECT_EQ(Build(locked), 6);
    // With the pins in line their cross product has no direction, and a row built on it would be
    // zero or repeat another. Rank 4 shows that the replacement axis still holds a motion of its
    // own.
    EXPECT_EQ(Body0Rank(mDescriptor, 4), 4) << "the cross row takes an axis across pin 0";
    const ktVector force = locked->GetJointForce();
    EXPECT_TRUE(std::isfinite(force.x) && std::isfinite(force.y) && std::isfinite(force.z));
}

TEST_F(Joints, UpVectorRowsTurnTheBodyBackOntoThePin)
{
    auto* joint = Attach<ktUpVectorJoint>(nullptr);
    const ktVector up(0.0f, 1.0f, 0.0f, 0.0f);
    ASSERT_TRUE(joint->InitPin(up * 3.0f));
    EXPECT_NEAR(joint->GetPin().y, 1.0f, 1e-6f);
    const ktMatrix start = mChild->GetMatrix();
    // Square to the up vector, so turning by the tilt moves the body's axis by that full angle and
    // the row's error can be compared with it directly.
    const ktVector tiltAxis = Unit(1.0f, 0.0f, 0.5f);
    for (float tilt : {30.0f, 90.0f, 150.0f, 180.0f, -60.0f})
    {
        mChild->SetMatrix(start * TurnAbout(mChild->GetMatrix().mPosit, tiltAxis, tilt * kDegree));
        ASSERT_EQ(Build(joint), 2);
        // The whole error is on row 0 and is not signed: a tilt of -60 reads 1.047 just like +60,
        // as the row's axis turns round instead. At 180 degrees any axis across the pin would do,
        // but the joint still has to pick one.
        EXPECT_NEAR(mDescriptor.mParamB[0], std::fabs(tilt) * kDegree, 1e-4f) << tilt;
        EXPECT_FLOAT_EQ(mDescriptor.mParamB[1], 0.0f);
        EXPECT_GT(mDescriptor.mTargetAcceleration[0], 0.0f) << tilt;
        // Turning body 0 about row 0's axis (J . V > 0) brings its axis nearer the pin.
        const ktVector axis = mDescriptor.mJacobian[0].mAngular0;
        const float before = (joint->GetLocalFrame0() * mChild->GetMatrix()).mFront.Dot(up);
        // Follows the row's axis for 0.01 rad and compares the body's axis with the pin before and
        // after. A row with the wrong sign would lower the dot product, even though its error and
        // count look right.
        const ktMatrix nudged = mChild->GetMatrix() * TurnAbout(mChild->GetMatrix().mPosit, axis, 0.01f);
        const float after = (joint->GetLocalFrame0() * nudged).mFront.Dot(up);
        EXPECT_GT(after, before) << tilt;
        mChild->SetMatrix(start);
    }
}

TEST_F(Joints, UpVectorPinIsNormalisedAndAZeroPinRefused)
{
    auto* joint = Attach<ktUpVectorJoint>(nullptr);
    EXPECT_FALSE(joint->InitPin(ktVector(0.0f, 0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(Build(joint), 2) << "the body's front stands in";
    ASSERT_TRUE(joint->SetPin(ktVector(0.0f, 0.0f, 2.0f, 1.0f)));
    const ktVector pin = joint->GetPin();
    EXPECT_FLOAT_EQ(pin.z, 1.0f);
    EXPECT_FLOAT_EQ(pin.w, 0.0f);
    EXPECT_FALSE(joint->SetPin(ktVector(0.0f, 0.0f, 0.0f, 0.0f)));
    EXPECT_FALSE(joint->SetPin(ktVector(NAN, 1.0f, 0.0f, 0.0f)));
    EXPECT_FLOAT_EQ(joint->GetPin().z, 1.0f) << "a refused pin keeps the old one";
    const ktVector given = Unit(0.3f, -0.4f, 0.5f);
    ASSERT_TRUE(joint->SetPin(given));
    EXPECT_NEAR(joint->GetPin().Dot(given), 1.0f, 1e-6f);
    const ktMatrix& frame1 = joint->GetLocalFrame1();
    // The triple product is 1 only for a right-handed frame of perpendicular unit axes, so the
    // other two axes must have been rebuilt along with the pin.
    EXPECT_NEAR(frame1.mFront.Cross(frame1.mUp).Dot(frame1.mRight), 1.0f, 1e-5f);
    EXPECT_EQ(Build(joint), 2);
}

TEST_F(Joints, ZeroLengthStepsAndZeroPinsMakeNoNaN)
{
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    ktHingeJoint* hinge = Attach<ktHingeJoint>(mParent);
    hinge->PlaceFrames(mPivot, zero);
    ktSliderJoint* slider = Attach<ktSliderJoint>(mParent);
    slider->PlaceFrames(mPivot, zero);
    ktCorkscrewJoint* corkscrew = Attach<ktCorkscrewJoint>(mParent);
    corkscrew->PlaceFrames(mPivot, zero);
    ktUniversalJoint* universal = Attach<ktUniversalJoint>(mParent);
    universal->PlaceFramesTwoPins(mPivot, zero, zero);
    ktBallJoint* ball = Attach<ktBallJoint>(mParent);
    // The ball's pin is taken from the child to the pivot, so a pivot at the child's own position
    // gives it no direction either.
    ball->InitPivot(mChild->GetMatrix().mPosit);
    ball->SetConeLimits(zero, 10.0f * kDegree, 10.0f * kDegree);
    hinge->SetUserCallback(MotorCallback);
    slider->SetUserCallback(MotorCallback);
    corkscrew->SetUserCallback(MotorPairCallback);
    universal->SetUserCallback(MotorPairCallback);
    gCallback.mResult = 3;
    // Speeds and a large turn make the velocity terms and row errors differ from zero, so that a
    // division by a step of 0 would show as NaN or infinity instead of vanishing.
    mChild->SetOmega(ktVector(1.0f, -2.0f, 0.5f, 0.0f));
    mChild->SetVelocity(ktVector(0.5f, 1.0f, 0.0f, 0.0f));
    MoveChild(TurnAbout(mChild->GetMatrix().mPosit, Unit(1.0f, 1.0f, 0.0f), 2.0f));
    // The list type is spelled out because the five pointers have different types. More than 3
    // rows are due even from the ball at a step of 0, where just the stops already passed take
    // part: the turn of 2 rad is far beyond its limits of 10 degrees.
    for (ktConstraint* joint : std::initializer_list<ktConstraint*>{hinge, slider, corkscrew, universal, ball})
        for (float step : {0.0f, kStep})
            EXPECT_GT(Build(joint, step), 3) << joint->GetTypeId() << " " << step;
}
