#pragma once

#include "core/ktRequestThread.h"

/// A thread that runs one request at a time for submitters that wait until it has run.
/// The derived class supplies ProcessRequest, calls Start (the thread touches nothing virtual
/// before its first request) and calls Stop in its own destructor, before its members go away.
class ktMutexThread : public ktRequestThread
{
public:
    /// Stores the name and index; after Start the thread blocks until a request comes.
    ktMutexThread(const char* name, int threadIndex);

    /// The request loop: wait for a request, run ProcessRequest, release its submitter.
    void Run(int threadIndex) override;
    /// The work done once per request, on this thread.
    virtual void ProcessRequest(int threadIndex) = 0;

    /// Hands one request to the thread and waits until ProcessRequest has returned. Submitters
    /// on several threads are served one after the other, each waiting for its own request.
    /// False when the request did not run: the thread is not started, was stopped before it
    /// took the request, or the caller is this thread itself (it would wait on itself).
    bool SubmitRequest() { return Submit(); }
};
