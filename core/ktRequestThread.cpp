#include "core/ktRequestThread.h"

ktRequestThread::ktRequestThread(const char* name, int threadIndex)
    : ktThread(name, threadIndex)
{
    // The first request or the stop lets the thread in: until then it reads nothing of the
    // derived object, which may still be under construction or already being torn down.
    SetEntryGate(&mStart);
}

ktRequestThread::~ktRequestThread()
{
    Stop();
}

bool ktRequestThread::Submit()
{
    if (IsCurrentThread())
        return false;
    // Counted before the hand-off, so the request shows as pending before the thread wakes.
    mPending.fetch_add(1, std::memory_order_acq_rel);
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(mSubmitLock);
        if (IsStarted() && !IsTerminating())
        {
            const uint64_t ticket = ++mSubmitted;
            mStart.Post();
            Wait(mReply);
            // Stop also posts the reply to release this wait; only the answered count proves an answer.
            answered = mAnswered.load(std::memory_order_acquire) >= ticket;
        }
    }
    // An answered request is finished by the thread.
    if (!answered)
        FinishRequest();
    return answered;
}

bool ktRequestThread::WaitForRequest()
{
    // Stop wakes the thread through the start semaphore too: that wake-up is not a request.
    Wait(mStart);
    return !IsTerminating();
}

void ktRequestThread::Answer()
{
    mAnswered.fetch_add(1, std::memory_order_acq_rel);
    mReply.Post();
}

void ktRequestThread::Stop()
{
    if (!IsStarted() || IsCurrentThread())
        return;
    RequestTerminate();
    mStart.Post();
    Join();
    mReply.Post();
}
