#include "core/ktMutexThread.h"

ktMutexThread::ktMutexThread(const char* name, int threadIndex)
    : ktRequestThread(name, threadIndex)
{
}

void ktMutexThread::Run(int threadIndex)
{
    while (!IsTerminating())
    {
        if (!WaitForRequest())
            break;
        ProcessRequest(threadIndex);
        // Finished before the submitter is released, so a returned submitter sees the thread idle.
        FinishRequest();
        Answer();
    }
}
