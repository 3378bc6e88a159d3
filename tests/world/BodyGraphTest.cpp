/*
 * Checks the body graph, in which each body has a row and each constraint puts an edge on the rows
 * of both its bodies. The tests cover the order of rows and edges, attaching and detaching
 * constraints, the equilibrium and frozen flags that follow from them, and the walks over a body's
 * joints and contacts. A sentinel body holds the first row and stands in for the world when a
 * joint has no parent. Joints enter the graph from their constructor, while contacts are attached
 * by an explicit call.
 */
#include "GraphFixture.h"

#include <algorithm>

using BodyGraph = GraphFixture;

TEST_F(BodyGraph, RowsKeepStaticBodiesAheadOfDynamicOnes)
{
    ktBody* a = AddBody();
    ktBody* b = AddBody();
    EXPECT_EQ(mGraph->GetFirstRow()->GetBody(), mSentinel);
    // A new static body goes directly behind the sentinel, so the newest comes first. RowOrder
    // leaves the sentinel out.
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{b, a}));
    // Gaining mass sends a row to the end. Body a is already last, so nothing changes until b
    // gains mass and passes it.
    a->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{b, a}));
    b->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{a, b}));
    // A body made static again goes directly behind the sentinel.
    b->SetMassMatrix(0.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{b, a}));
    // Two bodies and the sentinel: moving rows neither adds nor loses any.
    EXPECT_EQ(mGraph->GetRowCount(), 3);
}

TEST_F(BodyGraph, SortingOrdersStaticThenDynamicByIdAndClearsSleep)
{
    std::vector<ktBody*> added;
    // Bodies 0, 3 and 6 start dynamic. After the mass changes below, 3, 5 and 6 are dynamic and
    // the rest static, so the insertion order no longer matches the sorted one.
    for (int i = 0; i < 8; i++)
        added.push_back(i % 3 == 0 ? AddDynamicBody() : AddBody());
    for (ktBody* body : added)
        body->AddFlags(ktBody::kSleeping | ktBody::kEquilibrium);
    // Shuffle the history: masses change back and forth.
    added[5]->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    added[0]->SetMassMatrix(0.0f, 0.0f, 0.0f, 0.0f);
    added[6]->SetMassMatrix(2.0f, 1.0f, 1.0f, 1.0f);

    mGraph->SortRows();
    const std::vector<ktBody*> order = RowOrder();
    ASSERT_EQ(order.size(), added.size());
    for (size_t i = 1; i < order.size(); i++)
    {
        const bool previousDynamic = !order[i - 1]->IsStatic(), dynamic = !order[i]->IsStatic();
        // False sorts before true, so a static body may precede a dynamic one whatever their ids;
        // within the same kind the ids must strictly rise.
        EXPECT_TRUE(previousDynamic < dynamic || (previousDynamic == dynamic && order[i - 1]->GetId() < order[i]->GetId()));
    }
    for (ktBody* body : added)
        EXPECT_FALSE(body->GetFlags() & (ktBody::kSleeping | ktBody::kEquilibrium));
    EXPECT_EQ(mGraph->GetFirstRow()->GetBody(), mSentinel);
}

TEST_F(BodyGraph, SortingOrdersEdgesByAddress)
{
    ktBody* a = AddDynamicBody();
    ktBody* b = AddDynamicBody();
    // The two bodies swap roles on every other contact, so each row holds edges from both sides of
    // a constraint. The contacts have no solver rows but still count as edges.
    for (int i = 0; i < 6; i++)
        mGraph->AttachConstraint(new (&mAllocator) TestContact(0), i % 2 ? a : b, i % 2 ? b : a);
    mGraph->SortRows();
    for (const ktBody* body : {a, b})
    {
        int count = 0;
        for (const ktBodyGraphEdge* edge = body->GetGraphRow()->GetFirstEdge(); edge; edge = edge->GetNext(), count++)
        {
            if (edge->GetNext())
            {
                // Edges are compared by their own address, not by that of the constraint or the
                // other body.
                EXPECT_LT(edge, edge->GetNext());
            }
        }
        EXPECT_EQ(count, 6);
        EXPECT_EQ(body->GetGraphRow()->GetEdgeCount(), 6);
    }
}

TEST_F(BodyGraph, JointWithoutParentAttachesToTheSentinel)
{
    ktBody* a = AddDynamicBody();
    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, a, nullptr);
    EXPECT_EQ(joint->GetBody1(), mSentinel);
    EXPECT_TRUE(joint->GetFlags() & ktConstraint::kWorldAttachedBit);
    EXPECT_EQ(mGraph->GetConstraintCount(), 1);
    ASSERT_NE(mGraph->FindEdge(a, mSentinel), nullptr);
    // The edge can be looked up from either end, and both directions lead to the same joint.
    EXPECT_EQ(mGraph->FindEdge(a, mSentinel)->GetConstraint(), joint);
    EXPECT_EQ(mGraph->FindEdge(mSentinel, a)->GetConstraint(), joint);

    ktBody* b = AddDynamicBody();
    TestJoint* linked = new (&mAllocator) TestJoint(mGraph, a, b);
    EXPECT_FALSE(linked->GetFlags() & ktConstraint::kWorldAttachedBit);
    EXPECT_EQ(mGraph->GetConstraintCount(), 2);
}

