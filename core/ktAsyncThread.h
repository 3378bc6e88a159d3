#pragma once

#include "core/ktRequestThread.h"

/// A thread that takes a request, lets its submitter go at once, and then runs it.
/// The derived class supplies ProcessRequest, calls Start (the thread touches nothing virtual
/// before its first request) and calls Stop in its own destructor, before its members go away.
class ktAsyncThread : public ktRequestThread
{
public:
    /// Stores the name and index; after Start the thread blocks until a request comes.
    ktAsyncThread(const char* name, int threadIndex);

    /// The request loop: wait for a request, release its submitter, run ProcessRequest.
    void Run(int threadIndex) override;
    /// The work done once per request, on this thread, after its submitter was released.
    virtual void ProcessRequest(int threadIndex) = 0;

    /// Hands one request to the thread and returns as soon as the thread has taken it; while a
    /// request runs, the next submitter waits until the thread comes back for it. True when the
    /// request will run (Stop lets a taken request finish); false when the thread is not
    /// started, was stopped first, or the caller is this thread itself.
    bool SubmitRequest() { return Submit(); }
};
