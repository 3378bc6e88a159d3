#include "JointHost.h"

#include <atomic>
#include <cmath>
#include <set>
#include <string>

// Joints at the edges of what a host may do: teardown orders, callbacks that destroy or create,
// and inputs at their limits, all through the C interface.

namespace
{
/// What a host tracking its own objects sees: every body and joint still alive, and for some of
/// them a partner that the host destroys when they go (a wrapper owning both, say).
struct Lifetimes
{
    const TolvaxWorld* world = nullptr;
    std::set<const void*> bodies;
    std::set<const void*> alive;
    std::vector<std::pair<const void*, const void*>> partners;
    int jointDestructions = 0;
    int bodyDestructions = 0;

    void Gone(const void* object)
    {
        alive.erase(object);
        for (auto& [owner, partner] : partners)
            if (owner == object && alive.count(partner))
            {
                const void* other = partner;
                owner = nullptr;
                if (bodies.count(other))
                    TolvaxDestroyBody(world, static_cast<const TolvaxBody*>(other));
                else
                    TolvaxDestroyJoint(world, static_cast<const TolvaxJoint*>(other));
            }
    }
};
Lifetimes* gLifetimes = nullptr;

void JointGone(const TolvaxJoint* joint)
{
    gLifetimes->jointDestructions++;
    gLifetimes->Gone(joint);
}

void BodyGone(const TolvaxBody* body)
{
    gLifetimes->bodyDestructions++;
    gLifetimes->Gone(body);
}

class JointEdges : public JointHost
{
protected:
    JointEdges() { gLifetimes = &mLives; mLives.world = mWorld; }
    ~JointEdges() override { gLifetimes = nullptr; }

    const TolvaxBody* Track(const TolvaxBody* body)
    {
        mLives.bodies.insert(body);
        mLives.alive.insert(body);
        TolvaxBodySetDestructorCallback(body, BodyGone);
        return body;
    }
    const TolvaxJoint* Track(const TolvaxJoint* joint)
    {
        mLives.alive.insert(joint);
        TolvaxJointSetDestructor(joint, JointGone);
        return joint;
    }
    /// A chain of balls: body i hangs from body i - 1, body 0 from the world.
    std::vector<const TolvaxJoint*> Chain(std::vector<const TolvaxBody*>& outBodies, int count)
    {
        std::vector<const TolvaxJoint*> joints;
        for (int i = 0; i < count; i++)
        {
            outBodies.push_back(Track(AddBody(0.0f, -float(i), 0.0f, 1.0f)));
            const float pivot[3] = {0.0f, 0.5f - float(i), 0.0f};
            joints.push_back(Track(TolvaxConstraintCreateBall(mWorld, pivot, outBodies[i], i ? outBodies[i - 1] : nullptr)));
        }
        return joints;
    }

    Lifetimes mLives;
};
}

// ---- teardown ---------------------------------------------------------------------------------

