#pragma once

#include <semaphore.h>

/// Process-private counting semaphore that starts at 0; a wait cut short by a signal resumes.
class ktSemaphore
{
public:
    ktSemaphore();
    ~ktSemaphore();
    ktSemaphore(const ktSemaphore&) = delete;
    ktSemaphore& operator=(const ktSemaphore&) = delete;

    /// Increments the count, waking one waiter.
    void Post();
    /// Blocks until the count is above 0, then decrements it.
    void Wait();
    /// Decrements the count when it is above 0 without blocking; false when it was 0.
    bool TryWait();

private:
    sem_t mSemaphore;
};
