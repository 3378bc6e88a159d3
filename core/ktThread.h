#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class ktSemaphore;

/// Base of every engine thread: owns one POSIX thread that runs Run with the stored thread index.
/// The thread starts only when Start is called, so a derived class starts it once it is built;
/// a derived class whose Run uses its own members stops and joins it in its own destructor.
class ktThread
{
public:
    static constexpr int kNameLength = 31;

    /// Thread index 0 and an empty name (the form the pool's workers use before StartAs).
    ktThread();
    /// Stores the index and at most 31 characters of the name; does not start the thread.
    ktThread(const char* name, int threadIndex);
    /// Does not stop the thread: the derived classes do, before their own members go away.
    virtual ~ktThread();
    ktThread(const ktThread&) = delete;
    ktThread& operator=(const ktThread&) = delete;

    /// The thread's body, called once on the new thread with the stored thread index.
    virtual void Run(int threadIndex) = 0;

    /// Creates the thread; false when it is already started, has been stopped, or the system refuses one.
    bool Start();
    /// Stores the name and index, then starts like Start.
    bool StartAs(const char* name, int threadIndex);
    /// Waits for a started thread to end, whether or not it has reached Run yet.
    void Join();

    /// True from Start until Join, even before the new thread has entered Run.
    bool IsStarted() const { return mStarted.load(std::memory_order_acquire); }
    /// True while the thread is inside Run.
    bool IsRunning() const { return mRunning.load(std::memory_order_acquire) != 0; }
    /// True once the thread has been asked to leave its loop.
    bool IsTerminating() const { return mTerminate.load(std::memory_order_acquire) != 0; }
    /// Asks the thread's loop to end at its next check; the caller then wakes and joins it.
    void RequestTerminate() { mTerminate.exchange(1, std::memory_order_acq_rel); }
    /// True when called on this object's own thread.
    bool IsCurrentThread() const;
    /// The engine thread the caller runs on, or null on a thread the engine did not start.
    static ktThread* GetCurrent();

    int GetThreadIndex() const { return mThreadIndex; }
    const char* GetName() const { return mName; }

    /// Scheduling priority of the started thread (0 when not started).
    int GetPriority() const;
    /// Keeps the thread's scheduling policy and sets a new priority; false when the system refuses
    /// (as it does for anything but the policy's one priority under normal scheduling).
    bool SetPriority(int priority);

    /// Waits on the semaphore once.
    static void Wait(ktSemaphore& semaphore);
    /// Waits once on each of the first count semaphores, in array order; count 0 or less waits on nothing.
    static void WaitAll(int count, ktSemaphore* semaphores);
    /// Gives the processor to another thread.
    static void Yield();

protected:
    /// Holds the new thread before Run until the gate is first posted, and leaves that post for
    /// Run to take; a thread asked to terminate by then ends without calling Run. So the thread
    /// makes no virtual call while the object may still be under construction.
    void SetEntryGate(ktSemaphore* gate) { mEntryGate = gate; }

private:
    friend void* ktThreadEntry(void* object);
    void SetName(const char* name);

    pthread_t mHandle{};
    ktSemaphore* mEntryGate = nullptr;
    int mThreadIndex = 0;
    std::atomic<int32_t> mTerminate{0};
    std::atomic<int32_t> mRunning{0};
    std::atomic<bool> mStarted{false};
    char mName[kNameLength + 1] = {};
};