TEST_F(BodyGraph, JointsAndContactsChangeEquilibriumByTheirRules)
{
    ktBody* floor = AddBody();
    ktBody* box = AddDynamicBody();
    floor->AddFlags(ktBody::kEquilibrium);
    box->AddFlags(ktBody::kEquilibrium);

    // Attaching a contact, even one with rows, leaves a resting body at rest; attaching a joint
    // wakes it. The static floor keeps its flag through all of this.
    TestContact* contact = new (&mAllocator) TestContact(3);
    mGraph->AttachConstraint(contact, box, floor);
    EXPECT_TRUE(box->HasFlags(ktBody::kEquilibrium));

    TestJoint* joint = new (&mAllocator) TestJoint(mGraph, box, floor);
    EXPECT_FALSE(box->HasFlags(ktBody::kEquilibrium));
    EXPECT_TRUE(floor->HasFlags(ktBody::kEquilibrium));

    // A constraint without rows leaves the flags alone when it goes; one with rows resets them.
    box->AddFlags(ktBody::kEquilibrium);
    // With its row count at 0 the contact can be detached without disturbing the box. The joint
    // still has rows, so detaching it clears the flag.
    contact->SetMaxRowCount(0);
    mGraph->DetachConstraint(contact);
    EXPECT_TRUE(box->HasFlags(ktBody::kEquilibrium));
    mGraph->DetachConstraint(joint);
    EXPECT_FALSE(box->HasFlags(ktBody::kEquilibrium));
    EXPECT_TRUE(floor->HasFlags(ktBody::kEquilibrium));
    EXPECT_EQ(mGraph->GetConstraintCount(), 0);
    EXPECT_EQ(box->GetGraphRow()->GetFirstEdge(), nullptr);
    // Detaching only unlinks a constraint, so both objects are still the test's to delete.
    delete contact;
    delete joint;
}

TEST_F(BodyGraph, FindsEveryEdgeBetweenTwoBodies)
{
    ktBody* a = AddDynamicBody();
    ktBody* b = AddDynamicBody();
    ktBody* c = AddDynamicBody();
    TestJoint* first = new (&mAllocator) TestJoint(mGraph, a, b);
    // This joint lies on a's row between the two wanted edges, so the walk has to skip it.
    new (&mAllocator) TestJoint(mGraph, a, c);
    TestContact* second = new (&mAllocator) TestContact(1);
    // Attached with the bodies swapped, to show that the search from a does not depend on which
    // body came first.
    mGraph->AttachConstraint(second, b, a);

    std::vector<ktConstraint*> found;
    for (ktBodyGraphEdge* edge = mGraph->FindEdge(a, b); edge; edge = mGraph->FindNextEdge(edge, b))
        found.push_back(edge->GetConstraint());
    EXPECT_EQ(found, (std::vector<ktConstraint*>{second, first}));   // newest first
    EXPECT_EQ(mGraph->FindEdge(b, c), nullptr);
}

TEST_F(BodyGraph, RemovingABodyDestroysItsConstraints)
{
    ktBody* a = AddDynamicBody();
    ktBody* b = AddDynamicBody();
    ktBody* c = AddDynamicBody();
    new (&mAllocator) TestJoint(mGraph, a, b);
    mGraph->AttachConstraint(new (&mAllocator) TestContact(1), a, c);
    TestJoint* kept = new (&mAllocator) TestJoint(mGraph, b, c);

    struct Destroyed
    {
        ktBodyGraph* graph;
        std::vector<ktConstraint*> list;
    } destroyed{mGraph, {}};
    // Removing a body hands each of its constraints to this callback, which must detach before it
    // deletes, or the other body's row would keep an edge to freed memory.
    mGraph->SetConstraintDestroyer(
        [](void* context, ktConstraint* constraint) {
            auto* record = static_cast<Destroyed*>(context);
            record->list.push_back(constraint);
            record->graph->DetachConstraint(constraint);
            delete constraint;
        },
        &destroyed);
    mGraph->RemoveBody(a);
    // The test deletes the body itself, so its pointer must leave the fixture's list first.
    mBodies.erase(std::find(mBodies.begin(), mBodies.end(), a));
    delete a;
    EXPECT_EQ(destroyed.list.size(), 2u);
    EXPECT_EQ(mGraph->GetConstraintCount(), 1);
    EXPECT_EQ(mGraph->FindEdge(b, c)->GetConstraint(), kept);
    EXPECT_EQ(b->GetGraphRow()->GetEdgeCount(), 1);
    EXPECT_EQ(c->GetGraphRow()->GetEdgeCount(), 1);
    EXPECT_EQ(mGraph->GetRowCount(), 3);
    // The context is a local of this test, so the callback must not outlive it.
    mGraph->SetConstraintDestroyer(nullptr, nullptr);
}