// A destructor callback may destroy other live bodies and joints through the interface, also while
// the world itself is being destroyed: each object still goes exactly once.
TEST_F(JointEdges, DestructorsThatDestroyPartnersEndEveryObjectOnce)
{
    const struct
    {
        std::string name;
        int partnerOwner, partner;    // indices: bodies 0-3, joints 4-7
        int teardown;                 // 0 destroy body 1, 1 destroy joint 5, 2 all bodies, 3 the world
    } cases[] = {
        {"joint destroys a body of another joint, by its body", 5, 3, 0},
        {"body destroys a joint of another body, by the world", 0, 7, 3},
        {"joint destroys its own child, by the joint", 5, 1, 1},
        {"body destroys the next body, by all bodies", 1, 2, 2},
        {"joint destroys a joint, by the world", 4, 6, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TolvaxWorld* world = TolvaxCreate();
        TolvaxSetThreadsCount(world, 4);
        TolvaxWorldSetUserData(world, &mGravity);
        std::swap(mWorld, world);
        mLives = Lifetimes();
        mLives.world = mWorld;
        std::vector<const TolvaxBody*> bodies;
        const std::vector<const TolvaxJoint*> joints = Chain(bodies, 4);
        std::vector<const void*> objects(bodies.begin(), bodies.end());
        objects.insert(objects.end(), joints.begin(), joints.end());
        mLives.partners.push_back({objects[c.partnerOwner], objects[c.partner]});
        Run(0.1f);

        if (c.teardown == 0)
            TolvaxDestroyBody(mWorld, bodies[1]);
        else if (c.teardown == 1)
            TolvaxDestroyJoint(mWorld, joints[1]);
        else if (c.teardown == 2)
            TolvaxDestroyAllBodies(mWorld);
        if (c.teardown != 3)
            Step();
        std::swap(mWorld, world);
        TolvaxDestroy(world);
        EXPECT_EQ(mLives.jointDestructions, 4);
        EXPECT_EQ(mLives.bodyDestructions, 4);
        EXPECT_TRUE(mLives.alive.empty());
    }
}

// ---- creation -----------------------------------------------------------------------------------

// A pivot that is not finite has no place on either body: the creator refuses it rather than
// give the joint's island non-finite rows (a ball made so held its body still in mid-air).
TEST_F(JointEdges, CreatorsRefuseAPivotThatIsNotFinite)
{
    const TolvaxBody* child = AddBody(0.0f, 0.0f, 0.0f, 1.0f);
    const TolvaxBody* parent = AddBody(0.0f, 2.0f, 0.0f, 1.0f);
    const float pin0[3] = {1.0f, 0.0f, 0.0f}, pin1[3] = {0.0f, 0.0f, 1.0f};
    const auto create = [&](int kind, const float* pivot) -> TolvaxJoint* {
        switch (kind)
        {
        case 0: return TolvaxConstraintCreateBall(mWorld, pivot, child, parent);
        case 1: return TolvaxConstraintCreateHinge(mWorld, pivot, pin0, child, parent);
        case 2: return TolvaxConstraintCreateSlider(mWorld, pivot, pin0, child, nullptr);
        case 3: return TolvaxConstraintCreateCorkscrew(mWorld, pivot, pin0, child, parent);
        default: return TolvaxConstraintCreateUniversal(mWorld, pivot, pin0, pin1, child, nullptr);
        }
    };
    for (int kind = 0; kind < 5; kind++)
        for (const float bad : {NAN, INFINITY, -INFINITY})
        {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", pivot " + std::to_string(bad));
            const float pivot[3] = {0.0f, 1.0f, bad};
            EXPECT_EQ(create(kind, pivot), nullptr);
            const float finite[3] = {0.0f, 1.0f, 1.0e30f};
            EXPECT_NE(create(kind, finite), nullptr);
        }
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 15);
}

// ---- creation inside a step -------------------------------------------------------------------

namespace
{
std::atomic<int> gMade{0};
std::atomic<int> gRefused{0};

void CountCreation(const TolvaxJoint* joint)
{
    (joint ? gMade : gRefused)++;
}

void CreateFromForce(const TolvaxBody* body, float, int)
{
    float matrix[16];
    TolvaxBodyGetMatrix(body, matrix);
    const float pivot[3] = {matrix[12], matrix[13] + 0.5f, matrix[14]};
    CountCreation(TolvaxConstraintCreateBall(TolvaxBodyGetWorld(body), pivot, body, nullptr));
}

void CreateFromFeedback(const TolvaxJoint* joint, float, int)
{
    const float pivot[3] = {0.0f, 0.0f, 0.0f}, pin[3] = {0.0f, 0.0f, 1.0f};
    const TolvaxBody* body = TolvaxJointGetBody0(joint);
    CountCreation(TolvaxConstraintCreateHinge(TolvaxBodyGetWorld(body), pivot, pin, body, nullptr));
    CountCreation(TolvaxConstraintCreateUserJoint(TolvaxBodyGetWorld(body), 3, nullptr, nullptr, body, nullptr));
}

void CreateFromListener(const TolvaxWorld* world, void* body, float)
{
    const float pivot[3] = {0.0f, 0.0f, 0.0f};
    if (TolvaxWorldGetConstraintCount(world) < 40)
        CountCreation(TolvaxConstraintCreateBall(world, pivot, static_cast<const TolvaxBody*>(body), nullptr));
}
}

