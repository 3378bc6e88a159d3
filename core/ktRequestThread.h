#pragma once

#include "core/ktSemaphore.h"
#include "core/ktThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

/// Base of the request threads: the start and reply semaphores and the ticket handshake that
/// tells each submitter whether the thread answered its own request.
class ktRequestThread : public ktThread
{
public:
    /// True from the moment a request is submitted until the thread has finished it (or its
    /// submitter has learned that it will not run).
    bool IsProcessing() const { return mPending.load(std::memory_order_acquire) != 0; }
    /// Ends the loop and joins the thread; a submitter whose request was not answered returns
    /// false. Safe to call more than once; a stopped thread does not start again.
    void Stop();

protected:
    ktRequestThread(const char* name, int threadIndex);
    /// Stops the thread if the derived class has not, then destroys the semaphores.
    ~ktRequestThread() override;

    /// Submitter side, one submitter at a time: posts start and waits for the reply; true when
    /// the thread answered this request, false when it is not started, is stopping, or the
    /// caller is the thread itself.
    bool Submit();
    /// Thread side: waits for a request; false when the loop must end instead.
    bool WaitForRequest();
    /// Thread side: tells the waiting submitter that its request was answered.
    void Answer();
    /// Thread side: the request is over; it no longer counts as pending.
    void FinishRequest() { mPending.fetch_sub(1, std::memory_order_acq_rel); }

private:
    std::atomic<int32_t> mPending{0};    // requests submitted and not yet finished
    std::atomic<uint64_t> mAnswered{0};  // tickets the thread has answered
    uint64_t mSubmitted = 0;             // last ticket handed out, guarded by mSubmitLock
    std::mutex mSubmitLock;
    ktSemaphore mStart;
    ktSemaphore mReply;
};