TEST_F(BodyGraph, QueuedRowMovesWaitAndApplyOnce)
{
    ktBody* a = AddBody();
    ktBody* b = AddBody();
    ktBody* c = AddBody();
    // True asks for a place at the end, among the dynamic rows, and false for one behind the
    // sentinel. Queuing changes no order, as the check before the apply shows.
    mGraph->QueueRowMove(a, true);
    mGraph->QueueRowMove(c, true);
    mGraph->QueueRowMove(a, false);   // the later wish replaces the first
    mGraph->QueueRowMove(b, true);
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{c, b, a}));
    // A queued body that goes before the end of the step leaves the queue.
    mGraph->RemoveBody(b);
    mGraph->ApplyPendingRowMoves();
    // Body a goes to the front and c to the end; the removed b is not touched. Applying also
    // clears the pending mark, so a second call finds nothing to do.
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{a, c}));
    EXPECT_EQ(a->GetPendingRowMove(), ktBody::PendingRowMove::kNone);
    mGraph->ApplyPendingRowMoves();
    EXPECT_EQ(RowOrder(), (std::vector<ktBody*>{a, c}));
}

TEST_F(BodyGraph, BodyWalksListJointsOfEveryKindAndContactsWithRows)
{
    ktBody* a = AddDynamicBody();
    ktBody* b = AddDynamicBody();
    TestJoint* hinge = new (&mAllocator) TestJoint(mGraph, a, b);
    hinge->SetTypeId(ktConstraint::kHinge);
    TestContact* empty = new (&mAllocator) TestContact(0);
    TestContact* touching = new (&mAllocator) TestContact(2);
    mGraph->AttachConstraint(touching, a, b);
    // Attached after the touching contact, the empty one would be met first on the row, so the
    // contact walk has to pass over it.
    mGraph->AttachConstraint(empty, a, b);
    TestJoint* user = new (&mAllocator) TestJoint(mGraph, a, nullptr, 1);

    // The walk goes from newest to oldest and returns user joints and hinges alike, skipping the
    // contacts between them.
    EXPECT_EQ(a->GetFirstJoint(), user);
    EXPECT_EQ(a->GetNextJoint(user), hinge);
    EXPECT_EQ(a->GetNextJoint(hinge), nullptr);
    EXPECT_EQ(b->GetFirstJoint(), hinge);
    EXPECT_EQ(a->GetFirstContactJoint(), touching);
    EXPECT_EQ(a->GetNextContactJoint(touching), nullptr);
    // A constraint that is not on the body's row ends the walk.
    EXPECT_EQ(b->GetNextJoint(user), nullptr);
}

TEST_F(BodyGraph, FreezeSpreadsThroughEdgesButNotIntoStaticBodies)
{
    ktBody* floor = AddBody();
    ktBody* lower = AddDynamicBody();
    ktBody* upper = AddDynamicBody();
    ktBody* apart = AddDynamicBody();
    mGraph->AttachConstraint(new (&mAllocator) TestContact(1), lower, floor);
    mGraph->AttachConstraint(new (&mAllocator) TestContact(1), upper, lower);
    // Body apart shares only the floor with the others. It stays unfrozen because the spread stops
    // at the static body and does not go on through its edges.
    mGraph->AttachConstraint(new (&mAllocator) TestContact(1), apart, floor);

    upper->Freeze();
    EXPECT_TRUE(upper->HasFlags(ktBody::kFrozen));
    EXPECT_TRUE(lower->HasFlags(ktBody::kFrozen));
    EXPECT_FALSE(floor->HasFlags(ktBody::kFrozen));
    EXPECT_FALSE(apart->HasFlags(ktBody::kFrozen));
    // Started from the lower body this time, so the spread must also work against the order in
    // which the contact was attached.
    lower->Unfreeze();
    EXPECT_FALSE(upper->HasFlags(ktBody::kFrozen));
    EXPECT_FALSE(lower->HasFlags(ktBody::kFrozen));
}

TEST_F(BodyGraph, FreezeWalksALongChainWithoutRecursion)
{
    // One nested call per body would go 50000 deep and could exhaust the stack. Freezing starts at
    // one end and unfreezing at the other, so the whole chain is walked in both directions.
    constexpr int kChain = 50000;
    ktBody* previous = AddDynamicBody();
    ktBody* first = previous;
    for (int i = 1; i < kChain; i++)
    {
        ktBody* body = AddDynamicBody();
        new (&mAllocator) TestJoint(mGraph, body, previous);
        previous = body;
    }
    first->Freeze();
    EXPECT_TRUE(previous->HasFlags(ktBody::kFrozen));
    previous->Unfreeze();
    EXPECT_FALSE(first->HasFlags(ktBody::kFrozen));
}
