/*
 * Runs an engine thread on a POSIX thread. Start passes the object to ktThreadEntry, which records
 * it in a thread-local, applies the name, waits at the gate if one is set, then calls Run. The
 * thread-local answers "which thread am I", while mStarted tells the other methods whether mHandle
 * may be used.
 */
#include "core/ktThread.h"

#include "core/ktSemaphore.h"
#include "core/ktSpinLock.h"

#include <sched.h>

#include <cstring>

namespace
{
thread_local ktThread* tCurrentThread = nullptr;

// Copies at most capacity - 1 characters and always ends the copy.
void CopyName(char* out, size_t capacity, const char* name)
{
    // The capacity must be at least 1, since the subtraction is unsigned.
    const size_t length = strnlen(name, capacity - 1);
    std::memcpy(out, name, length);
    out[length] = 0;
}

// The system limits thread names to 15 characters; the stored name keeps up to 31.
void SetSystemThreadName(const char* name)
{
    char shortName[16];
    CopyName(shortName, sizeof(shortName), name);
    if (shortName[0])
        pthread_setname_np(pthread_self(), shortName);
}
}

void ktThreadYield()
{
    sched_yield();
}

void* ktThreadEntry(void* object)
{
    ktThread* thread = static_cast<ktThread*>(object);
    // Set before Run, so that GetCurrent and the self check in Join already work there.
    tCurrentThread = thread;
    SetSystemThreadName(thread->mName);
    if (ktSemaphore* gate = thread->mEntryGate)
    {
        gate->Wait();
        // Checked after the wait: whoever stops a gated thread requests termination first and then
        // posts the gate, or Join would wait on a thread still held here.
        if (thread->IsTerminating())
            return nullptr;
        gate->Post();
    }
    thread->mRunning.exchange(1, std::memory_order_acq_rel);
    thread->Run(thread->mThreadIndex);
    thread->mRunning.exchange(0, std::memory_order_acq_rel);
    ktThreadYield();
    return nullptr;
}

ktThread::ktThread() = default;

ktThread::ktThread(const char* name, int threadIndex)
    : mThreadIndex(threadIndex)
{
    SetName(name);
}

ktThread::~ktThread() = default;

void ktThread::SetName(const char* name)
{
    CopyName(mName, sizeof(mName), name ? name : "");
}

bool ktThread::Start()
{
    // A stopped thread stays stopped: a request thread's semaphores may still hold the wake-ups
    // that released its last submitters.
    if (IsStarted() || IsTerminating())
        return false;
    // The new thread may run before mHandle and mStarted are written, so ktThreadEntry names
    // itself through pthread_self.
    if (pthread_create(&mHandle, nullptr, ktThreadEntry, this) != 0)
        return false;
    mStarted.store(true, std::memory_order_release);
    return true;
}

bool ktThread::StartAs(const char* name, int threadIndex)
{
    // Checked before the name and index change, because a running thread may be reading them.
    if (IsStarted())
        return false;
    SetName(name);
    mThreadIndex = threadIndex;
    return Start();
}

void ktThread::Join()
{
    // A thread cannot join itself; mStarted then stays true, and another thread still has to join
    // it.
    if (!IsStarted() || IsCurrentThread())
        return;
    pthread_join(mHandle, nullptr);
    // After the join the handle is no longer valid, and clearing the flag keeps the priority
    // methods off it.
    mStarted.store(false, std::memory_order_release);
}

bool ktThread::IsCurrentThread() const
{
    return tCurrentThread == this;
}

ktThread* ktThread::GetCurrent()
{
    return tCurrentThread;
}

int ktThread::GetPriority() const
{
    if (!IsStarted())
        return 0;
    int policy;
    sched_param param;
    if (pthread_getschedparam(mHandle, &policy, &param) != 0)
        return 0;
    return param.sched_priority;
}

bool ktThread::SetPriority(int priority)
{
    if (!IsStarted())
        return false;
    int policy;
    sched_param param;
    // The set call below takes policy and priority together, so the current policy is read first
    // and handed back.
    if (pthread_getschedparam(mHandle, &policy, &param) != 0)
        return false;
    param.sched_priority = priority;
    return pthread_setschedparam(mHandle, policy, &param) == 0;
}

void ktThread::Wait(ktSemaphore& semaphore)
{
    semaphore.Wait();
}

void ktThread::WaitAll(int count, ktSemaphore* semaphores)
{
    // Returns only after every semaphore has been waited on, so one that is never posted blocks
    // those after it.
    for (int i = 0; i < count; i++)
        semaphores[i].Wait();
}

void ktThread::Yield()
{
    ktThreadYield();
}
