#include "core/ktSemaphore.h"

#include "core/ktSpinLock.h"

#include <cerrno>
#include <chrono>

#include <immintrin.h>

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
    // A count below 0 means a waiter has committed to blocking (or is blocked): it needs the
    // kernel post, which it takes even when it reaches sem_wait only after this.
    if (mCount.fetch_add(1, std::memory_order_release) < 0)
        sem_post(&mSemaphore);
}

bool ktSemaphore::TryWait()
{
    int32_t count = mCount.load(std::memory_order_relaxed);
    while (count > 0)
        if (mCount.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    return false;
}

void ktSemaphore::Wait()
{
    // The clock is read once per 64 pauses: a pause lasts from a few cycles to over a hundred,
    // depending on the processor, so only time bounds the spin. After the first fifth the spin
    // yields between reads: a step's workers spin on every core, and the thread that has to run
    // the step's next one-thread part, or another process, must not wait for a time slice.
    const auto start = std::chrono::steady_clock::now();
    const auto yieldFrom = start + std::chrono::microseconds(kSpinMicroseconds / 5);
    const auto deadline = start + std::chrono::microseconds(kSpinMicroseconds);
    for (auto now = start; now < deadline; now = std::chrono::steady_clock::now())
    {
        for (int n = 0; n < 64; n++)
        {
            if (mCount.load(std::memory_order_relaxed) > 0 && TryWait())
                return;
            _mm_pause();
        }
        if (now >= yieldFrom)
            ktThreadYield();
    }

    if (mCount.fetch_sub(1, std::memory_order_acquire) > 0)
        return;
    // A signal delivered to the waiting thread ends sem_wait early; the post was not taken.
    while (sem_wait(&mSemaphore) != 0 && errno == EINTR)
    {
    }
}

void ktSemaphore::WaitSpinning(const std::atomic<int32_t>& spin)
{
    while (spin.load(std::memory_order_relaxed) != 0)
    {
        for (int n = 0; n < 64; n++)
        {
            if (mCount.load(std::memory_order_relaxed) > 0 && TryWait())
                return;
            _mm_pause();
        }
        ktThreadYield();
    }
    Wait();
}

bool ktSemaphore::WaitSpinningUntilChange(const std::atomic<int32_t>& spin, const std::atomic<uint32_t>& word, uint32_t seen)
{
    while (spin.load(std::memory_order_relaxed) != 0)
    {
        for (int n = 0; n < 64; n++)
        {
            if (mCount.load(std::memory_order_relaxed) > 0 && TryWait())
                return true;
            if (word.load(std::memory_order_acquire) != seen)
                return false;
            _mm_pause();
        }
        ktThreadYield();
    }
    Wait();
    return true;
}
