#pragma once

#include "api/ktDeferredQueue.h"
#include "world/ktWorld.h"

/// The world handed to hosts: the engine world plus what the interface adds, namely the
/// destructions deferred while a step runs, the maximum step setting and the destructor callback.
///
/// Calls from the world's own threads (a listener, or any callback a step makes on the update
/// thread or a worker) that would wait for the running step are refused, with no effect:
/// Update, UpdateAsync, Destroy and DestroyAllBodies. Destructions asked for there are deferred.
class ktApiWorld : public ktWorld
{
public:
    static constexpr float kMinimumTimestep = 0.001f;
    static constexpr float kMaximumTimestep = 1.0f / 60.0f;
    static constexpr float kMinimumFrameRate = 59.999996f;   // the single just below 60
    static constexpr float kMaximumFrameRate = 999.99994f;   // the single just below 1000

    /// A new world in a new allocator of its own; null when memory or a thread is refused.
    static ktApiWorld* Create();
    /// Calls the destructor callback, destroys the world and then its allocator. After any
    /// running step; refused (false) on the world's own threads.
    static bool Destroy(ktApiWorld* world);

    /// Clamps the step and runs it synchronously, then destroys what callbacks deferred during it.
    /// Destructions deferred during an earlier asynchronous step are carried out first, once that
    /// step has ended. A non-finite step runs nothing and destroys nothing.
    void UpdateFrame(float timestep);
    /// Clamps the step and hands it to the trigger thread, after the same flush as UpdateFrame.
    /// Destructions deferred during this step wait for the start of the next update.
    void UpdateFrameAsync(float timestep);

    /// The step clamp: below 0.001 gives 0.001, above 1/60 gives 1/60; other values pass,
    /// non-finite ones included.
    static float ClampTimestep(float timestep);
    /// Stores 1 / rate with the rate clamped to [59.999996, 999.99994]; nothing reads it, so
    /// the step clamp alone decides the step.
    void SetMinimumFrameRate(float frameRate);
    float GetMaximumTimestep() const { return mMaximumTimestep; }

    /// The host's destruction of a body or a joint: at once between steps, queued (once) while a
    /// step is pending or running and carried out when a synchronous step returns, or when the
    /// next update starts after an asynchronous one. Asked for from a query's callbacks, it is
    /// queued and carried out when the query returns.
    void DestroyBodyOrDefer(ktBody* body);
    void DestroyJointOrDefer(ktConstraint* joint);
    /// Also forgets the body or constraint if it was queued, so no flush meets it again.
    void DestroyBody(ktBody* body) override;
    void DestroyConstraint(ktConstraint* constraint) override;
    int GetDeferredBodyCount() const { return mDeferredBodies.GetCount(); }

    void SetDestructorCallback(TolvaxWorldDestructorCallback callback) { mDestructorCallback = callback; }
    TolvaxWorldDestructorCallback GetDestructorCallback() const { return mDestructorCallback; }

    /// Destroys the object at once with inDestroyNow, or queues it while the world is updating.
    /// Returns true when it was destroyed now.
    template <class T, class DestroyNow>
    bool DestroyOrDefer(ktDeferredQueue<T>& queue, T* object, DestroyNow&& inDestroyNow)
    {
        if (IsUpdating() || ktWorldQueryScope::IsWalking(*this))
        {
            queue.Queue(object);
            return false;
        }
        inDestroyNow(object);
        return true;
    }

    /// Destroys every queued object with inDestroyNow. With inRequeueWhileUpdating an object met
    /// while a step is pending stays queued for the flush after it, as bodies do.
    template <class T, class DestroyNow>
    void FlushDeferred(ktDeferredQueue<T>& queue, bool inRequeueWhileUpdating, DestroyNow&& inDestroyNow)
    {
        queue.Flush([&](T* object) {
            if (inRequeueWhileUpdating && IsUpdating())
                return false;
            inDestroyNow(object);
            return true;
        });
    }

    static ktApiWorld* FromHandle(const TolvaxWorld* world) { return const_cast<ktApiWorld*>(reinterpret_cast<const ktApiWorld*>(world)); }

    /// Carries out what the ended queries' callbacks queued, unless a step runs meanwhile.
    void OnQueriesEnded() override;

private:
    explicit ktApiWorld(ktMemoryAllocator* allocator);
    ~ktApiWorld() override;

    /// Waits for a step still running asynchronously, then destroys what it deferred.
    void FinishEarlierStep();
    /// Joints first, then bodies: a queued joint whose body is queued too is destroyed once, by
    /// its own entry.
    void DestroyDeferred();

    ktDeferredQueue<ktBody> mDeferredBodies;
    ktDeferredQueue<ktConstraint> mDeferredJoints;
    float mMaximumTimestep = kMaximumTimestep;
    TolvaxWorldDestructorCallback mDestructorCallback = nullptr;
};
