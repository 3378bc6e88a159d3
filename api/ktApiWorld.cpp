#include "api/ktApiWorld.h"

#include <cmath>
#include <new>

ktApiWorld::ktApiWorld(ktMemoryAllocator* allocator)
    : ktWorld(allocator)
{
}

ktApiWorld::~ktApiWorld()
{
    StopThreads();
    // Queued objects are not destroyed here: the engine world destroys every body and joint.
    mDeferredJoints.Clear();
    mDeferredBodies.Clear();
    // The bodies go while this world is still whole: their destructor callbacks, and those of
    // their joints, may destroy other bodies and joints through the interface, which reaches this
    // world's own operations.
    DestroyAllBodies();
}

ktApiWorld* ktApiWorld::Create()
{
    void* allocatorBlock = ktGlobalAllocate(sizeof(ktMemoryAllocator));
    if (!allocatorBlock)
        return nullptr;
    ktMemoryAllocator* allocator = new (allocatorBlock) ktMemoryAllocator();
    ktApiWorld* world = new (allocator) ktApiWorld(allocator);
    if (world && (!world->GetSentinelBody() || !world->StartThreads()))
    {
        delete world;
        world = nullptr;
    }
    if (!world)
    {
        allocator->~ktMemoryAllocator();
        ktGlobalDeallocate(allocatorBlock);
    }
    return world;
}

bool ktApiWorld::Destroy(ktApiWorld* world)
{
    if (world->IsWorldThread() || ktWorldQueryScope::IsWalking(*world))
        return false;
    // The destructor callback and the teardown never overlap a step still running asynchronously.
    world->WaitForUpdateToFinish();
    if (world->mDestructorCallback)
        world->mDestructorCallback(world->GetHandle());
    ktMemoryAllocator* allocator = world->GetAllocator();
    delete world;
    if (allocator)
    {
        allocator->~ktMemoryAllocator();
        ktGlobalDeallocate(allocator);
    }
    return true;
}

float ktApiWorld::ClampTimestep(float timestep)
{
    if (timestep < kMinimumTimestep)
        return kMinimumTimestep;
    if (timestep > kMaximumTimestep)
        return kMaximumTimestep;
    return timestep;
}

void ktApiWorld::UpdateFrame(float timestep)
{
    // An infinite step would clamp to a finite one; it is refused like a NaN.
    if (!std::isfinite(timestep) || IsWorldThread())
        return;
    FinishEarlierStep();
    // After the clamp no step exceeds the largest sub-step, so it always runs as one.
    if (Update(ClampTimestep(timestep)))
        DestroyDeferred();
}

void ktApiWorld::UpdateFrameAsync(float timestep)
{
    if (!std::isfinite(timestep) || IsWorldThread())
        return;
    FinishEarlierStep();
    // No flush after the hand-off: whether the step has already ended by then is a matter of
    // timing, so what its callbacks queue always waits for the start of the next update.
    UpdateAsync(ClampTimestep(timestep));
}

void ktApiWorld::FinishEarlierStep()
{
    WaitForUpdateToFinish();
    DestroyDeferred();
}

void ktApiWorld::SetMinimumFrameRate(float frameRate)
{
    const float rate = std::fmin(std::fmax(frameRate, kMinimumFrameRate), kMaximumFrameRate);
    mMaximumTimestep = 1.0f / rate;
}

void ktApiWorld::DestroyBodyOrDefer(ktBody* body)
{
    DestroyOrDefer(mDeferredBodies, body, [this](ktBody* object) { DestroyBody(object); });
}

void ktApiWorld::DestroyJointOrDefer(ktConstraint* joint)
{
    DestroyOrDefer(mDeferredJoints, joint, [this](ktConstraint* object) { DestroyConstraint(object); });
}

void ktApiWorld::DestroyBody(ktBody* body)
{
    mDeferredBodies.Remove(body);
    ktWorld::DestroyBody(body);
}

void ktApiWorld::DestroyConstraint(ktConstraint* constraint)
{
    // A queued joint may go with one of its bodies before the flush reaches it.
    mDeferredJoints.Remove(constraint);
    ktWorld::DestroyConstraint(constraint);
}

void ktApiWorld::OnQueriesEnded()
{
    if (!IsUpdating())
        DestroyDeferred();
}

void ktApiWorld::DestroyDeferred()
{
    FlushDeferred(mDeferredJoints, false, [this](ktConstraint* joint) { ktWorld::DestroyConstraint(joint); });
    FlushDeferred(mDeferredBodies, true, [this](ktBody* body) { DestroyBody(body); });
}
