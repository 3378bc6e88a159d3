#pragma once

#include "core/ktThreadPool.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktConstraint.h"
#include "world/ktContactCollector.h"
#include "tests/world/TestContact.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>
#include <vector>

/// A contact as the pass sees one: type id 3, collision on, and the stamp of its last refresh.
class PassContact : public TestContact
{
public:
    PassContact() : TestContact(0) { SetCollisionState(true); }
    uint32_t mStamp = 0;
    size_t mIndex = 0;   // its place in PassHost::mContacts
};

/// The world's side of the pass: its graph, pool, material rules and contact list.
class PassHost : public ktCollisionPassHost
{
public:
    PassHost(ktBodyGraph& graph, ktThreadPool& pool, ktMemoryAllocator* allocator) : mGraph(graph), mPool(pool), mAllocator(allocator) {}
    ~PassHost() override
    {
        while (!mContacts.empty())
            DestroyConstraint(mContacts.back());
    }

    ktBodyGraph& GetPassGraph() override { return mGraph; }
    ktThreadPool& GetPassThreadPool() override { return mPool; }
    uint32_t AdvancePassStamp() override { return ++mStamp; }
    bool AreGroupsCollidable(const ktBody* body0, const ktBody* body1) override
    {
        return body0->GetMaterialGroupID() != mLoneGroup && body1->GetMaterialGroupID() != mLoneGroup;
    }
    ktConstraint* CreateContact(ktBody*, ktBody*) override
    {
        PassContact* contact = new (mAllocator) PassContact();
        contact->mIndex = mContacts.size();
        mContacts.push_back(contact);
        return contact;
    }
    void SetContactStamp(ktConstraint* contact, uint32_t stamp) override { static_cast<PassContact*>(contact)->mStamp = stamp; }
    uint32_t GetContactStamp(const ktConstraint* contact) const override { return static_cast<const PassContact*>(contact)->mStamp; }
    bool AcceptContact(ktConstraint* contact, int) override
    {
        return contact->GetBody0()->GetMaterialGroupID() != mRejectedGroup && contact->GetBody1()->GetMaterialGroupID() != mRejectedGroup;
    }
    void CalculateContacts(ktCollectorEntry& entry, float, int threadIndex) override
    {
        // One counter per thread: a shared one would slow the benchmarks' contact waves.
        mNarrowCalls[threadIndex & 15].mCount.fetch_add(1, std::memory_order_relaxed);
        entry.mPointCount = mPointsPerPair;
    }
    int GetNarrowCalls() const
    {
        int sum = 0;
        for (const ThreadCount& count : mNarrowCalls)
            sum += count.mCount.load(std::memory_order_relaxed);
        return sum;
    }
    void ClearNarrowCalls()
    {
        for (ThreadCount& count : mNarrowCalls)
            count.mCount.store(0, std::memory_order_relaxed);
    }
    void ProcessNewContacts(ktCollectorEntry& entry, float, int) override { entry.mContact->SetMaxRowCount(3 * entry.mPointCount); }
    ktConstraint* GetFirstContact() override { mCursor = 0; return mContacts.empty() ? nullptr : mContacts[0]; }
    ktConstraint* GetNextContact(ktConstraint*) override { return ++mCursor < mContacts.size() ? mContacts[mCursor] : nullptr; }
    void DestroyConstraint(ktConstraint* constraint) override
    {
        mGraph.DetachConstraint(constraint);
        // The last contact takes the place of the destroyed one: a search and an erase would walk
        // the whole list for each contact the benchmarks' drifting bodies leave behind.
        const size_t index = static_cast<PassContact*>(constraint)->mIndex;
        mContacts[index] = mContacts.back();
        static_cast<PassContact*>(mContacts[index])->mIndex = index;
        mContacts.pop_back();
        delete constraint;
    }

    /// The pairs that have a contact.
    std::set<std::pair<const ktBody*, const ktBody*>> ContactPairs() const
    {
        std::set<std::pair<const ktBody*, const ktBody*>> pairs;
        for (const ktConstraint* contact : mContacts)
            pairs.insert(std::minmax<const ktBody*>(contact->GetBody0(), contact->GetBody1()));
        return pairs;
    }

    std::vector<ktConstraint*> mContacts;
    int mLoneGroup = -1;       // groups that collide with nothing
    int mRejectedGroup = -1;   // groups whose box-overlap callback answers 0
    int mPointsPerPair = 0;

private:
    struct ThreadCount
    {
        alignas(64) std::atomic<int> mCount{0};
    };
    ThreadCount mNarrowCalls[16];   // narrow-phase calls by thread index
    ktBodyGraph& mGraph;
    ktThreadPool& mPool;
    ktMemoryAllocator* mAllocator;
    uint32_t mStamp = 0;
    size_t mCursor = 0;
};
