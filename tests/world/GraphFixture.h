#pragma once

#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktConstraint.h"
#include "world/ktJacobianRow.h"
#include "world/ktRowDescriptor.h"
#include "world/ktUserJointBase.h"
#include "tests/world/TestContact.h"

#include <gtest/gtest.h>

#include <vector>

/// A joint whose rows come from the test: the bilateral base's builders made callable.
class TestJoint : public ktUserJointBase
{
public:
    TestJoint(ktBodyGraph* graph, ktBody* body0, ktBody* body1, int extraType = 0) : ktUserJointBase(graph, body0, body1, extraType) {}
    int BuildRows(ktRowDescriptor&) override { return 0; }
};

/// A body graph with its sentinel, and bodies without collisions, in an allocator of its own.
class GraphFixture : public ::testing::Test
{
protected:
    GraphFixture() : mGraphStore(&mAllocator), mGraph(&mGraphStore) { mSentinel = AddBody(); }
    ~GraphFixture() override
    {
        for (ktBody* body : mBodies)
            mGraph->RemoveBody(body);
        for (ktBody* body : mBodies)
            delete body;
        mGraph->RemoveAll();
        EXPECT_EQ(mAllocator.GetBytesInUse(), 0);
    }

    /// A static body with the next id, its row directly behind the sentinel's.
    ktBody* AddBody()
    {
        ktBody* body = new (&mAllocator) ktBody();
        body->SetId(int32_t(mBodies.size()) + 1);
        mBodies.push_back(body);
        EXPECT_TRUE(mGraph->AddBody(body));
        body->SetMassMatrix(2.0e15f, 1.0e15f, 1.0e15f, 1.0e15f);
        return body;
    }
    ktBody* AddDynamicBody()
    {
        ktBody* body = AddBody();
        body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
        return body;
    }
    /// The bodies after the sentinel, in row order.
    std::vector<ktBody*> RowOrder() const
    {
        std::vector<ktBody*> order;
        for (const ktBodyGraphRow* row = mGraph->GetFirstRow()->GetNext(); row; row = row->GetNext())
            order.push_back(row->GetBody());
        return order;
    }

    ktMemoryAllocator mAllocator;
    ktBodyGraph mGraphStore;
    ktBodyGraph* mGraph;
    ktBody* mSentinel;
    std::vector<ktBody*> mBodies;
};
