/*
 * Loops over requests, releasing each submitter before running its work, until the wait fails or
 * termination is flagged.
 */
#include "core/ktAsyncThread.h"

ktAsyncThread::ktAsyncThread(const char* name, int threadIndex)
    : ktRequestThread(name, threadIndex)
{
}

void ktAsyncThread::Run(int threadIndex)
{
    while (!IsTerminating())
    {
        if (!WaitForRequest())
            break;
        Answer();
        ProcessRequest(threadIndex);
        FinishRequest();
    }
}
