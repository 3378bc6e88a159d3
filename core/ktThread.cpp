#include "core/ktThread.h"

#include "core/ktSemaphore.h"
#include "core/ktSpinLock.h"

#include <sched.h>

#include <cstring>

namespace
{
thread_local ktThread* tCurrentThread = nullptr;

// The system limits thread names to 15 characters; the stored name keeps up to 31.
void SetSystemThreadName(const char* name)
{
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = 0;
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
    tCurrentThread = thread;
    SetSystemThreadName(thread->mName);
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
    if (!name)
        name = "";
    std::strncpy(mName, name, kNameLength);
    mName[kNameLength] = 0;
}

bool ktThread::Start()
{
    // A stopped thread stays stopped: a request thread's semaphores may still hold the wake-ups
    // that released its last submitters.
    if (IsStarted() || IsTerminating())
        return false;
    if (pthread_create(&mHandle, nullptr, ktThreadEntry, this) != 0)
        return false;
    mStarted.store(true, std::memory_order_release);
    return true;
}

bool ktThread::StartAs(const char* name, int threadIndex)
{
    if (IsStarted())
        return false;
    SetName(name);
    mThreadIndex = threadIndex;
    return Start();
}

void ktThread::Join()
{
    if (!IsStarted() || IsCurrentThread())
        return;
    pthread_join(mHandle, nullptr);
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
    for (int i = 0; i < count; i++)
        semaphores[i].Wait();
}

void ktThread::Yield()
{
    ktThreadYield();
}
