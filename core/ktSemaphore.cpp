#include "core/ktSemaphore.h"

#include <cerrno>

ktSemaphore::ktSemaphore()
{
    sem_init(&mSemaphore, 0, 0);
}

ktSemaphore::~ktSemaphore()
{
    sem_destroy(&mSemaphore);
}

void ktSemaphore::Post()
{
    sem_post(&mSemaphore);
}

void ktSemaphore::Wait()
{
    // A signal delivered to the waiting thread ends sem_wait early; the count was not taken.
    while (sem_wait(&mSemaphore) != 0 && errno == EINTR)
    {
    }
}

bool ktSemaphore::TryWait()
{
    int result;
    while ((result = sem_trywait(&mSemaphore)) != 0 && errno == EINTR)
    {
    }
    return result == 0;
}