// The step's workers walk the bodies' joints while callbacks run, so callbacks inside the passes
// cannot add joints: their creators answer null and the world steps on unchanged. The pre-update
// listener runs before the passes and may.
TEST_F(JointEdges, JointsCannotBeCreatedFromInsideTheStepsPasses)
{
    gMade = 0;
    gRefused = 0;
    TolvaxSetThreadsCount(mWorld, 4);
    std::vector<const TolvaxBody*> bodies;
    for (int i = 0; i < 40; i++)
    {
        bodies.push_back(AddBody(float(i), 0.0f, 0.0f, 1.0f));
        if (i % 2)
            TolvaxBodySetForceAndTorqueCallback(bodies.back(), CreateFromForce);
        else
        {
            const float pivot[3] = {float(i), 1.0f, 0.0f};
            TolvaxUserJointSetFeedbackCollectorCallback(TolvaxConstraintCreateBall(mWorld, pivot, bodies.back(), nullptr),
                                                        CreateFromFeedback);
        }
    }
    Run(0.25f);
    EXPECT_EQ(gMade, 0);
    EXPECT_GT(gRefused, 0);
    EXPECT_EQ(TolvaxWorldGetConstraintCount(mWorld), 20);

    TolvaxWorldSetPreUpdateListenerCallback(mWorld, CreateFromListener, const_cast<TolvaxBody*>(bodies[1]));
    Run(0.1f);
    EXPECT_GT(gMade, 0);
}

// ---- user rows from bad host data -------------------------------------------------------------

namespace
{
/// One row of a user joint, built from a value the host got wrong.
struct BadRow
{
    const char* name;
    int kind;    // 0 linear row's pivot, 1 angular row's angle, 2 general row's jacobian
    float value;
};

void SubmitBadRow(const TolvaxJoint* joint, float, int)
{
    const BadRow& row = *static_cast<const BadRow*>(TolvaxJointGetUserData(joint));
    float matrix[16];
    TolvaxBodyGetMatrix(TolvaxJointGetBody0(joint), matrix);
    const float pivot0[3] = {matrix[12], matrix[13], matrix[14]}, pivot1[3] = {0.0f, row.value, 0.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    const float jacobian0[6] = {0.0f, row.value, 0.0f, 0.0f, 0.0f, 0.0f}, jacobian1[6] = {0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (row.kind == 0)
        TolvaxUserJointAddLinearRow(joint, pivot0, pivot1, up);
    else if (row.kind == 1)
        TolvaxUserJointAddAngularRow(joint, row.value, up);
    else
        TolvaxUserJointAddGeneralRow(joint, jacobian0, jacobian1);
    TolvaxUserJointSetRowSpringDamperAcceleration(joint, 100.0f, 10.0f);
}
}

// A row the host's arithmetic spoiled (a NaN, an infinity, a pivot or angle far out of range)
// constrains nothing and reports no force; the island it sits in, here a body with a second one
// hanging from it by a ball, falls on under its weight instead of stopping in mid-air.
TEST_F(JointEdges, UserRowsOfUnusableDataConstrainNothing)
{
    const BadRow rows[] = {
        {"NaN pivot", 0, NAN},         {"pivot 1e30 away", 0, 1.0e30f}, {"infinite pivot", 0, INFINITY},
        {"NaN angle", 1, NAN},         {"angle 1e30", 1, 1.0e30f},      {"infinite angle", 1, -INFINITY},
        {"NaN jacobian", 2, NAN},      {"infinite jacobian", 2, INFINITY},
    };
    for (int model : {0, 1})
        for (const BadRow& row : rows)
        {
            SCOPED_TRACE(std::string(row.name) + ", solver model " + std::to_string(model));
            TolvaxDestroyAllBodies(mWorld);
            TolvaxSetSolverModel(mWorld, model);
            const TolvaxBody* body = AddBody(0.0f, 1.0f, 0.0f, 1.0f, 0.1f);
            const TolvaxBody* hanging = AddBody(0.0f, 0.0f, 0.0f, 1.0f, 0.1f);
            const float pivot[3] = {0.0f, 0.5f, 0.0f};
            TolvaxConstraintCreateBall(mWorld, pivot, hanging, body);
            const TolvaxJoint* joint = TolvaxConstraintCreateUserJoint(mWorld, 1, SubmitBadRow, nullptr, body, nullptr);
            TolvaxJointSetUserData(joint, const_cast<BadRow*>(&row));
            Run(1.0f);
            float p[3];
            Position(body, p);
            EXPECT_LT(p[1], -3.0f);    // 5 m of free fall
            EXPECT_EQ(TolvaxUserJointGetRowForce(joint, 0), 0.0f);
        }
}
